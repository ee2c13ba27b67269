// Table-driven CRC-32 (reflected, polynomial 0xEDB88320) used as a hash, and the current
// directory as narrow text.
#pragma once

#include "xutypes.h"

// No inversion at either end: callers start from 0 and chain results, so the value differs
// from the usual CRC-32 of the same bytes.
uint32_t crc32Update(uint32_t crc, const void *data, XUSIZE_T n);

// Room bosGetCurrentDirA needs: the path, a separator and the terminator.
constexpr XUSIZE_T BOS_CURDIR_ROOM = 262;
// The current directory into buffer (at least BOS_CURDIR_ROOM bytes), with a trailing '/' when
// addSeparator is set and it has none. 0, or 1 with an empty text when the path does not fit.
int bosGetCurrentDirA(char *buffer, int addSeparator);
