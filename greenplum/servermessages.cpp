/*
 * Turns ErrorResponse and NoticeResponse messages into posted error records. parseErrorFields
 * reads one message from the channel into its pending fields: composed text, SQLSTATE, mapped code
 * and the notice and fatal flags. postServerMessage converts that text to UTF-16, posts it and
 * empties the pending slot, and postServerMessages repeats this for the notices that follow. The
 * slot holds a single message, so each must be posted before the next is parsed. Errors that do
 * not come from the server go straight through postCodeMessage or postCodeTextW.
 */
#include "servermessages.h"

#include <cstring>

#include "channelpeers.h"
#include "krwchar.h"
#include "serverchannel.h"
#include "ucnvconv.h"
#include "xuerror.h"
#include "xumsg.h"

namespace {

// '?' matches any character; the first matching row wins.
struct SqlStateRow {
    const char *pattern;
    int16_t code;
};

const SqlStateRow kSqlStateCodes[] = {
    {"01??4", 4},  {"01??6", 5},   {"01??7", 6},  {"080?1", 21}, {"080?3", 23}, {"080?4", 24},  {"080?7", 26},
    {"08???", 27}, {"0A???", 102}, {"0B???", 69}, {"22001", 32}, {"22002", 33}, {"22003", 34},  {"22004", 66},
    {"22007", 36}, {"22009", 36},  {"22008", 37}, {"22012", 39}, {"22015", 40}, {"22018", 41},  {"22026", 42},
    {"22P?2", 60}, {"23???", 43},  {"24???", 44}, {"28???", 46}, {"34???", 47}, {"3D???", 120}, {"3F???", 60},
    {"400?0", 60}, {"400?1", 50},  {"42P07", 52}, {"42701", 56}, {"42P01", 53}, {"42703", 57},  {"42622", 2},
    {"42???", 51}, {"533??", 24},  {"54???", 51}, {"57??4", 65}, {"57???", 27}, {"F????", 60},  {"P????", 60},
    {"X????", 60},
};

bool matches(const char *pattern, const char *state) {
    for (int i = 0; i < 5; ++i) {
        // A state shorter than five characters matches no row, not even through '?', and the scan
        // never passes its terminator.
        if (!state[i])
            return false;
        if (pattern[i] != '?' && pattern[i] != state[i])
            return false;
    }
    return true;
}

// Appends to the pending text, cut at its buffer.
struct Composer {
    char *out;
    uint32_t length;
    uint32_t capacity;
    void add(const char *text, uint64_t n) {
        // length never exceeds capacity, so this subtraction cannot wrap. Text past the limit is
        // dropped without any error.
        uint64_t room = capacity - length;
        if (n > room)
            n = room;
        std::memcpy(out + length, text, n);
        length += uint32_t(n);
    }
    void add(const char *text) { add(text, std::strlen(text)); }
};

bool isFatal(const char *severity) {
    return !std::strcmp(severity, "FATAL") || !std::strcmp(severity, "PANIC");
}

} // namespace

// Returns 0 both for a null state and for one no row matches; postServerMessage then uses its
// caller's default code.
int16_t errorCodeForSqlState(const char *state) {
    if (!state)
        return 0;
    for (const SqlStateRow &row : kSqlStateCodes) {
        if (matches(row.pattern, state))
            return row.code;
    }
    return 0;
}

// Reads the state as a base-36 number, letters of either case counting 10 to 35. 42P01 has the
// digits 4, 2, 25, 0, 1 and gives 6844177. Five digits stay below 36^5 = 60466176, so nothing
// overflows. A null or empty state, or any other character, gives 0.
int64_t nativeErrorForSqlState(const char *state) {
    int64_t value = 0;
    for (int i = 0; i < 5 && state && state[i]; ++i) {
        char c = state[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'Z')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        else
            return 0;
        value = value * 36 + digit;
    }
    return value;
}

void mapSqlStateToErrorNumber(ServerChannel *channel, int errorResponse) {
    int16_t code = errorCodeForSqlState(channel->pendingSqlState);
    channel->pendingCode = code;
    if (errorResponse)
        channel->pendingNotice = 0; // an error the table does not know is still an error
    else
        channel->pendingNotice = code >= 21 ? 0 : 1;
}

// Returns 0 without reading anything for other message types, -1 when the body cannot be read, and
// otherwise the message's length including its four-byte length field.
int32_t parseErrorFields(ServerChannel *channel) {
    uint8_t type = channel->messageType();
    if (type != 'E' && type != 'N')
        return 0;
    constexpr uint32_t kExamined = 3996;
    channel->pendingLength = 0; // a body that cannot be read leaves nothing stale behind
    uint32_t total = channel->bodyLength();
    uint32_t remaining = channel->bodyRemaining();
    uint32_t take = remaining < kExamined ? remaining : kExamined;
    char body[kExamined + 1];
    // Only the first 3996 bytes are examined, but the rest is skipped too, so the channel stands
    // at the end of this message afterwards.
    if (channel->readBytes(body, take) || channel->skipBytes(remaining - take))
        return -1;
    // Terminates a value cut off by the limit, which isFatal needs because it compares with
    // strcmp.
    body[take] = 0;

    int errorResponse = type == 'E';
    // One byte less than the buffer, kept for the terminator written at the end.
    Composer text{channel->pendingText, 0, ServerChannel::kPendingTextSize - 1};
    // Every message stands on its own: nothing is inherited from the previous one.
    channel->pendingHasState = 0;
    channel->pendingFatal = 0;
    int sawUntranslated = 0;
    channel->pendingCode = 0;
    channel->pendingNotice = uint8_t(!errorResponse);
    std::memcpy(channel->pendingSqlState, "XXXXX", 6);
    // Each field is a type byte followed by a NUL-terminated string, and a zero type byte ends the
    // list. The text is built in the order the fields arrive: S "ERROR", M "no table", P "15"
    // become "ERROR: no table(Position 15;)".
    for (uint32_t i = 0; i < take;) {
        char field = body[i++];
        if (!field)
            break;
        const char *value = body + i;
        // Bounded by the bytes read. For a cut value n reaches take, so i becomes take + 1 and the
        // loop ends.
        uint32_t n = uint32_t(strnlen(value, take - i));
        i += n + 1;
        switch (field) {
        case 'S':
            // The severity in S may be translated, so it decides pendingFatal only while no V
            // field has been seen; a V arriving later overrides it.
            if (!sawUntranslated)
                channel->pendingFatal = isFatal(value);
            text.add(value, n);
            text.add(": ");
            break;
        case 'M':
            text.add(value, n);
            text.add("(");
            break;
        case 'C': {
            uint32_t k = n < 5 ? n : 5;
            // Clears the "XXXXX" placeholder first, so that a state shorter than five characters
            // is still terminated.
            std::memset(channel->pendingSqlState, 0, 6);
            std::memcpy(channel->pendingSqlState, value, k);
            channel->pendingHasState = 1;
            mapSqlStateToErrorNumber(channel, errorResponse);
            break;
        }
        case 'V':
            // Newer servers repeat the severity untranslated; it would only garble the text.
            sawUntranslated = 1;
            channel->pendingFatal = isFatal(value);
            break;
        case 'D':
            text.add("Detail ");
            text.add(value, n);
            text.add(";");
            break;
        case 'H':
            text.add("Hint ");
            text.add(value, n);
            text.add(";");
            break;
        case 'P':
        case 'p':
            text.add("Position ");
            text.add(value, n);
            text.add(";");
            break;
        case 'F':
            text.add("File ");
            text.add(value, n);
            text.add(";");
            break;
        case 'L':
            text.add("Line ");
            text.add(value, n);
            text.add(";");
            break;
        case 'R':
            text.add("Routine ");
            text.add(value, n);
            text.add(";");
            break;
        default:
            // An unknown field keeps its type byte as its label, so 's' with "public" is added as
            // "spublic;".
            text.add(&field, 1);
            text.add(value, n);
            text.add(";");
            break;
        }
    }
    if (!channel->pendingHasState) {
        std::memcpy(channel->pendingSqlState, "XXXXX", 6);
        channel->pendingNotice = 0; // without a SQLSTATE the message is an error
    }
    // Closes the parenthesis opened after the M field. The fallback text keeps pendingLength above
    // zero even for an empty body, so the posting functions do not take the message for an absent
    // one.
    if (text.length)
        text.add(")");
    else
        text.add("No backend error text returned");
    channel->pendingText[text.length] = 0;
    channel->pendingLength = text.length;
    return int32_t(total + 4);
}

XuError *postCodeMessage(uint16_t code, uint16_t messageNumber, int warning) {
    // Without an explicit message number the text is found at code + 149; code 21 loads message
    // 170.
    uint16_t number = messageNumber ? messageNumber : uint16_t(code + 149);
    XuErrorList *list = currentErrorList();
    if (!list)
        return postRecord(nullptr);
    char16_t text[512];
    loadMessageText(text, number);
    return postRecord(list->newRecordW(number, text, warning, code, 0));
}

XuError *postCodeTextW(uint16_t code, int64_t nativeError, const char16_t *text, int warning) {
    XuErrorList *list = currentErrorList();
    if (!list)
        return postRecord(nullptr);
    return postRecord(list->newRecordW(0, text, warning, code, nativeError));
}

// Returns 1 when nothing is pending and 0 once the message is posted. A severity of 2 posts a
// warning, any other value an error.
int postServerMessage(ChannelConnection *connection, ServerChannel *channel, uint16_t defaultCode,
                      int severity, int allowRollback) {
    if (!channel || !channel->pendingLength)
        return 1;
    int64_t native = nativeErrorForSqlState(channel->pendingSqlState);
    constexpr XUSIZE_T kUnits = 4096;
    char16_t text[kUnits];
    XUSIZE_T units = 0;
    const char *src = channel->pendingText;
    uint32_t n = channel->pendingLength;
    int64_t codePage = channel->clientCodePage;
    if (codePage == 106) {
        krFromUtf8(text, kUnits - 1, src, XUSSIZE_T(n), &units, 0);
    } else if (codePage == 4 || !connection || !connection->converters()) {
        // ISO-8859-1 bytes equal the first 256 UTF-16 code units, so widening is enough. Other
        // code pages also take this path when there are no converters.
        for (uint32_t i = 0; i < n && i < kUnits - 1; ++i)
            text[i] = char16_t(uint8_t(src[i]));
        units = n;
    } else {
        XUSIZE_T read = 0;
        connection->converters()->toUnicode(text, kUnits - 1, src, n, &units, &read, codePage, 0);
    }
    // The widening branch sets units to the full n even where its loop stopped early, so the count
    // is clamped before the terminator is written.
    if (units > kUnits - 1)
        units = kUnits - 1;
    text[units] = 0;
    uint16_t code = channel->pendingCode > 0 ? uint16_t(channel->pendingCode) : defaultCode;
    // The text is already copied to the local buffer. Emptying the slot here keeps the message
    // from being posted twice.
    channel->pendingLength = 0;
    // A state that yields no number is posted with native error -1.
    postCodeTextW(code, native ? native : -1, text, severity == 2);
    // 3624914 is what nativeErrorForSqlState returns for 25P02. The rollback also needs an open
    // transaction and an error behavior of 1.
    if (allowRollback && native == 3624914 && connection && connection->transactionOpen() &&
        connection->transactionErrorBehavior() == 1) {
        // The ROLLBACK may only go out once this reply has been read to its end.
        if (channel->resultsPending)
            channel->drainToReadyForQuery();
        connection->rollbackTransaction();
    }
    return 0;
}

int postServerMessages(ChannelConnection *connection, uint16_t defaultCode, int severity,
                       ServerChannel *channel) {
    if (!channel || !channel->pendingLength)
        return 0;
    // The severity given applies to the first message. Once a following one is not a notice,
    // severity becomes 60 and stays there for all later ones, and the caller gets 60 back.
    for (;;) {
        postServerMessage(connection, channel, defaultCode, severity, 1);
        if (!channel->readFollowingNotice())
            return severity;
        if (!channel->pendingNotice)
            severity = 60;
        if (!channel->pendingLength)
            return 0;
    }
}

// Starts at severity 60, so even a pending notice is posted as an error.
int postChannelMessages(ChannelConnection *connection, ServerChannel *channel, uint16_t defaultCode) {
    return postServerMessages(connection, defaultCode, 60, channel);
}
