// The converter family that pumps a data source into a data sink while changing the representation.
#pragma once

#include "xudatasink.h"
#include "xudatasource.h"

class XuTmpFileSink;
class XuTmpFileSource;

class XuDataConverter : public XuObject {
public:
    enum Kind : int32_t { kBinary = 1, kChar = 2, kBinaryInput = 3, kCharInput = 4, kSimpleChar = 5 };

    explicit XuDataConverter(int32_t kind) : kind_(kind) {}
    // Deletes source and sink unless they are kept.
    ~XuDataConverter() override;

    virtual int convert() { return conversionNotSupported(); }
    virtual int open() { return conversionNotSupported(); }
    virtual int reposition() { return conversionNotSupported(); }
    virtual int prepareOutput() { return conversionNotSupported(); }
    // Converts everything ahead into newSink, hands it to newSource and continues from there; the
    // source read so far is returned in oldSource for the caller to dispose of.
    virtual int spool(XuTmpFileSink *, XuTmpFileSource *, XuDataSource **) {
        return conversionNotSupported();
    }
    virtual int setLimit(int64_t, int64_t) { return conversionNotSupported(); }
    virtual int closeConverters() { return conversionNotSupported(); }

    int32_t kind() const { return kind_; }
    XuDataSource *source() const { return source_; }
    XuDataSink *sink() const { return sink_; }
    // Lets go of source and sink without deleting them (the pools return them themselves).
    void detach() {
        source_ = nullptr;
        sink_ = nullptr;
    }
    int64_t remaining() const { return remaining_; }
    int32_t finalFlag() const { return final_; }
    void setFinal(int32_t flag) { final_ = flag; }
    int32_t sourceKept() const { return sourceKept_; }
    void setSourceKept(int32_t flag) { sourceKept_ = flag; }
    int32_t converterKept() const { return converterKept_; }
    void setConverterKept(int32_t flag) { converterKept_ = flag; }

protected:
    // Error 2737 "HY000" (internal code 60); result 1.
    static int conversionNotSupported();
    // Attach new streams, deleting the previous ones that differ from them unless kept.
    void replaceStreams(XuDataSource *source, XuDataSink *sink);
    void lowerRemaining(int64_t delivered) {
        if (remaining_ != -1)
            remaining_ = remaining_ > delivered ? remaining_ - delivered : 0;
    }

    XuDataSource *source_ = nullptr;
    XuDataSink *sink_ = nullptr;
    int64_t remaining_ = -1;
    int32_t final_ = 0;
    int32_t sourceKept_ = 0;
    int32_t converterKept_ = 0;

private:
    int32_t kind_;
};
