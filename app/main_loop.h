#pragma once
// The main loop's decisions: what one pass does with the status line, the key, the login, the
// network pump, the game check every 41st logged-in pass, the one-time failure alert and the one
// launch per run, and who runs the passes while a modal loop of the system holds the thread. The
// pieces it drives and the platform effects come in through two interfaces, so the decisions are
// tested without windows, a game or a network; the entry point wires the real ones.

#include <cstdint>
#include <optional>

#include "account/account.h"
#include "core/data_handler.h"
#include "platform/game_process.h"

// Messages the loop posts to the main window.
inline constexpr unsigned kMsgShowLogin = 0x8001;      // WM_APP+1: no key, show the login window
inline constexpr unsigned kMsgStatusChanged = 0x8002;  // WM_APP+2: repaint the status label and bar

// The program's pieces, as the loop uses them.
class LoopServices {
 public:
  virtual ~LoopServices() = default;
  // Hands over the outbox's records of the stored key, then builds "keycheck" with it and sends it,
  // unordered.
  virtual void StartLogin() = 0;
  virtual bool Pump() = 0;        // the network pump; false: it has just shown the send backlog
  virtual bool HoldsGame() = 0;   // a game process handle is held
  virtual bool ReadGameExitCode(std::uint32_t& code) = 0;
  virtual bool Attach() = 0;  // search, open and version-check the game
  virtual bool Poll() = 0;    // the tracker's poll
  virtual WideString TrackerStatusText() = 0;
  virtual WideString TrackerErrorText() = 0;
  // From the second failed attempt in a row until an attempt gets a usable reply.
  virtual bool ServiceUnreachable() = 0;
  virtual int RecordsWaiting() = 0;  // ordered records handed to the network, not yet completed
};

// The user-facing and platform effects of the loop.
class LoopPlatform {
 public:
  virtual ~LoopPlatform() = default;
  // Runs every queued window message; false once the quit message has been taken.
  virtual bool DispatchMessages() = 0;
  virtual void PostToMainWindow(unsigned message) = 0;  // a failure is FATAL inside
  virtual void Beep() = 0;                               // MessageBeep(MB_ICONEXCLAMATION)
  virtual bool MainWindowExists() = 0;
  virtual bool MainWindowIsActive() = 0;
  virtual void FlashMainWindow() = 0;     // until the window is focused
  virtual void StartLauncherThread() = 0;  // a detached thread running LaunchApp
  virtual void Pause() = 0;                // the 10 ms pause of a pass
  // The pass timer. Only a modal loop of the system hands its ticks on (DispatchMessages drops
  // them); each runs MainLoop::RunPassInModalLoop. While the loop runs the passes itself the timer
  // only watches for a modal loop, at a slow rhythm (a tick the loop drops still costs a trip to the
  // window system); inside one it keeps the passes' rhythm.
  // Slow: the first tick of a modal loop comes at most one watch period after it began.
  virtual void WatchForModalLoops() = 0;
  // The next tick one pass's pause from now, and so on.
  virtual void RestartPassTimer() = 0;
  // The show-login message has had its whole effect: the main window is hidden and disabled and
  // the login window is visible.
  virtual bool LoginWindowIsUp() = 0;
};

class MainLoop {
 public:
  static constexpr int kPassesBetweenGameChecks = 40;  // checks on the 1st and every 41st pass

  MainLoop(DataHandler& app, Account& account, LoopServices& services, LoopPlatform& platform);

  // Remembers the current status line, posts the first status message and starts the pass timer.
  void Start();
  // One pass of the loop: the queued messages, the pass's work, the pause; false once the quit
  // message was seen. A modal loop entered by a message (a menu, a message box, a window moved or
  // sized by its frame) holds the thread inside the dispatch, and runs the passes meanwhile through
  // the pass timer; the pass that dispatched it then only pauses, so the rhythm goes on unbroken.
  bool RunPass();
  // A tick of the pass timer, handed on by a modal loop: the work of one pass, and the timer
  // restarted so that the next comes one pause after it, as in the loop. Nothing while a pass is
  // running: a pass that shows a message box must not start another inside it.
  void RunPassInModalLoop();
  // Start, then passes until quit; the program's exit code (always 0).
  int Run();

 private:
  // The work of one pass, never inside another; false when one is running already.
  bool WorkUnlessRunning();
  void WorkOfAPass();
  void GameCheck(bool pumpOk);
  bool Attach();
  void LaunchCheck();

  DataHandler& app;
  Account& account;
  LoopServices& services;
  LoopPlatform& platform;
  std::int32_t lastKind = Neutral;
  WideString lastText;
  int countdown = 0;
  bool launched = false;
  bool passRunning = false;
  int modalPasses = 0;  // passes run by the pass timer, counted to tell a dispatch that ran some
  std::optional<std::uint32_t> lastExitCode;
};
