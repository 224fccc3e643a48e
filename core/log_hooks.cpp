/*
 * Keeps one replaceable set of log hooks in a function-local static, starting from defaults built
 * on the C library's clock and stderr; installing or scoping replaces the whole set by assignment.
 */
#include "core/log_hooks.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

LogHooks& Installed() {
  static LogHooks installed = DefaultLogHooks();
  return installed;
}

}  // namespace

LogHooks DefaultLogHooks() {
  LogHooks hooks;
  hooks.localTime = [] {
    // std::localtime shares one result between threads; the log is written from any thread.
    static std::mutex guard;
    std::lock_guard hold(guard);
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    // When the time cannot be converted, the entry's head line shows every field as zero.
    if (local == nullptr) return LocalTime{};
    // tm_mon counts from 0, so January becomes month 1.
    return LocalTime{static_cast<unsigned>(local->tm_mon + 1), static_cast<unsigned>(local->tm_mday),
                     static_cast<unsigned>(local->tm_hour), static_cast<unsigned>(local->tm_min),
                     static_cast<unsigned>(local->tm_sec)};
  };
  hooks.fatalNotice = [](const std::string& message) { std::fprintf(stderr, "FATAL: %s\n", message.c_str()); };
  return hooks;
}

const LogHooks& CurrentLogHooks() { return Installed(); }

void InstallLogHooks(LogHooks hooks) { Installed() = std::move(hooks); }

// Copies the current hooks and puts them back on destruction, so nested scopes unwind in reverse
// order.
ScopedLogHooks::ScopedLogHooks(LogHooks replacement) : saved(Installed()) { Installed() = std::move(replacement); }

ScopedLogHooks::~ScopedLogHooks() { Installed() = std::move(saved); }
