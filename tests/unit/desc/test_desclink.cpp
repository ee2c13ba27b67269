// Descriptors with real statements: freeing an explicit descriptor in use, copying a statement's
// IRD, parameter values through the statement's current APD, and IRD fields the framework does
// not know.
#include "../stmt/stmttest.h"
#include "basestmt.h"
#include "desctest.h"

namespace {

// Counts the describe requests and reports success for each, so a test can tell whether a
// descriptor call went to the statement or used what the IRD already had.
class LinkStatement : public stmttest::StubStatement {
public:
    explicit LinkStatement(BaseConnection *c) : StubStatement(c) {}
    int describeResult() override {
        ++describeCalls;
        return 0;
    }
    int describeCalls = 0;
};

// A statement with its implicit descriptors, as SQLAllocHandle sets it up.
struct Described {
    // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    explicit Described(BaseConnection *c) : s(new LinkStatement(c)) { EXPECT_EQ(s->setUpDescriptors(), 0); }
    ~Described() { delete s; }
    LinkStatement *s;
};

class DescLinkTest : public odbctest::HandleTest {
protected:
    // Gives the SQLSTATE of the first diagnostic record, or an empty string if there is none, so a
    // missing error shows up as a failed comparison.
    static std::string state(SQLHANDLE d) {
        SQLWCHAR st[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[256];
        SQLSMALLINT n = 0;
        if (SQLGetDiagRecW(SQL_HANDLE_DESC, d, 1, st, &native, text, 256, &n) != SQL_SUCCESS)
            return "";
        return odbctest::narrow(reinterpret_cast<const char16_t *>(st));
    }
};

TEST_F(DescLinkTest, FreeingAnExplicitArdMakesItsStatementsFallBack) {
    Described a(conn), b(conn);
    SQLHANDLE h = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, shell, &h), SQL_SUCCESS);
    // The handle is a void pointer made from a BaseDescriptor pointer, so it must be cast back to
    // that type before going down to BaseAXD.
    auto *explicitDesc = static_cast<BaseAXD *>(static_cast<BaseDescriptor *>(h));
    a.s->currentArd = explicitDesc;
    b.s->currentArd = explicitDesc;
    // One statement uses the descriptor in both roles, so freeing it has to check the ARD and the
    // APD of each statement.
    b.s->currentApd = explicitDesc;
    // Both had examined their implicit ARD before they switched.
    ASSERT_EQ(a.s->implicitArd->addStatement(a.s), 0);
    ASSERT_EQ(b.s->implicitArd->addStatement(b.s), 0);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, h), SQL_SUCCESS);
    EXPECT_EQ(a.s->currentArd, a.s->implicitArd);
    EXPECT_EQ(b.s->currentArd, b.s->implicitArd);
    EXPECT_EQ(b.s->currentApd, b.s->implicitApd);
    // This APD was never switched and must come through unchanged.
    EXPECT_EQ(a.s->currentApd, a.s->implicitApd);
    // So both look at their bindings again at the next fetch.
    EXPECT_FALSE(a.s->implicitArd->hasStatement(a.s));
    EXPECT_FALSE(b.s->implicitArd->hasStatement(b.s));
    EXPECT_EQ(conn->descriptors.count, 0u);
}

TEST_F(DescLinkTest, CopyingTheIrdOfAStatement) {
    Described a(conn);
    ASSERT_EQ(a.s->ird->setCount(2), 0);
    a.s->ird->record(2)->type = SQL_INTEGER;
    SQLHANDLE h = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, shell, &h), SQL_SUCCESS);
    a.s->state = kStateAllocated;
    // Converted to the base class first, since the handle becomes a void pointer and the library
    // reads it back as a BaseDescriptor.
    EXPECT_EQ(SQLCopyDesc(static_cast<BaseDescriptor *>(a.s->ird), h), SQL_ERROR);
    EXPECT_EQ(state(h), "HY007");
    // A prepared statement describes its result first.
    a.s->state = kStatePrepared;
    EXPECT_EQ(SQLCopyDesc(static_cast<BaseDescriptor *>(a.s->ird), h), SQL_SUCCESS);
    // Exactly one describe call: the refused copy in the allocated state made none.
    EXPECT_EQ(a.s->describeCalls, 1);
    SQLSMALLINT count = 0, type = 0;
    ASSERT_EQ(SQLGetDescFieldW(h, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(SQLGetDescFieldW(h, 2, SQL_DESC_CONCISE_TYPE, &type, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_INTEGER);
    // An executed one is not described again.
    a.s->state = kStateCursorOpen;
    EXPECT_EQ(SQLCopyDesc(static_cast<BaseDescriptor *>(a.s->ird), h), SQL_SUCCESS);
    EXPECT_EQ(a.s->describeCalls, 1);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, h), SQL_SUCCESS);
}

TEST_F(DescLinkTest, UnknownIrdFieldsGoToTheStatement) {
    Described a(conn);
    // With a cursor open the IRD is readable, so the error cannot be the HY007 of an undescribed
    // statement.
    a.s->state = kStateCursorOpen;
    ASSERT_EQ(a.s->ird->setCount(1), 0);
    SQLLEN v = 0;
    BaseDescriptor *ird = a.s->ird;
    // Nothing here recognises field 4321, so the request ends as an invalid identifier on the
    // descriptor.
    EXPECT_EQ(SQLGetDescFieldW(ird, 1, 4321, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(state(ird), "HY091");
}

TEST_F(DescLinkTest, ParameterValuesComeFromTheStatementsCurrentApd) {
    Described a(conn);
    SQLHANDLE h = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, shell, &h), SQL_SUCCESS);
    auto *explicitApd = static_cast<BaseDescriptor *>(h);
    // Two separate variables, so the address alone tells which descriptor supplied the value.
    int implicitValue = 1, explicitValue = 2;
    ASSERT_EQ(a.s->implicitApd->setCount(1), 0);
    ASSERT_EQ(explicitApd->setCount(1), 0);
    a.s->implicitApd->record(1)->dataPtr = &implicitValue;
    explicitApd->record(1)->dataPtr = &explicitValue;
    ASSERT_EQ(a.s->ipd->setCount(1), 0);
    auto *p = static_cast<BaseIPDRecord *>(a.s->ipd->record(1));
    // The parameter record keeps no address of its own. It looks up the record with its number in
    // the statement's current APD at each call, so the switch below takes effect without touching
    // p.
    EXPECT_EQ(p->valueData(), &implicitValue);
    a.s->currentApd = static_cast<BaseAXD *>(explicitApd);
    EXPECT_EQ(p->valueData(), &explicitValue);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, h), SQL_SUCCESS);
    // Freeing the explicit APD puts the statement back on its implicit one, and the lookup
    // follows. A remembered pointer would still lead to the freed descriptor's binding.
    EXPECT_EQ(p->valueData(), &implicitValue);
}

} // namespace
