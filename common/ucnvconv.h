// One open ICU converter per code page, with a last-used shortcut; kept by a connection, a
// statement that does not share its connection's, and the bulk-load, XML and setup code.
#pragma once

#include "krwchar.h"
#include "xuintcache.h"

class CodePageConverterSet : public XuObject {
public:
    static constexpr int64_t kNoCodePage = 0xFEDCBA89;

    CodePageConverterSet() = default;
    ~CodePageConverterSet() override;

    // Room for `capacity` pages (at least 1); 1 on allocation failure.
    int init(XUSIZE_T capacity);
    // 0 and the page's converter, or 1 after posting.
    int getConverter(int64_t codePage, UConverter **converter);
    // Convert and post the diagnostic of the result: 0 on success or a warning, 1 on an error.
    int fromUnicode(char *dst, XUSIZE_T dstBytes, const char16_t *src, XUSIZE_T srcUnits,
                    XUSIZE_T *bytesWritten, XUSIZE_T *unitsRead, int64_t codePage, int srcBigEndian);
    int toUnicode(char16_t *dst, XUSIZE_T dstUnits, const char *src, XUSIZE_T srcBytes,
                  XUSIZE_T *unitsWritten, XUSIZE_T *bytesRead, int64_t codePage, int bigEndianOutput);
    // Minimum bytes per character; 0 when no converter can be had.
    int32_t minCharSize(int64_t codePage);
    void setFallback(int flag);
    // ReportCodepageConversionErrors; the context is shared, so it takes effect at once.
    void setReportMode(int32_t mode) { context.reportMode = mode; }

    XuIntCache numberCache;
    int64_t lastCodePage = kNoCodePage;
    UConverter *lastConverter = nullptr;
    ConversionCallbackContext context = {};
    int32_t fallback = 0;
};
