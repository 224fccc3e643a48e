#include "app/main_loop.h"

#include "app/offline_status.h"
#include "core/log.h"

MainLoop::MainLoop(DataHandler& app, Account& account, LoopServices& services, LoopPlatform& platform)
    : app(app), account(account), services(services), platform(platform) {}

void MainLoop::Start() {
  lastKind = app.statusLine.status_kind;
  lastText = app.statusLine.status_text.Get();
  platform.PostToMainWindow(kMsgStatusChanged);
  platform.WatchForModalLoops();
}

bool MainLoop::RunPass() {
  const int modalPassesBefore = modalPasses;
  if (!platform.DispatchMessages()) return false;
  if (modalPasses != modalPassesBefore) {
    // A modal loop ran the passes until it ended, and the loop runs them again: the timer goes back
    // to watching, and the next pass comes one pause after the modal loop's last.
    platform.WatchForModalLoops();
  } else {
    WorkUnlessRunning();
  }
  platform.Pause();
  return true;
}

void MainLoop::RunPassInModalLoop() {
  if (!WorkUnlessRunning()) return;
  ++modalPasses;
  platform.RestartPassTimer();
}

bool MainLoop::WorkUnlessRunning() {
  if (passRunning) return false;
  passRunning = true;
  WorkOfAPass();
  passRunning = false;
  return true;
}

void MainLoop::WorkOfAPass() {
  // Kind first, then text: the order in which every writer stores them.
  const std::int32_t kind = app.statusLine.status_kind;
  WideString text = app.statusLine.status_text.Get();
  if (kind != lastKind || text != lastText) platform.PostToMainWindow(kMsgStatusChanged);
  lastKind = kind;
  lastText = std::move(text);

  if (!account.HasKey()) {
    // Posted again whenever its effect is undone, so the login window stays up until a key is
    // stored; once it is up, a post and its dispatch on every pass would change nothing on screen
    // and cost a round trip to the window system each.
    if (!platform.LoginWindowIsUp()) platform.PostToMainWindow(kMsgShowLogin);
    // Nothing more, but the same pause as every other pass rather than spinning a core while the
    // user types: input still waits at most one pause.
    return;
  }

  if (!account.logged_in() && !account.login_pending()) {
    services.StartLogin();
    account.LoginStarted();
  }

  const bool pumpOk = services.Pump();
  // A reply handled by the pump may have cleared the key (a failed check, "key_fail"): no record is
  // made without one, so the game waits for the next key like the rest of the pass.
  if (!account.HasKey()) return;

  // With a key stored the game is tracked while its check is still unanswered: the records wait
  // for the key's acceptance in the network handler, and a refusal drops them.
  if (countdown > 0) {
    --countdown;
  } else {
    GameCheck(pumpOk);
    countdown = kPassesBetweenGameChecks;
  }
  if (account.logged_in()) LaunchCheck();
  // Said last, over whatever this pass wrote: the window shows only where a pass ends. Once the
  // service answers, the next writer's usual text comes back.
  if (services.ServiceUnreachable()) app.statusLine.Set(Failure, OfflineStatusText(services.RecordsWaiting()));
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
  if (!alive && !Attach()) return;

  app.latches.game_started = true;
  const bool polled = services.Poll();
  // Until the key is accepted the status line keeps the login's texts.
  if (!account.logged_in()) return;
  if (polled) {
    // A false pump has just put the send backlog on the status line: leave it there this pass.
    if (pumpOk) app.statusLine.Set(Acquiring, u"取得中 - " + services.TrackerStatusText());
    return;
  }
  app.statusLine.Set(Failure, u"FAIL: " + services.TrackerErrorText());
  if (!app.latches.failure_alerted) {
    platform.Beep();
    if (platform.MainWindowExists() && !platform.MainWindowIsActive()) platform.FlashMainWindow();
    app.latches.failure_alerted = true;
  }
}

// Until the key is accepted the status line keeps the login's texts: the attach's own ("waiting for
// the game", a refused version) are shown at the first check after the login.
bool MainLoop::Attach() {
  if (account.logged_in()) return services.Attach();
  const std::int32_t kind = app.statusLine.status_kind;
  const WideString text = app.statusLine.status_text.Get();
  const bool attached = services.Attach();
  app.statusLine.Set(static_cast<StatusKind>(kind), text);
  return attached;
}

void MainLoop::LaunchCheck() {
  if (!app.settings.launch_game || app.latches.game_started) return;
  if (!launched) {
    platform.StartLauncherThread();
    launched = true;
  } else {
    app.statusLine.Set(Neutral, u"ゲームを起動します・・・");
  }
}
