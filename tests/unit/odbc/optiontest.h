// Set-up of the option, attribute and information tests: a private ODBC.INI, a parsed connection
// string under the connection's key, and the diagnostics a call left.
#pragma once

#include "odbctest.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "basecred.h"
#include "crypt.h"
#include "xumemory.h"
#include "xumemorybuffer.h"
#include "xutextw.h"
#include "xuvaluep.h"

namespace opttest {

inline std::u16string u16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// ODBCINI and ODBCSYSINI point at a folder of the test's own, filled before the first read.
class PrivateIni {
public:
    PrivateIni() {
        char pattern[] = "/tmp/kvoptXXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
        setenv("ODBCSYSINI", dir.c_str(), 1);
        std::ofstream(dir + "/odbcinst.ini") << "[ODBC]\n";
    }
    void write(const std::string &text) { std::ofstream(dir + "/odbc.ini", std::ios::trunc) << text; }
    std::string dir;
};

// The stored form of a secret as ODBC.INI holds it (U+00FF and hexadecimal digits), as UTF-8.
inline std::string scrambledForIni(const std::u16string &plain) {
    char16_t *stored = scrambledValueW(plain.c_str(), plain.size());
    std::string out;
    for (const char16_t *p = stored; *p; ++p) {
        if (*p < 0x80) {
            out += char(*p);
        } else { // U+00FF
            out += char(0xC0 | (*p >> 6));
            out += char(0x80 | (*p & 0x3F));
        }
    }
    ramFree(stored);
    return out;
}

struct Record {
    std::string state;
    uint16_t message;
    bool warning;
};

class OptionTest : public odbctest::HandleTest {
protected:
    // A connection string parsed as the connect paths do: secrets under the connection's key.
    XuValueParserW *parse(const std::u16string &text) {
        if (!conn->connectKey[0])
            conn->drawConnectKey();
        keep = text;
        parser.reset(new XuValueParserW(XuSubStringW(keep.c_str(), keep.size()), u';', u"test", 0));
        char key[8];
        deriveConnectKey(conn->connectKey, key);
        EXPECT_EQ(parser->parse(key), 0);
        return parser.get();
    }
    // Runs f inside the connection's guard and collects what it posted.
    template <typename F> int guarded(F f) {
        records.clear();
        EXPECT_EQ(conn->enterApi(kApiDriverConnect), 0);
        int rc = f();
        XuErrorList *list = currentErrorList();
        for (XUSIZE_T i = 0; list && i < list->count; ++i) {
            auto *e = static_cast<BaseError *>(list->recordAt(i));
            char16_t state[6];
            e->reportedSqlState(state);
            records.push_back({odbctest::narrow(state), e->messageNumber, e->isWarning() != 0});
        }
        conn->exitApi(SQL_SUCCESS);
        return rc;
    }
    int load(const std::u16string &text, int credentials = 1) {
        XuValueParserW *p = parse(text);
        return guarded([&] { return conn->loadConnectionOptions(keep.c_str(), SQL_NTS, p, credentials); });
    }
    bool posted(const std::string &state, uint16_t message = 0) const {
        for (const Record &r : records)
            if (r.state == state && (!message || r.message == message))
                return true;
        return false;
    }
    std::string revealed(XuMemoryBuffer *b) {
        XuMemoryBuffer plain;
        EXPECT_EQ(revealSecret(conn, b, &plain), 0);
        return plain.plainText() ? odbctest::narrow(plain.plainText()) : std::string();
    }

    std::u16string keep;
    std::unique_ptr<XuValueParserW> parser;
    std::vector<Record> records;
};

} // namespace opttest
