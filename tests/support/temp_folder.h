#pragma once
// A fresh folder that becomes the working directory for the test's lifetime: "error.log" and
// "config.json" are opened by relative name, so each test gets files of its own.

#include <filesystem>
#include <string>

class ScopedWorkingFolder {
 public:
  ScopedWorkingFolder();
  ~ScopedWorkingFolder();
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

  const std::filesystem::path& path() const { return folder; }
  // The whole content of a file in the folder, as bytes ("" when it does not exist).
  std::string ReadFile(const std::string& name) const;

 private:
  std::filesystem::path saved;
  std::filesystem::path folder;
};
