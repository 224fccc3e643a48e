/*
 * Subclasses each watched window so that its messages pass through Procedure first. Watch stores
 * the recorder in a window property and swaps in Procedure. Procedure finds the recorder through
 * that property, records what the window's Describe picks and forwards every message to the saved
 * procedure. The destructor puts the saved procedures back.
 */
#include "tests/support/message_recorder_win.h"

#include <algorithm>
#include <sstream>

#include "core/text_conversion.h"

namespace {

// The window property that leads a subclassed window's messages to its recorder.
constexpr wchar_t kRecorderProperty[] = L"MessageRecorder";

}  // namespace

MessageRecorder::~MessageRecorder() {
  for (const Watched& w : watched) {
    // Windows destroyed in the meantime are skipped; the rest get their saved procedure back and
    // lose the property.
    if (!IsWindow(w.window)) continue;
    SetWindowLongPtrW(w.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(w.original));
    RemovePropW(w.window, kRecorderProperty);
  }
}

void MessageRecorder::Watch(HWND window, const std::wstring& name, Describe describe) {
  // The property is set before the swap, so Procedure finds the recorder from the first message
  // on.
  SetPropW(window, kRecorderProperty, this);
  const auto original = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MessageRecorder::Procedure)));
  watched.push_back({window, name, original, std::move(describe)});
}

LRESULT CALLBACK MessageRecorder::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* recorder = static_cast<MessageRecorder*>(GetPropW(window, kRecorderProperty));
  if (recorder != nullptr) {
    // Each message is passed on whether or not it is recorded. A window with no recorder or no
    // watched entry falls back to DefWindowProcW.
    for (const Watched& w : recorder->watched) {
      if (w.window != window) continue;
      if (std::optional<std::wstring> detail = w.describe(message, wParam, lParam)) {
        recorder->entries.push_back({window, message, std::move(*detail)});
      }
      return CallWindowProcW(w.original, window, message, wParam, lParam);
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

std::string MessageRecorder::Text(const Entry& entry) const {
  std::ostringstream text;
  const auto found = std::find_if(watched.begin(), watched.end(), [&](const Watched& w) { return w.window == entry.window; });
  const std::wstring name = found != watched.end() ? found->name : L"?";
  // The wide strings are copied unit by unit into UTF-16, which fits Windows' 16-bit wchar_t. The
  // message number is written in hex.
  text << WideToUtf8(std::u16string(name.begin(), name.end())) << " 0x" << std::hex << entry.message << " "
       << WideToUtf8(std::u16string(entry.detail.begin(), entry.detail.end()));
  return text.str();
}

testing::AssertionResult MessageRecorder::Matches(const std::vector<Entry>& expected) const {
  if (entries == expected) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << "the messages differ from the expected sequence\n  expected (" << expected.size() << "):\n";
  for (const Entry& entry : expected) failure << "    " << Text(entry) << "\n";
  failure << "  received (" << entries.size() << "):\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool same = i < expected.size() && entries[i] == expected[i];
    // Received entries that differ from the expected entry at the same index, or run past the end
    // of the expected list, are marked with '*'.
    failure << (same ? "    " : "  * ") << Text(entries[i]) << "\n";
  }
  return failure;
}
