#include "app/main_loop.h"

#include "core/log.h"

MainLoop::MainLoop(DataHandler& app, LoopServices& services, LoopPlatform& platform)
    : app(app), services(services), platform(platform) {}

void MainLoop::Start() {
  lastKind = app.status_kind;
  lastText = app.status_text.Get();
  platform.PostToMainWindow(kMsgStatusChanged);
}

bool MainLoop::RunPass() {
  if (!platform.DispatchMessages()) return false;

  // Kind first, then text: the order in which every writer stores them.
  const std::int32_t kind = app.status_kind;
  WideString text = app.status_text.Get();
  if (kind != lastKind || text != lastText) platform.PostToMainWindow(kMsgStatusChanged);
  lastKind = kind;
  lastText = std::move(text);

  if (app.key.Get().empty()) {
    // The login window is up: sleep until the user does something (at most 10 ms) instead of
    // spinning a core. Waiting before the post matters: a message posted first would end the wait
    // at once.
    platform.WaitForMessages();
    platform.PostToMainWindow(kMsgShowLogin);
    return true;
  }

  if (!app.logged_in && !app.login_pending) {
    services.StartLogin();
    app.login_pending = true;
  }

  const bool pumpOk = services.Pump();

  if (app.logged_in) {
    if (countdown > 0) {
      --countdown;
    } else {
      GameCheck(pumpOk);
      countdown = kPassesBetweenGameChecks;
    }
    LaunchCheck();
  }

  platform.Pause();
  return true;
}

int MainLoop::Run() {
  Start();
  while (RunPass()) {
  }
  return 0;  // whatever code the quit message carried
}

void MainLoop::GameCheck(bool pumpOk) {
  if (services.HoldsGame()) {
    std::uint32_t code = 0;
    if (services.ReadGameExitCode(code)) {
      lastExitCode = code;
    } else {
      WriteLog(LogFatal, std::string("GetExitCodeProcess"));
    }
  }
  const bool alive = services.HoldsGame() && lastExitCode == GameProcess::kStillActive;
  if (!alive && !services.Attach()) return;

  app.game_started = true;
  if (services.Poll()) {
    // A false pump has just put the send backlog on the status line: leave it there this pass.
    if (pumpOk) app.SetStatus(Acquiring, u"取得中 - " + services.TrackerStatusText());
    return;
  }
  app.SetStatus(Failure, u"FAIL: " + services.TrackerErrorText());
  if (!app.failure_alerted) {
    platform.Beep();
    if (platform.MainWindowExists() && !platform.MainWindowIsActive()) platform.FlashMainWindow();
    app.failure_alerted = true;
  }
}

void MainLoop::LaunchCheck() {
  if (!app.launch_game || app.game_started) return;
  if (!launched) {
    platform.StartLauncherThread();
    launched = true;
  } else {
    app.SetStatus(Neutral, u"ゲームを起動します・・・");
  }
}
