#include "core/error_text.h"

#include <windows.h>

#include <gtest/gtest.h>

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
