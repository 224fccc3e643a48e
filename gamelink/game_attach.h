#pragma once
// Finding the running game, opening it for reading and checking that it is the one build whose
// memory layout the snapshot knows. The main loop attaches on a game check whenever it holds no live
// game process, and shows on the status line what the attach reports (app/game_attach_status.h).

#include <memory>
#include <string>

#include "gamelink/game_link.h"
#include "platform/process_system.h"

// The game's executable file name, compared case-sensitively.
inline constexpr char16_t kGameExecutableName[] = u"JREAST_TrainSimulator.exe";

// What one attach found.
enum class AttachOutcome {
  Attached,        // the live game of the supported version
  NoGame,          // none running, or more than one
  RefusedVersion,  // another build of the game; its version is in AttachResult::version
  Unreadable,      // the game's version could not be read (logged)
};

struct AttachResult {
  AttachOutcome outcome = AttachOutcome::NoGame;
  std::string version;  // the refused build's "major.minor.build.revision"
};

// The one running game process, opened for reading, or null: none running, or more than one (both
// are closed again, so two running games count as none).
std::unique_ptr<platform::OpenedProcess> FindGameProcess(platform::ProcessSystem& system);

// The file version of a version resource as "major.minor.build.revision".
std::string VersionText(const platform::FixedFileInfo& info);

// Closes the process held by `link`, searches again and checks the version of what it finds against
// `supportedVersion`. Attached: `link` holds the live game, its module base and `alternative` (the
// "isload_alternative" setting at this attach). Any other outcome: no snapshot may be taken on this
// check. Failures to read the version are logged; the status line is the caller's.
AttachResult AttachGame(GameLink& link, const std::string& supportedVersion, bool alternative,
                        platform::ProcessSystem& system);
