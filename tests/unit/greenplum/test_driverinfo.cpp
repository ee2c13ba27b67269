// The Greenplum connection's information values, its supported functions and its version texts.
#include <gtest/gtest.h>

#include <string>

#include "dbsqlinfo.h"
#include "xumemory.h"

namespace {

// Packs a version into 16-bit fields from the top down, leaving the lowest 16 bits zero: v(4, 3,
// 8) is 0x0004000300080000.
uint64_t v(uint64_t a, uint64_t b, uint64_t c) { return (a << 48) | (b << 32) | (c << 16); }

// Takes over a computed text, which arrives as a pointer carried in the integer. The text is
// copied and then freed, so a value may be passed here only once, and only when its kind is
// kInfoText.
std::u16string takeText(int64_t value) {
    char16_t *t = reinterpret_cast<char16_t *>(static_cast<intptr_t>(value));
    std::u16string s(t);
    ramFree(t);
    return s;
}

// Searches row by row, so the checks of static values don't depend on the lookup function tested
// separately.
const InfoEntry *row(uint16_t type) {
    for (const InfoEntry &e : kDbSqlInfoRows)
        if (e.type == type)
            return &e;
    return nullptr;
}

TEST(DriverInfoTable, SortedAndFoundThroughTheChain) {
    // Has to stop the test on a mismatch, because the loop below indexes the rows up to this fixed
    // count.
    ASSERT_EQ(kDbSqlInfoTable.count, 97);
    for (size_t i = 1; i < 97; ++i)
        EXPECT_LT(kDbSqlInfoRows[i - 1].type, kDbSqlInfoRows[i].type) << i;
    for (const InfoEntry &e : kDbSqlInfoRows) {
        int64_t value = -1;
        int32_t kind = -1;
        findInfoEntryIn(&kDbSqlInfoTable, e.type, &value, &kind);
        EXPECT_EQ(kind, e.kind) << e.type;
        EXPECT_EQ(value, e.value) << e.type;
    }
    int64_t value = 0;
    int32_t kind = 0;
    // No row has type 54; the miss is reported through the kind, so callers must look at that
    // before the value.
    findInfoEntryIn(&kDbSqlInfoTable, 54, &value, &kind);
    EXPECT_EQ(kind, kInfoNotFound);
}

TEST(DriverInfoTable, StaticValues) {
    const struct {
        uint16_t type;
        int32_t kind;
        int64_t value;
        const char16_t *text;
    } cases[] = {
        {26, kInfoMask, 2, nullptr},       {28, kInfoUShort, 2, nullptr},
        {29, kInfoText, 0, u"\""},         {46, kInfoUShort, 2, nullptr},
        {72, kInfoMask, 15, nullptr},      {49, kInfoMask, 0xFDFFFF, nullptr},
        {147, kInfoMask, 4225, nullptr},   {1016, kInfoText, 0, u"_0123456789$"},
        {10022, kInfoMaximum, 0, nullptr}, {41, kInfoText, 0, u""},
    };
    // A case with a text is compared through infoText, since the entry's integer only refers to
    // the text; the others compare the integer itself.
    for (const auto &c : cases) {
        const InfoEntry *e = row(c.type);
        ASSERT_NE(e, nullptr) << c.type;
        EXPECT_EQ(e->kind, c.kind) << c.type;
        if (c.text)
            EXPECT_EQ(std::u16string(infoText(e->value)), c.text) << c.type;
        else
            EXPECT_EQ(e->value, c.value) << c.type;
    }
    EXPECT_EQ(std::u16string(infoText(row(89)->value)).substr(0, 16), u"ANALYSE,ANALYZE,");
}

TEST(DriverInfo, DbmsNameAndVersionByServer) {
    DbSqlInfoFacts gp;
    gp.serverVersion = v(4, 3, 8);
    gp.serverVersionText = "4.3.8.1 build 1";
    int64_t value = 0;
    int32_t kind = 0;
    ASSERT_EQ(computeDbSqlInfo(gp, 17, &value, &kind), 0);
    EXPECT_EQ(kind, kInfoMessage);
    // Here the name is a message number and not an allocated text, so it must not go to takeText.
    EXPECT_EQ(value, 20101);
    ASSERT_EQ(computeDbSqlInfo(gp, 18, &value, &kind), 0);
    ASSERT_EQ(kind, kInfoText);
    // The version is padded to two, two and four digits, then followed by the product name and the
    // server's own text: 4, 3, 8 gives 04.03.0008.
    EXPECT_EQ(takeText(value), u"04.03.0008 Greenplum 4.3.8.1 build 1");

    DbSqlInfoFacts hawq = gp;
    hawq.serverKind = 3;
    hawq.serverVersionText = "2.4.0.0";
    hawq.serverVersion = v(2, 4, 0);
    ASSERT_EQ(computeDbSqlInfo(hawq, 17, &value, &kind), 0);
    EXPECT_EQ(takeText(value), u"HAWQ");
    ASSERT_EQ(computeDbSqlInfo(hawq, 18, &value, &kind), 0);
    EXPECT_EQ(takeText(value), u"02.04.0000 HAWQ 2.4.0.0");

    DbSqlInfoFacts paraccel = gp;
    // A product version text alone changes the reported name, and it is returned as it stands
    // although the server version is still set.
    paraccel.productVersionText = "01.03.0004.1";
    ASSERT_EQ(computeDbSqlInfo(paraccel, 17, &value, &kind), 0);
    EXPECT_EQ(takeText(value), u"ParAccel");
    ASSERT_EQ(computeDbSqlInfo(paraccel, 18, &value, &kind), 0);
    EXPECT_EQ(takeText(value), u"01.03.0004.1");
}

// The flags change single bits or whole values: keyset cursors raise type 44 from 17 to 19, and
// server kind 3 lowers type 121 from 7 to 3 and type 33 from 127 to 0.
TEST(DriverInfo, ComputedNumbers) {
    DbSqlInfoFacts f;
    f.maxIdentifierLength = 127;
    const struct {
        uint16_t type;
        int keyset;
        int hawq;
        int32_t kind;
        int64_t value;
    } cases[] = {
        {30, 0, 0, kInfoUShort, 127},   {10005, 0, 0, kInfoUShort, 127}, {33, 0, 0, kInfoUShort, 127},
        {33, 0, 1, kInfoUShort, 0},     {44, 0, 0, kInfoMask, 17},       {44, 1, 0, kInfoMask, 19},
        {150, 0, 0, kInfoMask, 0},      {150, 1, 0, kInfoMask, 0x8007},  {151, 1, 0, kInfoMask, 0x100A9},
        {121, 0, 0, kInfoMask, 7},      {121, 0, 1, kInfoMask, 3},       {53, 0, 0, kInfoMask, 0x3F3FF},
        {70, 0, 0, kInfoMask, 0x3F3FF},
    };
    for (const auto &c : cases) {
        f.keysetCursors = c.keyset;
        f.serverKind = c.hawq ? 3 : 0;
        int64_t value = -1;
        int32_t kind = -9;
        ASSERT_EQ(computeDbSqlInfo(f, c.type, &value, &kind), 0);
        EXPECT_EQ(kind, c.kind) << c.type;
        EXPECT_EQ(value, c.value) << c.type;
    }
    int64_t value = 5;
    int32_t kind = 0;
    // The call still returns 0 for a type it doesn't compute, so the return code alone doesn't say
    // that a value was delivered.
    ASSERT_EQ(computeDbSqlInfo(f, 26, &value, &kind), 0);
    EXPECT_EQ(kind, -1) << "a static entry is not computed";
}

TEST(DriverInfo, TextsOfTheConnection) {
    DbSqlInfoFacts f;
    f.hostName = u"db.example";
    int64_t value = 0;
    int32_t kind = 0;
    ASSERT_EQ(computeDbSqlInfo(f, 13, &value, &kind), 0);
    EXPECT_EQ(takeText(value), u"db.example");
    ASSERT_EQ(computeDbSqlInfo(f, 10002, &value, &kind), 0);
    EXPECT_EQ(takeText(value), u"N");
    f.describeParameters = 1;
    ASSERT_EQ(computeDbSqlInfo(f, 10002, &value, &kind), 0);
    EXPECT_EQ(takeText(value), u"Y");
    ASSERT_EQ(computeDbSqlInfo(f, 7, &value, &kind), 0);
    std::u16string version = takeText(value);
    // Only the lengths are compared, one wide character for each byte of the narrow version
    // string.
    EXPECT_EQ(version.size(), std::string(getFileVersionString()).size());
}

TEST(DriverFunctions, SupportedList) {
    // These are asked with the flag off and the next list with it on, so the flag is neither
    // needed for the first nor enough for the second. Only 58 is shown to depend on it.
    const uint16_t yes[] = {4, 7, 9, 41, 44, 45, 55, 68, 72, 1001, 1005, 1016, 1021};
    const uint16_t no[] = {0, 1, 2, 3, 14, 15, 22, 57, 71, 1002, 1013, 1015, 1022};
    for (uint16_t f : yes)
        EXPECT_EQ(dbSqlFunctionSupported(f, 0), 1) << f;
    for (uint16_t f : no)
        EXPECT_EQ(dbSqlFunctionSupported(f, 1), 0) << f;
    EXPECT_EQ(dbSqlFunctionSupported(58, 0), 0);
    EXPECT_EQ(dbSqlFunctionSupported(58, 1), 1);
}

TEST(VersionStrings, Forms) {
    std::string v = getFileVersionString();
    // dd.dd.dddd (Bdddd, Udddd)
    const std::string form = "00.00.0000 (B0000, U0000)";
    // Equal lengths are required first, because the loop uses one index for both strings. A 0 in
    // the form stands for any digit, and other characters must match exactly.
    ASSERT_EQ(v.size(), form.size()) << v;
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_TRUE(form[i] == '0' ? isdigit(static_cast<unsigned char>(v[i])) != 0 : v[i] == form[i]) << v;
    const char16_t *w = getFileVersionStringW();
    EXPECT_EQ(std::u16string(w), std::u16string(v.begin(), v.end()));
    EXPECT_STREQ(getCompanyNameString(), "Oravex Software Corporation");
}

} // namespace
