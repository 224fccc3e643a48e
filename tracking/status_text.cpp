#include "tracking/status_text.h"

#include "core/display_text.h"
#include "gamelink/line_catalogue.h"

WideString StatusText(const SessionState& session) {
  WideString label;
  switch (session.status) {
    case SessionStatus::Menu: label = u"メニュー"; break;
    case SessionStatus::Loaded: label = u"ロード完了"; break;
    case SessionStatus::Running: label = u"運転中"; break;
    case SessionStatus::Stopped: label = u"停車中"; break;
    default: label = u"不明"; break;
  }
  if (static_cast<std::int32_t>(session.status) <= static_cast<std::int32_t>(SessionStatus::Menu)) return label;
  // NewSession has refused texts that are not UTF-8; DisplayText keeps this from ever throwing.
  return label + u" (" + LineName(session.lineId) + u", " + DisplayText(session.trainNum) + u")";
}
