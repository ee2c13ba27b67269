#include "ucnvconv.h"

CodePageConverterSet::~CodePageConverterSet() {
    // Closing calls the callback, so the converters go while the shared context still lives.
    for (XUSIZE_T i = 0; i < numberCache.count; ++i)
        ucnv_close(numberCache.values[i]);
    numberCache.count = 0;
}

int CodePageConverterSet::init(XUSIZE_T capacity) { return numberCache.init(capacity); }

int CodePageConverterSet::getConverter(int64_t codePage, UConverter **converter) {
    *converter = nullptr;
    if (codePage == lastCodePage && lastConverter) {
        *converter = lastConverter;
        return 0;
    }
    XUSSIZE_T i = numberCache.find(codePage);
    if (i >= 0) {
        lastCodePage = codePage;
        lastConverter = numberCache.values[i];
        *converter = lastConverter;
        return 0;
    }
    // The context keeps the callback each converter had before; one context serves all of
    // them only because every fresh converter starts with ICU's substituting callback.
    UConverter *opened = openCodePageConverter(codePage, &context, fallback, 1);
    if (!opened)
        return 1;
    if (numberCache.append(codePage, opened)) {
        ucnv_close(opened);
        return 1;
    }
    lastCodePage = codePage;
    lastConverter = opened;
    *converter = opened;
    return 0;
}

int CodePageConverterSet::fromUnicode(char *dst, XUSIZE_T dstBytes, const char16_t *src, XUSIZE_T srcUnits,
                                      XUSIZE_T *bytesWritten, XUSIZE_T *unitsRead, int64_t codePage,
                                      int srcBigEndian) {
    UConverter *converter;
    if (getConverter(codePage, &converter))
        return 1;
    context.substitutionSeen = 0;
    ConversionResult result =
        krFromUnicode(dst, dstBytes, src, srcUnits, bytesWritten, unitsRead, converter, srcBigEndian);
    // A converter left after an error or a full buffer still holds state or output of this
    // text; the next text must not start with it.
    if (result != CONV_DONE)
        ucnv_resetFromUnicode(converter);
    if (context.substitutionSeen) {
        context.substitutionSeen = 0;
        if (result == CONV_DONE)
            result = CONV_ILLEGAL_INPUT;
        else if (result == CONV_TRUNCATED)
            postConversionResult(CONV_ILLEGAL_INPUT);
    }
    return postConversionResult(result);
}

int CodePageConverterSet::toUnicode(char16_t *dst, XUSIZE_T dstUnits, const char *src, XUSIZE_T srcBytes,
                                    XUSIZE_T *unitsWritten, XUSIZE_T *bytesRead, int64_t codePage,
                                    int bigEndianOutput) {
    UConverter *converter;
    if (getConverter(codePage, &converter))
        return 1;
    ConversionResult result =
        krToUnicode(dst, dstUnits, src, srcBytes, unitsWritten, bytesRead, converter, bigEndianOutput);
    if (result != CONV_DONE)
        ucnv_resetToUnicode(converter);
    return postConversionResult(result);
}

int32_t CodePageConverterSet::minCharSize(int64_t codePage) {
    UConverter *converter;
    if (getConverter(codePage, &converter))
        return 0;
    return ucnv_getMinCharSize(converter);
}

void CodePageConverterSet::setFallback(int flag) {
    fallback = flag;
    for (XUSIZE_T i = 0; i < numberCache.count; ++i)
        ucnv_setFallback(numberCache.values[i], flag != 0);
}
