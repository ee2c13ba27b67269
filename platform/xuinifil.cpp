/*
 * Reads and writes profile settings (section, key, value) in the place that the file name stands
 * for. mapProfileFile chooses between the ODBC installer's two files, registry keys kept as
 * sections of one settings file, and an ordinary INI file. The read and write functions then do
 * the work under the installer lock, loading the INI file anew for each call and saving it after a
 * change. The UTF-16 forms convert their arguments to UTF-8 and go through the narrow ones.
 */
#include "xuinifil.h"

#include "bosdiag.h"
#include "bosutf.h"
#include "xucritse.h"
#include "xuinifile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <odbcinst.h>
#include <pwd.h>
#include <unistd.h>

namespace {

struct MappedName {
    size_t position; // where the name starts in kMapList
    int result;
    XuRegistryRoot root;
    const char *key;
};

// One text searched as a whole; each name is recognised only where it starts.
const char kMapList[] = "ODBC.INI ODBCINST.INI CONTROL.INI KVGPLM27.INI KVSETUP.INI KVLOGON.INI "
                        "KVBULK.INI KVPSTXML.INI KVDRIVERS.INI";

// Each position is the sum of the earlier names plus one space each: "ODBC.INI " takes 9,
// "ODBCINST.INI " takes 13, so CONTROL.INI starts at 22. A name added or changed in kMapList
// shifts those behind it. The keys end in a backslash because the section is appended directly.
const MappedName kMapped[] = {
    {0, XU_PROFILE_ODBC_INI, XU_HKEY_CURRENT_USER, "SOFTWARE\\ODBC\\ODBC.INI\\"},
    {9, XU_PROFILE_ODBCINST, XU_HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBCINST.INI\\"},
    {22, XU_PROFILE_REGISTRY, XU_HKEY_CURRENT_USER, "Control Panel\\"},
    {34, XU_PROFILE_REGISTRY, XU_HKEY_CURRENT_USER, "SOFTWARE\\KV\\Greenplum\\KVGPLM27\\"},
    {47, XU_PROFILE_REGISTRY, XU_HKEY_CURRENT_USER, "SOFTWARE\\KV\\Greenplum\\Setup\\"},
    {59, XU_PROFILE_REGISTRY, XU_HKEY_CURRENT_USER, "SOFTWARE\\KV\\Greenplum\\Logon\\"},
    {71, XU_PROFILE_REGISTRY, XU_HKEY_CURRENT_USER, "SOFTWARE\\KV\\Greenplum\\Bulk\\"},
    {82, XU_PROFILE_REGISTRY, XU_HKEY_LOCAL_MACHINE, "SOFTWARE\\KV\\Greenplum\\Persist\\"},
    {95, XU_PROFILE_REGISTRY, XU_HKEY_LOCAL_MACHINE, "SOFTWARE\\KV\\Greenplum\\Drivers\\"},
};

const char *rootName(XuRegistryRoot root) {
    return root == XU_HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

XuCriticalSection *installerLock() { return xuGlobalLock(XU_LOCK_INSTALLER); }

// "ROOT\key\section": the section name of a registry key in the settings file.
bool registrySection(char *out, size_t size, XuRegistryRoot root, const char *key, const char *section) {
    // For example, the key "Control Panel\" and the section "Colors" give
    // "HKEY_CURRENT_USER\Control Panel\Colors".
    int n = std::snprintf(out, size, "%s\\%s%s", rootName(root), key, section ? section : "");
    // A name that was cut would address a different section, so it counts as a failure.
    if (n < 0 || size_t(n) >= size)
        return false;
    // A key without a section names the key itself.
    if (!section && n > 0 && out[n - 1] == '\\')
        out[n - 1] = 0;
    return true;
}

// Falls back to the default when the path, the section name or the file cannot be had. The caller
// holds the installer lock.
size_t readRegistry(XuRegistryRoot root, const char *key, const char *section, const char *valueName,
                    const char *defaultValue, char *buffer, size_t size) {
    const char *def = defaultValue ? defaultValue : "";
    char path[1024], name[1024];
    if (settingsFilePath(path, sizeof path) || !registrySection(name, sizeof name, root, key, section))
        return profileCopyValue(def, std::strlen(def), buffer, size);
    XuIniFile file(path);
    if (file.load())
        return profileCopyValue(def, std::strlen(def), buffer, size);
    if (!section) {
        // The sections: the keys right below the mapped key.
        char prefix[sizeof name + 1];
        // registrySection took the trailing backslash off, and this puts it back, so that a key
        // that merely begins with the same letters does not match. The prefix buffer is one byte
        // larger than name, so nothing is cut.
        std::snprintf(prefix, sizeof prefix, "%s\\", name);
        return file.readSubSections(prefix, def, buffer, size);
    }
    return file.read(name, valueName, def, buffer, size);
}

// Without a value name the section's whole tree is deleted. The file is saved only after the
// change in memory succeeded.
int writeRegistry(XuRegistryRoot root, const char *key, const char *section, const char *valueName,
                  const char *value) {
    char path[1024], name[1024];
    if (!section || settingsFilePath(path, sizeof path) ||
        !registrySection(name, sizeof name, root, key, section))
        return 1;
    XuIniFile file(path);
    if (file.load())
        return 1;
    int rc;
    if (!valueName)
        rc = file.deleteTree(name);
    else
        rc = file.setValue(name, valueName, value && value[0] ? value : nullptr);
    return rc ? 1 : file.save();
}

size_t readInstaller(const char *file, const char *section, const char *key, const char *defaultValue,
                     char *buffer, size_t size) {
    if (!buffer || !size)
        return 0;
    // Leaves an empty string in the buffer should the installer write nothing.
    buffer[0] = 0;
    int rc =
        SQLGetPrivateProfileString(section, key, defaultValue ? defaultValue : "", buffer, int(size), file);
    // The installer counts a default it copied as 0 for driver settings: a value's length is the text's.
    if (section && key)
        return strnlen(buffer, size - 1);
    // In a list the entries are separated by NULs, so measuring the text would stop after the
    // first one. The installer's count is used instead, and a negative one becomes 0.
    return rc < 0 ? 0 : size_t(rc);
}

} // namespace

// The driver's own environment variable wins and is taken as it is. Next comes XDG_CONFIG_HOME,
// then HOME; either is passed over unless it is an absolute path, since a relative one would
// depend on the current folder.
int settingsFilePath(char *buffer, size_t size) {
    const char *own = std::getenv(XU_SETTINGS_FILE_ENV);
    int n;
    if (own && own[0]) {
        n = std::snprintf(buffer, size, "%s", own);
    } else {
        const char *xdg = std::getenv("XDG_CONFIG_HOME");
        if (xdg && xdg[0] == '/') {
            n = std::snprintf(buffer, size, "%s/kvgplm27/settings.ini", xdg);
        } else {
            const char *home = std::getenv("HOME");
            if (!home || home[0] != '/') {
                struct passwd pw, *found = nullptr;
                char scratch[1024];
                if (getpwuid_r(getuid(), &pw, scratch, sizeof scratch, &found) != 0 || !found)
                    return 1;
                home = found->pw_dir;
            }
            n = std::snprintf(buffer, size, "%s/.config/kvgplm27/settings.ini", home);
        }
    }
    // snprintf returns the length it needed, so n equal to size already means that the path was
    // cut.
    return n > 0 && size_t(n) < size ? 0 : 1;
}

// The key buffer must hold kXuRegistryKeyMax bytes. Root and key are set on every path: where the
// result is XU_PROFILE_FILE they are XU_ROOT_NONE and an empty string.
int mapProfileFile(XuRegistryRoot *root, char *key, const char *fileName, int acceptRegistryNames) {
    *root = XU_ROOT_NONE;
    key[0] = 0;
    if (!fileName || !fileName[0])
        return XU_PROFILE_FILE;
    // Both kinds of slash separate folders, and the later one decides. The folder plays no part in
    // the match with the list, so "/tmp/ODBC.INI" maps just as "ODBC.INI" does.
    const char *base = std::strrchr(fileName, '\\');
    const char *slash = std::strrchr(fileName, '/');
    if (slash && (!base || slash > base))
        base = slash;
    base = base ? base + 1 : fileName;
    size_t baseLength = std::strlen(base);
    const char *hit = baseLength ? std::strstr(kMapList, base) : nullptr;
    if (hit) {
        size_t at = size_t(hit - kMapList);
        // The hit must start at a listed position and end at a space or at the end of the list.
        // "INST.INI" is found at 13, inside ODBCINST.INI, and matches no position; "ODBC" is found
        // at 0 but is followed by a dot. Both go on as unmapped names. The comparison is
        // case-sensitive.
        for (const MappedName &m : kMapped)
            if (m.position == at && (hit[baseLength] == ' ' || hit[baseLength] == 0)) {
                *root = m.root;
                std::snprintf(key, kXuRegistryKeyMax, "%s", m.key);
                return m.result;
            }
    }
    if (acceptRegistryNames) {
        // The key is what follows the first backslash, closed with a backslash like the mapped
        // keys: "HKEY_CURRENT_USER\Software\X" gives "Software\X\".
        const char *bs = std::strchr(fileName, '\\');
        XuRegistryRoot r = XU_ROOT_NONE;
        if (std::strncmp(fileName, "HKEY_LOCAL_MACHINE", 18) == 0)
            r = XU_HKEY_LOCAL_MACHINE;
        else if (std::strncmp(fileName, "HKEY_CURRENT_USER", 17) == 0)
            r = XU_HKEY_CURRENT_USER;
        if (r != XU_ROOT_NONE && bs) {
            size_t n = std::strlen(bs + 1);
            bool closed = n && bs[n] == '\\';
            // The 2 stands for the backslash that may be added and the terminator. Root is still
            // unset here, so a key that is too long leaves no half-filled result.
            if (n + 2 > kXuRegistryKeyMax)
                return XU_PROFILE_FILE;
            std::snprintf(key, kXuRegistryKeyMax, "%s%s", bs + 1, closed ? "" : "\\");
            *root = r;
            return XU_PROFILE_REGISTRY;
        }
    }
    return XU_PROFILE_FILE;
}

int mapProfileFileW(XuRegistryRoot *root, char *key, const char16_t *fileName, int acceptRegistryNames) {
    char narrow[1024];
    // A name that cannot be converted is treated as no name.
    if (!fileName || !bosUtf16ToUtf8Z(fileName, narrow, sizeof narrow))
        return mapProfileFile(root, key, nullptr, acceptRegistryNames);
    return mapProfileFile(root, key, narrow, acceptRegistryNames);
}

// The installer functions are called directly here, so there is nothing to load or unload.
int loadInstallerLibrary() { return 0; }
void unloadInstallerLibrary() {}

size_t readProfileString(const char *section, const char *key, const char *defaultValue, char *buffer,
                         size_t size, const char *fileName, int acceptRegistryNames) {
    if (!buffer || !size)
        return 0;
    XuRegistryRoot root;
    char mappedKey[kXuRegistryKeyMax];
    // Done before taking the lock, as the mapping uses only its arguments and constant tables.
    int where = mapProfileFile(&root, mappedKey, fileName, acceptRegistryNames);
    // The installer's configuration mode is process-wide; a write switches it for a moment, so
    // reads wait for a write in progress.
    XuLockGuard guard(installerLock());
    switch (where) {
    case XU_PROFILE_ODBC_INI:
        return readInstaller("ODBC.INI", section, key, defaultValue, buffer, size);
    case XU_PROFILE_ODBCINST:
        return readInstaller("ODBCINST.INI", section, key, defaultValue, buffer, size);
    case XU_PROFILE_REGISTRY:
        return readRegistry(root, mappedKey, section, key, defaultValue, buffer, size);
    default: {
        const char *def = defaultValue ? defaultValue : "";
        XuIniFile file(fileName ? fileName : "");
        // Without a file name, or when loading fails, the caller gets the default.
        if (!fileName || !fileName[0] || file.load())
            return profileCopyValue(def, std::strlen(def), buffer, size);
        return file.read(section, key, def, buffer, size);
    }
    }
}

int writeProfileString(const char *section, const char *key, const char *value, const char *fileName,
                       int acceptRegistryNames) {
    XuRegistryRoot root;
    char mappedKey[kXuRegistryKeyMax];
    int where = mapProfileFile(&root, mappedKey, fileName, acceptRegistryNames);
    // The whole sequence of mode switches is one step for other threads.
    XuLockGuard guard(installerLock());
    switch (where) {
    case XU_PROFILE_ODBC_INI: {
        // The configuration mode decides whether the installer works on the user's or the system's
        // data sources. The section is looked for among the user's first, then the system's, and
        // the mode stays where it was found, so that the write changes the existing entry and does
        // not create a second one elsewhere.
        UWORD remembered = ODBC_BOTH_DSN;
        bool haveMode = SQLGetConfigMode(&remembered) != 0;
        char driver[260];
        bool found = false;
        if (section) {
            SQLSetConfigMode(ODBC_USER_DSN);
            // Only whether DRIVER has any text matters, so a driver name cut to this buffer does
            // no harm.
            found = readInstaller("ODBC.INI", section, "DRIVER", "", driver, sizeof driver) > 0;
            if (!found) {
                SQLSetConfigMode(ODBC_SYSTEM_DSN);
                found = readInstaller("ODBC.INI", section, "DRIVER", "", driver, sizeof driver) > 0;
                if (!found && haveMode)
                    SQLSetConfigMode(remembered);
            }
        }
        BOOL ok = SQLWritePrivateProfileString(section, key, value, fileName);
        // Needed only when the section was found; in the other case the mode was put back before
        // the write or never changed.
        if (found && haveMode)
            SQLSetConfigMode(remembered);
        return ok ? 1 : 0;
    }
    case XU_PROFILE_ODBCINST:
        return SQLWritePrivateProfileString(section, key, value, "ODBCINST.INI") ? 1 : 0;
    case XU_PROFILE_REGISTRY:
        return writeRegistry(root, mappedKey, section, key, value);
    default: {
        if (!fileName || !fileName[0] || !section)
            return 0;
        XuIniFile file(fileName);
        // The chain stops at the first failure, so a file that did not load or change is never
        // written back.
        if (file.load() || file.setValue(section, key, value) || file.save())
            return 0;
        return 1;
    }
    }
}

namespace {

// Narrow arguments of the UTF-16 forms.
struct Utf8Arg {
    char *text = nullptr;
    bool ok = true;
    explicit Utf8Arg(const char16_t *w) {
        if (!w)
            return;
        // The first call only measures; the 1 is for the terminator.
        size_t need = bosUtf16ToUtf8(w, -1, nullptr, 0) + 1;
        text = static_cast<char *>(bosAlloc(need));
        if (!text || !bosUtf16ToUtf8Z(w, text, need))
            ok = false;
    }
    ~Utf8Arg() { bosFree(text); }
};

// A narrow result (a value or a NUL-separated list) into UTF-16 with the same truncation rules.
size_t widenResult(const char *narrow, size_t length, bool list, char16_t *buffer, size_t size) {
    // Text in UTF-8 never has fewer bytes than UTF-16 units (up to 3 bytes give one unit, 4 give
    // two), so length units hold the text and the 2 extra ones the terminators.
    char16_t *wide = static_cast<char16_t *>(bosAlloc((length + 2) * sizeof(char16_t)));
    if (!wide) {
        buffer[0] = 0;
        return 0;
    }
    size_t n = 0;
    // The second condition lets a single empty value through once, so that it is terminated; an
    // empty list skips the loop.
    for (size_t pos = 0; pos < length || (pos == 0 && !list);) {
        size_t piece = strnlen(narrow + pos, length - pos);
        char *copy = static_cast<char *>(bosAlloc(piece + 1));
        if (!copy)
            break;
        std::memcpy(copy, narrow + pos, piece);
        copy[piece] = 0;
        bosUtf8ToUtf16Z(copy, wide + n, length + 2 - n);
        bosFree(copy);
        n += bosUtf16Length(wide + n);
        if (!list)
            break;
        // In a list n counts the NUL of each entry: "a" and "bc" give 5. The NUL that closes the
        // list is added when copying to the buffer.
        wide[n++] = 0;
        pos += piece + 1;
    }
    size_t rc;
    // The closing NUL needs room too, hence n + 1. With the 5 units of "a" and "bc" and a size of
    // 4, cut is 2: the buffer gets "a", its NUL and two more, and the result is 2.
    if (list && size >= 2 && n + 1 > size) {
        // Cut, never inside a surrogate pair, and end with two NULs.
        size_t cut = size - 2;
        if (cut && wide[cut - 1] >= 0xD800 && wide[cut - 1] < 0xDC00)
            --cut;
        std::memcpy(buffer, wide, cut * sizeof(char16_t));
        buffer[cut] = 0;
        buffer[cut + 1] = 0;
        rc = size - 2;
    } else if (list && size >= 2) {
        std::memcpy(buffer, wide, n * sizeof(char16_t));
        buffer[n] = 0;
        rc = n;
    } else {
        // Single values come here, and lists with room for one unit, which become empty. The
        // caller has ruled out size 0, so size - 1 cannot wrap. "abcd" with size 3 gives "ab" and
        // 2.
        size_t cut = n > size - 1 ? size - 1 : n;
        if (cut < n && cut && wide[cut - 1] >= 0xD800 && wide[cut - 1] < 0xDC00)
            --cut;
        std::memcpy(buffer, wide, cut * sizeof(char16_t));
        buffer[cut] = 0;
        rc = cut;
    }
    bosFree(wide);
    return rc;
}

} // namespace

size_t readProfileStringW(const char16_t *section, const char16_t *key, const char16_t *defaultValue,
                          char16_t *buffer, size_t size, const char16_t *fileName, int acceptRegistryNames) {
    if (!buffer || !size)
        return 0;
    Utf8Arg s(section), k(key), d(defaultValue), f(fileName);
    // A failed conversion gives an empty result, not the default.
    if (!s.ok || !k.ok || !d.ok || !f.ok) {
        buffer[0] = 0;
        return 0;
    }
    // A UTF-16 unit takes at most 3 bytes of UTF-8 (a pair takes 4 for 2 units).
    size_t narrowSize = size * 3 + 1;
    char *narrow = static_cast<char *>(bosAlloc(narrowSize));
    if (!narrow) {
        buffer[0] = 0;
        return 0;
    }
    size_t got = readProfileString(s.text, k.text, d.text, narrow, narrowSize, f.text, acceptRegistryNames);
    // Without a section or a key the narrow result is a list of names, which has to be widened
    // entry by entry.
    size_t rc = widenResult(narrow, got, !section || !key, buffer, size);
    bosFree(narrow);
    return rc;
}

int writeProfileStringW(const char16_t *section, const char16_t *key, const char16_t *value,
                        const char16_t *fileName, int acceptRegistryNames) {
    Utf8Arg s(section), k(key), v(value), f(fileName);
    // Without this test a key whose copy failed would arrive as null, and a null key can delete
    // the whole section.
    if (!s.ok || !k.ok || !v.ok || !f.ok)
        return 0;
    return writeProfileString(s.text, k.text, v.text, f.text, acceptRegistryNames);
}

// No backslash is put between parentKey and name, so parentKey must end in one.
int deleteRegistryTree(XuRegistryRoot root, const char *parentKey, const char *name) {
    char path[1024], section[1024];
    int n = std::snprintf(section, sizeof section, "%s\\%s%s", rootName(root), parentKey ? parentKey : "",
                          name ? name : "");
    // A cut section name could delete another tree, so it is refused.
    if (n < 0 || size_t(n) >= sizeof section || settingsFilePath(path, sizeof path))
        return 1;
    // Held from load to save; otherwise two threads could load the same state and the later save
    // would undo the earlier change.
    XuLockGuard guard(installerLock());
    XuIniFile file(path);
    if (file.load() || file.deleteTree(section))
        return 1;
    return file.save();
}

int deleteRegistryTreeW(XuRegistryRoot root, const char16_t *parentKey, const char16_t *name) {
    Utf8Arg p(parentKey), n(name);
    // A name whose copy failed would be null, which deleteRegistryTree takes as empty, and the
    // deletion would then be aimed at the parent key.
    if (!p.ok || !n.ok)
        return 1;
    return deleteRegistryTree(root, p.text, n.text);
}
