// A plain INI file read and written the way the Windows profile functions do: sections and keys
// matched without case, value and list reads with their truncation rules, writes that replace the
// whole file at once.
#pragma once

#include "bosdiag.h"

#include <cstddef>

class XuIniFile : public XuObject {
public:
    explicit XuIniFile(const char *path);
    ~XuIniFile() override;

    // 0 read (a missing file reads as empty), 1 unreadable.
    int load();
    // Writes the text to a new file beside the old one and renames it over it (mode 0600; the
    // folder is made when missing). 0 or 1.
    int save();

    // GetPrivateProfileString: value, or key list (key null), or section list (section null).
    size_t read(const char *section, const char *key, const char *defaultValue, char *buffer,
                size_t size) const;
    // Names of the sections that lie below `prefix` (up to the next backslash), as a list.
    size_t readSubSections(const char *prefix, const char *defaultValue, char *buffer, size_t size) const;

    // Edits in memory; save() writes them. A null value deletes the key, a null key the section.
    int setValue(const char *section, const char *key, const char *value);
    // Deletes the section and every section below it ("section\...").
    int deleteTree(const char *section);

private:
    struct Line;
    int splitLines();
    int findSection(const char *name, size_t from) const;
    int findKey(int section, const char *key) const;
    int replaceLines(size_t at, size_t count, const char *text);

    char *path_;
    char *text_ = nullptr; // the file's text, NUL-terminated
    size_t length_ = 0;
    Line *lines_ = nullptr;
    size_t lineCount_ = 0;
};

// Copies a double-NUL list into a caller's buffer with the profile functions' truncation.
size_t profileCopyList(const char *list, size_t listLength, char *buffer, size_t size);
// Copies a value (or default) with truncation; returns the copied length.
size_t profileCopyValue(const char *value, size_t length, char *buffer, size_t size);
