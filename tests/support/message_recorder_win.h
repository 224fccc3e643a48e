#pragma once
// Window messages as data: subclasses the windows a test watches, records the messages it asks for
// (each with a short text of what it carried) and compares the whole sequence with an expected
// table; on a mismatch the failure lists both sequences in full. The windows get their own
// procedures back when the recorder goes.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class MessageRecorder {
 public:
  struct Entry {
    HWND window = nullptr;
    UINT message = 0;
    std::wstring detail;  // what the message carried, as the watcher described it
    bool operator==(const Entry&) const = default;
  };
  // The detail of a message worth recording, or nothing for one that is not.
  using Describe = std::function<std::optional<std::wstring>(UINT message, WPARAM wParam, LPARAM lParam)>;

  MessageRecorder() = default;
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;
  ~MessageRecorder();

  // Starts recording the messages of `window` that `describe` picks; `name` names it in failures.
  void Watch(HWND window, const std::wstring& name, Describe describe);

  const std::vector<Entry>& Entries() const { return entries; }
  void Clear() { entries.clear(); }

  // Success when the recorded sequence is exactly `expected`.
  testing::AssertionResult Matches(const std::vector<Entry>& expected) const;

 private:
  struct Watched {
    HWND window;
    std::wstring name;
    WNDPROC original;
    Describe describe;
  };
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  std::string Text(const Entry& entry) const;

  std::vector<Watched> watched;
  std::vector<Entry> entries;
};
