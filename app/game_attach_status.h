#pragma once
// The attach step as the main loop runs it: attach, then tell the user on the status line when the
// game is not running or its version is refused.

#include "core/data_handler.h"
#include "gamelink/game_attach.h"

inline constexpr char16_t kWaitingForGameText[] = u"ゲームプロセスを待機中";

// Attaches with the supported version and the "isload_alternative" setting of `app`. No game:
// `Neutral` "ゲームプロセスを待機中". A refused version: `Failure` with the version's text, and
// `game_started` set (the game is there, so it is not launched). True only when attached; a
// successful attach leaves the status line to the poll.
bool AttachGameAndShow(GameLink& link, DataHandler& app, platform::ProcessSystem& system);
inline bool AttachGameAndShow(GameLink& link, DataHandler& app) {
  return AttachGameAndShow(link, app, platform::SystemProcesses());
}
