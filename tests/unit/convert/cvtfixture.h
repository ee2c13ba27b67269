// A conversion context over its own converter set, as a statement would hand it to the engine.
#pragma once

#include <cstring>
#include <string>

#include "basecvt.h"
#include "cvtstates.h"
#include "ucnvconv.h"

namespace cvttest {

std::string inline utf16le(const std::u16string &s) {
    return std::string(reinterpret_cast<const char *>(s.data()), 2 * s.size());
}

class EngineTest : public StateTest {
protected:
    void SetUp() override {
        StateTest::SetUp();
        ASSERT_EQ(set.init(8), 0);
        bindConverterSet(&ctx, &set);
    }

    // A result value of a column into a buffer of bufferLength bytes.
    struct Result {
        int rc;
        std::string bytes; // the buffer up to the length that fits, or the terminated text
        int64_t length;
        int64_t indicator;
    };
    Result fetch(const BaseCvtColumn &col, int32_t cType, const void *src, XUSIZE_T n, int32_t srcClass,
                 int64_t bufferLength, BaseCvtChunks *chunks = nullptr) {
        Result r{};
        std::memset(buf, '#', sizeof buf);
        r.length = -77;
        r.indicator = -77;
        uint32_t w = terminatorWidthForCType(ctx.wideCodePage, cType);
        BaseOutString out(buf, bufferLength, &r.length, &r.indicator, w);
        r.rc = convertColumnToC(&ctx, chunks, col, cType, out, src, n, srcClass);
        XUSIZE_T keep = bufferLength > 0 ? XUSIZE_T(bufferLength) : 0;
        r.bytes.assign(buf, keep);
        return r;
    }
    // The text written into a character buffer (up to its terminator).
    static std::string text(const Result &r, int unit = 1) {
        for (size_t i = 0; i + unit <= r.bytes.size(); i += unit) {
            bool zero = true;
            for (int k = 0; k < unit; ++k)
                zero = zero && r.bytes[i + k] == 0;
            if (zero)
                return r.bytes.substr(0, i);
        }
        return "<unterminated>";
    }

    CodePageConverterSet set;
    BaseCvtContext ctx;
    char buf[4096];
};

} // namespace cvttest
