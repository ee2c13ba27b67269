// Server ErrorResponse and NoticeResponse messages: composed texts, SQLSTATE mapping, class,
// native error, and posting.
#include <gtest/gtest.h>

#include <string>

#include "../../fake/fakeserver.h"
#include "../streams/currentlist.h"
#include "serverchannel.h"
#include "servermessages.h"

using namespace fake;

namespace {

// Holds copies of what the channel reports after one message, so the values outlive the channel,
// which parse() deletes before it returns.
struct Parsed {
    int32_t result;
    int32_t length;
    std::string text;
    std::string state;
    int notice;
    int code;
};

// Feeds one message to a fresh channel and reads it with a single processNextMessage() call. The
// ready message appended to the bytes follows it in the stream and is not processed.
Parsed parse(const std::string &bytes) {
    MemorySocket socket(bytes + ready());
    ServerChannel *ch = openServerChannel(&socket, 512);
    Parsed p{};
    p.result = ch->processNextMessage();
    p.text = std::string(ch->pendingText, ch->pendingLength);
    p.state = ch->pendingSqlState;
    p.notice = ch->pendingNotice;
    p.code = ch->pendingCode;
    delete ch;
    return p;
}

} // namespace

// With a severity and a message, the expected text is both joined by a colon, then the remaining
// fields in brackets in order of arrival: P with 15 becomes "Position 15;". The brackets stay when
// nothing goes inside, as in "NOTICE: hello()". W has no label, so its letter stands directly
// before the value, giving "Ww;". The C and V fields stay out of the text.
TEST(ServerMessages, ComposedTextsAndClasses) {
    struct Case {
        const char *name;
        std::string bytes;
        std::string text;
        std::string state;
        // Tells whether the message counts as a notice, which is not the same as arriving as one:
        // the notice with 08006 expects 0 here and so kChanError as the result.
        int notice;
        int code;
    } cases[] = {
        {"error with position",
         serverMessage('E',
                       {{'S', "ERROR"}, {'C', "42P01"}, {'M', "relation \"t\" does not exist"}, {'P', "15"}}),
         "ERROR: relation \"t\" does not exist(Position 15;)", "42P01", 0, 53},
        {"every named field in arrival order",
         serverMessage('E', {{'S', "ERROR"},
                             {'M', "m"},
                             {'D', "d"},
                             {'H', "h"},
                             {'p', "3"},
                             {'F', "f.c"},
                             {'L', "7"},
                             {'R', "r"},
                             {'W', "w"},
                             {'C', "22012"}}),
         "ERROR: m(Detail d;Hint h;Position 3;File f.c;Line 7;Routine r;Ww;)", "22012", 0, 39},
        {"notice 01000", notice("01000", "hello"), "NOTICE: hello()", "01000", 1, 0},
        {"the untranslated severity is not repeated",
         serverMessage('E', {{'S', "FEHLER"}, {'V', "ERROR"}, {'C', "42P01"}, {'M', "m"}, {'W', "w"}}),
         "FEHLER: m(Ww;)", "42P01", 0, 53},
        {"notice 25P01 is unlisted", notice("25P01", "no transaction"), "NOTICE: no transaction()", "25P01",
         1, 0},
        {"notice 42622 has the warning code", notice("42622", "identifier truncated"),
         "NOTICE: identifier truncated()", "42622", 1, 2},
        {"notice 01004", notice("01004", "cut"), "NOTICE: cut()", "01004", 1, 4},
        {"notice of an error-class state", notice("08006", "link"), "NOTICE: link()", "08006", 0, 27},
        {"error without C", serverMessage('E', {{'S', "FATAL"}, {'M', "gone"}}), "FATAL: gone()", "XXXXX", 0,
         0},
        {"error without text fields", serverMessage('E', {{'C', "57014"}}), "No backend error text returned",
         "57014", 0, 65},
        {"warning-class error is still an error", error("01004", "w"), "ERROR: w()", "01004", 0, 4},
        {"unlisted error is an error", error("40P01", "deadlock detected"), "ERROR: deadlock detected()",
         "40P01", 0, 0},
    };
    CurrentList diags;
    for (const Case &c : cases) {
        Parsed p = parse(c.bytes);
        EXPECT_EQ(p.result, c.notice ? kChanOk : kChanError) << c.name;
        EXPECT_EQ(p.text, c.text) << c.name;
        EXPECT_EQ(p.state, c.state) << c.name;
        EXPECT_EQ(p.notice, c.notice) << c.name;
        EXPECT_EQ(p.code, c.code) << c.name;
    }
}

// Two errors go through one channel because a fresh one could not show a leftover. The first sets
// 42P01 and code 53; the second has no C field and must replace both with XXXXX and 0.
TEST(ServerMessages, AMessageWithoutSqlStateInheritsNothing) {
    CurrentList diags;
    MemorySocket socket(error("42P01", "first") + serverMessage('E', {{'S', "ERROR"}, {'M', "second"}}) +
                        ready());
    ServerChannel *ch = openServerChannel(&socket, 256);
    EXPECT_EQ(ch->processNextMessage(), kChanError);
    EXPECT_EQ(ch->pendingCode, 53);
    EXPECT_EQ(ch->processNextMessage(), kChanError);
    EXPECT_STREQ(ch->pendingSqlState, "XXXXX");
    EXPECT_EQ(ch->pendingCode, 0);
    delete ch;
}

// The S field takes 7 bytes with its type and terminator, C takes 7 and the M type 1, which makes
// the 15. That leaves 3,981 of the 5,000 letters, so the composed text is 7 + 3,981 + 2 = 3,990
// characters long.
TEST(ServerMessages, LongBodiesAreComposedFromTheirStartAndTheNextMessageReadCorrectly) {
    CurrentList diags;
    std::string longText(5000, 'm');
    MemorySocket socket(serverMessage('E', {{'S', "ERROR"}, {'C', "XX000"}, {'M', longText}}) +
                        complete("SELECT 7") + ready());
    ServerChannel *ch = openServerChannel(&socket, 128);
    EXPECT_EQ(ch->processNextMessage(), kChanError);
    // S, C and the M field type take 15 of the 3,996 bytes examined; "(" and ")" close it.
    EXPECT_EQ(ch->pendingLength, 7u + (3996u - 15u) + 2u);
    EXPECT_EQ(std::string(ch->pendingText, 7), "ERROR: ");
    EXPECT_EQ(ch->pendingText[ch->pendingLength - 1], ')');
    // The unexamined rest of the long body has to be skipped in full; otherwise its letters would
    // be read as the header of the next message and the count 7 would not arrive.
    EXPECT_EQ(ch->processNextMessage(), kChanCommandComplete);
    EXPECT_EQ(ch->rowsAffected, 7);
    delete ch;
}

// The whole five-character state decides, not just its class: 40000 gives 60, 40001 gives 50 and
// 40P01 gives 0. Zero means that the state has no code of its own, and a short text such as 420
// gives it too.
TEST(ServerMessages, SqlStateMapping) {
    struct Case {
        const char *state;
        int code;
    } cases[] = {
        {"01004", 4},   {"01P04", 4},  {"01006", 5},   {"01007", 6},  {"01000", 0},  {"08001", 21},
        {"08P01", 27},  {"08003", 23}, {"08004", 24},  {"08007", 26}, {"08006", 27}, {"08000", 27},
        {"0A000", 102}, {"0B000", 69}, {"22001", 32},  {"22002", 33}, {"22003", 34}, {"22004", 66},
        {"22007", 36},  {"22009", 36}, {"22008", 37},  {"22012", 39}, {"22015", 40}, {"22018", 41},
        {"22026", 42},  {"22P02", 60}, {"22P05", 0},   {"22021", 0},  {"23505", 43}, {"24000", 44},
        {"28P01", 46},  {"34000", 47}, {"3D000", 120}, {"3F000", 60}, {"40000", 60}, {"40001", 50},
        {"40P01", 0},   {"42P07", 52}, {"42701", 56},  {"42P01", 53}, {"42703", 57}, {"42622", 2},
        {"42601", 51},  {"53300", 24}, {"53100", 0},   {"54000", 51}, {"57014", 65}, {"57P01", 27},
        {"F0000", 60},  {"P0001", 60}, {"XX000", 60},  {"25P02", 0},  {"25001", 0},  {"2BP01", 0},
        {"55P03", 0},   {"00000", 0},  {"", 0},        {"420", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(errorCodeForSqlState(c.state), c.code) << c.state;
}

// Digits count 0 to 9 and letters 10 to 35. For 25P02 that is 2*1679616 + 5*46656 + 25*1296 + 0*36
// + 2 = 3624914. The largest state, ZZZZZ, gives 36^5 - 1, which still fits a signed 32-bit
// integer.
TEST(ServerMessages, NativeErrorIsTheSqlStateInBase36) {
    EXPECT_EQ(nativeErrorForSqlState("25P02"), 3624914);
    EXPECT_EQ(nativeErrorForSqlState("00000"), 0);
    EXPECT_EQ(nativeErrorForSqlState("42P01"), ((((4 * 36 + 2) * 36 + 25) * 36 + 0) * 36 + 1));
    EXPECT_EQ(nativeErrorForSqlState("ZZZZZ"), 60466175);
}

TEST(ServerMessages, PostingGivesCodeNativeErrorAndText) {
    CurrentList diags;
    FakeConnection conn;
    MemorySocket socket(
        serverMessage('E',
                      {{'S', "ERROR"}, {'C', "42P01"}, {'M', "relation \"t\" does not exist"}, {'P', "15"}}) +
        notice("00000", "done") + ready());
    ServerChannel *ch = openServerChannel(&socket, 256);
    // No start-up ran on this channel, so the client encoding is set by hand; 106 is the value the
    // start-up tests expect for UTF8.
    ch->clientCodePage = 106;
    ASSERT_EQ(ch->processNextMessage(), kChanError);
    // 60 is passed for both codes, so finding 53 below proves that the code mapped from 42P01 wins
    // over the caller's value.
    EXPECT_EQ(postServerMessage(&conn, ch, 60, 60, 1), 0);
    ASSERT_EQ(diags.list.count, 1u);
    XuError *e = lastDiagnostic();
    EXPECT_EQ(e->internalCode, 53);
    EXPECT_EQ(e->nativeError, nativeErrorForSqlState("42P01"));
    EXPECT_FALSE(e->isWarning());
    EXPECT_EQ(std::u16string(e->messageTextW()), u"ERROR: relation \"t\" does not exist(Position 15;)");
    EXPECT_EQ(ch->pendingLength, 0u);
    // A notice with SQLSTATE 00000: native 0 is posted as -1, code 0 takes the default.
    ASSERT_EQ(ch->processNextMessage(), kChanOk);
    postServerMessage(&conn, ch, 2, 2, 1);
    EXPECT_EQ(lastDiagnostic()->nativeError, -1);
    EXPECT_EQ(lastDiagnostic()->internalCode, 2);
    EXPECT_TRUE(lastDiagnostic()->isWarning());
    delete ch;
}

// The two bytes C3 A4 must come out as the single character ä, which needs the text to be read as
// UTF-8; a byte-by-byte conversion would give two characters.
TEST(ServerMessages, NonAsciiTextsAreConvertedFromTheClientEncoding) {
    CurrentList diags;
    FakeConnection conn;
    MemorySocket socket(error("42P01", "relation \"t\xC3\xA4\" does not exist") + ready());
    ServerChannel *ch = openServerChannel(&socket, 256);
    ch->clientCodePage = 106;
    ASSERT_EQ(ch->processNextMessage(), kChanError);
    postServerMessage(&conn, ch, 60, 60, 1);
    EXPECT_EQ(std::u16string(lastDiagnostic()->messageTextW()), u"ERROR: relation \"tä\" does not exist()");
    delete ch;
}
