/*
 * Builds the backlog status text, the waiting count widened from ASCII digits.
 */
#include "app/send_backlog_status.h"

#include <string>

WideString SendBacklogText(int waiting) {
  const std::string digits = std::to_string(waiting);
  return u"送信が遅れています。現在、メッセージ" + WideString(digits.begin(), digits.end()) + u"個が送信中・・・";
}
