#pragma once
// The main loop's view of the program's pieces: the network handler, the tracker and the game
// attach, as the entry point wires them. Kept apart from the entry point so that tests run the loop
// with the program's own login, pump and game check.

#include "app/main_loop.h"
#include "platform/process_system.h"

class NetworkHandler;
class GameHandler;

class ProgramServices : public LoopServices {
 public:
  // Nothing is owned; `processes` is where the game is searched for.
  ProgramServices(DataHandler& app, NetworkHandler& network, GameHandler& game, platform::ProcessSystem& processes);

  void StartLogin() override;
  bool Pump() override;
  bool HoldsGame() override;
  bool ReadGameExitCode(std::uint32_t& code) override;
  bool Attach() override;
  bool Poll() override;
  WideString TrackerStatusText() override;
  WideString TrackerErrorText() override;
  bool ServiceUnreachable() override;
  int RecordsWaiting() override;

 private:
  DataHandler& app;
  NetworkHandler& network;
  GameHandler& game;
  platform::ProcessSystem& processes;
};
