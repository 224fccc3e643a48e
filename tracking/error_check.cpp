/*
 * Maps the service's error codes to the texts shown to the user, putting the line ID into the
 * unknown-line text.
 */
#include "tracking/error_check.h"

#include "core/display_text.h"

WideString ErrorCodeText(const std::string& code, const std::string& lineId) {
  if (code == "soft_line_id_not_found") return u"路線IDのエラー（ID: " + DisplayText(lineId) + u"）";
  if (code == "version_fail") return u"取得ソフトの最新版をダウンロードしてください。";
  if (code == "line_fail" || code == "line_blocked") return u"この路線は取得不可となっております。";
  if (code == "train_num_fail") return u"このダイヤは取得不可となっております。";
  // An empty result lets the caller keep an earlier error text or fall back to kGeneralErrorText.
  return {};
}
