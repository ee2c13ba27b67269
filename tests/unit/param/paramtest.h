// Shared fixture of the parameter tests: a current error list and what was posted on it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "baseerr.h"
#include "xuresmod.h"

namespace paramtest {

class PostingTest : public ::testing::Test {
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

    // "" when nothing was posted, else the SQLSTATEs of the records joined by ','.
    std::string states() {
        std::string out;
        for (XUSIZE_T i = 0; i < errors.count; ++i) {
            char16_t state[6];
            errors.at(i)->sqlState(state);
            if (!out.empty())
                out += ',';
            for (int k = 0; k < 5; ++k)
                out += char(state[k]);
        }
        return out;
    }
    uint16_t lastMessage() { return errors.count ? errors.last()->messageNumber : 0; }
    std::string lastText() {
        if (!errors.count)
            return "";
        const char16_t *t = errors.last()->messageTextW();
        std::string out;
        for (XUSIZE_T n = 0; t && t[n]; ++n)
            out += t[n] < 0x80 ? char(t[n]) : '?';
        return out;
    }
    void clear() { errors.clear(); }

    BaseErrorList errors;
    XuErrorList *saved = nullptr;
};

} // namespace paramtest
