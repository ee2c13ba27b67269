// Shared set-up of the descriptor tests: a connection, descriptors of every kind on it, and a
// statement link whose answers the tests control.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../odbc/odbctest.h"
#include "basedsc.h"

namespace desctest {

// What the fake statement link was told and answers.
struct LinkState {
    int state = 6;
    // Returned unchanged by the fake describe call, so a test sets it nonzero to make describing
    // fail.
    int describeFails = 0;
    int describeCalls = 0;
    int freedCalls = 0;
    BaseDescriptor *freed = nullptr;
    // SetUp leaves this null and does not copy the fixture's apd into it; a test that wants the
    // link to report an APD must assign it.
    BaseDescriptor *apd = nullptr;
};
inline LinkState gLink;

// The table holds plain function pointers, to which only lambdas without captures convert, so
// their state has to live in gLink. The entries are positional and must keep the order of the
// structure's fields.
inline const BaseDescStatementLink kFakeLink = {
    [](BaseStatement *) { return gLink.state; },
    [](BaseStatement *) {
        ++gLink.describeCalls;
        return gLink.describeFails;
    },
    [](BaseConnection *, BaseDescriptor *d) {
        ++gLink.freedCalls;
        gLink.freed = d;
    },
    [](BaseStatement *) { return gLink.apd; },
    nullptr,
    nullptr,
};

// A stand-in for the statement that owns implementation descriptors; never dereferenced.
inline BaseStatement *fakeStatement() {
    // The static object gives the same non-null address on each call, so the IRD and IPD appear to
    // share one owner.
    static char object;
    return reinterpret_cast<BaseStatement *>(&object);
}

class DescTest : public odbctest::HandleTest {
protected:
    void SetUp() override {
        odbctest::HandleTest::SetUp();
        // Counts and answers are reset before the link is installed, so nothing carries over from
        // an earlier test.
        gLink = LinkState{};
        setDescStatementLink(&kFakeLink);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, shell, &handle), SQL_SUCCESS);
        ard = static_cast<BaseDescriptor *>(handle);
        ird = new BaseIRDWR(fakeStatement(), conn);
        ipd = new BaseIPDWR(fakeStatement(), conn);
        apd = new BaseAXDWR(conn, 1);
        apd->parameterApplication = 1;
        ASSERT_TRUE(ird && ipd && apd);
    }
    void TearDown() override {
        delete ird;
        delete ipd;
        delete apd;
        // A test that frees the explicit descriptor itself must set handle to null, or it is freed
        // a second time here.
        if (handle)
            SQLFreeHandle(SQL_HANDLE_DESC, handle);
        setDescStatementLink(nullptr);
        odbctest::HandleTest::TearDown();
    }

    // SQLSTATE of the first diagnostic of a descriptor, "" when there is none.
    static std::string state(BaseDescriptor *d) {
        SQLWCHAR st[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[512];
        SQLSMALLINT n = 0;
        if (SQLGetDiagRecW(SQL_HANDLE_DESC, d, 1, st, &native, text, 512, &n) != SQL_SUCCESS)
            return "";
        return odbctest::narrow(reinterpret_cast<const char16_t *>(st));
    }
    static std::string message(BaseDescriptor *d) {
        SQLWCHAR st[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[512];
        SQLSMALLINT n = 0;
        // A text too long for the buffer returns SQL_SUCCESS_WITH_INFO, so it also gives "".
        if (SQLGetDiagRecW(SQL_HANDLE_DESC, d, 1, st, &native, text, 512, &n) != SQL_SUCCESS)
            return "";
        return odbctest::narrow(reinterpret_cast<const char16_t *>(text), n);
    }
    static SQLRETURN set(BaseDescriptor *d, int rec, int field, intptr_t v, SQLINTEGER len = 0) {
        return SQLSetDescFieldW(d, SQLSMALLINT(rec), SQLSMALLINT(field), reinterpret_cast<SQLPOINTER>(v),
                                len);
    }
    // The result stays -999 when the call writes nothing. Use this for SQLLEN-sized fields and
    // getSmall for 16-bit ones, since a narrower write would leave the upper bytes of -999 in
    // place.
    static int64_t getLen(BaseDescriptor *d, int rec, int field, SQLRETURN *rc = nullptr) {
        SQLLEN v = -999;
        SQLRETURN r = SQLGetDescFieldW(d, SQLSMALLINT(rec), SQLSMALLINT(field), &v, sizeof v, nullptr);
        if (rc)
            *rc = r;
        return v;
    }
    static int getSmall(BaseDescriptor *d, int rec, int field, SQLRETURN *rc = nullptr) {
        SQLSMALLINT v = -999;
        SQLRETURN r = SQLGetDescFieldW(d, SQLSMALLINT(rec), SQLSMALLINT(field), &v, sizeof v, nullptr);
        if (rc)
            *rc = r;
        return v;
    }

    SQLHANDLE handle = nullptr;
    BaseDescriptor *ard = nullptr; // explicitly allocated
    BaseDescriptor *apd = nullptr; // a statement's implicit APD
    BaseDescriptor *ird = nullptr;
    BaseDescriptor *ipd = nullptr;
};

} // namespace desctest
