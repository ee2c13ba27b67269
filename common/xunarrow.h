// Narrow text into and out of the UTF-16 form of diagnostic texts.
#pragma once

#include "xustringw.h"

struct UConverter;

// Sets `out` (an empty string) from n narrow bytes of a kind; 1 after posting on bad input.
int convertNarrowText(XuStringW &out, const char *text, XUSIZE_T n, XuTextKind kind);
// Sets `out` from n bytes through an open ICU converter; 1 on failure.
int convertWithConverter(XuStringW &out, const char *text, XUSIZE_T n, UConverter *converter);
