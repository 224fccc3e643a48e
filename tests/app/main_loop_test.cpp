#include "app/main_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/offline_status.h"
#include "app/send_backlog_status.h"
#include "core/log.h"
#include "tests/support/temp_folder.h"

namespace {

// Records what the loop asks of the program's pieces; each answer is scripted by the test.
struct FakeServices : LoopServices {
  void StartLogin() override { ++logins; }
  bool Pump() override {
    ++pumps;
    if (onPump) onPump();
    if (app != nullptr && !pumpResult) {
      app->statusLine.Set(Neutral, SendBacklogText(waiting));
    }
    return pumpResult;
  }
  bool HoldsGame() override { return holdsGame; }
  bool ReadGameExitCode(std::uint32_t& code) override {
    ++exitCodeReads;
    if (!exitCodeReadable) return false;
    code = exitCode;
    return true;
  }
  // Like the program's attach, tells the user on the status line when there is no game.
  bool Attach() override {
    ++attaches;
    if (onAttach) onAttach();
    if (attachResult) {
      holdsGame = true, exitCode = GameProcess::kStillActive;
    } else if (app != nullptr) {
      app->statusLine.Set(Neutral, u"ゲームプロセスを待機中");
    }
    return attachResult;
  }
  bool Poll() override {
    ++polls;
    return pollResult;
  }
  WideString TrackerStatusText() override { return u"中央線快速電車 1234M 運転中"; }
  WideString TrackerErrorText() override { return u"この路線は取得不可となっております。"; }
  bool ServiceUnreachable() override { return unreachable; }
  int RecordsWaiting() override { return waiting; }

  // When set, the pump and the attach write the status line as the real ones do: the backlog text
  // when the pump returns false, the waiting text when no game is found.
  DataHandler* app = nullptr;
  std::function<void()> onPump;  // what a reply handled by the pump does
  std::function<void()> onAttach;
  bool unreachable = false;
  int waiting = 0;
  int logins = 0, pumps = 0, exitCodeReads = 0, attaches = 0, polls = 0;
  bool pumpResult = true, holdsGame = false, exitCodeReadable = true, attachResult = false, pollResult = true;
  std::uint32_t exitCode = GameProcess::kStillActive;
};

struct FakePlatform : LoopPlatform {
  bool DispatchMessages() override {
    if (onDispatch) onDispatch();
    return !quit;
  }
  void PostToMainWindow(unsigned message) override { posted.push_back(message); }
  void Beep() override { ++beeps; }
  bool MainWindowExists() override { return true; }
  bool MainWindowIsActive() override { return windowActive; }
  void FlashMainWindow() override { ++flashes; }
  void StartLauncherThread() override { ++launches; }
  void Pause() override {
    ++pauses;
    if (events != nullptr) events->push_back("pause");
  }
  void WatchForModalLoops() override {
    ++timerWatches;
    if (events != nullptr) events->push_back("watch");
  }
  void RestartPassTimer() override {
    ++timerRestarts;
    if (events != nullptr) events->push_back("timer");
  }
  bool LoginWindowIsUp() override { return loginUp; }

  int Count(unsigned message) const { return static_cast<int>(std::count(posted.begin(), posted.end(), message)); }

  bool quit = false, windowActive = false, loginUp = false;
  std::function<void()> onDispatch;  // a message whose handler enters a modal loop
  std::vector<std::string>* events = nullptr;  // when set, each pause and timer change in order
  std::vector<unsigned> posted;
  int beeps = 0, flashes = 0, launches = 0, pauses = 0, timerRestarts = 0, timerWatches = 0;
};

class MainLoopTest : public testing::Test {
 protected:
  MainLoopTest() : loop(app, account, services, platform) { services.app = &app; }

  void LogIn() {
    account.SetKey(u"abc");
    account.LoginAccepted();
  }
  void Passes(int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(loop.RunPass());
  }

  DataHandler app;
  Account account;
  FakeServices services;
  FakePlatform platform;
  MainLoop loop;
};

}  // namespace

TEST_F(MainLoopTest, WithoutKeyShowsLoginAndNeitherLogsInNorPumps) {
  loop.Start();
  Passes(3);
  EXPECT_EQ(platform.Count(kMsgShowLogin), 3);
  EXPECT_EQ(services.logins, 0);
  EXPECT_EQ(services.pumps, 0);
  EXPECT_FALSE(account.login_pending());
  EXPECT_EQ(platform.pauses, 3) << "pauses like every other pass instead of spinning";
}

TEST_F(MainLoopTest, WithoutKeyPostsShowLoginWheneverTheLoginWindowIsNotUp) {
  loop.Start();
  const struct {
    bool loginUp;
    int posts;
  } passes[] = {{false, 1}, {true, 1}, {true, 1}, {false, 2}, {false, 3}, {true, 3}};
  for (std::size_t pass = 0; pass < std::size(passes); ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass + 1));
    platform.loginUp = passes[pass].loginUp;
    ASSERT_TRUE(loop.RunPass());
    EXPECT_EQ(platform.Count(kMsgShowLogin), passes[pass].posts);
  }
  EXPECT_EQ(platform.pauses, 6);
}

TEST_F(MainLoopTest, SendsOneLoginWhileItIsPending) {
  account.SetKey(u"abc");
  loop.Start();
  Passes(5);
  EXPECT_EQ(services.logins, 1);
  EXPECT_TRUE(account.login_pending());
  EXPECT_EQ(services.pumps, 5);
  EXPECT_EQ(platform.pauses, 5);
}

// The game is looked for and tracked while the key's check has had no usable reply (the service is
// not reached); the status line keeps the login's text until the key is accepted, also over the
// attach's own "waiting for the game".
TEST_F(MainLoopTest, TracksTheGameWhileTheLoginIsPendingAndKeepsTheLoginTexts) {
  account.SetKey(u"abc");
  app.statusLine.Set(Failure, u"接続していません！再接続中・・・");
  loop.Start();
  Passes(42);
  EXPECT_EQ(services.attaches, 2) << "looked for on the 1st and 41st pass";
  EXPECT_EQ(app.statusLine.status_kind, Failure);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"接続していません！再接続中・・・") << "overwritten by the attach";

  services.attachResult = true;  // the game is started
  Passes(41);
  EXPECT_EQ(services.polls, 1);
  EXPECT_TRUE(app.latches.game_started);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"接続していません！再接続中・・・");

  services.pollResult = false;
  Passes(41);
  EXPECT_EQ(services.polls, 2);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"接続していません！再接続中・・・") << "a failure waits for the login too";
  EXPECT_EQ(platform.beeps, 0);

  account.LoginAccepted();
  Passes(41);
  EXPECT_EQ(services.polls, 3);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"FAIL: この路線は取得不可となっております。");
  EXPECT_EQ(platform.beeps, 1);

  services.holdsGame = false;  // the game has ended: the attach's text shows once logged in
  services.attachResult = false;
  Passes(41);
  EXPECT_EQ(app.statusLine.status_kind, Neutral);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"ゲームプロセスを待機中");
}

TEST_F(MainLoopTest, APumpThatClearsTheKeyEndsThePassBeforeTheGameCheck) {
  // Regression: the game check ran after a pump whose reply had cleared the key, and a record made
  // then carried an empty key.
  account.SetKey(u"abc");
  services.attachResult = true;
  services.onPump = [&] { account.LoginFailed(LoginFailureOther); };  // a failed check handled by the pump
  loop.Start();
  Passes(3);
  EXPECT_EQ(services.pumps, 1);
  EXPECT_EQ(services.attaches, 0);
  EXPECT_EQ(services.polls, 0);

  services.onPump = nullptr;
  account.SetKey(u"abc");  // entered again: the game check that was due runs now
  Passes(1);
  EXPECT_EQ(services.polls, 1);
}

TEST_F(MainLoopTest, AKeyClearedByARejectedLoginBringsTheLoginWindowBack) {
  account.SetKey(u"abc");
  loop.Start();
  Passes(1);
  account.LoginFailed(LoginFailureKeyRejected);  // what a rejected login does
  Passes(1);
  EXPECT_EQ(platform.Count(kMsgShowLogin), 1);
}

TEST_F(MainLoopTest, ChecksTheGameOnTheFirstAndEvery41stLoggedInPass) {
  LogIn();
  loop.Start();
  std::vector<int> checkedOn;
  for (int pass = 1; pass <= 124; ++pass) {
    const int before = services.attaches;
    ASSERT_TRUE(loop.RunPass());
    if (services.attaches != before) checkedOn.push_back(pass);
  }
  EXPECT_EQ(checkedOn, (std::vector<int>{1, 42, 83, 124}));
}

TEST_F(MainLoopTest, PostsStatusChangeOnlyWhenKindOrTextChanged) {
  LogIn();
  app.statusLine.Set(Neutral, u"ゲームプロセスを待機中");  // what the game check writes while there is no game
  loop.Start();
  EXPECT_EQ(platform.Count(kMsgStatusChanged), 1) << "the first text and colours";
  Passes(2);
  EXPECT_EQ(platform.Count(kMsgStatusChanged), 1);

  app.statusLine.Set(static_cast<StatusKind>(app.statusLine.status_kind.load()), app.statusLine.status_text.Get());  // same again
  Passes(1);
  EXPECT_EQ(platform.Count(kMsgStatusChanged), 1);

  app.statusLine.Set(Failure, app.statusLine.status_text.Get());  // kind only
  Passes(1);
  EXPECT_EQ(platform.Count(kMsgStatusChanged), 2);

  app.statusLine.Set(Failure, u"x");  // text only
  Passes(2);
  EXPECT_EQ(platform.Count(kMsgStatusChanged), 3);
}

TEST_F(MainLoopTest, AttachedGameIsPolledAndShownAsAcquiring) {
  LogIn();
  services.attachResult = true;
  loop.Start();
  Passes(42);
  EXPECT_EQ(services.attaches, 1) << "a live game is not attached again";
  EXPECT_EQ(services.exitCodeReads, 1);
  EXPECT_EQ(services.polls, 2);
  EXPECT_TRUE(app.latches.game_started);
  EXPECT_EQ(app.statusLine.status_kind, Acquiring);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"取得中 - 中央線快速電車 1234M 運転中");
}

TEST_F(MainLoopTest, AnEndedGameIsAttachedAgain) {
  LogIn();
  services.attachResult = true;
  loop.Start();
  Passes(1);
  services.exitCode = 0;  // the game has exited
  services.attachResult = false;
  Passes(41);
  EXPECT_EQ(services.attaches, 2);
  EXPECT_EQ(services.polls, 1);
}

TEST_F(MainLoopTest, AnUnreadableExitCodeIsFatalAndFallsBackToTheLastCode) {
  ScopedWorkingFolder folder;
  std::vector<std::string> fatal;
  ScopedLogHooks log({[] { return LocalTime{1, 2, 3, 4, 5}; },
                                   [&](const std::string& message) { fatal.push_back(message); }});
  LogIn();
  services.holdsGame = true;
  services.exitCodeReadable = false;
  loop.Start();
  Passes(1);
  EXPECT_EQ(fatal, std::vector<std::string>{"GetExitCodeProcess"});
  EXPECT_EQ(services.attaches, 1) << "no code read yet: the game counts as not alive";
}

TEST_F(MainLoopTest, BacklogTextStaysWhenThePumpReportedIt) {
  LogIn();
  services.attachResult = true;
  services.pumpResult = false;
  services.waiting = 3;
  app.statusLine.Set(Neutral, u"送信が遅れています。現在、メッセージ3個が送信中・・・");
  loop.Start();
  Passes(1);
  EXPECT_EQ(services.polls, 1);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"送信が遅れています。現在、メッセージ3個が送信中・・・");
}

TEST_F(MainLoopTest, TrackingFailureAlertsOncePerRun) {
  LogIn();
  services.attachResult = true;
  services.pollResult = false;
  loop.Start();
  Passes(1);
  EXPECT_EQ(app.statusLine.status_kind, Failure);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"FAIL: この路線は取得不可となっております。");
  app.statusLine.Set(Acquiring, u"取得中 - x");
  Passes(41);
  EXPECT_EQ(services.polls, 2);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"FAIL: この路線は取得不可となっております。");
  EXPECT_EQ(platform.beeps, 1);
  EXPECT_EQ(platform.flashes, 1);
  EXPECT_TRUE(app.latches.failure_alerted);
}

TEST_F(MainLoopTest, NoFlashWhenTheMainWindowIsActive) {
  LogIn();
  services.attachResult = true;
  services.pollResult = false;
  platform.windowActive = true;
  loop.Start();
  Passes(1);
  EXPECT_EQ(platform.beeps, 1);
  EXPECT_EQ(platform.flashes, 0);
}

TEST_F(MainLoopTest, LaunchesTheGameOncePerRun) {
  LogIn();
  app.settings.launch_game = true;
  loop.Start();
  Passes(1);
  EXPECT_EQ(services.attaches, 1) << "the game check comes before the launch check";
  EXPECT_EQ(platform.launches, 1);
  Passes(1);
  EXPECT_EQ(app.statusLine.status_kind, Neutral);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"ゲームを起動します・・・");

  app.latches.game_started = true;  // the launcher returned
  app.statusLine.Set(Neutral, u"ゲームプロセスを待機中");
  Passes(100);
  EXPECT_EQ(platform.launches, 1);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"ゲームプロセスを待機中");
}

TEST_F(MainLoopTest, NoLaunchWhenSwitchedOffOrTheGameWasFound) {
  LogIn();
  loop.Start();
  Passes(3);
  EXPECT_EQ(platform.launches, 0);

  app.settings.launch_game = true;
  services.attachResult = true;  // found at the first check of a new run
  FakePlatform otherPlatform;
  MainLoop other(app, account, services, otherPlatform);
  other.Start();
  ASSERT_TRUE(other.RunPass());
  EXPECT_EQ(otherPlatform.launches, 0);
}

TEST_F(MainLoopTest, QuitEndsTheLoopWithCodeZero) {
  platform.quit = true;
  EXPECT_EQ(loop.Run(), 0);
  EXPECT_EQ(services.pumps, 0);
}

// Offline is said at the end of every pass while the service is unreachable, over whatever the
// pass wrote (the attach's waiting text, the pump's backlog, the tracker's text); the usual texts
// come back once it answers again.
TEST_F(MainLoopTest, AnUnreachableServiceIsShownInTheFailureKindOverEveryOtherText) {
  const WideString offline = u"接続していません！再接続中・・・";
  const WideString offlineWith3 = offline + u"\r\n記録は保存され、接続後に送信されます（未送信3件）";
  struct Case {
    const char* name;
    bool loggedIn, gameFound, pollOk, pumpOk, unreachable;
    int waiting;
    StatusKind kind;
    WideString text;
  } cases[] = {
      {"no game, reachable", true, false, true, true, false, 0, Neutral, u"ゲームプロセスを待機中"},
      {"no game, unreachable, nothing waits", true, false, true, true, true, 0, Failure, offline},
      {"no game, unreachable, records wait", true, false, true, true, true, 3, Failure, offlineWith3},
      {"tracking, unreachable", true, true, true, true, true, 3, Failure, offlineWith3},
      {"tracking, backlog, unreachable", true, true, true, false, true, 3, Failure, offlineWith3},
      {"tracking, backlog, reachable", true, true, true, false, false, 3, Neutral,
       u"送信が遅れています。現在、メッセージ3個が送信中・・・"},
      {"tracking failed, unreachable", true, true, false, true, true, 0, Failure, offline},
      {"login unanswered, unreachable", false, true, true, true, true, 3, Failure, offlineWith3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataHandler data;
    FakeServices fake;
    FakePlatform screen;
    fake.app = &data;
    Account held;
    held.SetKey(u"abc");
    if (c.loggedIn) {
      held.LoginAccepted();
    } else {
      held.LoginStarted();
    }
    fake.attachResult = c.gameFound;
    fake.pollResult = c.pollOk;
    fake.pumpResult = c.pumpOk;
    fake.unreachable = c.unreachable;
    fake.waiting = c.waiting;
    MainLoop run(data, held, fake, screen);
    run.Start();
    for (int pass = 0; pass < 42; ++pass) ASSERT_TRUE(run.RunPass());
    EXPECT_EQ(data.statusLine.status_kind, c.kind);
    EXPECT_EQ(data.statusLine.status_text.Get(), c.text);
    EXPECT_EQ(screen.Count(kMsgStatusChanged), 2) << "the first text, then one change: a pass shows only its end";
    EXPECT_EQ(fake.polls, c.gameFound ? 2 : 0) << "tracking goes on as before";
  }
}

TEST_F(MainLoopTest, OfflineNeverBeepsAndATrackingFailureStillAlertsOnceWhileOffline) {
  LogIn();
  services.unreachable = true;
  loop.Start();
  Passes(83);
  EXPECT_EQ(app.statusLine.status_kind, Failure);
  EXPECT_EQ(platform.beeps, 0) << "the offline text is no alert";
  EXPECT_EQ(platform.flashes, 0);

  services.attachResult = true;
  services.pollResult = false;
  Passes(83);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"接続していません！再接続中・・・");
  EXPECT_EQ(platform.beeps, 1);
  EXPECT_EQ(platform.flashes, 1);
  EXPECT_TRUE(app.latches.failure_alerted);
}

TEST_F(MainLoopTest, TheUsualTextsComeBackOnceTheServiceAnswers) {
  LogIn();
  services.unreachable = true;
  services.waiting = 2;
  loop.Start();
  Passes(1);
  EXPECT_EQ(app.statusLine.status_kind, Failure);

  services.unreachable = false;  // the next attempt has had a usable reply
  services.waiting = 0;
  Passes(41);
  EXPECT_EQ(app.statusLine.status_kind, Neutral);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"ゲームプロセスを待機中") << "back by the next game check";

  services.attachResult = true;
  services.unreachable = true;
  Passes(41);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"接続していません！再接続中・・・");
  services.unreachable = false;
  Passes(41);
  EXPECT_EQ(app.statusLine.status_kind, Acquiring);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"取得中 - 中央線快速電車 1234M 運転中");
}

// Regression: a menu, a message box or a window moved by its frame held the main thread in a loop
// of the system's own, and no pass ran until it ended (9 s without a game read, a wrong stop record).
// The modal loop's timer ticks run the passes instead: the same work, each followed by one pause
// (the timer restarted), the game checked every 41st pass counted across both kinds, and the pass
// whose dispatch held the modal loop adds no pass of its own right after it. Outside modal loops the
// timer only watches, at its slow rhythm: set so at the start and again after each modal loop.
TEST_F(MainLoopTest, AModalLoopRunsThePassesInTheLoopsRhythm) {
  LogIn();
  std::vector<std::string> events;
  platform.events = &events;
  const struct {
    int loopPasses;
    int ticks;  // handed on by a modal loop entered in the first of these passes' dispatch
  } stretches[] = {{3, 0}, {1, 100}, {20, 0}, {1, 1}, {1, 50}, {30, 0}};
  loop.Start();
  EXPECT_EQ(events, std::vector<std::string>{"watch"}) << "the timer starts with the loop, watching";
  events.clear();
  int works = 0;
  std::vector<int> checkedOnWork;
  services.onPump = [&] {
    events.push_back("work");
    ++works;
  };
  services.onAttach = [&] { checkedOnWork.push_back(works); };
  for (const auto& stretch : stretches) {
    int ticksLeft = stretch.ticks;
    platform.onDispatch = [&] {
      for (; ticksLeft > 0; --ticksLeft) loop.RunPassInModalLoop();
    };
    Passes(stretch.loopPasses);
    EXPECT_EQ(ticksLeft, 0);
  }

  const int expectedWorks = 3 + 100 + 20 + 1 + 50 + 30;
  EXPECT_EQ(works, expectedWorks) << "one pass per tick and per loop pass that held no modal loop";
  EXPECT_EQ(checkedOnWork, (std::vector<int>{1, 42, 83, 124, 165}));
  // Between two passes exactly one pause: the loop's, or the timer restarted after a ticked pass.
  // The loop pass that held a modal loop pauses after its last tick.
  std::string rhythm;
  for (const std::string& event : events) {
    rhythm += event == "work" ? 'W' : event == "pause" ? 'p' : event == "timer" ? 't' : 'w';
  }
  for (std::size_t at = 0; at + 1 < rhythm.size(); ++at) {
    const char now = rhythm[at], next = rhythm[at + 1];
    if (now == 'W') {
      EXPECT_TRUE(next == 'p' || next == 't') << "two passes without a pause at event " << at << ": " << rhythm;
    } else if (now == 't') {
      // The modal loop's next tick, or its end: the timer goes back to watching before the pause.
      EXPECT_TRUE(next == 'W' || next == 'w') << "at event " << at << ": " << rhythm;
    } else if (now == 'w') {
      EXPECT_EQ(next, 'p') << "the watch is set once a modal loop has ended, at event " << at << ": " << rhythm;
    } else {
      EXPECT_EQ(next, 'W') << "more than one pause between passes at event " << at << ": " << rhythm;
    }
  }
  EXPECT_EQ(platform.timerRestarts, 100 + 1 + 50);
  EXPECT_EQ(platform.timerWatches, 1 + 3) << "at the start and after each of the three modal loops";
  EXPECT_EQ(platform.pauses, 3 + 1 + 20 + 1 + 1 + 30);
}

// A pass that shows a message box (a FATAL entry written while a reply is handled) hands the
// timer's ticks on from inside its own work: they run no pass while it is up and restart no timer;
// ticks after it run passes again.
TEST_F(MainLoopTest, APassThatShowsAMessageBoxStartsNoPassInsideIt) {
  LogIn();
  int depth = 0, deepest = 0, ticksInTheBox = 0;
  bool boxShown = false;
  services.onPump = [&] {
    deepest = std::max(deepest, ++depth);
    if (!boxShown) {
      boxShown = true;
      for (; ticksInTheBox < 5; ++ticksInTheBox) loop.RunPassInModalLoop();  // the box's own loop
    }
    --depth;
  };
  loop.Start();
  const int restartsBefore = platform.timerRestarts;
  for (const bool ticked : {false, true, false, true}) {
    SCOPED_TRACE(ticked ? "a ticked pass" : "a pass of the loop");
    const int pumpsBefore = services.pumps;
    if (ticked) {
      loop.RunPassInModalLoop();
    } else {
      ASSERT_TRUE(loop.RunPass());
    }
    EXPECT_EQ(services.pumps, pumpsBefore + 1);
  }
  EXPECT_EQ(ticksInTheBox, 5);
  EXPECT_EQ(deepest, 1) << "a pass ran inside another";
  EXPECT_EQ(platform.timerRestarts, restartsBefore + 2) << "only the two ticked passes restart the timer";
}
