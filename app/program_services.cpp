#include "app/program_services.h"

#include "app/game_attach_status.h"
#include "app/local_date_time.h"
#include "app/send_backlog_status.h"
#include "gamelink/recorded_game_process.h"
#include "transport/network_handler.h"
#include "tracking/game_handler.h"

ProgramServices::ProgramServices(DataHandler& app, NetworkHandler& network, GameHandler& game,
                                 platform::ProcessSystem& processes)
    : app(app), network(network), game(game), processes(processes) {}

void ProgramServices::StartLogin() { game.StartLogin(); }
bool ProgramServices::Pump() {
  if (network.Pump()) return true;
  app.statusLine.Set(Neutral, SendBacklogText(network.Backlog()));
  return false;
}
bool ProgramServices::HoldsGame() { return game.process != nullptr; }
bool ProgramServices::ReadGameExitCode(std::uint32_t& code) { return game.process->ExitCode(code); }
bool ProgramServices::Attach() {
  // Called when no live game is held: one still held has ended, and with it the run being driven.
  if (game.process != nullptr) game.GameClosed();
  if (!AttachGameAndShow(game, app, processes)) return false;
  // Read here, so a change in the Settings window counts from the next attach on.
  if (app.settings.record_game_data) {
    StartGameRecording(game, RecordingsFolder(), LocalDateTimeNow(), app.app_version, app.supported_game_version);
  }
  return true;
}
bool ProgramServices::Poll() { return game.Poll(); }
WideString ProgramServices::TrackerStatusText() { return game.StatusText(); }
WideString ProgramServices::TrackerErrorText() { return game.ErrorText(); }
bool ProgramServices::ServiceUnreachable() { return network.ServiceUnreachable(); }
// Those waiting aside for another account's key are unsent records too.
int ProgramServices::RecordsWaiting() {
  return network.OrderedWaiting() + static_cast<int>(game.records.WaitingAside());
}
