// Records: defaults by descriptor kind, computed attributes, the row arithmetic of application
// records, the examined-bindings list, the IRD's row-status buffer and the parameter readers.
#include "desctest.h"

using desctest::DescTest;

namespace {

// One row of record fields and the display size they must produce. Fields that play no part in a
// row's result are mostly left at zero.
struct DisplayCase {
    int16_t type;
    // For the time types the scale is the number of fractional digits: a timestamp with scale 3 is
    // 19 + 1 point + 3 = 23 characters wide.
    int16_t precision, scale;
    // A binary length is doubled, since each byte shows as two hex digits. The interval precision
    // is the width of the leading field: 4 makes SQL_INTERVAL_SECOND 4 wide.
    int64_t length, intervalPrecision;
    // kUnsigned takes away the sign column, so SQL_INTEGER falls from 11 to 10.
    uint16_t flags;
    int64_t expected;
};

// DECIMAL(10,2) needs 10 digits, a sign and a point, 12 in all. A negative scale adds trailing
// zeros instead of a point: precision 5 with scale -2 is 5 + 2 + sign = 8. Doubling INT64_MAX / 2
// + 1 would overflow, so the result stops at INT64_MAX. Day to second with a leading precision of
// 2 and scale 6 is 2 + 9 for the separator and hh:mm:ss + 1 + 6 = 18.
const DisplayCase kDisplay[] = {
    {SQL_DECIMAL, 10, 2, 0, 0, 0, 12},
    {SQL_NUMERIC, 10, 0, 0, 0, BaseRecord::kUnsigned, 10},
    {SQL_NUMERIC, 5, -2, 0, 0, 0, 8},
    {SQL_TYPE_TIMESTAMP, 0, 3, 0, 0, 0, 23},
    {SQL_TYPE_TIMESTAMP, 0, 0, 0, 0, 0, 19},
    {SQL_TYPE_TIME, 0, 2, 0, 0, 0, 11},
    {SQL_TYPE_DATE, 0, 0, 0, 0, 0, 10},
    {SQL_VARBINARY, 0, 0, 8, 0, 0, 16},
    {SQL_LONGVARBINARY, 0, 0, INT64_MAX / 2 + 1, 0, 0, INT64_MAX},
    {SQL_WVARCHAR, 0, 0, 30, 0, 0, 30},
    {SQL_INTEGER, 0, 0, 0, 0, 0, 11},
    {SQL_INTEGER, 0, 0, 0, 0, BaseRecord::kUnsigned, 10},
    {SQL_TINYINT, 0, 0, 0, 0, BaseRecord::kUnsigned, 3},
    {SQL_BIGINT, 0, 0, 0, 0, 0, 20},
    {SQL_DOUBLE, 0, 0, 0, 0, 0, 22},
    {SQL_REAL, 0, 0, 0, 0, 0, 13},
    {SQL_BIT, 0, 0, 0, 0, 0, 1},
    {SQL_GUID, 36, 0, 0, 0, 0, 36},
    {SQL_INTERVAL_DAY_TO_SECOND, 0, 6, 0, 2, 0, 18},
    {SQL_INTERVAL_HOUR_TO_MINUTE, 0, 0, 0, 2, 0, 5},
    {SQL_INTERVAL_SECOND, 0, 0, 0, 4, 0, 4},
    {-96, 0, 0, 20, 0, 0, 0}, // graphic types without the connection's support
};

class DisplaySize : public DescTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplaySize, FollowsTheType) {
    const DisplayCase &c = GetParam();
    // Record 1 has to exist before its fields can be filled. They are written directly, so
    // displaySize() sees exactly the values of the table.
    ASSERT_EQ(ird->setCount(1), 0);
    BaseRecord *r = ird->record(1);
    r->type = c.type;
    r->precision = c.precision;
    r->scale = c.scale;
    r->length = c.length;
    r->datetimeIntervalPrecision = c.intervalPrecision;
    r->flags = c.flags;
    EXPECT_EQ(r->displaySize(), c.expected) << "type " << c.type;
}

INSTANTIATE_TEST_SUITE_P(Types, DisplaySize, ::testing::ValuesIn(kDisplay));

// Exact numeric types count their precision in decimal digits and give 10, SQL_BIT included.
// Approximate types count bits and give 2, and types without a numeric precision give 0. One
// record serves all cases because the type is the only field that changes.
TEST(DescRecord, RadixByType) {
    BaseRecord r;
    const struct {
        int16_t type;
        int radix;
    } cases[] = {{SQL_NUMERIC, 10}, {SQL_SMALLINT, 10}, {SQL_BIGINT, 10},   {SQL_BIT, 10}, {SQL_FLOAT, 2},
                 {SQL_DOUBLE, 2},   {SQL_VARCHAR, 0},   {SQL_TYPE_DATE, 0}, {SQL_GUID, 0}};
    for (const auto &c : cases) {
        r.type = c.type;
        EXPECT_EQ(r.numPrecRadix(), c.radix) << c.type;
    }
}

TEST_F(DescTest, NewRecordsCarryTheDefaultsOfTheirKind) {
    ASSERT_EQ(ard->setCount(2), 0);
    // The last of the two records is read, so the defaults must reach beyond the first new one.
    auto *a = static_cast<BaseAXDRecord *>(ard->record(2));
    EXPECT_EQ(a->type, SQL_C_DEFAULT);
    EXPECT_EQ(a->conciseType, SQL_C_DEFAULT);
    EXPECT_EQ(a->datetimeIntervalPrecision, 2);
    // The inline record 0 too.
    EXPECT_EQ(static_cast<BaseAXDRecord *>(ard->record(0))->conciseType, SQL_C_DEFAULT);
    ASSERT_EQ(ird->setCount(1), 0);
    // A numbered record and the inline record 0 start with the same length.
    EXPECT_EQ(ird->record(1)->length, -11);
    EXPECT_EQ(ird->record(0)->length, -11);
    ASSERT_EQ(ipd->setCount(3), 0);
    auto *p = static_cast<BaseIPDRecord *>(ipd->record(3));
    // A parameter record is paired with the application record of its own number until told
    // otherwise, here 3 with 3.
    EXPECT_EQ(p->apdRecord, 3);
    EXPECT_EQ(p->parameterType, SQL_PARAM_INPUT);
    EXPECT_EQ(p->effectiveParameterType, SQL_PARAM_INPUT);
    EXPECT_EQ(p->marker, 0);
    // These records have the parameter type too, but they start with no application record instead
    // of their own number.
    BaseCofC cofc(conn);
    ASSERT_EQ(cofc.setCount(1), 0);
    EXPECT_EQ(static_cast<BaseIPDRecord *>(cofc.record(1))->apdRecord, kNoApdRecord);
    // Slots for exactly n records, record 0 included; 0 removes all.
    ASSERT_EQ(cofc.setRecordSlots(3), 0);
    // count() leaves out record 0, so three slots hold records 0 to 2 and give 2.
    EXPECT_EQ(cofc.count(), 2u);
    ASSERT_EQ(cofc.setRecordSlots(0), 0);
    // Without even a record 0 the count must stay 0; subtracting one from zero slots would wrap
    // the unsigned value.
    EXPECT_EQ(cofc.records.count, 0u);
    EXPECT_EQ(cofc.count(), 0u);
    // A work copy keeps its inline record 0 through a full clear.
    ASSERT_EQ(ard->setRecordSlots(0), 0);
    ASSERT_EQ(ard->setCount(0), 0);
    EXPECT_EQ(ard->record(0), &static_cast<BaseAXDWR *>(ard)->record0);
}

TEST_F(DescTest, RowWiseBindOffsetMovesEveryPointer) {
    auto *axd = static_cast<BaseAXD *>(ard);
    SQLLEN offset = 100;
    axd->bindOffsetPtr = &offset;
    ASSERT_EQ(axd->setCount(1), 0);
    auto *r = static_cast<BaseAXDRecord *>(axd->record(1));
    // The alignment makes rows + 8 and rows + 16 proper addresses for SQLLEN.
    alignas(8) char rows[1024];
    r->dataPtr = rows;
    r->indicatorPtr = reinterpret_cast<SQLLEN *>(rows + 8);
    r->octetLengthPtr = reinterpret_cast<SQLLEN *>(rows + 16);
    // With row-wise binding each pointer moves by row size times row plus the application's
    // offset: 40 * 3 + 100 = 220 bytes, whatever it points to.
    r->applyBindOffset(40, 3);
    EXPECT_EQ(r->dataPtr, rows + 220);
    EXPECT_EQ(reinterpret_cast<char *>(r->indicatorPtr), rows + 8 + 220);
    EXPECT_EQ(reinterpret_cast<char *>(r->octetLengthPtr), rows + 16 + 220);
    // The offset read at the application is undone even when the application changed it since.
    offset = 7;
    // The record has to remember the 100 it added. Reading the offset again would take off 120 + 7
    // = 127 and leave the pointers 93 bytes too far.
    r->removeBindOffset(40, 3);
    EXPECT_EQ(r->dataPtr, rows);
    EXPECT_EQ(reinterpret_cast<char *>(r->indicatorPtr), rows + 8);
}

TEST_F(DescTest, ColumnWiseBindOffsetStepsByElementSizes) {
    auto *axd = static_cast<BaseAXD *>(ard);
    ASSERT_EQ(axd->setCount(1), 0);
    auto *r = static_cast<BaseAXDRecord *>(axd->record(1));
    alignas(8) char values[256];
    SQLLEN lengths[8];
    r->dataPtr = values;
    // With column-wise binding this is the distance between two values in the data array.
    r->octetLength = 12;
    r->octetLengthPtr = lengths;
    r->indicatorPtr = nullptr;
    r->applyBindOffset(SQL_BIND_BY_COLUMN, 2);
    // Row 2 lies 2 * 12 = 24 bytes into the values, while the length pointer advances by two whole
    // SQLLEN elements.
    EXPECT_EQ(r->dataPtr, values + 24);
    EXPECT_EQ(r->octetLengthPtr, lengths + 2);
    // An unbound pointer must stay null, or later code would take the moved address for a real
    // binding.
    EXPECT_EQ(r->indicatorPtr, nullptr);
    r->removeBindOffset(SQL_BIND_BY_COLUMN, 2);
    EXPECT_EQ(r->dataPtr, values);
    EXPECT_EQ(r->octetLengthPtr, lengths);
    // Row 0 without an offset changes nothing.
    r->applyBindOffset(SQL_BIND_BY_COLUMN, 0);
    EXPECT_EQ(r->dataPtr, values);
    // The walk: save, step twice, restore.
    r->saveAndStep(SQL_BIND_BY_COLUMN);
    // A plain step leaves the saved pointers alone, so one restore goes back over both steps, 12 +
    // 12 bytes, to the first row.
    r->step(SQL_BIND_BY_COLUMN);
    EXPECT_EQ(r->dataPtr, values + 24);
    EXPECT_EQ(r->octetLengthPtr, lengths + 2);
    r->restorePointers();
    EXPECT_EQ(r->dataPtr, values);
    // This saves afresh and then moves the data pointer by a byte count, not by elements.
    r->saveAndOffset(5);
    EXPECT_EQ(r->dataPtr, values + 5);
    r->restorePointers();
    EXPECT_EQ(r->octetLengthPtr, lengths);
}

TEST_F(DescTest, ExaminedBindingsListGrowsAndIsForgottenWhenABindingChanges) {
    auto *axd = static_cast<BaseAXD *>(ard);
    // The addresses of these bytes serve as distinct statement identities. No statement lives
    // there, so the list may compare the pointers but must not follow them.
    static char statements[40];
    auto at = [](int i) { return reinterpret_cast<BaseStatement *>(&statements[i]); };
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(axd->addStatement(at(i)), 0);
    EXPECT_EQ(axd->examinedCount, 20);
    // A null entry follows the last statement, so the block needs room for one more than the
    // count.
    EXPECT_EQ(axd->examined[20], nullptr);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(axd->hasStatement(at(i)));
    EXPECT_FALSE(axd->hasStatement(at(21)));
    // An accepted change to a binding empties the whole list, because what was found out about the
    // old bindings no longer holds for any statement.
    ASSERT_EQ(set(ard, 1, SQL_DESC_OCTET_LENGTH, 4), SQL_SUCCESS);
    EXPECT_FALSE(axd->hasStatement(at(0)));
    EXPECT_EQ(axd->examinedCount, 0);
    // A refused change leaves the list.
    ASSERT_EQ(axd->addStatement(at(0)), 0);
    EXPECT_EQ(set(ard, 1, SQL_DESC_TYPE, 12345), SQL_ERROR);
    EXPECT_TRUE(axd->hasStatement(at(0)));
}

TEST_F(DescTest, RowStatusBufferFillsUnfilledEntriesWithNoRow) {
    auto *r = static_cast<BaseIRD *>(ird);
    // The second argument chooses between filling from the start (0) and keeping the entries
    // already there (1).
    ASSERT_EQ(r->ensureRowStatusBuffer(3, 0), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(r->rowStatus[i], SQL_ROW_NOROW);
    r->rowStatus[0] = SQL_ROW_SUCCESS;
    r->rowStatus[1] = SQL_ROW_ERROR;
    // Growing keeps what was there.
    ASSERT_EQ(r->ensureRowStatusBuffer(6, 1), 0);
    EXPECT_EQ(r->rowStatus[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(r->rowStatus[1], SQL_ROW_ERROR);
    // Entries 0 and 1 survive the move from 3 to 6, and the added ones read as no row until
    // something fills them.
    EXPECT_EQ(r->rowStatus[5], SQL_ROW_NOROW);
    EXPECT_EQ(r->rowStatusCount, 6u);
    // Within the capacity, keep clear refills from the start.
    ASSERT_EQ(r->ensureRowStatusBuffer(2, 0), 0);
    EXPECT_EQ(r->rowStatus[0], SQL_ROW_NOROW);
    // Asking for two entries keeps the larger block, so the next request for four fits without
    // growing.
    EXPECT_EQ(r->rowStatusCapacity, 6u);
    r->rowStatus[0] = SQL_ROW_SUCCESS;
    ASSERT_EQ(r->ensureRowStatusBuffer(4, 1), 0);
    EXPECT_EQ(r->rowStatus[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(r->rowStatus[3], SQL_ROW_NOROW);
}

TEST_F(DescTest, ParameterValueComesFromTheCurrentApd) {
    // The parameter record is not handed the application descriptor; it has to find it through
    // this link.
    desctest::gLink.apd = apd;
    ASSERT_EQ(apd->setCount(2), 0);
    ASSERT_EQ(ipd->setCount(2), 0);
    int value = 5;
    SQLLEN indicator = 4;
    // Record 2 is used on both sides because a new parameter record refers to the application
    // record of its own number.
    BaseRecord *a = apd->record(2);
    a->dataPtr = &value;
    a->indicatorPtr = &indicator;
    a->octetLengthPtr = &indicator;
    a->octetLength = 4;
    auto *p = static_cast<BaseIPDRecord *>(ipd->record(2));
    p->type = SQL_INTEGER;
    // SQL_C_DEFAULT resolves through the parameter's SQL type.
    EXPECT_EQ(p->valueCType(), SQL_C_LONG);
    a->type = SQL_C_CHAR;
    EXPECT_EQ(p->valueCType(), SQL_C_CHAR);
    EXPECT_EQ(p->valueData(), &value);
    EXPECT_EQ(p->valueIndicatorPtr(), &indicator);
    EXPECT_EQ(p->valueLengthPtr(), &indicator);
    EXPECT_EQ(p->valueBufferLength(), 4);
    EXPECT_EQ(p->driverExtension(), nullptr);
    // A record beyond the APD's has no value.
    ASSERT_EQ(apd->setCount(1), 0);
    // The parameter still refers to application record 2, which is past the count of 1. The reader
    // must give null here rather than the old address, and a must not be used any more.
    EXPECT_EQ(p->valueData(), nullptr);
}

TEST_F(DescTest, TypeNameIsPrivateAfterSetting) {
    ASSERT_EQ(ird->setCount(1), 0);
    auto *r = static_cast<BaseIRDRecord *>(ird->record(1));
    r->typeName = u"int4"; // borrowed from the database layer
    r->literalPrefix = u"'";
    // Setting one string gives the record its own type information. The prefix was borrowed as
    // well, and it must still read the same afterwards.
    ASSERT_EQ(r->setTypeName(u"integer"), 0);
    EXPECT_TRUE(r->ownsTypeInfo);
    EXPECT_EQ(std::u16string(r->typeName), u"integer");
    EXPECT_EQ(std::u16string(r->literalPrefix), u"'");
    BaseIRDWR other(desctest::fakeStatement(), conn);
    ASSERT_EQ(other.copyFrom(ird), 0);
    auto *c = static_cast<BaseIRDRecord *>(other.record(1));
    // The copy has its own string at another address, so releasing the type information of one
    // record leaves the other intact.
    EXPECT_NE(c->typeName, r->typeName);
    EXPECT_EQ(std::u16string(c->typeName), u"integer");
    r->releaseTypeInfo();
    EXPECT_EQ(r->typeName, nullptr);
}

} // namespace
