#pragma once
// The attached game with a recorder on its byte-reading seam: every read goes to the game as before,
// and what it returned is shown to the recorder afterwards. Closing it ends the recording (its last
// bytes are written) and closes the game's handle.

#include <memory>

#include "gamelink/game_link.h"
#include "gamelink/game_recorder.h"
#include "gamelink/recordings_folder.h"
#include "platform/game_process.h"

class RecordedGameProcess : public GameProcess {
 public:
  RecordedGameProcess(std::unique_ptr<GameProcess> game, std::unique_ptr<GameRecorder> recorder);

  bool Read(std::uint64_t address, void* destination, std::size_t size) override;
  bool ExitCode(std::uint32_t& code) override;

 private:
  std::unique_ptr<GameProcess> game;
  std::unique_ptr<GameRecorder> recorder;
};

// Puts a recorder between `link` and the game it has just attached: a new recording in `folder`,
// named for `started`, timed from now. When the recording cannot be started the game is read as
// before and one entry in error.log says why.
void StartGameRecording(GameLink& link, const RecordingsFolder& folder, const LocalDateTime& started,
                        const std::string& programVersion, const std::string& gameVersion);
