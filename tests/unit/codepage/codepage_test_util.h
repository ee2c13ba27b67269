// Shared by the code-page tests: a current error list per test and a look at its records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xuerror.h"

// A plain copy of the fields a test compares, detached from the error list it was read from.
struct PostedRecord {
    uint16_t message;
    int warning;
    uint16_t internalCode;
    std::string sqlState;
};

inline bool operator==(const PostedRecord &a, const PostedRecord &b) {
    return a.message == b.message && a.warning == b.warning && a.internalCode == b.internalCode &&
           a.sqlState == b.sqlState;
}

// Lets gtest print a readable record when a comparison fails.
inline std::ostream &operator<<(std::ostream &out, const PostedRecord &r) {
    return out << "{" << r.message << (r.warning ? " warning" : " error") << " code " << r.internalCode << " "
               << r.sqlState << "}";
}

class ErrorListTest : public ::testing::Test {
protected:
    // From here to TearDown the list is this thread's current one. A derived fixture that
    // overrides either method has to call this one too, or push and pop no longer pair up.
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override { popThreadErrorList(); }

    std::vector<PostedRecord> posted() {
        std::vector<PostedRecord> out;
        for (XUSIZE_T i = 0; i < list.count; ++i) {
            XuError *record = list.recordAt(i);
            // Five characters of SQLSTATE plus a terminator; only the five are copied, narrowed to
            // char, which suffices for ASCII.
            char16_t state[6];
            record->sqlState(state);
            out.push_back({record->messageNumber, record->isWarning(), record->internalCode,
                           std::string(state, state + 5)});
        }
        return out;
    }
    // Text of record i with its inserts.
    std::u16string textOf(XUSIZE_T i) { return list.recordAt(i)->messageTextW(); }

    XuErrorList list;
};

// Expected records, in the order message, warning flag, internal code, SQLSTATE.
const PostedRecord kTruncatedWarning{2735, 1, 4, "01004"};
const PostedRecord kIllegalWarning{2736, 1, 2, "01000"};
const PostedRecord kConversionError{2737, 0, 60, "HY000"};
const PostedRecord kBadTableError{2738, 0, 60, "HY000"};
const PostedRecord kNoDataError{2739, 0, 60, "HY000"};
