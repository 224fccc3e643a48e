/*
 * Runs the game attach and turns each outcome into a status-line text. It returns true only when
 * the game is attached.
 */
#include "app/game_attach_status.h"

namespace {

constexpr char16_t kRefusedBefore[] = u"この取得ソフトがゲームのバージョン";
constexpr char16_t kRefusedAfter[] = u"を対応しておりません。取得ソフトの最新版をダウンロード必要があります。";

}  // namespace

bool AttachGameAndShow(GameLink& link, DataHandler& app, platform::ProcessSystem& system) {
  const AttachResult result = AttachGame(link, app.supported_game_version, app.settings.isload_alternative.load(), system);
  switch (result.outcome) {
    case AttachOutcome::Attached:
      return true;
    case AttachOutcome::NoGame:
      app.statusLine.Set(Neutral, kWaitingForGameText);
      return false;
    case AttachOutcome::RefusedVersion:
      // The refused version's text sits between the two fixed halves.
      app.statusLine.Set(Failure, kRefusedBefore + Utf8ToWide(result.version) + kRefusedAfter);
      app.latches.game_started = true;
      return false;
    case AttachOutcome::Unreadable:
      // An unreadable game leaves the status line as it was.
      return false;
  }
  // Reached only for a value outside the enumeration.
  return false;
}
