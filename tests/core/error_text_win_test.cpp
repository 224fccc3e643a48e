#include "core/error_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(ErrorText, GivesCodeAndSystemText) {
  char system[512] = {};
  ASSERT_NE(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, system,
                           sizeof system, nullptr),
            0u);
  const std::string text = ErrorText(5);
  EXPECT_EQ(text, std::string("Error value: 5. Message: ") + system);
  EXPECT_GT(text.size(), std::string("Error value: 5. Message: ").size()) << "the system's text is missing";
}

TEST(ErrorText, KeepsTheFormatForACodeWithoutSystemText) {
  // Not in the system table: the text comes from Ntdsbmsg.dll, or is empty, or says the DLL is missing.
  const std::string text = ErrorText(0x2000FFFF);
  EXPECT_TRUE(text.rfind("Error value: 536936447. Message: ", 0) == 0 || text == "cannot load Ntdsbmsg.dll\n\n")
      << text;
}

namespace {

std::wstring FolderOfThisProgram() {
  wchar_t path[MAX_PATH] = L"";
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// A file of this test's own beside the program, removed again at the end.
struct PlantedFile {
  std::wstring path;
  ~PlantedFile() { DeleteFileW(path.c_str()); }
};

}  // namespace

TEST(ErrorText, RanTheCodeOfANtdsbmsgDllPlantedBesideTheProgram) {
  // A DLL named Ntdsbmsg.dll beside the program used to be loaded by its bare name, and its code ran.
  const char* binary = std::getenv("TEST_BINARY_DIR");
  ASSERT_NE(binary, nullptr) << "TEST_BINARY_DIR is not set";
  const std::string built = std::string(binary) + "/tests/fixtures/planted_dll/Ntdsbmsg.dll";
  const std::wstring source(built.begin(), built.end());
  const PlantedFile planted{FolderOfThisProgram() + L"Ntdsbmsg.dll"};
  const PlantedFile marker{FolderOfThisProgram() + L"planted_dll_ran.txt"};
  DeleteFileW(marker.path.c_str());
  ASSERT_TRUE(CopyFileW(source.c_str(), planted.path.c_str(), FALSE)) << "error " << GetLastError();
  // The code has no text in the system's table, so ErrorText goes looking for the DLL.
  char system[512] = {};
  ASSERT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 0x2000FFFF, 0, system,
                           sizeof system, nullptr),
            0u);

  const std::string text = ErrorText(0x2000FFFF);

  EXPECT_EQ(GetFileAttributesW(marker.path.c_str()), INVALID_FILE_ATTRIBUTES) << "the planted DLL's code ran";
  EXPECT_EQ(text.find("planted message"), std::string::npos) << "the text came from the planted DLL: " << text;
  EXPECT_TRUE(text.rfind("Error value: 536936447. Message: ", 0) == 0 || text == "cannot load Ntdsbmsg.dll\n\n")
      << text;
}
