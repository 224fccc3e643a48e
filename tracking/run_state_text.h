#pragma once
// The state of a run as the history window shows it, in one short Japanese text.

#include <string>

#include "tracking/run_journal.h"

// The text of a drop reason: "キーが拒否されました", "セッションが拒否されました", "作成できない記録",
// "30日を過ぎた別のキーの記録".
std::string DropReasonText(DropReason reason);

// By precedence: a refusal ("取得不可：" and the text the user saw), dropped records ("一部破棄：" and
// the reason), records whose fate is unknown ("一部不明：送信を確認できない記録（N件）"), records waiting for another account's key ("別のキーの記録（N件）") or for the service
// ("送信待ち（N件）"), a run still driven ("記録中"), else "送信済み". `heldKeyTag`: the tag of the key
// the program holds, empty while it holds none (then every waiting record waits for the service).
std::string RunStateText(const RunEntry& run, const std::string& heldKeyTag);

// The train column: the train number, with "（再開）" after it for a run that a restart of the program
// continued.
std::string RunTrainText(const RunEntry& run);
