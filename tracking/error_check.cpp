#include "tracking/error_check.h"

#include "core/data_handler.h"
#include "core/display_text.h"
#include "core/log.h"
#include "tracking/game_handler.h"

WideString ErrorCodeText(const std::string& code, const std::string& lineId) {
  if (code == "soft_line_id_not_found") return u"路線IDのエラー（ID: " + DisplayText(lineId) + u"）";
  if (code == "version_fail") return u"取得ソフトの最新版をダウンロードしてください。";
  if (code == "line_fail" || code == "line_blocked") return u"この路線は取得不可となっております。";
  if (code == "train_num_fail") return u"このダイヤは取得不可となっております。";
  return {};
}

void GameHandler::ErrorCheck(std::string code, NetMsg* message, const SessionState& record,
                             const GameSnapshot* snapshot) {
  if (code == "key_fail") {
    // With the key gone the main loop brings the login window back.
    app->logged_in = false;
    app->key.Clear();
    session.halted = true;
    return;
  }
  WideString text = ErrorCodeText(code, session.lineId);
  if (!text.empty()) {
    errorText = std::move(text);
  } else if (errorText.empty()) {
    errorText = kGeneralErrorText;  // an earlier, more telling text stays
  }
  session.halted = true;
  WriteLog(LogError, (code.empty() ? std::string("ErrorCheck unknown") : code) + ": ", DumpGame | DumpRec | DumpSnap,
           message, &record, snapshot);
}
