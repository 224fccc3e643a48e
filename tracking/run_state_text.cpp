/*
 * Picks the history window's state text for a run by fixed precedence, the first matching check
 * winning, and builds its train column text.
 */
#include "tracking/run_state_text.h"

std::string DropReasonText(DropReason reason) {
  switch (reason) {
    case DropReason::KeyRefused: return "キーが拒否されました";
    case DropReason::SessionRefused: return "セッションが拒否されました";
    case DropReason::CannotBeBuilt: return "作成できない記録";
    case DropReason::OtherKeyExpired: return "30日を過ぎた別のキーの記録";
  }
  // Reached only for a value outside the four cases, which yields an empty text.
  return "";
}

std::string RunStateText(const RunEntry& run, const std::string& heldKeyTag) {
  if (!run.refusal.empty()) return "取得不可：" + run.refusal;
  // Dropped records with no reason recorded fall through to the later checks.
  if (run.dropped > 0 && run.dropReason) return "一部破棄：" + DropReasonText(*run.dropReason);
  if (run.unknown > 0) return "一部不明：送信を確認できない記録（" + std::to_string(run.unknown) + "件）";
  if (run.waiting > 0) {
    const std::string count = std::to_string(run.waiting) + "件）";
    // Example: keyTag "A", held "B", 3 waiting gives "別のキーの記録（3件）".
    const bool anotherKey = !heldKeyTag.empty() && run.keyTag != heldKeyTag;
    return (anotherKey ? "別のキーの記録（" : "送信待ち（") + count;
  }
  if (run.driving) return "記録中";
  return "送信済み";
}

std::string RunTrainText(const RunEntry& run) { return run.continued ? run.train + "（再開）" : run.train; }
