#pragma once
// The one process-wide state object: the status line, the game latches, the settings, the versions
// and the login window's failure colour (the status kinds' drawing objects belong to the main
// window, ui/status_colours.h). Created first at start-up and never destroyed; everything else is
// handed a pointer to it. The account (its key and the login's state) has an owner of its own,
// account/account.h, made beside it.

#include <atomic>
#include <cstdint>
#include <string>

#include "app_version.h"
#include "core/guarded_text.h"
#include "core/colour.h"

// Category of the status line; selects the connection bar's colours.
enum StatusKind : std::int32_t {
  Neutral = 0,
  Acquiring = 1,
  Failure = 2,
};

inline constexpr char16_t kInitialStatusText[] = u"取得ソフトを初期化中";

class DataHandler {
 public:
  DataHandler();
  DataHandler(const DataHandler&) = delete;
  DataHandler& operator=(const DataHandler&) = delete;

  // Every writer of the status line goes through here: the kind first, then the text, so that a
  // reader that takes the kind and then the text never sees a new kind with an older text.
  void SetStatus(StatusKind kind, WideString text);

  std::atomic<bool> game_started{false};
  std::atomic<bool> failure_alerted{false};
  std::atomic<std::int32_t> status_kind{Neutral};
  GuardedText status_text{kInitialStatusText};
  const std::string app_version = APP_VERSION_TEXT;
  const std::string supported_game_version = "1.0.1.654";
  const ColorRef failure_text_color = Rgb(227, 16, 16);
  std::atomic<bool> launch_game{false};
  std::atomic<bool> isload_alternative{false};
  // The program's sign-in task is wanted (app/start_at_sign_in.h keeps the task in step).
  std::atomic<bool> start_at_sign_in{false};
  std::atomic<bool> record_game_data{false};  // read at each attach: a change counts from the next
};

// The program's one DataHandler, set by start-up before anything else exists. Only the
// configuration loader and the game launcher read it directly; all others are handed the pointer.
extern DataHandler* g_dataHandler;
