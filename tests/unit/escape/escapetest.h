// Shared helpers of the escape-translation tests: UTF-16 literals, a current error list, and
// the last diagnostic's message number, SQLSTATE and text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "baseerr.h"
#include "xuresmod.h"
#include "xustringw.h"

namespace esctest {

// Reads exactly n units and needs no terminator. A unit from 0x80 up becomes '?', so a surrogate
// pair shows as two of them.
inline std::string narrow(const char16_t *s, XUSIZE_T n) {
    std::string out;
    for (XUSIZE_T i = 0; i < n; ++i)
        out += s[i] < 0x80 ? char(s[i]) : '?';
    return out;
}
inline std::string narrow(const XuSubStringW &s) { return narrow(s.text, s.length); }

inline std::u16string wide(const std::string &s) {
    std::u16string out;
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended into units such
    // as 0xFFE9.
    for (unsigned char c : s)
        out += char16_t(c);
    return out;
}

// Makes `errors` the current list for one test and then restores the list that was current before,
// so `errors` is no longer in use when the fixture is destroyed.
class DiagnosticTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setResourceModuleFolder(GP_DRIVER_DIR);
        ASSERT_EQ(loadResourceModule(), 1);
    }
    static void TearDownTestSuite() { unloadResourceModule(); }
    void SetUp() override {
        saved = currentErrorList();
        setCurrentErrorList(&errors);
    }
    void TearDown() override { setCurrentErrorList(saved); }

    // With no record posted, the helpers return 0 or an empty string, so a missing diagnostic
    // shows up as a failed comparison.
    uint16_t lastMessage() { return errors.count ? errors.last()->messageNumber : 0; }
    std::string lastState() {
        if (!errors.count)
            return "";
        char16_t state[6];
        errors.last()->sqlState(state);
        return narrow(state, 5);
    }
    std::string lastText() {
        if (!errors.count)
            return "";
        const char16_t *t = errors.last()->messageTextW();
        XUSIZE_T n = 0;
        while (t && t[n])
            ++n;
        return narrow(t, n);
    }

    BaseErrorList errors;
    XuErrorList *saved = nullptr;
};

} // namespace esctest
