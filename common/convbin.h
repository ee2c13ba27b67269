// Binary values between a source and a sink: to hexadecimal text (narrow or UTF-16) or a plain copy on
// the output side, hexadecimal text back to bytes on the input side.
#pragma once

#include "xudataconverter.h"

// What both binary converters keep: the output room, the source block being read and the width mode.
class XuBinaryPump : public XuDataConverter {
public:
    explicit XuBinaryPump(int32_t kind) : XuDataConverter(kind) {}
    ~XuBinaryPump() override;

    int closeConverters() override { return 0; }

protected:
    // Reading begins again with the source's first block.
    void startSource() {
        block_ = nullptr;
        left_ = 0;
        more_ = 1;
    }
    int nextBlock();

    int32_t widthMode_ = 0;
    char *own_ = nullptr;
    char *out_ = nullptr;
    int64_t room_ = 0;
    int64_t cursor_ = 0;
    const unsigned char *block_ = nullptr;
    int64_t left_ = 0;
    int32_t more_ = 1;
    int32_t extendable_ = 0;
    int32_t lends_ = 0;
};

class XuBinaryConverter : public XuBinaryPump {
public:
    enum Width : int32_t { kCopy = 0, kHexNarrow = 1, kHexWide = 2 };

    XuBinaryConverter() : XuBinaryPump(kBinary) {}

    int setSourceAndSink(XuDataSource *source, XuDataSink *sink, int32_t widthMode, int32_t terminate);

    int convert() override;
    int open() override;
    int reposition() override;
    int prepareOutput() override;
    int spool(XuTmpFileSink *newSink, XuTmpFileSource *newSource, XuDataSource **oldSource) override;
    int setLimit(int64_t bytes, int64_t characters) override;

private:
    int handOver(int32_t moreFollows);
    int64_t perByte() const { return widthMode_ == kCopy ? 1 : widthMode_ == kHexNarrow ? 2 : 4; }
    void emit(char *dst, const unsigned char *src, int64_t n) const;

    int32_t terminate_ = 0;
};

class XuBinaryConverterInput : public XuBinaryPump {
public:
    XuBinaryConverterInput() : XuBinaryPump(kBinaryInput) {}

    int setSourceAndSink(XuDataSource *source, XuDataSink *sink, int32_t widthMode);
    // Starts reading the (re-filled) source again; the carried digits stay for the next piece.
    int rewind();
    // Hands what was produced to the sink as the end of the data when the final flag was not set.
    // Digits of an incomplete pair still carried are reported (2760, "22018"), not dropped silently.
    int commitOutput();

    int convert() override;
    int open() override;
    int reposition() override;
    int prepareOutput() override;
    int setLimit(int64_t, int64_t) override { return 0; }

private:
    int full();
    int handOver(int32_t moreFollows);
    int reportOddDigit();
    int decode(unsigned char *dst, const unsigned char *src, int64_t pairs);

    unsigned char carry_[4] = {0, 0, 0, 0};
    int32_t carryCount_ = 0;
};
