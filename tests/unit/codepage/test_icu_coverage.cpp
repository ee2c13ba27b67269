// Which converter names of the code-page table this ICU cannot open; each of them must fail
// like any page that cannot be opened. Set GP_PRINT_MISSING_CODEPAGES=1 to print the list.
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "codepage.h"
#include "codepage_test_util.h"
#include "krwchar.h"

namespace {

class IcuCoverage : public ErrorListTest {};

TEST_F(IcuCoverage, EveryTableNameOpensOrFailsWithNoConverterData) {
    XUSIZE_T missing = 0;
    for (XUSIZE_T i = 0; i < kCodePageIcuNameCount; ++i) {
        const CodePageNumberText &row = kCodePageIcuNames[i];
        list.clear();
        UConverter *c = openCodePageConverter(row.number, nullptr, 0, 0);
        if (c) {
            EXPECT_EQ(list.count, 0u) << row.number;
            ucnv_close(c);
            continue;
        }
        ++missing;
        if (std::getenv("GP_PRINT_MISSING_CODEPAGES"))
            std::printf("%lld %s\n", static_cast<long long>(row.number), row.text ? row.text : "");
        ASSERT_EQ(posted().size(), 1u) << row.number;
        EXPECT_EQ(posted()[0], kNoDataError) << row.number;
    }
    // The pages the driver is used with in practice must be there.
    for (int64_t page : {3, 4, 5, 8, 106, 111, 113, 114, 1013, 1014, 1015, 2024, 2025, 2026, 2252, 38}) {
        list.clear();
        UConverter *c = openCodePageConverter(page, nullptr, 0, 0);
        EXPECT_NE(c, nullptr) << page;
        ucnv_close(c);
    }
    EXPECT_LT(missing, kCodePageIcuNameCount);
}

} // namespace
