/*
 * Parses "key=value" lists, as used for ODBC connection strings, into an ordered dictionary, and
 * in the UTF-16 parser writes them back as text. parse reads a key, checks for "=", lets the
 * scanner take the value up to the separator, and has storeValue strip braces or quotes and store
 * the result. Values of secret keys are kept enciphered and reached through separate getters.
 * Lookups mark entries as used, so that a caller of the UTF-16 parser can afterwards list the keys
 * nobody asked for. Separator, word characters and quote characters guide the scan, so they must
 * be set before parse.
 */
#include "xuvaluep.h"

#include <sys/random.h>

#include <ctime>

#include "xuerror.h"
#include "xumemory.h"
#include "xutext.h"
#include "xutextw.h"

namespace {

// kMsgSyntaxIn is the form of kMsgSyntax that also names the source. kMsgRepeatedKey and
// kMsgTwoNames are given to setLastMessage after a syntax error has been posted.
enum : uint16_t {
    kMsgSyntax = 2704,
    kMsgSyntaxIn = 2705,
    kMsgRepeatedKey = 2706,
    kMsgTwoNames = 2707,
    kMsgProtectedValue = 2807,
    kMsgNotProtected = 2808,
};
constexpr uint16_t kGeneralError = 60;

// A key in this list is stored as a secret, so the plain lookups return null for it and the
// protected getters must be used. Adding a name here therefore also changes how callers have to
// fetch it. User names are covered as well as passwords.
const char *const kSecretKeys[] = {
    "PWD", "PASSWORD",         "UID", "LOGONID",     "TSP", "TrustStorePassword",
    "KSP", "KeyStorePassword", "KP",  "KeyPassword",
};

char upperAscii(uint32_t c) { return c >= 'a' && c <= 'z' ? char(c - 32) : char(c); }

// The text has a length and word has a terminator, so both ends are checked: text longer than word
// stops at the zero inside the loop, and text shorter fails the last test. "PW" against "PWD" ends
// at i = 2, where word still holds 'D', and is refused.
template <typename Unit> bool equalsAsciiNoCase(const Unit *text, uint64_t n, const char *word) {
    uint64_t i = 0;
    for (; i < n; ++i) {
        if (word[i] == 0 || upperAscii(uint32_t(text[i])) != upperAscii(uint8_t(word[i])))
            return false;
    }
    return word[i] == 0;
}

template <typename Unit> bool isSecretKey(const Unit *key, uint64_t n) {
    for (const char *k : kSecretKeys) {
        if (equalsAsciiNoCase(key, n, k))
            return true;
    }
    return false;
}

// A zero in quotes marks a free slot; the test for c != 0 keeps a zero unit in the text from
// matching it.
template <typename Unit> bool isQuoteUnit(Unit c, const Unit *quotes) {
    return c != 0 && (c == quotes[0] || c == quotes[1] || c == quotes[2]);
}

// True when the n units are exactly one quoted stretch: an opening quote, the
// content with every quote character doubled, and the closing quote.
template <typename Unit> bool isOneQuotedStretch(const Unit *v, uint64_t n, const Unit *quotes) {
    if (n < 2 || !isQuoteUnit(v[0], quotes) || v[n - 1] != v[0])
        return false;
    Unit q = v[0];
    uint64_t i = 1;
    while (i < n - 1) {
        if (v[i] == q) {
            // The closing quote must not serve as the second half of a pair, hence the limit n -
            // 1. 'a''b' passes, while 'a' 'b' fails at its second quote, which a blank follows.
            if (i + 1 < n - 1 && v[i + 1] == q)
                i += 2;
            else
                return false;
        } else {
            ++i;
        }
    }
    return true;
}

// How a stored value is read: the units of the value as written, and whether a
// doubled character inside stands for one (brace values and quoted values).
template <typename Unit> struct ValueForm {
    const Unit *text;
    uint64_t length;
    Unit doubled; // 0: copy unchanged
};

// Chooses how the value was written without copying it: the result points into v. Braces are tried
// first and need only the first and last unit to fit. {a}}b} gives the four units a}}b with '}' as
// the doubled character, which appendUndoubled turns into a}b. Text that is only partly quoted is
// taken as it stands.
template <typename Unit> ValueForm<Unit> valueForm(const Unit *v, uint64_t n, const Unit *quotes) {
    if (n >= 2 && v[0] == '{' && v[n - 1] == '}')
        return {v + 1, n - 2, Unit('}')};
    if (isOneQuotedStretch(v, n, quotes))
        return {v + 1, n - 2, v[0]};
    return {v, n, 0};
}

// Copies a value form into out, a doubled character becoming one.
template <typename Unit, typename Out> int appendUndoubled(Out &out, const ValueForm<Unit> &f) {
    // Stretches without the doubled character are appended in one call. With f.doubled at 0 the
    // whole text is one such stretch.
    uint64_t i = 0;
    while (i < f.length) {
        uint64_t runEnd = i;
        while (runEnd < f.length && !(f.doubled != 0 && f.text[runEnd] == f.doubled))
            ++runEnd;
        if (runEnd > i && out.append(f.text + i, runEnd - i))
            return 1;
        if (runEnd >= f.length)
            break;
        // A doubled character: one is kept and the pair consumed.
        if (out.append(f.text + runEnd, 1))
            return 1;
        // A doubled character that stands alone is kept too and consumes one unit instead of two.
        i = runEnd + (runEnd + 1 < f.length && f.text[runEnd + 1] == f.doubled ? 2 : 1);
    }
    return 0;
}

bool isBlankW(char16_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// A value that would not read back as itself unless written between braces.
bool valueNeedsBracesW(const char16_t *v, uint64_t n, char16_t separator) {
    // An empty value is written as nothing after the "=", which storeValue reads back as empty.
    if (n == 0)
        return false;
    // A leading '{' could be taken for the opening brace of the written form. A '}' needs no such
    // test, because valueForm looks for braces only when the value starts with '{'.
    if (v[0] == '{' || isBlankW(v[0]) || isBlankW(v[n - 1]))
        return true;
    for (uint64_t i = 0; i < n; ++i) {
        char16_t c = v[i];
        if (c == ';' || c == separator || c == '\'' || c == '"' || c == '`' || c == 0)
            return true;
    }
    return false;
}

// The reverse of the brace case in valueForm: each '}' is written twice, so a;}b becomes {a;}}b}.
int appendBracedW(XuStringW &out, const char16_t *v, uint64_t n) {
    if (out.appendChar(u'{'))
        return 1;
    uint64_t i = 0;
    while (i < n) {
        uint64_t runEnd = i;
        while (runEnd < n && v[runEnd] != '}')
            ++runEnd;
        if (runEnd > i && out.append(v + i, runEnd - i))
            return 1;
        if (runEnd >= n)
            break;
        if (out.append(u"}}", 2))
            return 1;
        i = runEnd + 1;
    }
    return out.appendChar(u'}');
}

void markGeneralError(XuError *e) { e->setInternalCode(kGeneralError); }

} // namespace

bool isSecretAttributeKeyW(const char16_t *key, uint64_t length) { return isSecretKey(key, length); }
bool isSecretAttributeKey(const char *key, uint64_t length) { return isSecretKey(key, length); }

// An attribute owns whichever form it holds. Code that replaces one form deletes and clears the
// others, so nothing is deleted twice here.
AttributeObject::~AttributeObject() {
    delete value;
    delete narrowValue;
    delete secret;
}

// ---------------------------------------------------------------------------------------------
// XuValueParserW

XuValueParserW::XuValueParserW(const XuSubStringW &text, char16_t sep, const char16_t *source,
                               int32_t allowRepeats)
    : scanner(text), separator(sep), sourceName(source), allowRepeatedKeys(allowRepeats) {
    scanner.braceValues = 1;
    // PWD and pwd are the same key, both for lookups and for the test for repeated keys.
    dictionary.ignoreCase = 1;
}

XuValueParserW::~XuValueParserW() {
    dictionary.removeAll();
    // A key is still pending here when a parse stopped before the key was stored or dropped.
    delete pendingKey;
}

void XuValueParserW::setWordChars(const char16_t *chars) {
    if (chars) {
        scanner.wordStartChars.append(chars, strLenW(chars));
        scanner.wordChars.append(chars, strLenW(chars));
    }
}

// Zero leaves a slot unused. The same three characters serve the scanner and valueForm, so both
// agree on what is quoted.
void XuValueParserW::setQuoteChars(char16_t a, char16_t b, char16_t c) {
    scanner.quoteChars[0] = a;
    scanner.quoteChars[1] = b;
    scanner.quoteChars[2] = c;
}

// Compares the kind of token as well as the character, since a one-character word, quoted text or
// value may equal the separator without ending an entry.
bool XuValueParserW::atSeparator() const {
    return token.length == 1 && token.text[0] == separator && token.type != tokenQuoted &&
           token.type != tokenWord && token.type != tokenValue;
}

void XuValueParserW::postSyntaxError() {
    // The position comes from token, so a caller must have the offending token there before
    // calling.
    uint64_t position = token.start;
    if (sourceName)
        postError(kMsgSyntaxIn)->addUnsigned(position)->addTextW(sourceName);
    else
        postError(kMsgSyntax)->addUnsigned(position);
}

// A key may consist of several words. The offsets of the first and last word are kept because
// token is overwritten on the way; "Application  Name=x" gives start 0 and end 17, with the blanks
// between the words kept as written. On success token is the first one after the key, which parse
// then checks.
int XuValueParserW::readKey() {
    if (token.type != tokenWord) {
        postSyntaxError();
        return 1;
    }
    uint64_t start = token.start;
    uint64_t end = token.start + token.length;
    for (;;) {
        scanner.nextToken(token);
        if (token.type != tokenWord)
            break;
        end = token.start + token.length;
    }
    delete pendingKey;
    pendingKey = new XuSubStringW(scanner.text + start, end - start);
    return pendingKey ? 0 : 1;
}

// Returns 0 when the whole text was read and 1 at the first error, leaving the entries stored so
// far in the dictionary. dsnDriverState is 1 until DSN or DRIVER is seen, then 2 if DSN came first
// or 3 if DRIVER did. protectionKey enciphers the secrets, and toTextRevealed needs the same one
// to read them.
int XuValueParserW::parse(const char *protectionKey) {
    dsnDriverState = 1;
    scanner.nextToken(token);
    for (;;) {
        if (token.type == tokenEnd)
            break;
        // Leading, trailing and doubled separators are skipped, so ";;a=1;" holds one entry.
        if (atSeparator()) {
            scanner.nextToken(token);
            continue;
        }
        if (readKey())
            return 1;
        const XuSubStringW &key = *pendingKey;
        // A repeated DRIVER is accepted even when repeats are not; storeValue then drops the later
        // one.
        if (dictionary.indexOf(key) < dictionary.count && !allowRepeatedKeys &&
            !equalsAsciiNoCase(key.text, key.length, "DRIVER")) {
            postSyntaxError();
            setLastMessage(kMsgRepeatedKey)->addSubStringW(token);
            return 1;
        }
        // ODBC stands alone without a value and is not stored. "ODBC;DSN=x" is accepted, but
        // "ODBC=x" fails below, where a separator or the end must follow.
        if (equalsAsciiNoCase(key.text, key.length, "ODBC")) {
            delete pendingKey;
            pendingKey = nullptr;
        } else {
            // The scanner may join "=" with the next character into one operator, so a longer
            // token beginning with "=" is accepted as well. That test depends on the order of the
            // token types.
            if (!(token.type == '=' ||
                  (token.length > 0 && token.text[0] == '=' && token.type > tokenOuterJoin))) {
                postSyntaxError();
                return 1;
            }
            // Resume right behind the "=" of a two-character operator such as "=>".
            scanner.position = token.start + 1;
            // The scanner may have reached the end while reading that operator; moving it back
            // must also undo the mark.
            scanner.endReached = 0;
            XuTokenW value;
            scanner.scanTo(value, separator);
            if (value.type == tokenUnterminated) {
                // Makes the error report the position of the unfinished value instead of that of
                // the "=".
                token = value;
                postSyntaxError();
                return 1;
            }
            // Whichever of DSN and DRIVER comes first wins: in "DSN=a;DRIVER=b" the state becomes
            // 2 and DRIVER is dropped later. This must come before storeValue, which may delete
            // the key that the reference key points to.
            if (dsnDriverState == 1) {
                if (equalsAsciiNoCase(key.text, key.length, "DSN"))
                    dsnDriverState = 2;
                else if (equalsAsciiNoCase(key.text, key.length, "DRIVER"))
                    dsnDriverState = 3;
            }
            if (storeValue(value, protectionKey))
                return 1;
            scanner.nextToken(token);
        }
        if (token.type == tokenEnd)
            break;
        // After a value, or after ODBC, only the end or a separator may follow.
        if (!atSeparator()) {
            postSyntaxError();
            return 1;
        }
    }
    // Sizing the used bits last fixes which entries count as given in the text.
    return resetUsedKeys();
}

// Consumes pendingKey on success: the key either goes to the dictionary or is deleted. On failure
// it stays pending, for the next readKey or the destructor to free.
int XuValueParserW::storeValue(const XuTokenW &valueToken, const char *protectionKey) {
    const XuSubStringW &key = *pendingKey;
    bool isDsn = equalsAsciiNoCase(key.text, key.length, "DSN");
    bool isDriver = equalsAsciiNoCase(key.text, key.length, "DRIVER");
    // Dropping an entry is not an error. The first value of a repeated key stays, and of DSN and
    // DRIVER only the one that came first.
    if (dictionary.indexOf(key) < dictionary.count || (dsnDriverState == 3 && isDsn) ||
        (dsnDriverState == 2 && isDriver)) {
        delete pendingKey;
        pendingKey = nullptr;
        return 0;
    }
    // A value token of another type means that nothing was written after the "=". The entry is
    // still made, with empty text, so hasKey finds it.
    uint64_t n = valueToken.type == tokenValue ? valueToken.length : 0;
    ValueForm<char16_t> form = valueForm<char16_t>(valueToken.text, n, scanner.quoteChars);
    AttributeObject *attribute = new AttributeObject;
    if (!attribute)
        return 1;
    // Braces and quotes are removed before enciphering, so the secret holds the bare value and can
    // later be written in a new form.
    if (isSecretKey(key.text, key.length)) {
        XuStringWEx clear;
        if (clear.allocate(form.length) || appendUndoubled(clear, form)) {
            delete attribute;
            return 1;
        }
        attribute->secret = new XuMemoryBuffer;
        if (!attribute->secret ||
            attribute->secret->storeEncrypted(clear.text, int64_t(clear.length), protectionKey)) {
            delete attribute;
            return 1;
        }
    } else {
        attribute->value = new XuStringW;
        if (!attribute->value || attribute->value->allocate(form.length) ||
            appendUndoubled(*attribute->value, form)) {
            delete attribute;
            return 1;
        }
        // Callers hand values on as terminated texts; allocate left room for the terminator.
        attribute->value->text[attribute->value->length] = 0;
    }
    if (dictionary.add(pendingKey, attribute)) {
        delete attribute;
        return 1;
    }
    // The dictionary now holds the key; a pointer left here would be deleted a second time by
    // readKey or the destructor.
    pendingKey = nullptr;
    return 0;
}

// An index not below dictionary.count means absent. A null key gives the same answer, which lets
// callers pass null for a name they do not have.
uint64_t XuValueParserW::indexOfKey(const char16_t *key, uint64_t length) const {
    if (!key)
        return dictionary.count;
    XuSubStringW view(key, length);
    return dictionary.indexOf(view);
}

void XuValueParserW::markUsed(uint64_t index) { usedKeys.set(index); }

bool XuValueParserW::isUsed(uint64_t index) const {
    // Entries added after the parse were not given by the user: they count as
    // used.
    return index >= usedKeys.bitCount || usedKeys.test(index);
}

static AttributeObject *attributeAt(const XuSeqDictionaryW &d, uint64_t index) {
    return static_cast<AttributeObject *>(d.valueAt(index));
}

// Marks the entry as used even when it has no plain value. Null therefore means either an absent
// key or one held as a secret. The text belongs to the entry, and setValue or setProtectedValue on
// the same key deletes it.
XuStringW *XuValueParserW::findValue(const XuSubStringW &key) {
    uint64_t i = dictionary.indexOf(key);
    if (i >= dictionary.count)
        return nullptr;
    markUsed(i);
    return attributeAt(dictionary, i)->value;
}

XuStringW *XuValueParserW::findValueByName(const char16_t *key) {
    if (!key)
        return nullptr;
    XuSubStringW view(key);
    return findValue(view);
}

// An absent key returns 0 with found at 0, while a key stored in plain form is an error. The copy
// in out is still enciphered, so its reader needs the protection key.
int XuValueParserW::getProtectedValue(const XuSubStringW &key, int32_t &found, XuMemoryBuffer &out) {
    found = 0;
    uint64_t i = dictionary.indexOf(key);
    if (i >= dictionary.count)
        return 0;
    markUsed(i);
    AttributeObject *a = attributeAt(dictionary, i);
    if (!a->secret) {
        markGeneralError(postError(kMsgNotProtected));
        return 1;
    }
    if (out.copyFrom(*a->secret))
        return 1;
    found = 1;
    return 0;
}

// Looks a setting up under two names and refuses text that gives both, even with equal values.
// Both are marked as used before that test, so neither is also listed as unused. A match held as a
// secret leaves out null and still returns 0.
int XuValueParserW::findValueEither(const char16_t *key, const char16_t *alternative, XuStringW *&out) {
    out = nullptr;
    uint64_t i = indexOfKey(key, key ? strLenW(key) : 0);
    uint64_t j = indexOfKey(alternative, alternative ? strLenW(alternative) : 0);
    if (i < dictionary.count)
        markUsed(i);
    if (j < dictionary.count)
        markUsed(j);
    if (i < dictionary.count && j < dictionary.count) {
        postSyntaxError();
        setLastMessage(kMsgTwoNames)->addTextW(key)->addTextW(alternative);
        return 1;
    }
    if (i < dictionary.count)
        out = attributeAt(dictionary, i)->value;
    else if (j < dictionary.count)
        out = attributeAt(dictionary, j)->value;
    return 0;
}

int XuValueParserW::getProtectedEither(const char16_t *key, const char16_t *alternative, int32_t &found,
                                       XuMemoryBuffer &out) {
    found = 0;
    uint64_t i = indexOfKey(key, key ? strLenW(key) : 0);
    uint64_t j = indexOfKey(alternative, alternative ? strLenW(alternative) : 0);
    if (i < dictionary.count && j < dictionary.count) {
        // Only the error path marks here; otherwise getProtectedValue marks the one entry found.
        markUsed(i);
        markUsed(j);
        postSyntaxError();
        setLastMessage(kMsgTwoNames)->addTextW(key)->addTextW(alternative);
        return 1;
    }
    // If both names are absent, k takes j, which is not below the count, and the next test ends
    // the search with found at 0.
    uint64_t k = i < dictionary.count ? i : j;
    if (k >= dictionary.count)
        return 0;
    return getProtectedValue(*dictionary.keyAt(k), found, out);
}

// Does not mark the key as used, so asking for its presence alone leaves it in the unused list.
int XuValueParserW::hasKey(const char16_t *key) const {
    return key && indexOfKey(key, strLenW(key)) < dictionary.count ? 1 : 0;
}

XuSubStringW *XuValueParserW::keyAt(uint64_t index) const {
    return index < dictionary.count ? dictionary.keyAt(index) : nullptr;
}

uint64_t XuValueParserW::unusedKeyCount() const {
    uint64_t n = 0;
    for (uint64_t i = 0; i < dictionary.count; ++i)
        n += isUsed(i) ? 0 : 1;
    return n;
}

// Each call continues where the last one stopped. The iterator moves on before the test, so a key
// that was returned is not returned again; null marks the end until resetUsedKeys starts over.
XuSubStringW *XuValueParserW::nextUnusedKey() {
    while (unusedIterator < dictionary.count) {
        uint64_t i = unusedIterator++;
        if (!isUsed(i))
            return dictionary.keyAt(i);
    }
    return nullptr;
}

int XuValueParserW::resetUsedKeys() {
    unusedIterator = 0;
    return usedKeys.resize(dictionary.count);
}

// A null value is stored as empty text, not as an absent entry.
int XuValueParserW::setValue(const char16_t *key, const char16_t *value, const char16_t *alternative) {
    return setValueN(key, key ? strLenW(key) : 0, value, value ? strLenW(value) : 0, alternative,
                     alternative ? strLenW(alternative) : 0);
}

// Replaces the entry found under key, or else the one under alternative, which keeps its stored
// name. If neither exists, a new entry is added under key.
int XuValueParserW::setValueN(const char16_t *key, uint64_t keyLength, const char16_t *value,
                              uint64_t valueLength, const char16_t *alternative, uint64_t alternativeLength) {
    if (!key || keyLength == 0)
        return 1;
    uint64_t i = indexOfKey(key, keyLength);
    if (i >= dictionary.count && alternative)
        i = indexOfKey(alternative, alternativeLength);
    // The value is kept as given; toText writes it in a form that reads back the
    // same.
    XuStringW *copy = new XuStringW;
    // The copy is finished before any entry is touched, so a failure here leaves the old value in
    // place.
    if (!copy || copy->allocate(valueLength) || (valueLength && copy->append(value, valueLength))) {
        delete copy;
        return 1;
    }
    copy->text[copy->length] = 0;
    if (i < dictionary.count) {
        AttributeObject *a = attributeAt(dictionary, i);
        // The other forms must go as well: writeText looks at secret first and would write the old
        // secret instead of the new value.
        delete a->value;
        delete a->secret;
        delete a->narrowValue;
        a->secret = nullptr;
        a->narrowValue = nullptr;
        a->value = copy;
        return 0;
    }
    XuStringW *name = new XuStringW;
    AttributeObject *a = new AttributeObject;
    if (!name || !a || name->initCopy(key, keyLength) || dictionary.add(name, a)) {
        delete name;
        delete a;
        delete copy;
        return 1;
    }
    // Attached only after add has succeeded. Earlier, the error path above would delete the copy
    // twice, once through the attribute and once by itself.
    a->value = copy;
    return 0;
}

// The counterpart of setValueN for a value that is already enciphered, and the bytes are copied as
// they are. writeText can read them only if they were enciphered under the protection key it is
// given.
int XuValueParserW::setProtectedValue(const char16_t *key, const XuMemoryBuffer &value,
                                      const char16_t *alternative) {
    uint64_t i = indexOfKey(key, key ? strLenW(key) : 0);
    if (i >= dictionary.count && alternative)
        i = indexOfKey(alternative, strLenW(alternative));
    XuMemoryBuffer *copy = new XuMemoryBuffer;
    if (!copy || copy->copyFrom(value)) {
        delete copy;
        return 1;
    }
    if (i < dictionary.count) {
        AttributeObject *a = attributeAt(dictionary, i);
        delete a->value;
        delete a->secret;
        delete a->narrowValue;
        // With value cleared, findValue returns null and the protected getters take over for this
        // key.
        a->value = nullptr;
        a->narrowValue = nullptr;
        a->secret = copy;
        return 0;
    }
    XuStringW *name = new XuStringW;
    AttributeObject *a = new AttributeObject;
    if (!name || !a || name->initCopyTerminated(key) || dictionary.add(name, a)) {
        delete name;
        delete a;
        delete copy;
        return 1;
    }
    a->secret = copy;
    return 0;
}

void XuValueParserW::removeKey(const char16_t *key) {
    uint64_t i = indexOfKey(key, key ? strLenW(key) : 0);
    if (i >= dictionary.count)
        return;
    dictionary.removeAt(i);
    // The used bits of the entries behind it move down with them.
    if (i < usedKeys.bitCount) {
        // With bits 1, 0, 1 and entry 0 removed, the loop leaves 0, 1 and the count drops to 2.
        // Without the shift each later entry would take over the mark of the one before it.
        for (uint64_t k = i; k + 1 < usedKeys.bitCount; ++k) {
            if (usedKeys.test(k + 1))
                usedKeys.set(k);
            else
                usedKeys.clear(k);
        }
        usedKeys.bitCount -= 1;
    }
    // Entries behind the removed one moved down by one; without this step nextUnusedKey would skip
    // one of them.
    if (unusedIterator > i)
        --unusedIterator;
}

// Replaces what out held and joins the entries in dictionary order. A failure can leave part of
// the text in out, so the result counts only when 0 is returned.
int XuValueParserW::writeText(XuStringW &out, const char *protectionKey, char16_t sep, bool reveal) {
    out.length = 0;
    for (uint64_t i = 0; i < dictionary.count; ++i) {
        XuSubStringW *key = dictionary.keyAt(i);
        AttributeObject *a = attributeAt(dictionary, i);
        // A secret that may not be shown fails the whole call instead of being left out, so the
        // caller never takes an incomplete text for a full one.
        if (a->secret && !reveal) {
            markGeneralError(postError(kMsgProtectedValue));
            return 1;
        }
        if ((i > 0 && out.appendChar(sep)) || out.append(key->text, key->length) || out.appendChar(u'='))
            return 1;
        if (a->secret) {
            XuMemoryBuffer clear;
            if (clear.decryptFrom(*a->secret, protectionKey)) {
                markGeneralError(postError(kMsgProtectedValue));
                return 1;
            }
            const char16_t *v = clear.plainText();
            uint64_t n = clear.length;
            // The braces are chosen from the deciphered text: with ';' as separator, a;b is
            // written as {a;b}, while ab is written as it is.
            int rc = valueNeedsBracesW(v, n, sep) ? appendBracedW(out, v, n) : (n ? out.append(v, n) : 0);
            if (rc)
                return 1;
            continue;
        }
        const XuStringW *v = a->value;
        // An entry without wide text is written as the key and "=" alone.
        uint64_t n = v ? v->length : 0;
        if (n == 0)
            continue;
        int rc = valueNeedsBracesW(v->text, n, sep) ? appendBracedW(out, v->text, n) : out.append(v->text, n);
        if (rc)
            return 1;
    }
    // A terminator for callers that hand the text on, not counted in the length.
    if (out.appendChar(0))
        return 1;
    out.length -= 1;
    return 0;
}

// The null key is not used, because writeText stops at the first secret before deciphering
// anything.
int XuValueParserW::toText(XuStringW &out, char16_t sep) { return writeText(out, nullptr, sep, false); }

int XuValueParserW::toTextRevealed(XuStringW &out, const char *protectionKey, char16_t sep) {
    return writeText(out, protectionKey, sep, true);
}

// ---------------------------------------------------------------------------------------------
// XuValueParser: the narrow twin. Its secrets are enciphered under a key drawn
// per parser.

XuValueParser::XuValueParser(const XuSubString &text, char sep, const char *source, int32_t allowRepeats)
    : scanner(text), separator(sep), sourceName(source), allowRepeatedKeys(allowRepeats), kind(text.kind) {
    scanner.braceValues = 1;
    dictionary.ignoreCase = 1;
    // A short result counts as failure too, since the rest of the key would be left unset.
    if (getrandom(secretKey, sizeof secretKey, 0) != ssize_t(sizeof secretKey)) {
        // No random source: a key from the clock and the object's address still
        // keeps the secret out of memory in clear.
        uint64_t seed = uint64_t(time(nullptr)) ^ uint64_t(reinterpret_cast<uintptr_t>(this));
        for (char &b : secretKey) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            b = char(seed >> 56);
        }
    }
}

XuValueParser::~XuValueParser() {
    dictionary.removeAll();
    delete pendingKey;
    // The enciphered values can be read only with this key, so it is wiped when the parser ends.
    wipeBytes(secretKey, sizeof secretKey);
}

void XuValueParser::setWordChars(const char *chars) {
    if (chars) {
        scanner.wordStartChars.append(chars, strLen(chars));
        scanner.wordChars.append(chars, strLen(chars));
    }
}

void XuValueParser::setQuoteChars(char a, char b, char c) {
    scanner.quoteChars[0] = a;
    scanner.quoteChars[1] = b;
    scanner.quoteChars[2] = c;
}

// A number may begin a key here, so a number token is not taken for a separator either.
bool XuValueParser::atSeparator() const {
    return token.length == 1 && token.text[0] == separator && token.type != tokenQuoted &&
           token.type != tokenWord && token.type != tokenValue && token.type != tokenNumber;
}

void XuValueParser::postSyntaxError() {
    uint64_t position = token.start;
    if (sourceName)
        postError(kMsgSyntaxIn)->addUnsigned(position)->addText(sourceName);
    else
        postError(kMsgSyntax)->addUnsigned(position);
}

int XuValueParser::readKey() {
    // A number may open a key but not continue it: "2 a" is read as one key, while in "a 2" the
    // key ends before the number and parse then misses its "=".
    if (token.type != tokenWord && token.type != tokenNumber) {
        postSyntaxError();
        return 1;
    }
    uint64_t start = token.start;
    uint64_t end = token.start + token.length;
    for (;;) {
        scanner.nextToken(token);
        if (token.type != tokenWord)
            break;
        end = token.start + token.length;
    }
    delete pendingKey;
    pendingKey = new XuSubString(scanner.text + start, end - start, kind);
    return pendingKey ? 0 : 1;
}

// Follows the same steps and the same DSN and DRIVER rule as the wide parser, but takes no
// protection key: storeValue uses the parser's own secretKey.
int XuValueParser::parse() {
    dsnDriverState = 1;
    scanner.nextToken(token);
    for (;;) {
        if (token.type == tokenEnd)
            break;
        if (atSeparator()) {
            scanner.nextToken(token);
            continue;
        }
        if (readKey())
            return 1;
        const XuSubString &key = *pendingKey;
        if (dictionary.indexOf(key) < dictionary.count && !allowRepeatedKeys &&
            !equalsAsciiNoCase(key.text, key.length, "DRIVER")) {
            postSyntaxError();
            setLastMessage(kMsgRepeatedKey)->addSubString(token);
            return 1;
        }
        if (equalsAsciiNoCase(key.text, key.length, "ODBC")) {
            delete pendingKey;
            pendingKey = nullptr;
        } else {
            if (!(token.type == '=' ||
                  (token.length > 0 && token.text[0] == '=' && token.type > tokenOuterJoin))) {
                postSyntaxError();
                return 1;
            }
            scanner.position = token.start + 1;
            // The end mark is a bit in flags here and has to be cleared along with the move back.
            scanner.flags &= ~scanEndReached;
            XuToken value;
            scanner.scanTo(value, separator);
            if (value.type == tokenUnterminated) {
                token = value;
                postSyntaxError();
                return 1;
            }
            // Has to be decided while key is still valid, that is before storeValue.
            if (dsnDriverState == 1) {
                if (equalsAsciiNoCase(key.text, key.length, "DSN"))
                    dsnDriverState = 2;
                else if (equalsAsciiNoCase(key.text, key.length, "DRIVER"))
                    dsnDriverState = 3;
            }
            if (storeValue(value))
                return 1;
            scanner.nextToken(token);
        }
        if (token.type == tokenEnd)
            break;
        if (!atSeparator()) {
            postSyntaxError();
            return 1;
        }
    }
    return resetUsedKeys();
}

// Ownership of pendingKey and the dropping of later duplicates work as in the wide parser. The
// value is first unwrapped into plain, which then becomes the narrow value or is enciphered and
// deleted.
int XuValueParser::storeValue(const XuToken &valueToken) {
    const XuSubString &key = *pendingKey;
    bool isDsn = equalsAsciiNoCase(key.text, key.length, "DSN");
    bool isDriver = equalsAsciiNoCase(key.text, key.length, "DRIVER");
    if (dictionary.indexOf(key) < dictionary.count || (dsnDriverState == 3 && isDsn) ||
        (dsnDriverState == 2 && isDriver)) {
        delete pendingKey;
        pendingKey = nullptr;
        return 0;
    }
    uint64_t n = valueToken.type == tokenValue ? valueToken.length : 0;
    ValueForm<char> form = valueForm<char>(valueToken.text, n, scanner.quoteChars);
    AttributeObject *attribute = new AttributeObject;
    if (!attribute)
        return 1;
    XuString *plain = new XuString(kind);
    if (!plain || plain->allocate(form.length, kind) || appendUndoubled(*plain, form)) {
        delete plain;
        delete attribute;
        return 1;
    }
    plain->text[plain->length] = 0;
    if (isSecretKey(key.text, key.length)) {
        // The clear bytes are held as UTF-16 units while they are enciphered, then
        // wiped.
        XuStringWEx clear;
        int rc = clear.allocate(plain->length);
        // One unit per byte, without code-page conversion: 0xE9 becomes 0x00E9. What revealValue
        // returns must therefore be read as bytes of the parser's text kind, one in each unit.
        for (uint64_t i = 0; rc == 0 && i < plain->length; ++i)
            rc = clear.appendChar(char16_t(uint8_t(plain->text[i])));
        // Wiped before the delete, so the freed memory does not keep the clear value.
        wipeBytes(plain->text, plain->length);
        delete plain;
        // A failed copy leaves secret null, so one test below covers it together with a failed
        // allocation.
        attribute->secret = rc ? nullptr : new XuMemoryBuffer;
        if (!attribute->secret ||
            attribute->secret->storeEncrypted(clear.text, int64_t(clear.length), secretKey)) {
            delete attribute;
            return 1;
        }
    } else {
        attribute->narrowValue = plain;
    }
    if (dictionary.add(pendingKey, attribute)) {
        delete attribute;
        return 1;
    }
    pendingKey = nullptr;
    return 0;
}

uint64_t XuValueParser::indexOfKey(const char *key, uint64_t length) const {
    if (!key)
        return dictionary.count;
    XuSubString view(key, length, kind);
    return dictionary.indexOf(view);
}

void XuValueParser::markUsed(uint64_t index) { usedKeys.set(index); }

static AttributeObject *attributeAtA(const XuSeqDictionary &d, uint64_t index) {
    return static_cast<AttributeObject *>(d.valueAt(index));
}

// Secrets have no narrowValue, so null can mean a secret as well as an absent key; revealValue
// tells the two apart.
XuString *XuValueParser::findValueView(const XuSubString &key) {
    uint64_t i = dictionary.indexOf(key);
    if (i >= dictionary.count)
        return nullptr;
    markUsed(i);
    return attributeAtA(dictionary, i)->narrowValue;
}

XuString *XuValueParser::findValue(const char *key) {
    if (!key)
        return nullptr;
    return findValueView(XuSubString(key, strLen(key), kind));
}

// Deciphers the value, unlike getProtectedValue, because the key is drawn inside this parser and
// not supplied by the caller. An absent key returns 0 with found at 0; a value that was not stored
// as a secret is an error.
int XuValueParser::revealValue(const char *key, int32_t &found, XuMemoryBuffer &plainOut) {
    found = 0;
    uint64_t i = indexOfKey(key, key ? strLen(key) : 0);
    if (i >= dictionary.count)
        return 0;
    markUsed(i);
    AttributeObject *a = attributeAtA(dictionary, i);
    if (!a->secret) {
        markGeneralError(postError(kMsgNotProtected));
        return 1;
    }
    if (plainOut.decryptFrom(*a->secret, secretKey))
        return 1;
    found = 1;
    return 0;
}

// Having both names present is an error here as well, and both are marked as used first.
int XuValueParser::findValueEither(const char *key, const char *alternative, XuString *&out) {
    out = nullptr;
    uint64_t i = indexOfKey(key, key ? strLen(key) : 0);
    uint64_t j = indexOfKey(alternative, alternative ? strLen(alternative) : 0);
    if (i < dictionary.count)
        markUsed(i);
    if (j < dictionary.count)
        markUsed(j);
    if (i < dictionary.count && j < dictionary.count) {
        postSyntaxError();
        setLastMessage(kMsgTwoNames)->addText(key)->addText(alternative);
        return 1;
    }
    if (i < dictionary.count)
        out = attributeAtA(dictionary, i)->narrowValue;
    else if (j < dictionary.count)
        out = attributeAtA(dictionary, j)->narrowValue;
    return 0;
}

int XuValueParser::hasKey(const char *key) const {
    return key && indexOfKey(key, strLen(key)) < dictionary.count ? 1 : 0;
}

XuSubString *XuValueParser::keyAt(uint64_t index) const {
    return index < dictionary.count ? dictionary.keyAt(index) : nullptr;
}

// parse calls this last, when the number of entries is known.
int XuValueParser::resetUsedKeys() { return usedKeys.resize(dictionary.count); }
