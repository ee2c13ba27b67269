// The application code page of a connection: the connection string's keys, else the installer
// settings (ODBC.INI, ODBCINST.INI), else the system ANSI code page.
#pragma once

#include "xutypes.h"

// SQLGetPrivateProfileString of the installer library.
typedef int (*ProfileStringReader)(const char *section, const char *key, const char *defaultValue,
                                   char *buffer, int size, const char *file);

// The code page named in the connection string, else the settings of the data source it names
// (handed back in *dsn, ramFree it), else the global settings, else the ANSI code page.
int64_t resolveAppCodePage(const char16_t *text, XUSIZE_T n, char16_t **dsn);
// dsn may be null.
int64_t appCodePageFromSettings(const char *dsn);

// Resolve SQLGetPrivateProfileString from the process or the installer library; done on the
// first read when not called before. Without it every read gives its default.
void loadProfileStringReader();
void freeProfileStringReader();
// Platform and test hook: read settings through this function instead (null goes back to the
// installer library).
void setProfileStringReader(ProfileStringReader reader);
