#pragma once
// A shell that opens nothing: it records every link, page and folder it is asked to open and answers links
// with a chosen error code (0: success). Safe to call from the launcher thread.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/shell.h"

class RecordingShell : public platform::Shell {
 public:
  bool ExecuteLink(const WideString& link, std::uint32_t& error) override {
    std::lock_guard hold(mutex);
    executed.push_back(link);
    error = linkError;
    return linkError == 0;
  }
  void OpenInBrowser(const WideString& address) override {
    std::lock_guard hold(mutex);
    opened.push_back(address);
  }

  void OpenFolder(const WideString& folder) override {
    std::lock_guard hold(mutex);
    folders.push_back(folder);
  }

  std::vector<WideString> executed;  // ExecuteLink, in order
  std::vector<WideString> opened;    // OpenInBrowser, in order
  std::vector<WideString> folders;   // OpenFolder, in order
  std::uint32_t linkError = 0;

 private:
  std::mutex mutex;
};
