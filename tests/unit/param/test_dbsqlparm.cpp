// The Greenplum statement's parameter values without a server: which values go in binary form from
// the application's buffer and which are converted (binary transfer on and off), NULL, measured
// wide text, the work buffer of a numeric and the decisions kept for a second execution; and
// SQLDescribeParam's answers before and after a server prepare.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../greenplum/dbsqltest.h"
#include "basedsc.h"
#include "dbsqlconn.h"
#include "dbsqlstmt.h"
#include "ucnvconv.h"
#include "xuresmod.h"

namespace {

// Each test works on one statement that SetUp creates. No server answers, so a test that needs a
// prepared parameter calls prepared() first, then sendParameterValue, and reads the outcome from
// the parameter's slot.
class ParameterValues : public dbsqltest::ConnectionWithTextsTest {
protected:
    void SetUp() override {
        ConnectionWithTextsTest::SetUp();
        conn->clientEncoding = 106;
        conn->serverEncoding = 106;
        // What a connect makes: the converters of the connection's code pages.
        conn->converterSet = new CodePageConverterSet;
        ASSERT_EQ(conn->converterSet->init(31), 0);
        // makeStatement can fail with a fatal assertion of its own, which returns from that
        // function alone. The wrapper ends SetUp too, so the next line does not use a null stmt.
        ASSERT_NO_FATAL_FAILURE(makeStatement(&stmt));
        // The list pushed here belongs to stmt, which is why TearDown pops it before it deletes
        // the statement.
        pushThreadErrorList(stmt->getErrorList());
    }
    void TearDown() override {
        popThreadErrorList();
        delete stmt;
        ConnectionWithTextsTest::TearDown();
    }
    // One parameter prepared on the server as `oid` of value class `valueClass`, bound as given.
    ValueSlot *prepared(uint32_t oid, uint32_t valueClass, SQLSMALLINT cType, SQLSMALLINT sqlType,
                        SQLULEN size, SQLSMALLINT digits, void *value, SQLLEN bufferLength,
                        SQLLEN *indicator) {
        // These three fields put the statement by hand into the state that a server prepare would
        // leave.
        stmt->parameterMarkers = 1;
        stmt->preparedNameState = 1;
        stmt->state = kStatePrepared;
        // The slots must exist before the address of the first one is taken. The checks in this
        // helper are EXPECT because gtest's ASSERT macros need a function that returns void.
        EXPECT_EQ(ensureParameterSlots(stmt, 1), 0);
        ValueSlot *slot = &stmt->parameters.slots[0];
        slot->typeOid = oid;
        slot->valueClass = valueClass;
        // The start value is neither 0 nor 1, the codes the tests expect, so a code seen later was
        // set after this point.
        slot->formatCode = -1;
        slot->typeLength = 0;
        EXPECT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, cType, sqlType, size, digits, value, bufferLength,
                                      indicator),
                  SQL_SUCCESS);
        auto *ipd = stmt->parameterRecord(1);
        auto *apd = static_cast<BaseAXDRecord *>(stmt->currentApd->record(1));
        // The check is given both records, so it runs after the bind that fills them.
        EXPECT_EQ(stmt->checkParameterType(1, apd, ipd, 1), 0);
        return slot;
    }
    // The length comes from the slot and not from a terminator, so a value with the wrong length
    // fails the comparison.
    std::string valueOf(const ValueSlot *slot) {
        return std::string(reinterpret_cast<const char *>(slot->value), size_t(slot->valueLength));
    }

    DbSqlStatement *stmt = nullptr;
};

TEST_F(ParameterValues, WithBinaryTransferASignedIntegerGoesFromTheApplicationsBuffer) {
    conn->binaryTransfer = 1;
    SQLINTEGER v = 7;
    ValueSlot *slot = prepared(23, 7, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, nullptr);
    // SQL_NTS says nothing about the size of an integer. The 4 bytes expected below have to come
    // from the type.
    ASSERT_EQ(stmt->sendParameterValue(1, &v, SQL_NTS, 0), 0);
    // Comparing addresses shows that the value was not copied.
    EXPECT_EQ(slot->value, reinterpret_cast<uint8_t *>(&v));
    EXPECT_EQ(slot->valueLength, 4u);
    EXPECT_EQ(slot->formatCode, 1);
    EXPECT_EQ(slot->typeLength, 4);
    // The second execution keeps the decision and the length.
    v = 8;
    ASSERT_EQ(stmt->sendParameterValue(1, &v, SQL_NTS, 0), 0);
    EXPECT_EQ(slot->value, reinterpret_cast<uint8_t *>(&v));
    EXPECT_EQ(slot->valueLength, 4u);
}

TEST_F(ParameterValues, WithBinaryTransferAnUnsignedIntegerIsConverted) {
    conn->binaryTransfer = 1;
    SQLUINTEGER v = 7;
    // Type 23 is int4, which is signed. An unsigned value from 2147483648 up has the bytes of a
    // negative int4, so the value goes as text.
    ValueSlot *slot = prepared(23, 1, SQL_C_ULONG, SQL_INTEGER, 0, 0, &v, 0, nullptr);
    ASSERT_EQ(stmt->sendParameterValue(1, &v, SQL_NTS, 0), 0);
    EXPECT_NE(slot->value, reinterpret_cast<uint8_t *>(&v));
    EXPECT_EQ(slot->formatCode, 0);
    EXPECT_EQ(valueOf(slot), "7");
}

TEST_F(ParameterValues, WithoutBinaryTransferValuesGoAsTextExceptBytes) {
    SQLINTEGER v = -12;
    ValueSlot *slot = prepared(23, 1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, nullptr);
    ASSERT_EQ(stmt->sendParameterValue(1, &v, SQL_NTS, 0), 0);
    EXPECT_EQ(slot->formatCode, 0);
    EXPECT_EQ(valueOf(slot), "-12");

    // These bytes would suffer in text handling: 0 ends a C string, 0xff does not occur in UTF-8
    // and 0x27 is the single quote.
    unsigned char bytes[3] = {0, 0xff, 0x27};
    SQLLEN length = 3;
    // The same slot is set up again with another type, so nothing of the integer's text form may
    // remain.
    slot = prepared(17, 0, SQL_C_BINARY, SQL_VARBINARY, 10, 0, bytes, 3, &length);
    ASSERT_EQ(stmt->sendParameterValue(1, bytes, 3, 0), 0);
    EXPECT_EQ(slot->value, bytes) << "bytea takes the application's bytes as they are";
    EXPECT_EQ(slot->formatCode, 1);
    EXPECT_EQ(slot->valueLength, 3u);
}

TEST_F(ParameterValues, ANullIndicatorSendsNullWhateverTheCType) {
    double d = 1.5;
    SQLLEN indicator = SQL_NULL_DATA;
    ValueSlot *slot = prepared(701, 1, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &d, 0, &indicator);
    // The length argument carries the NULL. The data pointer is still valid, and its 1.5 must not
    // be used.
    ASSERT_EQ(stmt->sendParameterValue(1, &d, SQL_NULL_DATA, 0), 0);
    EXPECT_EQ(slot->nullFlag, -1);
    EXPECT_EQ(slot->valueLength, 0u);
    // A value again on the next execution.
    indicator = 0;
    // Length 0 does not mean an empty value for a double, whose size is fixed. The flag has to
    // return from -1 to 0, or the parameter would stay NULL.
    ASSERT_EQ(stmt->sendParameterValue(1, &d, 0, 0), 0);
    EXPECT_EQ(slot->nullFlag, 0);
    EXPECT_EQ(valueOf(slot), "1.5");
}

TEST_F(ParameterValues, WideTextIsMeasuredAndConvertedIntoTheClientEncoding) {
    char16_t text[] = u"h\u00e9";
    SQLLEN length = SQL_NTS;
    ValueSlot *slot = prepared(1043, 1, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, text, sizeof text, &length);
    ASSERT_EQ(stmt->sendParameterValue(1, text, SQL_NTS, 0), 0);
    // Two UTF-16 units, 4 bytes without the terminator, become 3 bytes: h stays one byte and
    // U+00E9 becomes c3 a9.
    EXPECT_EQ(valueOf(slot), "h\xc3\xa9");
}

TEST_F(ParameterValues, ANumericOfPrecisionTenGetsAWorkBufferOf32Bytes) {
    char text[] = "1.5";
    SQLLEN length = SQL_NTS;
    ValueSlot *slot = prepared(1700, 1, SQL_C_CHAR, SQL_NUMERIC, 10, 2, text, sizeof text, &length);
    ASSERT_EQ(stmt->sendParameterValue(1, text, 3, 0), 0);
    EXPECT_EQ(slot->typeModifier, 32);
    // The bound scale is 2, so 1.5 is filled up to two decimals.
    EXPECT_EQ(valueOf(slot), "1.50");
}

// What a streamed value's source holds.
std::string streamed(ValueSlot *slot) {
    // The cast is unchecked, so this helper suits only slots whose longSource is null or a
    // XuTmpFileDataSource.
    auto *source = static_cast<XuTmpFileDataSource *>(slot->longSource);
    if (!source || source->rewind())
        return "<no source>";
    std::string out(size_t(source->length()), '\0');
    int64_t n = 0;
    int32_t more = 0;
    if (!out.empty() && source->read(out.data(), int64_t(out.size()), &n, &more))
        return "<read failed>";
    // Cutting to the count actually read makes a short read visible as a shorter string instead of
    // trailing zero bytes.
    out.resize(size_t(n));
    return out;
}

TEST_F(ParameterValues, ALongValueInPiecesIsConvertedPieceByPieceAndSentWhole) {
    char16_t text[] = u"caf\u00e9 \U0001F600!";
    SQLLEN length = SQL_DATA_AT_EXEC;
    ValueSlot *slot = prepared(25, 1, SQL_C_WCHAR, SQL_WLONGVARCHAR, 1000, 0, text, 0, &length);
    // Three pieces, the second ending inside the surrogate pair.
    const char *bytes = reinterpret_cast<const char *>(text);
    // The text has 8 units, 16 bytes. The pieces are "café" (8 bytes), the space with the high
    // surrogate (4) and the low surrogate with "!" (4). Mode 1 starts the value, 2 continues it
    // and 3 ends it without data. The UTF-8 result has 3 + 2 + 1 + 4 + 1 = 11 bytes.
    ASSERT_EQ(stmt->sendParameterValue(1, bytes, 8, 1), 0);
    ASSERT_EQ(stmt->sendParameterValue(1, bytes + 8, 4, 2), 0);
    ASSERT_EQ(stmt->sendParameterValue(1, bytes + 12, 4, 2), 0);
    ASSERT_EQ(stmt->sendParameterValue(1, nullptr, 0, 3), 0);
    EXPECT_EQ(streamed(slot), "caf\xc3\xa9 \xf0\x9f\x98\x80!");
    EXPECT_EQ(slot->valueLength, 11u);
    // A whole value afterwards gives the streams back.
    char16_t small[] = u"x";
    length = SQL_NTS;
    ASSERT_EQ(stmt->sendParameterValue(1, small, SQL_NTS, 0), 0);
    EXPECT_EQ(slot->longSource, nullptr);
    EXPECT_EQ(valueOf(slot), "x");
}

TEST_F(ParameterValues, BytesInPiecesAreCopiedAsTheyAre) {
    unsigned char data[5] = {0, 0xff, 0x5c, 0x27, 0};
    SQLLEN length = SQL_DATA_AT_EXEC;
    ValueSlot *slot = prepared(17, 0, SQL_C_BINARY, SQL_LONGVARBINARY, 100, 0, data, 0, &length);
    ASSERT_EQ(stmt->sendParameterValue(1, data, 2, 1), 0);
    ASSERT_EQ(stmt->sendParameterValue(1, data + 2, 3, 2), 0);
    ASSERT_EQ(stmt->sendParameterValue(1, nullptr, 0, 3), 0);
    // The expected string is built with an explicit length of 5, because the data begins and ends
    // with a zero byte.
    EXPECT_EQ(streamed(slot), std::string(reinterpret_cast<char *>(data), 5));
    EXPECT_EQ(stmt->sendParameterValue(1, data, 1, 4), 1) << "mode 4 is refused";
}

TEST_F(ParameterValues, DescribeParamBeforeAndAfterTheServerPrepare) {
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    stmt->parameterMarkers = 1;
    ASSERT_EQ(ensureParameterSlots(stmt, 1), 0);
    stmt->parameters.slots[0].typeOid = 1700;
    ASSERT_EQ(stmt->describeParameter(1, &type, &size, &digits, &nullable), 0);
    EXPECT_EQ(type, SQL_VARCHAR) << "not prepared on the server: character varying";
    // Nothing but this field changes between the two calls, so it alone decides whether the slot's
    // type 1700 is reported.
    stmt->preparedNameState = 1;
    ASSERT_EQ(stmt->describeParameter(1, &type, &size, &digits, &nullable), 0);
    EXPECT_EQ(type, SQL_NUMERIC);
    // The test gives the slot no precision, so the connection's maximum is the answer, and half of
    // it is the scale.
    EXPECT_EQ(size, SQLULEN(conn->maxNumericPrecision));
    EXPECT_EQ(digits, SQLSMALLINT(conn->maxNumericPrecision / 2));
    EXPECT_EQ(stmt->describeParameter(1, nullptr, nullptr, nullptr, nullptr), 0)
        << "every answer is optional";
}

} // namespace
