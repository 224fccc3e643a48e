#pragma once
// Turns a game recording into a fake-game scenario (tests/fixtures/fake_game/README.md): each fill's
// values are set at the fill's recorded time and held until the next fill's, so the fake game plays
// the recorded run under Wine for the real program to read.

#include <ostream>
#include <string>

#include "gamelink/game_recording.h"

// `source` names the recording in the scenario's opening comment.
void WriteScenario(const ParsedRecording& recording, const std::string& source, std::ostream& out);
