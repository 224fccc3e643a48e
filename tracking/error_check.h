#pragma once
// The texts the user sees for the service's error codes (and the tracker's own unknown-line code).

#include <string>

#include "core/text_conversion.h"

// Shown for a code without a text of its own, unless an earlier error has already left its text.
inline constexpr char16_t kGeneralErrorText[] = u"取得にはエラーが発生。トップメニューへ一回お戻りください。";

// The code's own text, or empty for a code outside the table. `lineId` fills the unknown-line text.
WideString ErrorCodeText(const std::string& code, const std::string& lineId);
