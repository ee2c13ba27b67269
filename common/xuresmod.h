// The companion resource library kvgplm27R.so, loaded from the driver's own folder only.
#pragma once

#include "xutypes.h"

// Takes one reference; 1 when the library is loaded, 0 when it cannot be (texts then read empty).
int loadResourceModule();
// Drops one reference; the library is unloaded with the last.
void unloadResourceModule();
// Copies resource `id` of `kind` (KvResourceKind) as UTF-8 into buffer (size bytes, terminated,
// cut at a character boundary). Returns the bytes copied; 0 and an empty text when missing.
XUSIZE_T copyResourceText(int kind, int id, char *buffer, XUSIZE_T size);
// The folder searched for the library: the one holding the driver, unless a test set another.
void setResourceModuleFolder(const char *folder);
// The loaded library's dlopen handle, or null.
void *resourceModuleHandle();
