/*
 * Turns XML held in a byte buffer, a file or a running scanner into a tree of nodes whose names,
 * values and texts are separate UTF-16 copies. The file entry points load the whole file and hand
 * it to parseXmlBytes, which works out the encoding, re-encodes UTF-16 as UTF-8, checks the
 * declaration and then reads one root element. Reader does the parsing with a single current
 * token: element() reads a start tag, content() reads what follows up to the end tag, and the two
 * call each other for nested elements. A failure at any level deletes the partly built nodes on
 * the way out, so callers get a complete tree or null.
 */
#include "xuxml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <unicode/ustring.h>

#include "xuerror.h"
#include "xumemory.h"
#include "xustrcmp.h"
#include "xutext.h"
#include "xutextw.h"

namespace {

enum : uint16_t {
    kMsgSyntaxAt = 2705,
    kMsgEncoding = 2806,
    kMsgOpenFailed = 30040,
    kMsgFileError = 30041,
};
constexpr uint16_t kGeneralError = 60;
// Counted in bytes, not characters, so a message quotes fewer than 16 characters when the text is
// not plain ASCII.
constexpr uint64_t kQuoteBytes = 16;

// UTF-8 bytes to a new terminated UTF-16 buffer; null when the bytes are no valid UTF-8 or
// memory is exhausted (reported).
char16_t *utf8ToWide(const char *bytes, uint64_t n, uint64_t &units) {
    units = 0;
    // ICU takes its lengths as int32_t, so a longer input is refused before the casts below could
    // cut it.
    if (n > uint64_t(INT32_MAX))
        return nullptr;
    // UTF-8 never needs more UTF-16 units than it has bytes (3 bytes give 1 unit, 4 bytes give 2),
    // so n units plus the terminator are enough. The caller frees the buffer with ramFree.
    char16_t *out = static_cast<char16_t *>(ramAlloc((n + 1) * sizeof(char16_t)));
    if (!out)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    int32_t produced = 0;
    u_strFromUTF8(reinterpret_cast<UChar *>(out), int32_t(n + 1), &produced, bytes, int32_t(n), &status);
    if (U_FAILURE(status) || produced < 0 || uint64_t(produced) > n) {
        ramFree(out);
        return nullptr;
    }
    out[produced] = 0;
    units = uint64_t(produced);
    return out;
}

// Up to 16 bytes of the text from a position, cut back to whole characters, as UTF-16.
void addQuotedBytes(XuError *e, const char *text, uint64_t length, uint64_t position) {
    // A position at or past the end gives n = 0, so the loop is skipped and an empty text is
    // added; the message gets its text argument either way.
    uint64_t n = position < length ? length - position : 0;
    if (n > kQuoteBytes)
        n = kQuoteBytes;
    const char *p = text + position;
    // Shortens the quote until it converts. If a 3-byte character starts at offset 15, p[16] is a
    // continuation byte, so 16 is rejected; p[15] is a lead byte, so 15 bytes are quoted. Invalid
    // bytes shorten it further, down to the part before them.
    for (; n > 0; --n) {
        // Never end inside a UTF-8 sequence.
        if (n < length - position && (uint8_t(p[n]) & 0xC0) == 0x80)
            continue;
        uint64_t units;
        char16_t *w = utf8ToWide(p, n, units);
        if (w) {
            e->addTextW(w);
            ramFree(w);
            return;
        }
    }
    e->addTextW(u"");
}

// Two empty strings count as equal without looking at the pointers, which may be null for an
// absent prefix.
bool memEqualWOrEmpty(const char16_t *a, const char16_t *b, uint64_t n) {
    return n == 0 || (a && b && memEqualW(a, b, n));
}

// Parsing state over a scanner owned by the caller. The methods share the one current token, so
// each relies on where the previous one left it: element() reads its own "<" and ends with the end
// tag's ">" still current, and the caller then calls next().
struct Reader {
    XuScanner &scanner;
    XuToken token;

    explicit Reader(XuScanner &s) : scanner(s) {}

    void next() { scanner.nextToken(token); }
    // Moving the scanner ends any end-of-text state it was in.
    void seek(uint64_t position) {
        scanner.position = position;
        scanner.flags &= ~scanEndReached;
    }
    bool isEnd() const { return token.type == tokenEnd; }
    bool is(int32_t op) const { return token.type == op; }

    // Reports the current token, so code that wants the message to point elsewhere assigns token
    // first. The position is a byte offset into the scanned text, which for UTF-16 input is the
    // converted UTF-8 text.
    void syntaxError() {
        XuError *e = postError(kMsgSyntaxAt);
        e->addUnsigned(token.start);
        addQuotedBytes(e, scanner.text, scanner.length, token.start);
        e->setInternalCode(kGeneralError);
    }

    // Skips a comment whose "<!" has been read: up to and including the next "-->".
    bool skipComment() {
        next();
        if (!is(xuOperator2('-', '-'))) {
            syntaxError();
            return false;
        }
        // Searches the raw bytes rather than tokens, because a comment may hold anything, such as
        // an unmatched quote. On success the current token is still the opening "--", so the
        // caller must call next().
        for (uint64_t i = scanner.position; i + 3 <= scanner.length; ++i) {
            if (scanner.text[i] == '-' && scanner.text[i + 1] == '-' && scanner.text[i + 2] == '>') {
                seek(i + 3);
                return true;
            }
        }
        // An unterminated comment is reported at the end of the text, not where it began.
        seek(scanner.length);
        next();
        syntaxError();
        return false;
    }

    // A word, optionally "prefix:" before it, converted to UTF-16. False after a posted error.
    bool readName(char16_t *&prefix, uint64_t &prefixLength, char16_t *&name, uint64_t &nameLength) {
        prefix = name = nullptr;
        prefixLength = nameLength = 0;
        // A copy is needed because only the token after this word tells whether it was a prefix or
        // the name itself, and next() overwrites the current one.
        XuToken first = token;
        next();
        const XuToken *local = &first;
        XuToken second;
        if (is(':')) {
            next();
            if (token.type != tokenWord) {
                syntaxError();
                return false;
            }
            second = token;
            local = &second;
            next();
            prefix = utf8ToWide(first.text, first.length, prefixLength);
            if (!prefix) {
                // Goes back to the word that failed to convert, so the error names it and not the
                // token after it.
                token = first;
                syntaxError();
                return false;
            }
        }
        name = utf8ToWide(local->text, local->length, nameLength);
        if (!name) {
            ramFree(prefix);
            prefix = nullptr;
            token = *local;
            syntaxError();
            return false;
        }
        return true;
    }

    // Counts the node and its ancestors: 0 for null, 1 for a root, 2 for its child.
    static uint64_t depthOf(const XuXmlNode *node) {
        uint64_t d = 0;
        for (; node; node = node->parent)
            ++d;
        return d;
    }

    XuXmlNode *element(XuXmlNode *parent);
    bool content(XuXmlNode *node);
};

void freeAttribute(XuXmlAttribute *a) {
    if (a) {
        a->freeBuffers();
        ramFree(a);
    }
}

// Reads one element, passing over comments before it, and returns it with its parent link set but
// not yet added to the parent's children. The caller takes ownership.
XuXmlNode *Reader::element(XuXmlNode *parent) {
    next();
    uint64_t position;
    for (;;) {
        if (!is('<')) {
            syntaxError();
            return nullptr;
        }
        position = token.start;
        next();
        if (token.type == tokenWord)
            break;
        if (!is('!')) {
            syntaxError();
            return nullptr;
        }
        if (!skipComment())
            return nullptr;
        next();
        if (isEnd()) {
            syntaxError();
            return nullptr;
        }
    }
    // Limits the recursion of element() and content(), and with it that of the node destructor. A
    // parent already at level kXmlMaxDepth cannot take another level.
    if (depthOf(parent) >= kXmlMaxDepth) {
        syntaxError();
        return nullptr;
    }
    XuXmlNode *node = new XuXmlNode;
    if (!node)
        return nullptr;
    node->parent = parent;
    node->position = position;
    if (!readName(node->prefix, node->prefixLength, node->name, node->nameLength)) {
        delete node;
        return nullptr;
    }
    while (token.type == tokenWord) {
        XuXmlAttribute *a = static_cast<XuXmlAttribute *>(ramAlloc(sizeof(XuXmlAttribute)));
        if (!a) {
            delete node;
            return nullptr;
        }
        *a = XuXmlAttribute{};
        a->position = token.start;
        if (!readName(a->prefix, a->prefixLength, a->name, a->nameLength)) {
            freeAttribute(a);
            delete node;
            return nullptr;
        }
        bool ok = is('=');
        if (ok) {
            next();
            // Only double quotes are accepted around a value. The token includes them, so "x" has
            // length 3 and yields one unit; the characters between them are stored as written.
            ok = token.type == tokenQuoted && token.text[0] == '"';
        }
        if (ok) {
            a->value = utf8ToWide(token.text + 1, token.length - 2, a->valueLength);
            ok = a->value != nullptr;
        }
        // The attribute belongs to the node only once append returns 0. Until then it is freed
        // separately here, since deleting the node would not reach it.
        if (!ok || node->attributes.append(a)) {
            if (!ok)
                syntaxError();
            freeAttribute(a);
            delete node;
            return nullptr;
        }
        next();
    }
    // A start tag has to end in a plain ">", so an empty element is written with a separate end
    // tag.
    if (!is('>')) {
        syntaxError();
        delete node;
        return nullptr;
    }
    if (!content(node)) {
        delete node;
        return nullptr;
    }
    return node;
}

// After the start tag: text or child elements, then the end tag.
bool Reader::content(XuXmlNode *node) {
    next();
    if (isEnd()) {
        syntaxError();
        return false;
    }
    if (!is('<')) {
        // Text runs to the next "<" (which XML text cannot hold); trailing blanks are not part of it.
        uint64_t start = token.start;
        // The token only supplies the start, past leading blanks. The end is found in the raw
        // bytes, as text need not split into tokens, and seek() then puts the scanner back on the
        // "<".
        uint64_t end = start;
        while (end < scanner.length && scanner.text[end] != '<')
            ++end;
        seek(end);
        uint64_t last = end;
        // The 0x80 test keeps bytes of multi-byte characters away from isSpaceChar, so a character
        // is never cut in the middle.
        while (last > start && uint8_t(scanner.text[last - 1]) < 0x80 && isSpaceChar(scanner.text + last - 1))
            --last;
        const char *t = scanner.text + start;
        uint64_t n = last - start;
        // One pair of enclosing quotes is dropped, which lets a text keep blanks at its ends: for
        // "x " with its quotes, n goes from 4 to 2. A lone quote stays, because n must exceed 1.
        if (n > 1 && t[0] == '"' && t[n - 1] == '"') {
            ++t;
            n -= 2;
        }
        node->text = utf8ToWide(t, n, node->textLength);
        if (!node->text) {
            syntaxError();
            return false;
        }
        next();
    }
    for (;;) {
        if (isEnd()) {
            // A file that ends inside an element is cut off, not complete.
            syntaxError();
            return false;
        }
        // Text is accepted only directly after the start tag; once a child or a comment has been
        // read, anything but "<" is an error.
        if (!is('<')) {
            syntaxError();
            return false;
        }
        uint64_t open = token.start;
        next();
        if (is('/')) {
            next();
            if (token.type != tokenWord) {
                syntaxError();
                return false;
            }
            char16_t *prefix, *name;
            uint64_t prefixLength, nameLength;
            XuToken nameToken = token;
            if (!readName(prefix, prefixLength, name, nameLength))
                return false;
            // The end tag may leave out the prefix, so </b> closes <x:b>, but a prefix that is
            // given must match. The comparison is case-sensitive.
            bool same = nameLength == node->nameLength && memEqualWOrEmpty(name, node->name, nameLength) &&
                        (!prefix || (prefixLength == node->prefixLength &&
                                     memEqualWOrEmpty(prefix, node->prefix, prefixLength)));
            ramFree(prefix);
            ramFree(name);
            if (!same) {
                token = nameToken;
                syntaxError();
                return false;
            }
            if (!is('>')) {
                syntaxError();
                return false;
            }
            return true;
        }
        if (is('!')) {
            if (!skipComment())
                return false;
            next();
            continue;
        }
        // An element holds either text or children, not both. Comments and the end tag were
        // handled above, so what follows here can only be a child.
        if (node->text) {
            syntaxError();
            return false;
        }
        // element() expects to read the "<" itself, so the scanner goes back to it.
        seek(open);
        XuXmlNode *child = element(node);
        if (!child)
            return false;
        if (node->children.append(child)) {
            delete child;
            return false;
        }
        next();
    }
}

// Folds only t, so word must be given in lower case. t needs no terminator.
bool equalsNoCaseAscii(const char *t, uint64_t n, const char *word) {
    uint64_t i = 0;
    for (; i < n; ++i) {
        char a = t[i], b = word[i];
        if (b == 0)
            return false;
        if (a >= 'A' && a <= 'Z')
            a = char(a + 32);
        if (a != b)
            return false;
    }
    // Rejects a mere beginning: "utf" against "utf-8" stops at i = 3, where word still holds "-".
    return word[i] == 0;
}

// The declaration "<?xml ... ?>", when the text has one, naming the encoding the bytes are in.
bool readDeclaration(Reader &r, bool utf16) {
    r.next();
    if (!r.is('<')) {
        r.syntaxError();
        return false;
    }
    uint64_t open = r.token.start;
    r.next();
    if (!r.is('?')) {
        // No declaration: the root element starts here.
        r.seek(open);
        r.scanner.flags &= ~scanEndReached;
        return true;
    }
    for (;;) {
        r.next();
        if (r.isEnd() || r.is('>'))
            break;
        if (r.token.type == tokenWord && equalsNoCaseAscii(r.token.text, r.token.length, "encoding")) {
            r.next();
            if (!r.is('='))
                continue;
            r.next();
            if (r.token.type != tokenQuoted || r.token.text[0] != '"')
                continue;
            const char *name = r.token.text + 1;
            uint64_t n = r.token.length - 2;
            // The text is already UTF-8 here, so the name is checked against the form the bytes
            // arrived in: a UTF-16 input declaring "utf-8" is refused. A declaration without an
            // encoding is accepted.
            bool ok = utf16
                          ? equalsNoCaseAscii(name, n, "utf-16") || equalsNoCaseAscii(name, n, "utf-16le") ||
                                equalsNoCaseAscii(name, n, "utf-16be")
                          : equalsNoCaseAscii(name, n, "utf-8");
            if (!ok) {
                XuError *e = postError(kMsgEncoding);
                addQuotedBytes(e, name, n, 0);
                e->setInternalCode(kGeneralError);
                return false;
            }
        }
    }
    return true;
}

// UTF-16 content (after its byte-order mark) re-encoded as UTF-8; null after a posted error.
char *utf16ToUtf8(const char *data, uint64_t size, bool bigEndian, uint64_t &outSize) {
    outSize = 0;
    uint64_t units = size / 2;
    // A UTF-16 unit needs at most 3 UTF-8 bytes. At the limit of 715827882 units, units * 3 + 1 is
    // 2147483647, which still fits the int32_t capacity passed to ICU.
    if (size % 2 != 0 || units > uint64_t(INT32_MAX) / 3) {
        XuError *e = postError(kMsgSyntaxAt);
        e->addUnsigned(size)->addTextW(u"");
        e->setInternalCode(kGeneralError);
        return nullptr;
    }
    char16_t *w = static_cast<char16_t *>(ramAlloc((units + 1) * sizeof(char16_t)));
    if (!w)
        return nullptr;
    for (uint64_t i = 0; i < units; ++i) {
        uint8_t a = uint8_t(data[2 * i]), b = uint8_t(data[2 * i + 1]);
        // Building units from single bytes works for either host byte order and for data at an odd
        // address: 3C 00 in little-endian input gives 0x003C.
        w[i] = bigEndian ? char16_t((a << 8) | b) : char16_t((b << 8) | a);
    }
    char *out = static_cast<char *>(ramAlloc(units * 3 + 1));
    if (!out) {
        ramFree(w);
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t produced = 0;
    u_strToUTF8(out, int32_t(units * 3 + 1), &produced, reinterpret_cast<UChar *>(w), int32_t(units),
                &status);
    ramFree(w);
    if (U_FAILURE(status)) {
        ramFree(out);
        XuError *e = postError(kMsgSyntaxAt);
        e->addUnsigned(0)->addTextW(u"");
        e->setInternalCode(kGeneralError);
        return nullptr;
    }
    outSize = uint64_t(produced);
    return out;
}

// Returns 0 with a terminated buffer that the caller frees with ramFree, or 1 with data null. An
// empty file succeeds with size 0.
int readWholeFile(const char *path, const char16_t *pathForMessage, char *&data, uint64_t &size) {
    data = nullptr;
    size = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        XuError *e = postError(kMsgOpenFailed);
        if (pathForMessage)
            e->addTextW(pathForMessage);
        else
            e->addText(path);
        return 1;
    }
    struct stat st;
    // Only regular files are accepted, because st_size decides how much is read. errno is taken
    // here, before close() can change it.
    int err = fstat(fd, &st) != 0    ? errno
              : !S_ISREG(st.st_mode) ? (S_ISDIR(st.st_mode) ? EISDIR : EINVAL)
                                     : 0;
    if (err) {
        close(fd);
        postError(kMsgFileError)->addUnsigned(uint64_t(err));
        return 1;
    }
    uint64_t want = uint64_t(st.st_size);
    data = static_cast<char *>(ramAlloc(want + 1));
    if (!data) {
        close(fd);
        return 1;
    }
    // read() may return less than asked, so it repeats until the size from fstat is reached. A
    // file that shrank meanwhile returns 0 early and is reported as EIO; bytes added meanwhile are
    // not read.
    while (size < want) {
        ssize_t got = read(fd, data + size, want - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            int err = got < 0 ? errno : EIO;
            close(fd);
            ramFree(data);
            data = nullptr;
            postError(kMsgFileError)->addUnsigned(uint64_t(err));
            return 1;
        }
        size += uint64_t(got);
    }
    close(fd);
    data[size] = 0;
    return 0;
}

} // namespace

void XuXmlAttribute::freeBuffers() {
    ramFree(prefix);
    ramFree(name);
    ramFree(value);
    prefix = name = value = nullptr;
}

// Frees the whole subtree. The lists hold untyped pointers, so the entries must be released here
// through their real types.
XuXmlNode::~XuXmlNode() {
    for (uint64_t i = attributes.count; i > 0; --i)
        freeAttribute(static_cast<XuXmlAttribute *>(attributes.items[i - 1]));
    for (uint64_t i = children.count; i > 0; --i)
        delete static_cast<XuXmlNode *>(children.items[i - 1]);
    attributes.count = 0;
    children.count = 0;
    ramFree(prefix);
    ramFree(name);
    ramFree(text);
}

// The iterator is the index of the next child to return, so it is 1 after the first. At the end it
// stays put and further calls keep returning null. The nodes still belong to this one.
XuXmlNode *XuXmlNode::firstChild(uint64_t &iterator) const {
    iterator = 0;
    return nextChild(iterator);
}

XuXmlNode *XuXmlNode::nextChild(uint64_t &iterator) const {
    if (iterator >= children.count)
        return nullptr;
    return static_cast<XuXmlNode *>(children.items[iterator++]);
}

XuXmlAttribute *XuXmlNode::firstAttribute(uint64_t &iterator) const {
    iterator = 0;
    return nextAttribute(iterator);
}

XuXmlAttribute *XuXmlNode::nextAttribute(uint64_t &iterator) const {
    if (iterator >= attributes.count)
        return nullptr;
    return static_cast<XuXmlAttribute *>(attributes.items[iterator++]);
}

// Continues from the scanner's present position with the word characters its owner has set, and
// leaves it just after the end tag. The parent serves for the link and the depth count; adding the
// result to its children is up to the caller.
XuXmlNode *parseXmlElement(XuScanner &scanner, XuXmlNode *parent) {
    Reader r(scanner);
    return r.element(parent);
}

int parseXmlBytes(XuXmlNode *&root, const char *data, uint64_t size) {
    root = nullptr;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(data);
    bool utf16 = false, bigEndian = false;
    uint64_t skip = 0;
    if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        skip = 3;
    } else if (size >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        utf16 = true;
        bigEndian = b[0] == 0xFE;
        // A document starts with "<", so 3C 00 means little-endian and 00 3C big-endian. Nothing
        // is skipped, as that character is part of the text.
        skip = 2;
    } else if (size >= 2 && ((b[0] == '<' && b[1] == 0) || (b[0] == 0 && b[1] == '<'))) {
        // UTF-16 without a byte-order mark, told by its first "<".
        utf16 = true;
        bigEndian = b[0] == 0;
    }
    char *converted = nullptr;
    const char *text = data + skip;
    uint64_t length = size - skip;
    if (utf16) {
        // length is both the input size and the result; this works because the size is passed by
        // value before the callee resets the output.
        converted = utf16ToUtf8(text, length, bigEndian, length);
        if (!converted)
            return 1;
        text = converted;
    }
    XuScanner scanner;
    scanner.setTextWithKind(text, length, XU_KIND_UTF8);
    // Makes names such as "a-b.c" scan as a single word.
    scanner.wordChars.append("-.", 2);
    Reader r(scanner);
    // Stays 1 until the end of the text is reached cleanly, so each early way out reports failure.
    int rc = 1;
    if (readDeclaration(r, utf16)) {
        root = r.element(nullptr);
        if (root) {
            // Only blanks and comments may follow the root element.
            for (;;) {
                r.next();
                if (r.isEnd()) {
                    rc = 0;
                    break;
                }
                if (r.is('<')) {
                    r.next();
                    if (r.is('!') && r.skipComment())
                        continue;
                }
                r.syntaxError();
                delete root;
                root = nullptr;
                break;
            }
        }
    }
    // The tree holds its own UTF-16 copies, so the converted text can go now.
    ramFree(converted);
    return rc;
}

int parseXmlFileW(XuXmlNode *&root, const char16_t *path) {
    root = nullptr;
    // A null path is handled as an empty one, which open() then refuses.
    uint64_t units = path ? strLenW(path) : 0;
    if (units > uint64_t(INT32_MAX) / 3)
        return 1;
    char *narrow = static_cast<char *>(ramAlloc(units * 3 + 1));
    if (!narrow)
        return 1;
    UErrorCode status = U_ZERO_ERROR;
    int32_t produced = 0;
    u_strToUTF8(narrow, int32_t(units * 3 + 1), &produced, reinterpret_cast<const UChar *>(path),
                int32_t(units), &status);
    if (U_FAILURE(status)) {
        ramFree(narrow);
        postError(kMsgOpenFailed)->addTextW(path ? path : u"");
        return 1;
    }
    narrow[produced] = 0;
    char *data;
    uint64_t size;
    int rc = readWholeFile(narrow, path, data, size);
    ramFree(narrow);
    if (rc)
        return 1;
    rc = parseXmlBytes(root, data, size);
    ramFree(data);
    return rc;
}

int parseXmlFile(XuXmlNode *&root, const char *path, int64_t) {
    root = nullptr;
    char *data;
    uint64_t size;
    if (readWholeFile(path ? path : "", nullptr, data, size))
        return 1;
    int rc = parseXmlBytes(root, data, size);
    ramFree(data);
    return rc;
}
