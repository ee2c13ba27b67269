// The conversion tests' view of the current error list: the SQLSTATEs its records report.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "xuerror.h"
#include "xuresmod.h"

namespace cvttest {

class StateTest : public ::testing::Test {
protected:
    // SQLSTATEs of internal codes come from the resource library.
    static void SetUpTestSuite() {
        setResourceModuleFolder(GP_DRIVER_DIR);
        ASSERT_EQ(loadResourceModule(), 1);
    }
    static void TearDownTestSuite() { unloadResourceModule(); }
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override { popThreadErrorList(); }

    // "" when nothing was posted, else the SQLSTATEs of the records joined by ','.
    std::string states() {
        std::string out;
        for (XUSIZE_T i = 0; i < list.count; ++i) {
            char16_t state[6];
            list.recordAt(i)->sqlState(state);
            if (!out.empty())
                out += ',';
            for (int k = 0; k < 5; ++k)
                out += char(state[k]);
        }
        return out;
    }
    bool lastIsWarning() { return list.count && list.recordAt(list.count - 1)->isWarning(); }
    void clear() { list.clear(); }

    XuErrorList list;
};

} // namespace cvttest
