// SQLGetDescField and SQLSetDescField: which fields each kind of descriptor has and takes, record
// numbers and SQL_DESC_COUNT, and the consistency of type, concise type and interval code.
#include "desctest.h"

using desctest::DescTest;

namespace {

// Names a descriptor in the static tables, which are built before any fixture and so cannot hold
// the fixture's pointers.
enum Kind { kArd, kIrd, kIpd };

// One row drives a set followed by a get of the same field on the same descriptor. The two states
// are independent: a field may be readable but not settable, or the other way round.
struct AccessCase {
    Kind kind;
    int field;
    int record;
    // Carries integers and addresses alike. The 0x1000 in the table is merely a non-null address
    // to store, so no test step may follow it.
    intptr_t value;
    const char *setState; // "" when the set succeeds
    const char *getState;
};

// HY091 in both columns means that the kind of descriptor lacks the field, and HY091 for the set
// alone that it is read-only or the value is not accepted. An IRD refuses with HY016 before the
// identifier is looked at: field 9999 gives HY016 when set but HY091 when read. SQL_DESC_DATA_PTR
// of an IPD is the reverse case, settable but not readable.
const AccessCase kAccess[] = {
    // Header fields.
    {kArd, SQL_DESC_ALLOC_TYPE, 0, SQL_DESC_ALLOC_AUTO, "HY091", ""},
    {kIrd, SQL_DESC_ALLOC_TYPE, 0, SQL_DESC_ALLOC_AUTO, "HY016", ""},
    {kArd, SQL_DESC_ARRAY_SIZE, 0, 10, "", ""},
    {kIpd, SQL_DESC_ARRAY_SIZE, 0, 10, "HY091", "HY091"},
    {kArd, SQL_DESC_ARRAY_SIZE, 0, 0, "HY024", ""},
    {kIrd, SQL_DESC_ARRAY_STATUS_PTR, 0, 0x1000, "", ""},
    {kIrd, SQL_DESC_ROWS_PROCESSED_PTR, 0, 0x1000, "", ""},
    {kArd, SQL_DESC_ROWS_PROCESSED_PTR, 0, 0x1000, "HY091", "HY091"},
    {kIpd, SQL_DESC_BIND_TYPE, 0, 8, "HY091", "HY091"},
    {kIrd, SQL_DESC_COUNT, 0, 2, "HY016", ""},
    {kIpd, SQL_DESC_COUNT, 0, 2, "", ""},
    // Record fields.
    {kArd, SQL_DESC_NAME, 1, 0, "HY091", "HY091"},
    {kIpd, SQL_DESC_NAME, 1, 0, "", ""},
    {kIrd, SQL_DESC_NAME, 1, 0, "HY016", ""},
    {kIrd, SQL_DESC_TYPE, 1, SQL_INTEGER, "HY016", ""},
    {kIpd, SQL_DESC_NULLABLE, 1, SQL_NULLABLE, "HY091", ""},
    {kArd, SQL_DESC_NULLABLE, 1, SQL_NULLABLE, "HY091", "HY091"},
    {kIpd, SQL_DESC_PARAMETER_TYPE, 1, SQL_PARAM_OUTPUT, "", ""},
    {kArd, SQL_DESC_PARAMETER_TYPE, 1, SQL_PARAM_OUTPUT, "HY091", "HY091"},
    {kIpd, SQL_DESC_PARAMETER_TYPE, 1, 3, "HY105", ""},
    {kIpd, SQL_DESC_INDICATOR_PTR, 1, 0x1000, "HY091", "HY091"},
    {kIpd, SQL_DESC_DATA_PTR, 1, 0, "", "HY091"},
    {kArd, SQL_DESC_DISPLAY_SIZE, 1, 10, "HY091", "HY091"},
    {kIpd, SQL_DESC_UNNAMED, 1, SQL_UNNAMED, "", ""},
    {kIpd, SQL_DESC_UNNAMED, 1, SQL_NAMED, "HY091", ""},
    {kIpd, SQL_DESC_TYPE_NAME, 1, 0, "HY091", ""},
    {kArd, SQL_DESC_TYPE_NAME, 1, 0, "HY091", "HY091"},
    {kIrd, SQL_DESC_BASE_COLUMN_NAME, 1, 0, "HY016", ""},
    {kIpd, SQL_DESC_BASE_COLUMN_NAME, 1, 0, "HY091", "HY091"},
    // Identifiers that are no descriptor field at all.
    {kArd, 0, 1, 0, "HY091", "HY091"},
    {kIpd, 9999, 1, 0, "HY091", "HY091"},
    {kIrd, 9999, 1, 0, "HY016", "HY091"},
    {kArd, SQL_ATTR_ROW_ARRAY_SIZE, 0, 5, "HY091", "HY091"},
};

// Joins the descriptor fixture with the table rows, so each row runs against freshly made
// descriptors and cannot see what an earlier row set.
class DescAccess : public DescTest, public ::testing::WithParamInterface<AccessCase> {
protected:
    BaseDescriptor *pick(Kind k) { return k == kArd ? ard : k == kIrd ? ird : ipd; }
};

TEST_P(DescAccess, SetAndGetFollowTheKindOfDescriptor) {
    const AccessCase &c = GetParam();
    BaseDescriptor *d = pick(c.kind);
    // Makes records 1 and 2 exist, so that a get of record 1 cannot end in SQL_NO_DATA and hide
    // the state under test. It calls setCount directly because an IRD refuses SQL_DESC_COUNT
    // through the API.
    ASSERT_EQ(d->setCount(2), 0);
    SQLRETURN rc = set(d, c.record, c.field, c.value);
    EXPECT_EQ(rc, *c.setState ? SQL_ERROR : SQL_SUCCESS) << "field " << c.field;
    // The state must be read before the get below, since each call on a descriptor starts with an
    // empty error list. On success it is the empty string, which is why the table uses "" for
    // that.
    EXPECT_EQ(state(d), c.setState) << "field " << c.field;
    // One buffer serves integers, pointers and strings, as the row decides what comes back. It is
    // far larger than any of them needs, so truncation cannot turn a success into
    // SQL_SUCCESS_WITH_INFO.
    char16_t buffer[64];
    SQLINTEGER length = 0;
    rc = SQLGetDescFieldW(d, SQLSMALLINT(c.record), SQLSMALLINT(c.field), buffer, sizeof buffer, &length);
    EXPECT_EQ(rc, *c.getState ? SQL_ERROR : SQL_SUCCESS) << "field " << c.field;
    EXPECT_EQ(state(d), c.getState) << "field " << c.field;
}

INSTANTIATE_TEST_SUITE_P(Fields, DescAccess, ::testing::ValuesIn(kAccess));

TEST_F(DescTest, AllocTypeTellsImplicitFromExplicit) {
    // The fixture's ARD was allocated by the application, while the APD and IRD belong to a
    // statement. Other tests rely on this difference, for example when freeing is refused.
    EXPECT_EQ(getSmall(ard, 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_USER);
    EXPECT_EQ(getSmall(apd, 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_AUTO);
    EXPECT_EQ(getSmall(ird, 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_AUTO);
}

TEST_F(DescTest, HeaderValuesRoundTrip) {
    SQLLEN offset = 0;
    ASSERT_EQ(set(ard, 0, SQL_DESC_ARRAY_SIZE, 25), SQL_SUCCESS);
    ASSERT_EQ(set(ard, 0, SQL_DESC_BIND_TYPE, 48), SQL_SUCCESS);
    ASSERT_EQ(set(ard, 0, SQL_DESC_BIND_OFFSET_PTR, reinterpret_cast<intptr_t>(&offset)), SQL_SUCCESS);
    EXPECT_EQ(getLen(ard, 0, SQL_DESC_ARRAY_SIZE), 25);
    // The variable has to match the width of the field: the bind type is a SQLINTEGER, unlike the
    // array size above, which is read as a SQLLEN.
    SQLINTEGER bindType = 0;
    ASSERT_EQ(SQLGetDescFieldW(ard, 0, SQL_DESC_BIND_TYPE, &bindType, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(bindType, 48);
    SQLPOINTER p = nullptr;
    ASSERT_EQ(SQLGetDescFieldW(ard, 0, SQL_DESC_BIND_OFFSET_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, &offset);
}

TEST_F(DescTest, CountGrowsWithARecordFieldAndShrinks) {
    EXPECT_EQ(getSmall(ard, 0, SQL_DESC_COUNT), 0);
    // Setting a field of record 3 in an empty descriptor also creates records 1 and 2, hence the
    // count of 3.
    ASSERT_EQ(set(ard, 3, SQL_DESC_OCTET_LENGTH, 40), SQL_SUCCESS);
    EXPECT_EQ(getSmall(ard, 0, SQL_DESC_COUNT), 3);
    EXPECT_EQ(getLen(ard, 3, SQL_DESC_OCTET_LENGTH), 40);
    // New records carry the application defaults.
    EXPECT_EQ(getSmall(ard, 2, SQL_DESC_CONCISE_TYPE), SQL_C_DEFAULT);
    ASSERT_EQ(set(ard, 0, SQL_DESC_COUNT, 1), SQL_SUCCESS);
    EXPECT_EQ(getSmall(ard, 0, SQL_DESC_COUNT), 1);
    SQLRETURN rc;
    getLen(ard, 3, SQL_DESC_OCTET_LENGTH, &rc);
    // A record past the count is no error when read, it is SQL_NO_DATA. A negative record number,
    // in contrast, fails with 07009.
    EXPECT_EQ(rc, SQL_NO_DATA);
    // Growing again gives fresh records, not the old values.
    ASSERT_EQ(set(ard, 0, SQL_DESC_COUNT, 3), SQL_SUCCESS);
    EXPECT_EQ(getLen(ard, 3, SQL_DESC_OCTET_LENGTH), 0);
    EXPECT_EQ(set(ard, 0, SQL_DESC_COUNT, -1), SQL_ERROR);
    EXPECT_EQ(state(ard), "07009");
    // The refused count of -1 must leave the three records in place.
    EXPECT_EQ(getSmall(ard, 0, SQL_DESC_COUNT), 3);
}

TEST_F(DescTest, ARefusedValueAddsNoRecords) {
    // Record 5 does not exist yet and the type is invalid. A set that grew the descriptor and then
    // failed would leave five empty records, which the count of 0 rules out.
    EXPECT_EQ(set(ard, 5, SQL_DESC_TYPE, 12345), SQL_ERROR);
    EXPECT_EQ(state(ard), "HY021");
    EXPECT_EQ(getSmall(ard, 0, SQL_DESC_COUNT), 0);
    // The same rule on the other kind of descriptor, with a value that is no parameter type.
    EXPECT_EQ(set(ipd, 2, SQL_DESC_PARAMETER_TYPE, 77), SQL_ERROR);
    EXPECT_EQ(getSmall(ipd, 0, SQL_DESC_COUNT), 0);
}

TEST_F(DescTest, RecordNumbersOutOfRange) {
    SQLRETURN rc;
    // Negative numbers are refused for set and get alike, whatever the count is.
    EXPECT_EQ(set(ard, -1, SQL_DESC_OCTET_LENGTH, 1), SQL_ERROR);
    EXPECT_EQ(state(ard), "07009");
    getLen(ard, -1, SQL_DESC_OCTET_LENGTH, &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(state(ard), "07009");
    // Record 0 of a statement's implicit APD and of an IPD cannot be set.
    EXPECT_EQ(set(apd, 0, SQL_DESC_OCTET_LENGTH, 1), SQL_ERROR);
    EXPECT_EQ(state(apd), "07009");
    EXPECT_EQ(set(ipd, 0, SQL_DESC_PRECISION, 5), SQL_ERROR);
    EXPECT_EQ(state(ipd), "07009");
    // The bookmark record of an ARD can.
    EXPECT_EQ(set(ard, 0, SQL_DESC_OCTET_LENGTH, 8), SQL_SUCCESS);
    // Setting the bookmark record does not create record 4, so reading it finds no data.
    getLen(ard, 4, SQL_DESC_OCTET_LENGTH, &rc);
    EXPECT_EQ(rc, SQL_NO_DATA);
}

// Marks a refused row. It must stay a number that is no type and no interval code, or a row with
// real expectations would be taken for a refusal.
constexpr int kRefused = -999;

// One field set on record 1, with the three related values expected afterwards. They are checked
// together because setting one of them rewrites the others.
struct TypeCase {
    Kind kind;
    int field;
    intptr_t value;
    int verbose, concise, code; // expected afterwards; kRefused when the set fails with HY021
};

// A concise type fills in all three: SQL_TYPE_TIMESTAMP gives SQL_DATETIME, itself and
// SQL_CODE_TIMESTAMP. A verbose SQL_DATETIME alone is accepted too, but leaves the code at 0 and
// the concise type equal to the verbose one. C types are taken only by the ARD and SQL types only
// by the IPD, apart from the identifiers the two share.
const TypeCase kTypes[] = {
    {kIpd, SQL_DESC_CONCISE_TYPE, SQL_TYPE_TIMESTAMP, SQL_DATETIME, SQL_TYPE_TIMESTAMP, SQL_CODE_TIMESTAMP},
    {kIpd, SQL_DESC_CONCISE_TYPE, SQL_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL, SQL_INTERVAL_DAY_TO_SECOND, 10},
    {kIpd, SQL_DESC_TYPE, SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, 0},
    {kIpd, SQL_DESC_TYPE, SQL_C_SBIGINT, kRefused, kRefused, kRefused}, // a C type is not an SQL type
    {kArd, SQL_DESC_TYPE, SQL_C_SBIGINT, SQL_C_SBIGINT, SQL_C_SBIGINT, 0},
    {kArd, SQL_DESC_CONCISE_TYPE, SQL_C_TYPE_DATE, SQL_DATETIME, SQL_C_TYPE_DATE, SQL_CODE_DATE},
    {kArd, SQL_DESC_TYPE, SQL_DATETIME, SQL_DATETIME, SQL_DATETIME, 0},
    {kArd, SQL_DESC_CONCISE_TYPE, SQL_DATETIME, kRefused, kRefused, kRefused}, // verbose only
    {kArd, SQL_DESC_CONCISE_TYPE, SQL_VARCHAR, kRefused, kRefused, kRefused},  // an SQL type is not a C type
    {kArd, SQL_DESC_DATETIME_INTERVAL_CODE, 3, kRefused, kRefused, kRefused},  // the type is no datetime
};

class DescTypes : public DescTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(DescTypes, TypeConciseTypeAndCodeStayTogether) {
    const TypeCase &c = GetParam();
    BaseDescriptor *d = c.kind == kArd ? ard : ipd;
    // Creates the record with a plain type valid for its kind. This gives the refused rows a known
    // value to keep, and it is no datetime, which the row that sets only the code depends on.
    ASSERT_EQ(set(d, 1, SQL_DESC_TYPE, c.kind == kArd ? SQL_C_LONG : SQL_INTEGER), SQL_SUCCESS);
    SQLRETURN rc = set(d, 1, c.field, c.value);
    // Looking at one column is enough, since a refused row has kRefused in all three.
    if (c.verbose == kRefused) {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(state(d), "HY021");
        // The record keeps its earlier type.
        EXPECT_EQ(getSmall(d, 1, SQL_DESC_CONCISE_TYPE), c.kind == kArd ? SQL_C_LONG : SQL_INTEGER);
        return;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << state(d);
    EXPECT_EQ(getSmall(d, 1, SQL_DESC_TYPE), c.verbose);
    EXPECT_EQ(getSmall(d, 1, SQL_DESC_CONCISE_TYPE), c.concise);
    EXPECT_EQ(getSmall(d, 1, SQL_DESC_DATETIME_INTERVAL_CODE), c.code);
}

INSTANTIATE_TEST_SUITE_P(Types, DescTypes, ::testing::ValuesIn(kTypes));

TEST_F(DescTest, VerboseTypeThenCodeMakesTheConciseType) {
    // The verbose type may be set first and its code later. Between the two steps the record is
    // incomplete, and only the consistency check objects to that.
    ASSERT_EQ(set(ipd, 1, SQL_DESC_TYPE, SQL_DATETIME), SQL_SUCCESS);
    // Without its code the type is incomplete: the consistency check of SQL_DESC_DATA_PTR says so.
    EXPECT_EQ(set(ipd, 1, SQL_DESC_DATA_PTR, 0x1000), SQL_ERROR);
    EXPECT_EQ(state(ipd), "HY021");
    ASSERT_EQ(set(ipd, 1, SQL_DESC_DATETIME_INTERVAL_CODE, SQL_CODE_TIME), SQL_SUCCESS);
    // SQL_DATETIME and SQL_CODE_TIME together yield SQL_TYPE_TIME, without the concise type being
    // set directly.
    EXPECT_EQ(getSmall(ipd, 1, SQL_DESC_CONCISE_TYPE), SQL_TYPE_TIME);
    // The address refused before is accepted now that the type is complete. An IPD does not let
    // SQL_DESC_DATA_PTR be read back, so the return code is the only evidence.
    EXPECT_EQ(set(ipd, 1, SQL_DESC_DATA_PTR, 0x1000), SQL_SUCCESS);
    // A code beyond the datetime codes does not fit.
    EXPECT_EQ(set(ipd, 1, SQL_DESC_DATETIME_INTERVAL_CODE, 4), SQL_ERROR);
    EXPECT_EQ(state(ipd), "HY021");
    // The refused code 4 must not leave a half-changed type behind.
    EXPECT_EQ(getSmall(ipd, 1, SQL_DESC_CONCISE_TYPE), SQL_TYPE_TIME);
}

TEST_F(DescTest, DataPointerIsBoundOnlyWhenConsistent) {
    char buffer[16];
    // A verbose type without its code makes the record inconsistent, which is the reason for the
    // refusal in the next call.
    ASSERT_EQ(set(ard, 1, SQL_DESC_TYPE, SQL_DATETIME), SQL_SUCCESS);
    EXPECT_EQ(set(ard, 1, SQL_DESC_DATA_PTR, reinterpret_cast<intptr_t>(buffer)), SQL_ERROR);
    EXPECT_EQ(state(ard), "HY021");
    // Preset to the buffer so that a null result shows two things: the get wrote to p, and the
    // refused pointer was not stored.
    SQLPOINTER p = buffer;
    ASSERT_EQ(SQLGetDescFieldW(ard, 1, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, nullptr);
    // Setting the concise type replaces the incomplete datetime completely, so no leftover of it
    // blocks the binding.
    ASSERT_EQ(set(ard, 1, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR), SQL_SUCCESS);
    ASSERT_EQ(set(ard, 1, SQL_DESC_DATA_PTR, reinterpret_cast<intptr_t>(buffer)), SQL_SUCCESS);
    ASSERT_EQ(SQLGetDescFieldW(ard, 1, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, buffer);
    // Any other field but the deferred ones unbinds the record.
    SQLLEN indicator = 0;
    // The indicator pointer is a deferred field, so the binding survives it.
    ASSERT_EQ(set(ard, 1, SQL_DESC_INDICATOR_PTR, reinterpret_cast<intptr_t>(&indicator)), SQL_SUCCESS);
    ASSERT_EQ(SQLGetDescFieldW(ard, 1, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, buffer);
    // The length is the buffer's real size and still unbinds the record. Code that fills in a
    // record field by field therefore has to set SQL_DESC_DATA_PTR last.
    ASSERT_EQ(set(ard, 1, SQL_DESC_OCTET_LENGTH, 16), SQL_SUCCESS);
    ASSERT_EQ(SQLGetDescFieldW(ard, 1, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, nullptr);
}

TEST_F(DescTest, SettingATypeResetsItsDefaults) {
    // A length other than the default, so that the reset is visible: setting SQL_CHAR afterwards
    // brings 50 down to 1.
    ASSERT_EQ(set(ipd, 1, SQL_DESC_LENGTH, 50), SQL_SUCCESS);
    ASSERT_EQ(set(ipd, 1, SQL_DESC_TYPE, SQL_CHAR), SQL_SUCCESS);
    EXPECT_EQ(getLen(ipd, 1, SQL_DESC_LENGTH), 1);
    // An interval type with seconds has two defaults to set: 2 for the leading field, read as the
    // interval precision, and 6 for the fraction of a second, read as the precision.
    ASSERT_EQ(set(ipd, 1, SQL_DESC_CONCISE_TYPE, SQL_INTERVAL_MINUTE_TO_SECOND), SQL_SUCCESS);
    SQLINTEGER ip = 0;
    ASSERT_EQ(SQLGetDescFieldW(ipd, 1, SQL_DESC_DATETIME_INTERVAL_PRECISION, &ip, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(ip, 2);
    EXPECT_EQ(getSmall(ipd, 1, SQL_DESC_PRECISION), 6);
}

TEST_F(DescTest, NameIsCutOnAWholeCharacterWithItsFullLength) {
    const char16_t name[] = u"ab\U0001F600cd"; // a surrogate pair at units 2 and 3
    ASSERT_EQ(SQLSetDescFieldW(ipd, 1, SQL_DESC_NAME, const_cast<char16_t *>(name), SQL_NTS), SQL_SUCCESS);
    // Giving a name turns this field to SQL_NAMED. An application cannot set that value itself,
    // only SQL_UNNAMED.
    EXPECT_EQ(getSmall(ipd, 1, SQL_DESC_UNNAMED), SQL_NAMED);
    // Filled with x so that the string comparison below fails unless a terminator is written right
    // after the cut.
    char16_t out[4] = {u'x', u'x', u'x', u'x'};
    SQLINTEGER length = 0;
    // Room for three units and the terminator: the pair does not fit whole.
    EXPECT_EQ(SQLGetDescFieldW(ipd, 1, SQL_DESC_NAME, out, sizeof out, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(ipd), "01004");
    // The length is in bytes, covers the whole name and leaves out the terminator: six units of
    // two bytes make 12, although only two units were delivered.
    EXPECT_EQ(length, 12);
    // Three units would fit, but the third is the first half of the surrogate pair, so the cut
    // moves back to two.
    EXPECT_EQ(std::u16string(out), u"ab");
    // A negative buffer length is refused with HY090 before any text is delivered.
    EXPECT_EQ(SQLGetDescFieldW(ipd, 1, SQL_DESC_NAME, out, -2, &length), SQL_ERROR);
    EXPECT_EQ(state(ipd), "HY090");
    // Setting SQL_UNNAMED removes the name. The next get succeeds with length 0 and, with nothing
    // to cut, without a warning.
    ASSERT_EQ(set(ipd, 1, SQL_DESC_UNNAMED, SQL_UNNAMED), SQL_SUCCESS);
    EXPECT_EQ(SQLGetDescFieldW(ipd, 1, SQL_DESC_NAME, out, sizeof out, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 0);
}

TEST_F(DescTest, GetDescRecAndSetDescRec) {
    char buffer[32];
    SQLLEN octets = 0, indicator = 0;
    ASSERT_EQ(SQLSetDescRec(ard, 2, SQL_C_NUMERIC, 0, 19, 10, 2, buffer, &octets, &indicator), SQL_SUCCESS)
        << state(ard);
    // Several outputs start at -1, a value the call would not deliver here, so a later 0 shows
    // that it was really written.
    SQLSMALLINT type = 0, sub = -1, precision = 0, scale = 0, nullable = -1, nameLength = -1;
    SQLLEN length = 0;
    SQLWCHAR name[8];
    ASSERT_EQ(
        SQLGetDescRecW(ard, 2, name, 8, &nameLength, &type, &sub, &length, &precision, &scale, &nullable),
        SQL_SUCCESS);
    EXPECT_EQ(type, SQL_C_NUMERIC);
    EXPECT_EQ(length, 19);
    EXPECT_EQ(precision, 10);
    EXPECT_EQ(scale, 2);
    // An ARD has no names, and SQL_DESC_NAME fails on it with HY091. SQLGetDescRecW still succeeds
    // and reports an empty name.
    EXPECT_EQ(nameLength, 0);
    SQLPOINTER p = nullptr;
    ASSERT_EQ(SQLGetDescFieldW(ard, 2, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, buffer);
    // A scale above the precision is inconsistent and binds nothing.
    EXPECT_EQ(SQLSetDescRec(ard, 3, SQL_C_NUMERIC, 0, 19, 4, 6, buffer, &octets, &indicator), SQL_ERROR);
    EXPECT_EQ(state(ard), "HY021");
    // The failed call was for a new record 3. The count stays at 2, so the record was not kept.
    EXPECT_EQ(getSmall(ard, 0, SQL_DESC_COUNT), 2);
    // A datetime takes its code from the subtype.
    ASSERT_EQ(SQLSetDescRec(ipd, 1, SQL_DATETIME, SQL_CODE_TIMESTAMP, 16, 3, 3, nullptr, nullptr, nullptr),
              SQL_SUCCESS)
        << state(ipd);
    ASSERT_EQ(
        SQLGetDescRecW(ipd, 1, name, 8, &nameLength, &type, &sub, &length, &precision, &scale, &nullable),
        SQL_SUCCESS);
    // The type comes back in its verbose form, with the timestamp told apart only by the subtype.
    EXPECT_EQ(type, SQL_DATETIME);
    EXPECT_EQ(sub, SQL_CODE_TIMESTAMP);
    EXPECT_EQ(precision, 3);
    // The IPD has one record, so number 5 is past the count.
    EXPECT_EQ(
        SQLGetDescRecW(ipd, 5, name, 8, &nameLength, &type, &sub, &length, &precision, &scale, &nullable),
        SQL_NO_DATA);
    EXPECT_EQ(SQLSetDescRec(ird, 1, SQL_INTEGER, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(state(ird), "HY016");
}

TEST_F(DescTest, ImplementationRowDescriptorOfAnAllocatedStatementIsNotDescribed) {
    // Record 1 exists, so the error below comes from the state of the statement and not from a
    // missing record.
    ASSERT_EQ(ird->setCount(1), 0);
    desctest::gLink.state = 0;
    SQLRETURN rc;
    getSmall(ird, 1, SQL_DESC_TYPE, &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(state(ird), "HY007");
    // Its header pointers stay readable.
    SQLPOINTER p = nullptr;
    EXPECT_EQ(SQLGetDescFieldW(ird, 0, SQL_DESC_ARRAY_STATUS_PTR, &p, 0, nullptr), SQL_SUCCESS);
}

TEST_F(DescTest, IrdFieldsComputedFromTheRecord) {
    ASSERT_EQ(ird->setCount(1), 0);
    BaseRecord *r = ird->record(1);
    // The test writes to the record directly because an IRD refuses these fields through
    // SQLSetDescFieldW.
    r->type = SQL_DECIMAL;
    r->precision = 10;
    r->scale = 2;
    r->flags = BaseRecord::kCaseSensitive;
    auto *ir = static_cast<BaseIRDRecord *>(r);
    ASSERT_EQ(ir->setTypeName(u"numeric"), 0);
    // Ten digits, a sign and a decimal point make 12.
    EXPECT_EQ(getLen(ird, 1, SQL_DESC_DISPLAY_SIZE), 12);
    SQLINTEGER v = 0;
    ASSERT_EQ(SQLGetDescFieldW(ird, 1, SQL_DESC_NUM_PREC_RADIX, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 10);
    ASSERT_EQ(SQLGetDescFieldW(ird, 1, SQL_DESC_CASE_SENSITIVE, &v, 0, nullptr), SQL_SUCCESS);
    // The flag bit is delivered as SQL_TRUE and not as the value of the bit.
    EXPECT_EQ(v, SQL_TRUE);
    char16_t text[16];
    SQLINTEGER length = 0;
    ASSERT_EQ(SQLGetDescFieldW(ird, 1, SQL_DESC_TYPE_NAME, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"numeric");
    // Seven units of two bytes each, without the terminator.
    EXPECT_EQ(length, 14);
}

} // namespace
