/*
 * Keeps one INI file as text in memory, finds and edits its sections and keys, and writes it back
 * whole. load() reads the file into text_, and splitLines() indexes it into lines_, whose records
 * hold offsets into text_ instead of copies. Reads walk that index. Edits go through
 * replaceLines(), which builds a new text and index, so a line number or Line taken before an edit
 * is stale after it. load() must come first, because setValue(), deleteTree() and save() fail
 * without a text.
 */
#include "xuinifile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// Offsets count from the start of text_, with blanks around names and values already left out.
// Comments, blank lines and lines that do not parse stay in the index as kind 0, so edits keep
// them. For "port = 5432" at offset 10, name is 10 and value is 17, both of length 4.
struct XuIniFile::Line {
    size_t start, length;      // the whole line, without its newline
    int kind;                  // 0 other, 1 section, 2 key
    size_t name, nameLength;   // section or key name
    size_t value, valueLength; // key value
};

namespace {

// Carriage return counts as a blank, so in files with CRLF line ends it does not stick to the
// value.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// a points into text_ and has no NUL of its own, so the lengths must agree first; otherwise "Data"
// would match the start of "Database".
bool sameName(const char *a, size_t an, const char *b) {
    size_t bn = std::strlen(b);
    return an == bn && strncasecmp(a, b, an) == 0;
}

// Cuts the path at each slash in turn, makes that folder and puts the slash back. The part after
// the last slash is the file name and is not made: "/a/b/c.ini" makes "/a" and "/a/b". Starting at
// path + 1 skips a leading slash, which would give an empty path.
int makeFolders(char *path) {
    for (char *p = path + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = 0;
        int rc = ::mkdir(path, 0700);
        *p = '/';
        if (rc != 0 && errno != EEXIST)
            return 1;
    }
    return 0;
}

} // namespace

// With size 4 the value "hello" is stored as "hel" and 3 is returned, so a result of size - 1
// means either an exact fit or a cut.
size_t profileCopyValue(const char *value, size_t length, char *buffer, size_t size) {
    if (!buffer || !size)
        return 0;
    if (length > size - 1)
        length = size - 1;
    std::memcpy(buffer, value, length);
    buffer[length] = 0;
    return length;
}

// A list that is cut still ends in two NULs, so a caller walking the names stops inside the
// buffer. "ab" and "cd" make a listLength of 6: size 7 holds it all and returns 6, while size 6
// keeps "ab" and "c" and returns 4.
size_t profileCopyList(const char *list, size_t listLength, char *buffer, size_t size) {
    // listLength counts every name with its NUL, without the closing NUL.
    if (!buffer || !size)
        return 0;
    if (size < 2) {
        buffer[0] = 0;
        return 0;
    }
    if (listLength + 1 <= size) {
        std::memcpy(buffer, list, listLength);
        buffer[listLength] = 0;
        // An empty list has no name whose NUL could serve as the first of the two, so the second
        // is added here.
        if (listLength == 0 && size > 1)
            buffer[1] = 0;
        return listLength;
    }
    std::memcpy(buffer, list, size - 2);
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    return size - 2;
}

XuIniFile::XuIniFile(const char *path) {
    size_t n = path ? std::strlen(path) : 0;
    path_ = static_cast<char *>(bosAlloc(n + 1));
    if (path_)
        std::memcpy(path_, path ? path : "", n + 1);
}

XuIniFile::~XuIniFile() {
    bosFree(path_);
    bosFree(text_);
    bosFree(lines_);
}

int XuIniFile::load() {
    bosFree(text_);
    text_ = nullptr;
    length_ = 0;
    if (!path_)
        return 1;
    int fd = ::open(path_, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file may go on as an empty text. After any other open error a later
        // save() would replace a file that exists but could not be read.
        if (errno != ENOENT)
            return 1;
    } else {
        struct stat st;
        // st_size is a usable length only for a regular file, so folders, pipes and devices are
        // refused.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return 1;
        }
        size_t cap = size_t(st.st_size) + 1;
        text_ = static_cast<char *>(bosAlloc(cap));
        if (!text_) {
            ::close(fd);
            return 1;
        }
        // Fills the size that fstat gave and keeps one byte for the closing NUL. A file that
        // shrinks meanwhile ends the loop with a read of 0; text added later is not read.
        while (length_ + 1 < cap) {
            ssize_t got = ::read(fd, text_ + length_, cap - 1 - length_);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                // Part of a file is no file: a write would put the part back in its place.
                ::close(fd);
                bosFree(text_);
                text_ = nullptr;
                length_ = 0;
                return 1;
            }
            if (got == 0)
                break;
            length_ += size_t(got);
        }
        ::close(fd);
        text_[length_] = 0;
    }
    if (!text_) {
        text_ = static_cast<char *>(bosAlloc(1));
        if (!text_)
            return 1;
        text_[0] = 0;
    }
    return splitLines();
}

// The number of newlines plus one is the upper bound for the index: "a\nb" needs both entries,
// while "a\nb\n" reserves three and uses two.
int XuIniFile::splitLines() {
    size_t count = 1;
    for (size_t i = 0; i < length_; ++i)
        count += text_[i] == '\n';
    bosFree(lines_);
    lines_ = static_cast<Line *>(bosAlloc(count * sizeof(Line)));
    lineCount_ = 0;
    if (!lines_)
        return 1;
    size_t pos = 0;
    while (pos < length_) {
        size_t end = pos;
        while (end < length_ && text_[end] != '\n')
            ++end;
        Line &l = lines_[lineCount_++];
        l = Line{pos, end - pos, 0, 0, 0, 0, 0};
        size_t a = pos, b = end;
        while (a < b && isBlank(text_[a]))
            ++a;
        while (b > a && isBlank(text_[b - 1]))
            --b;
        if (a < b && text_[a] == '[') {
            const char *close = static_cast<const char *>(std::memchr(text_ + a, ']', b - a));
            if (close) {
                size_t na = a + 1, nb = size_t(close - text_);
                while (na < nb && isBlank(text_[na]))
                    ++na;
                while (nb > na && isBlank(text_[nb - 1]))
                    --nb;
                l.kind = 1, l.name = na, l.nameLength = nb - na;
            }
        } else if (a < b && text_[a] != ';' && text_[a] != '#') {
            // Splits at the first equals sign, so "dsn=a=b" gives the key "dsn" and the value
            // "a=b". A line with nothing before the sign stays kind 0, and one with nothing after
            // it is a key with an empty value.
            const char *eq = static_cast<const char *>(std::memchr(text_ + a, '=', b - a));
            if (eq) {
                size_t ka = a, kb = size_t(eq - text_), va = kb + 1, vb = b;
                while (kb > ka && isBlank(text_[kb - 1]))
                    --kb;
                while (va < vb && isBlank(text_[va]))
                    ++va;
                if (kb > ka)
                    l.kind = 2, l.name = ka, l.nameLength = kb - ka, l.value = va, l.valueLength = vb - va;
            }
        }
        pos = end + 1;
    }
    return 0;
}

// Passing the last hit plus one as from steps through repeated sections of the same name.
int XuIniFile::findSection(const char *name, size_t from) const {
    for (size_t i = from; i < lineCount_; ++i)
        if (lines_[i].kind == 1 && sameName(text_ + lines_[i].name, lines_[i].nameLength, name))
            return int(i);
    return -1;
}

int XuIniFile::findKey(int section, const char *key) const {
    for (size_t i = size_t(section) + 1; i < lineCount_ && lines_[i].kind != 1; ++i)
        if (lines_[i].kind == 2 && sameName(text_ + lines_[i].name, lines_[i].nameLength, key))
            return int(i);
    return -1;
}

size_t XuIniFile::read(const char *section, const char *key, const char *defaultValue, char *buffer,
                       size_t size) const {
    const char *def = defaultValue ? defaultValue : "";
    if (!buffer || !size)
        return 0;
    if (!text_)
        return profileCopyValue(def, std::strlen(def), buffer, size);
    // Lists are gathered into one block: names with their NULs.
    size_t need = 0;
    // Every listed name comes from one line and takes its length plus a NUL, so this sum is enough
    // for either kind of list.
    for (size_t i = 0; i < lineCount_; ++i)
        need += lines_[i].nameLength + 1;
    if (!section || !key) {
        char *list = static_cast<char *>(bosAlloc(need + 1));
        if (!list)
            return profileCopyValue("", 0, buffer, size);
        size_t n = 0;
        bool any = false;
        if (!section) {
            for (size_t i = 0; i < lineCount_; ++i)
                if (lines_[i].kind == 1) {
                    std::memcpy(list + n, text_ + lines_[i].name, lines_[i].nameLength);
                    n += lines_[i].nameLength;
                    list[n++] = 0;
                    any = true;
                }
        } else {
            // A section without keys reads as the default, as a registry key without values does.
            for (int s = findSection(section, 0); s >= 0; s = findSection(section, size_t(s) + 1)) {
                for (size_t i = size_t(s) + 1; i < lineCount_ && lines_[i].kind != 1; ++i)
                    if (lines_[i].kind == 2) {
                        std::memcpy(list + n, text_ + lines_[i].name, lines_[i].nameLength);
                        n += lines_[i].nameLength;
                        list[n++] = 0;
                        any = true;
                    }
            }
        }
        size_t rc = any ? profileCopyList(list, n, buffer, size)
                        : profileCopyValue(def, std::strlen(def), buffer, size);
        bosFree(list);
        return rc;
    }
    // Sections of the same name are tried in file order, and the first one that holds the key
    // supplies the value.
    for (int s = findSection(section, 0); s >= 0; s = findSection(section, size_t(s) + 1)) {
        int k = findKey(s, key);
        if (k >= 0)
            return profileCopyValue(text_ + lines_[k].value, lines_[k].valueLength, buffer, size);
    }
    return profileCopyValue(def, std::strlen(def), buffer, size);
}

// Names are cut at the next backslash and listed once, without regard to case: with the prefix
// "App\", the sections "App\Log\File" and "App\log" together give just "Log".
size_t XuIniFile::readSubSections(const char *prefix, const char *defaultValue, char *buffer,
                                  size_t size) const {
    const char *def = defaultValue ? defaultValue : "";
    size_t p = std::strlen(prefix);
    char *list = static_cast<char *>(bosAlloc(length_ + 1));
    if (!list)
        return profileCopyValue("", 0, buffer, size);
    size_t n = 0;
    for (size_t i = 0; i < lineCount_; ++i) {
        const Line &l = lines_[i];
        if (l.kind != 1 || l.nameLength <= p || strncasecmp(text_ + l.name, prefix, p) != 0)
            continue;
        const char *sub = text_ + l.name + p;
        size_t sl = 0;
        while (sl < l.nameLength - p && sub[sl] != '\\')
            ++sl;
        bool seen = false;
        for (size_t q = 0; q < n && !seen; q += std::strlen(list + q) + 1)
            seen = std::strlen(list + q) == sl && strncasecmp(list + q, sub, sl) == 0;
        if (seen)
            continue;
        std::memcpy(list + n, sub, sl);
        n += sl;
        list[n++] = 0;
    }
    size_t rc =
        n ? profileCopyList(list, n, buffer, size) : profileCopyValue(def, std::strlen(def), buffer, size);
    bosFree(list);
    return rc;
}

// Joins the text before the lines, the new text and the rest. A count of 0 inserts, an empty text
// deletes, and at equal to lineCount_ appends. The text must bring its own newline. If the new
// block cannot be allocated, the old text stays in use.
int XuIniFile::replaceLines(size_t at, size_t count, const char *text) {
    // Byte range of the lines [at, at + count), newlines included.
    size_t from = at < lineCount_ ? lines_[at].start : length_;
    size_t to = at + count < lineCount_ ? lines_[at + count].start : length_;
    size_t add = std::strlen(text);
    // Without this, text added after a last line that has no newline would be glued to it: "a=1"
    // and "b=2" must not become "a=1b=2".
    bool needNewline = from == length_ && from > 0 && text_[from - 1] != '\n' && add;
    size_t total = length_ - (to - from) + add + (needNewline ? 1 : 0);
    char *next = static_cast<char *>(bosAlloc(total + 1));
    if (!next)
        return 1;
    std::memcpy(next, text_, from);
    size_t n = from;
    if (needNewline)
        next[n++] = '\n';
    std::memcpy(next + n, text, add);
    n += add;
    std::memcpy(next + n, text_ + to, length_ - to);
    n += length_ - to;
    next[n] = 0;
    bosFree(text_);
    text_ = next;
    length_ = n;
    return splitLines();
}

int XuIniFile::setValue(const char *section, const char *key, const char *value) {
    if (!text_ || !section)
        return 1;
    if (!key) {
        int s = findSection(section, 0);
        while (s >= 0) {
            size_t end = size_t(s) + 1;
            while (end < lineCount_ && lines_[end].kind != 1)
                ++end;
            if (replaceLines(size_t(s), end - size_t(s), ""))
                return 1;
            // The search starts from the top again because the index was rebuilt; it ends because
            // each turn removes one header.
            s = findSection(section, 0);
        }
        return 0;
    }
    int s = findSection(section, 0);
    int k = s >= 0 ? findKey(s, key) : -1;
    if (!value) {
        // Deleting a key that is not found succeeds and changes nothing.
        return k >= 0 ? replaceLines(size_t(k), 1, "") : 0;
    }
    // The longest form adds two brackets, an equals sign, two newlines and the NUL to the three
    // texts; 8 covers these six.
    size_t len = std::strlen(key) + std::strlen(value) + std::strlen(section) + 8;
    char *line = static_cast<char *>(bosAlloc(len));
    if (!line)
        return 1;
    int rc;
    if (k >= 0) {
        std::snprintf(line, len, "%s=%s\n", key, value);
        rc = replaceLines(size_t(k), 1, line);
    } else if (s >= 0) {
        // After the section's last key, before the blank lines that end it.
        size_t at = size_t(s) + 1;
        for (size_t i = at; i < lineCount_ && lines_[i].kind != 1; ++i)
            if (lines_[i].kind == 2)
                at = i + 1;
        std::snprintf(line, len, "%s=%s\n", key, value);
        rc = replaceLines(at, 0, line);
    } else {
        std::snprintf(line, len, "[%s]\n%s=%s\n", section, key, value);
        rc = replaceLines(lineCount_, 0, line);
    }
    bosFree(line);
    return rc;
}

// The exact section goes first. The loop then takes longer names that continue with a backslash,
// so deleting "App" removes "App\Log" but leaves "Apple".
int XuIniFile::deleteTree(const char *section) {
    if (!text_ || !section)
        return 1;
    if (setValue(section, nullptr, nullptr))
        return 1;
    size_t p = std::strlen(section);
    for (size_t i = 0; i < lineCount_;) {
        const Line &l = lines_[i];
        if (l.kind == 1 && l.nameLength > p && strncasecmp(text_ + l.name, section, p) == 0 &&
            text_[l.name + p] == '\\') {
            size_t end = i + 1;
            while (end < lineCount_ && lines_[end].kind != 1)
                ++end;
            if (replaceLines(i, end - i, ""))
                return 1;
            // i stays where it is, because the lines after the removed block have moved up to it.
            continue;
        }
        ++i;
    }
    return 0;
}

// The temporary file sits in the target's folder so that rename() stays within one file system and
// swaps the file in one step. A failure before that leaves the old file as it was.
int XuIniFile::save() {
    if (!path_ || !text_)
        return 1;
    size_t n = std::strlen(path_);
    char *temp = static_cast<char *>(bosAlloc(n + 8));
    if (!temp)
        return 1;
    std::memcpy(temp, path_, n);
    std::memcpy(temp + n, ".XXXXXX", 8);
    if (makeFolders(temp)) {
        bosFree(temp);
        return 1;
    }
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) {
        bosFree(temp);
        return 1;
    }
    size_t done = 0;
    while (done < length_) {
        ssize_t w = ::write(fd, text_ + done, length_ - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += size_t(w);
    }
    // fsync() comes before the rename, so that after a crash the name does not lead to data that
    // never reached the disk. close() stands first in its line so that it also runs after a
    // failure.
    bool ok = done == length_ && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp, path_) == 0;
    if (!ok)
        ::unlink(temp);
    bosFree(temp);
    return ok ? 0 : 1;
}
