// Character data between code pages: the output converter (into application buffers, piece by piece,
// cut on character boundaries and terminated), its input twin, and the simple converter for text that
// is already in the target code page.
#pragma once

#include "xudataconverter.h"

#include "krwchar.h"

class IcuConverterCache;

// The UTF-16 pivot pump both character converters share.
class XuCharPump : public XuDataConverter {
public:
    XuCharPump(int32_t kind, IcuConverterCache *cache, int32_t reportMode)
        : XuDataConverter(kind), cache_(cache), reportMode_(reportMode) {}
    ~XuCharPump() override;
    // A statement moved to another connection takes that connection's converters.
    void setCache(IcuConverterCache *cache) { cache_ = cache; }

    int open() override;
    int prepareOutput() override;
    int closeConverters() override;

    int32_t fromCodePage() const { return fromCp_; }
    int32_t toCodePage() const { return toCp_; }

protected:
    enum Emit { kEmitDone, kEmitFull, kEmitNeedInput, kEmitError };
    int bindConverters(int32_t from, int32_t to, bool needSizes);
    // Converters, streams and a fresh start, as both rebinds do.
    int bindStreams(XuDataSource *source, XuDataSink *sink, int32_t from, int32_t to, bool needSizes);
    // One call's worth of conversion; flushAllowed lets the last partial character go out.
    int convertPiece(bool flushAllowed);
    int nextBlock();
    int refill(bool flushAllowed);
    Emit emit(bool flushAllowed);
    Emit emitUtf16();
    Emit emitIcu(bool flushAllowed);
    int pump(bool flushAllowed);
    int copyPath();
    int deliver(int32_t moreFollows, bool *endCall);
    void cutToBoundary();
    void terminate();
    int postPending();
    void noteSubstitution();
    bool pivotEmpty() const { return pivStart_ == pivEnd_; }
    bool sourceDone() const { return !more_ && blk_ == blkEnd_ && toUFlushed_; }
    int64_t limitFor(int64_t room) const;
    void resetState();

    IcuConverterCache *cache_;
    int32_t reportMode_;
    int32_t fromCp_ = 0;
    int32_t toCp_ = 0;
    UConverter *toU_ = nullptr;
    UConverter *fromU_ = nullptr;
    int32_t toUUsed_ = 0;
    int32_t fromUUsed_ = 0;
    char16_t *pivot_ = nullptr;
    int64_t pivStart_ = 0;
    int64_t pivEnd_ = 0;
    const char *blk_ = nullptr;
    const char *blkEnd_ = nullptr;
    int32_t more_ = 1;
    int32_t toUFlushed_ = 0;
    int32_t fromUFlushed_ = 0;
    char *own_ = nullptr;
    char *out_ = nullptr;
    int64_t room_ = 0;
    int64_t cursor_ = 0;
    int64_t limit_ = 0;
    int32_t extendable_ = 0;
    int32_t lends_ = 0;
    int32_t terminate_ = 0;
    uint16_t maxSize_ = 1;
    uint16_t minSize_ = 1;
    char carry_[8] = {0};
    int32_t carryCount_ = 0;
    char *scratch_ = nullptr;
    int32_t pendingError_ = 0;
    int32_t inputSide_ = 0;
    // Where the ICU converters came from: the owner's cache, or opened here (the from-Unicode one then
    // reports substitutions into callback_).
    int32_t toUCached_ = 0;
    int32_t fromUCached_ = 0;
    ConversionCallbackContext *toUContext_ = nullptr;
    ConversionCallbackContext *fromUContext_ = nullptr;
    ConversionCallbackContext callback_ = {0, 0, nullptr, nullptr};
};

class XuCharConverter : public XuCharPump {
public:
    XuCharConverter(IcuConverterCache *cache = nullptr, int32_t reportMode = 0)
        : XuCharPump(kChar, cache, reportMode) {}

    int rebind(XuDataSource *source, XuDataSink *sink, int32_t fromCodePage, int32_t toCodePage,
               int32_t terminate);
    int convert() override;
    int reposition() override;
    int spool(XuTmpFileSink *newSink, XuTmpFileSource *newSource, XuDataSource **oldSource) override;
    int setLimit(int64_t bytes, int64_t characters) override;
};

class XuCharConverterInput : public XuCharPump {
public:
    XuCharConverterInput(IcuConverterCache *cache = nullptr, int32_t reportMode = 0)
        : XuCharPump(kCharInput, cache, reportMode) {
        inputSide_ = 1;
    }

    int rebind(XuDataSource *source, XuDataSink *sink, int32_t fromCodePage, int32_t toCodePage);
    int rewind();
    int commitOutput();
    int convert() override;
    int reposition() override;
    int setLimit(int64_t, int64_t) override { return 0; }
};

// Delivers a text given by the user, already in the target code page, into a memory sink.
class XuSimpleCharConverter : public XuDataConverter {
public:
    XuSimpleCharConverter(IcuConverterCache *cache = nullptr, int32_t reportMode = 0)
        : XuDataConverter(kSimpleChar), cache_(cache), reportMode_(reportMode) {}
    ~XuSimpleCharConverter() override;
    void setCache(IcuConverterCache *cache) { cache_ = cache; }

    // The sink must be an XuMemorySink.
    int setup(XuDataSink *sink, int32_t codePage, int32_t terminate);
    void setText(const char *start, const char *end) {
        text_ = start;
        textEnd_ = end;
    }
    int convert() override;
    int open() override;
    int prepareOutput() override { return 0; }
    int setLimit(int64_t bytes, int64_t) override {
        remaining_ = bytes;
        return 0;
    }
    int closeConverters() override;

private:
    IcuConverterCache *cache_;
    int32_t reportMode_;
    int32_t codePage_ = 0;
    const char *text_ = nullptr;
    const char *textEnd_ = nullptr;
    int32_t terminate_ = 0;
    uint16_t maxSize_ = 1;
    uint16_t minSize_ = 1;
    UConverter *cnv_ = nullptr;
    int32_t cnvCached_ = 0;
    ConversionCallbackContext *cnvContext_ = nullptr;
    int32_t pendingError_ = 0;
};

// Bytes at the end of text[0, n) in the code page that do not form a whole character (0 to 8).
int64_t incompleteTail(int32_t codePage, uint16_t maxSize, uint16_t minSize, UConverter *cnv,
                       const char *text, int64_t n, int32_t *icuError);
