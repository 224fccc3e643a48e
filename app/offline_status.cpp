#include "app/offline_status.h"

#include <string>

WideString OfflineStatusText(int recordsWaiting) {
  WideString text = u"接続していません！再接続中・・・";
  if (recordsWaiting > 0) {
    const std::string digits = std::to_string(recordsWaiting);
    // CR LF: the status label is a Windows static control, which breaks its text there.
    text += u"\r\n記録は保存され、接続後に送信されます（未送信" + WideString(digits.begin(), digits.end()) + u"件）";
  }
  return text;
}
