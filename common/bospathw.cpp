/*
 * Joins a folder, a name and an extension into an absolute UTF-16 path, and renames files through
 * UTF-8 copies of their names. bosBuildPathW assembles the text in the caller's string and gives
 * it to makeAbsolute, which replaces it with the resolved form. A return of 1 from either can
 * leave a partial text in that string. bosRenameFileW stands apart: it converts both names, calls
 * rename and posts a message when one of these steps fails.
 */
#include "bospathw.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <unicode/ustring.h>

#include "xuerror.h"
#include "xumemory.h"
#include "xutextw.h"

namespace {

constexpr uint16_t kMsgRenameFailed = 30042;

bool isSeparator(char16_t c) { return c == '/' || c == '\\'; }
bool isBlank(char16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A UTF-16 path as the UTF-8 bytes the file system takes; null when it cannot be converted.
char *toFileSystemName(const char16_t *path) {
    uint64_t units = path ? strLenW(path) : 0;
    // A UTF-16 unit gives at most 3 UTF-8 bytes, and ICU takes its sizes as int32_t. The largest
    // accepted count, 715827882 units, needs 2147483647 bytes with the terminator, which is
    // exactly INT32_MAX.
    if (units > uint64_t(INT32_MAX) / 3)
        return nullptr;
    char *out = static_cast<char *>(ramAlloc(units * 3 + 1));
    if (!out)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    int32_t produced = 0;
    u_strToUTF8(out, int32_t(units * 3 + 1), &produced, reinterpret_cast<const UChar *>(path), int32_t(units),
                &status);
    if (U_FAILURE(status)) {
        ramFree(out);
        return nullptr;
    }
    out[produced] = 0;
    return out;
}

// Makes an absolute path of the text: below the current folder when relative, with "." and
// ".." segments and repeated separators resolved.
int makeAbsolute(XuStringW &path) {
    XuStringW full;
    if (path.length == 0 || !isSeparator(path.text[0])) {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            cwd[0] = 0;
        // 4096 covers the longest folder getcwd can store here, 4095 bytes, and the slash after
        // it.
        if (full.allocate(path.length + 4096))
            return 1;
        for (const char *p = cwd; *p; ++p)
            if (full.appendChar(char16_t(uint8_t(*p))))
                return 1;
        if (full.appendChar(u'/'))
            return 1;
    }
    if (full.append(path.text, path.length))
        return 1;
    // Resolve the segments in place into a new text.
    XuStringW out;
    if (out.allocate(full.length + 1))
        return 1;
    uint64_t i = 0;
    while (i < full.length) {
        while (i < full.length && full.text[i] == '/')
            ++i;
        uint64_t start = i;
        while (i < full.length && full.text[i] != '/')
            ++i;
        uint64_t n = i - start;
        if (n == 0 || (n == 1 && full.text[start] == '.'))
            continue;
        // For ".." the last segment goes first, then its slash: "/a/b" becomes "/a/" and then
        // "/a". With nothing left to remove, the path stays at the root.
        if (n == 2 && full.text[start] == '.' && full.text[start + 1] == '.') {
            while (out.length > 0 && out.text[out.length - 1] != '/')
                --out.length;
            if (out.length > 0)
                --out.length;
            continue;
        }
        if (out.appendChar(u'/') || out.append(full.text + start, n))
            return 1;
    }
    if (out.length == 0 && out.appendChar(u'/'))
        return 1;
    // The zero is appended to terminate the text and then taken off the length, so callers can use
    // the text as a C string while length counts the path alone.
    path.length = 0;
    if (path.append(out.text, out.length) || path.appendChar(0))
        return 1;
    path.length -= 1;
    return 0;
}

} // namespace

int bosBuildPathW(XuStringW &output, const char16_t *dir, const char16_t *name, const char16_t *ext) {
    output.length = 0;
    uint64_t n = name ? strLenW(name) : 0;
    bool unc = n >= 2 && isSeparator(name[0]) && isSeparator(name[1]);
    // Testing dir[0] also guarantees d >= 1, which the look at dir[d - 1] below relies on.
    if (!unc && n > 0 && !isSeparator(name[0]) && dir && dir[0]) {
        uint64_t d = strLenW(dir);
        if (output.append(dir, d))
            return 1;
        if (!isSeparator(dir[d - 1]) && output.appendChar(u'/'))
            return 1;
    }
    if (n && output.append(name, n))
        return 1;
    if (!unc) {
        // Blanks go before the dot, so "report. " ends as "report" and can still receive the
        // extension.
        while (output.length > 0 && isBlank(output.text[output.length - 1]))
            --output.length;
        // A single trailing "." is dropped, ".." is a folder.
        if (output.length > 0 && output.text[output.length - 1] == '.' &&
            !(output.length > 1 && output.text[output.length - 2] == '.'))
            --output.length;
    }
    if (ext && ext[0]) {
        // Only the part after the last separator is searched for a dot: "/v1.2/data" still gets an
        // extension, although its folder contains one.
        uint64_t fileStart = output.length;
        while (fileStart > 0 && !isSeparator(output.text[fileStart - 1]))
            --fileStart;
        bool hasDot = false;
        for (uint64_t i = fileStart; i < output.length; ++i)
            hasDot = hasDot || output.text[i] == '.';
        if (!hasDot && (output.appendChar(u'.') || output.append(ext, strLenW(ext))))
            return 1;
    }
    return makeAbsolute(output);
}

int bosRenameFileW(const char16_t *oldName, const char16_t *newName) {
    char *from = toFileSystemName(oldName);
    char *to = toFileSystemName(newName);
    int rc = from && to && rename(from, to) == 0 ? 0 : 1;
    ramFree(from);
    ramFree(to);
    if (rc)
        postError(kMsgRenameFailed)->addTextW(oldName ? oldName : u"")->addTextW(newName ? newName : u"");
    return rc;
}
