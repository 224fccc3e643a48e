// replay FILE                   plays a game recording through the tracker, one JSON line a message
// replay --scenario FILE OUT    writes a fake-game scenario that plays the recording's values
//
// Exit codes: 0 the whole recording was used; 1 it is truncated or damaged (what came before it was
// still printed or written); 2 bad arguments or a file that cannot be read or written.

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "gamelink/game_recording.h"
#include "tools/replay/replay.h"
#include "tools/replay/scenario_writer.h"

namespace {

bool ReadWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int Usage() {
  std::cerr << "usage: replay FILE\n       replay --scenario FILE OUT\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool scenario = argc == 4 && std::string(argv[1]) == "--scenario";
  if (!scenario && argc != 2) return Usage();
  const std::string path = argv[scenario ? 2 : 1];
  std::string bytes;
  if (!ReadWhole(path, bytes)) {
    std::cerr << "replay: " << path << ": cannot be read\n";
    return 2;
  }

  if (!scenario) {
    std::string error;
    if (ReplayRecording(bytes, std::cout, error)) return 0;
    std::cerr << "replay: " << path << ": " << error << "\n";
    return 1;
  }

  const ParsedRecording recording = ParseRecording(bytes);
  std::ofstream out(argv[3], std::ios::binary);
  if (out) WriteScenario(recording, path, out);
  out.close();
  if (!out) {
    std::cerr << "replay: " << argv[3] << ": cannot be written\n";
    return 2;
  }
  if (recording.error.empty()) return 0;
  std::cerr << "replay: " << path << ": byte " << recording.errorOffset << ": " << recording.error << "\n";
  return 1;
}
