#pragma once
// The status line while ordered messages queue up behind one the service has not yet taken: said
// when the network pump reports two or more waiting for their turn, so that the user sees the
// records are not lost but late.

#include "core/guarded_text.h"

// "送信が遅れています。現在、メッセージN個が送信中・・・" with the number waiting.
WideString SendBacklogText(int waiting);
