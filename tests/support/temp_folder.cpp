/*
 * Gives each test a fresh working folder under the system temp directory and restores the previous
 * working directory on destruction, removing the folder.
 */
#include "tests/support/temp_folder.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

ScopedWorkingFolder::ScopedWorkingFolder() : saved(fs::current_path()) {
  static std::atomic<int> counter{0};
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  // Slashes are replaced so the test name stays a single path component.
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  // The process-wide counter keeps two folders made under the same test name apart.
  folder = fs::temp_directory_path() / ("acq-tests-" + std::to_string(counter++) + "-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::current_path(folder);
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  // Error-code overloads keep the destructor from throwing.
  std::error_code ignored;
  fs::current_path(saved, ignored);
  fs::remove_all(folder, ignored);
}

std::string ScopedWorkingFolder::ReadFile(const std::string& name) const {
  std::ifstream file(folder / name, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}
