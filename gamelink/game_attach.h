#pragma once
// Finding the running game, opening it for reading and checking that it is the one build whose
// memory layout the snapshot knows. The main loop attaches on a game check whenever it holds no live
// game process.

#include <memory>
#include <string>

#include "core/data_handler.h"
#include "gamelink/game_link.h"
#include "platform/process_system.h"

// The game's executable file name, compared case-sensitively.
inline constexpr char16_t kGameExecutableName[] = u"JREAST_TrainSimulator.exe";
inline constexpr char16_t kWaitingForGameText[] = u"ゲームプロセスを待機中";

// The one running game process, opened for reading, or null: none running, or more than one (both
// are closed again, so two running games count as none).
std::unique_ptr<platform::OpenedProcess> FindGameProcess(platform::ProcessSystem& system);

// The file version of a version resource as "major.minor.build.revision".
std::string VersionText(const platform::FixedFileInfo& info);

// Closes the process held by `link`, searches again and checks the version of what it finds.
// True: `link` holds the live game of the supported version, its module base and the captured
// "isload_alternative". False: no snapshot may be taken on this check. The status line says when
// the game is not running or its version is refused; failures to read the version are logged.
bool AttachGame(GameLink& link, DataHandler& app, platform::ProcessSystem& system);
inline bool AttachGame(GameLink& link, DataHandler& app) {
  return AttachGame(link, app, platform::SystemProcesses());
}
