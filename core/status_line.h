#pragma once
// The status line of the main window (and the tip of the notification-area icon): a kind, which
// selects the connection bar's colours, and a text. Written on the main thread (the loop, the
// login's reply, the network pump's backlog, the attach) and read by the main window; the kind is
// atomic and the text has its own lock, so a reader on any thread sees whole values.

#include <atomic>
#include <cstdint>

#include "core/guarded_text.h"

// Category of the status line; selects the connection bar's colours.
enum StatusKind : std::int32_t {
  Neutral = 0,
  Acquiring = 1,
  Failure = 2,
};

inline constexpr char16_t kInitialStatusText[] = u"取得ソフトを初期化中";

class StatusLine {
 public:
  StatusLine() = default;
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Every writer goes through here: the kind first, then the text, so that a reader that takes the
  // kind and then the text never sees a new kind with an older text.
  void Set(StatusKind kind, WideString text) {
    status_kind.exchange(kind);
    status_text.Set(std::move(text));
  }

  std::atomic<std::int32_t> status_kind{Neutral};
  GuardedText status_text{kInitialStatusText};
};
