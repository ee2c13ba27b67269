// Shared by the code-page tests: a current error list per test and a look at its records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xuerror.h"

struct PostedRecord {
    uint16_t message;
    int warning;
    uint16_t internalCode;
};

inline bool operator==(const PostedRecord &a, const PostedRecord &b) {
    return a.message == b.message && a.warning == b.warning && a.internalCode == b.internalCode;
}

inline std::ostream &operator<<(std::ostream &out, const PostedRecord &r) {
    return out << "{" << r.message << (r.warning ? " warning" : " error") << " code " << r.internalCode
               << "}";
}

class ErrorListTest : public ::testing::Test {
protected:
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override { popThreadErrorList(); }

    std::vector<PostedRecord> posted() const {
        std::vector<PostedRecord> out;
        for (XUSIZE_T i = 0; i < list.count; ++i)
            out.push_back(
                {list.records[i]->messageNumber, list.records[i]->warning, list.records[i]->internalCode});
        return out;
    }

    XuErrorList list;
};

constexpr PostedRecord kTruncatedWarning{2735, 1, 4};
constexpr PostedRecord kIllegalWarning{2736, 1, 2};
constexpr PostedRecord kConversionError{2737, 0, 60};
constexpr PostedRecord kBadTableError{2738, 0, 60};
constexpr PostedRecord kNoDataError{2739, 0, 60};
