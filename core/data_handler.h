#pragma once
// The one process-wide state object: what the program's parts share beyond the account, in named
// parts (the status line, the game latches, the settings), and the constants (the versions, the
// login window's failure colour; the status kinds' drawing objects belong to the main window,
// ui/status_colours.h). Created first at start-up and never destroyed; everything else is handed a
// pointer to it. The account (its key and the login's state) has an owner of its own,
// account/account.h, made beside it.

#include <atomic>
#include <string>

#include "app_version.h"
#include "core/colour.h"
#include "core/status_line.h"

// Latches of one run of the program: false at start, set once, never cleared. Atomic: the launcher
// thread sets `game_started`.
struct GameLatches {
  // The game has been found running (attached, or refused for its version) or its launch has been
  // tried: the program launches it no more.
  std::atomic<bool> game_started{false};
  // The one beep and window flash for a tracking failure have been given.
  std::atomic<bool> failure_alerted{false};
};

// The user's switches, kept in "config.json" (app/config.h) and set by the login and settings
// windows' check boxes. Atomic: read wherever they are needed, also off the main thread.
struct Settings {
  std::atomic<bool> launch_game{false};         // start the game when it is not running
  std::atomic<bool> isload_alternative{false};  // read at each attach: the alternative acquisition method
  // The program's sign-in task is wanted (app/start_at_sign_in.h keeps the task in step).
  std::atomic<bool> start_at_sign_in{false};
  std::atomic<bool> record_game_data{false};  // read at each attach: a change counts from the next
};

class DataHandler {
 public:
  DataHandler();
  DataHandler(const DataHandler&) = delete;
  DataHandler& operator=(const DataHandler&) = delete;

  StatusLine statusLine;
  GameLatches latches;
  Settings settings;
  const std::string app_version = APP_VERSION_TEXT;
  const std::string supported_game_version = "1.0.1.654";
  const ColorRef failure_text_color = Rgb(227, 16, 16);
};

// The program's one DataHandler, set by start-up before anything else exists. Only the
// configuration loader and the game launcher read it directly; all others are handed the pointer.
extern DataHandler* g_dataHandler;
