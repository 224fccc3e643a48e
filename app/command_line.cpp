#include "app/command_line.h"

#include <algorithm>

#include "platform/sign_in_task.h"

namespace {

// Windows' switches are told apart without regard to case ("/TRAY" typed by hand in a shortcut).
bool SameSwitch(const WideString& argument, const WideString& name) {
  return std::equal(argument.begin(), argument.end(), name.begin(), name.end(), [](char16_t a, char16_t b) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    return lower(a) == lower(b);
  });
}

}  // namespace

bool StartsInTray(const std::vector<WideString>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const WideString& argument) { return SameSwitch(argument, platform::kTraySwitch); });
}
