// Shared pieces of the conversion tests: a current error list and the SQLSTATE of its records.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "basecls.h"
#include "xuerror.h"

namespace convtest {

inline std::string stateOfCode(uint16_t code) {
    switch (code) {
    case 4:
        return "01004";
    case 14:
        return "01S07";
    case 17:
        return "07006";
    case 32:
        return "22001";
    case 34:
        return "22003";
    case 36:
        return "22007";
    case 37:
        return "22008";
    case 40:
        return "22015";
    case 41:
        return "22018";
    case 60:
        return "HY000";
    default:
        return "code " + std::to_string(code);
    }
}

class ConvTest : public ::testing::Test {
protected:
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override { popThreadErrorList(); }

    // "" when nothing was posted, else the SQLSTATEs of the records joined by ','.
    std::string states() {
        std::string out;
        for (XUSIZE_T i = 0; i < list.count; ++i) {
            if (!out.empty())
                out += ',';
            out += stateOfCode(list.recordAt(i)->internalCode);
        }
        return out;
    }
    bool lastIsWarning() { return list.count && list.recordAt(list.count - 1)->isWarning(); }
    void clear() { list.clear(); }

    XuErrorList list;
};

} // namespace convtest
