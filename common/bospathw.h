// Path helpers for result-set files: building a full path from a folder, a name and a default
// extension, and renaming a file.
#pragma once

#include "xustringw.h"

// The full path of a file name (relative names below the default folder, or the current one);
// a name without an extension gets the default one. 0, or 1 when memory is exhausted.
int bosBuildPathW(XuStringW &output, const char16_t *defaultDirectory, const char16_t *fileName,
                  const char16_t *defaultExtension);
// 0 on success; else message 30042 with both names, and 1.
int bosRenameFileW(const char16_t *oldName, const char16_t *newName);
