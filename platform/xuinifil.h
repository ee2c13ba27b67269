// Settings through look-alikes of the Windows profile functions. The INI file name decides where
// a setting lives: ODBC.INI and ODBCINST.INI through the ODBC installer library, the other
// well-known names in the driver's own settings file (in place of registry keys), any other name
// in that INI file itself.
#pragma once

#include <cstddef>

enum XuRegistryRoot { XU_ROOT_NONE = 0, XU_HKEY_CURRENT_USER = 1, XU_HKEY_LOCAL_MACHINE = 2 };

// Results of mapProfileFile.
enum {
    XU_PROFILE_REGISTRY = 0, // the driver's own settings file, under root and key
    XU_PROFILE_FILE = 1,     // a real INI file
    XU_PROFILE_ODBC_INI = 2, // data sources, through the installer
    XU_PROFILE_ODBCINST = 3, // drivers, through the installer
};

constexpr size_t kXuRegistryKeyMax = 512;

// Environment variable that names the driver's own settings file (tests, private set-ups).
#define XU_SETTINGS_FILE_ENV "KVGPLM27_SETTINGS"

int mapProfileFile(XuRegistryRoot *root, char *key, const char *fileName, int acceptRegistryNames);
int mapProfileFileW(XuRegistryRoot *root, char *key, const char16_t *fileName, int acceptRegistryNames);

size_t readProfileString(const char *section, const char *key, const char *defaultValue, char *buffer,
                         size_t size, const char *fileName, int acceptRegistryNames = 0);
size_t readProfileStringW(const char16_t *section, const char16_t *key, const char16_t *defaultValue,
                          char16_t *buffer, size_t size, const char16_t *fileName,
                          int acceptRegistryNames = 0);
int writeProfileString(const char *section, const char *key, const char *value, const char *fileName,
                       int acceptRegistryNames = 0);
int writeProfileStringW(const char16_t *section, const char16_t *key, const char16_t *value,
                        const char16_t *fileName, int acceptRegistryNames = 0);

// The installer library is linked in; these keep the start-up and unload steps in one place.
int loadInstallerLibrary();
void unloadInstallerLibrary();

// Deletes a key of the driver's own settings file with every key below it.
int deleteRegistryTree(XuRegistryRoot root, const char *parentKey, const char *name);
int deleteRegistryTreeW(XuRegistryRoot root, const char16_t *parentKey, const char16_t *name);

// Path of the driver's own settings file: $KVGPLM27_SETTINGS, else
// $XDG_CONFIG_HOME/kvgplm27/settings.ini, else ~/.config/kvgplm27/settings.ini. 0 or 1.
int settingsFilePath(char *buffer, size_t size);
