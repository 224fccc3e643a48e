#pragma once
// A wide text that several threads share: every access copies under the text's own mutex, so a
// reader never holds the lock while it uses the value.

#include <mutex>

#include "core/text_conversion.h"

class GuardedText {
 public:
  explicit GuardedText(WideString initial = {}) : text(std::move(initial)) {}
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;

  void Set(WideString value) {
    std::lock_guard guard(mutex);
    text = std::move(value);
  }
  WideString Get() const {
    std::lock_guard guard(mutex);
    return text;
  }
  void Clear() {
    std::lock_guard guard(mutex);
    text.clear();
  }

 private:
  mutable std::mutex mutex;
  WideString text;
};
