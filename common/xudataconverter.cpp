/*
 * Settles when a converter deletes its streams, at destruction or replacement. The source's kept
 * flag lives in the converter, the sink's in the sink itself.
 */
#include "xudataconverter.h"

XuDataConverter::~XuDataConverter() {
    if (source_ && !sourceKept_)
        delete source_;
    if (sink_ && !sink_->kept())
        delete sink_;
}

int XuDataConverter::conversionNotSupported() {
    return streamPostError(kMsgConversion, kCodeGeneral, "HY000");
}

void XuDataConverter::replaceStreams(XuDataSource *source, XuDataSink *sink) {
    // Passing the attached stream again must not delete it.
    if (source_ && source_ != source && !sourceKept_)
        delete source_;
    if (sink_ && sink_ != sink && !sink_->kept())
        delete sink_;
    source_ = source;
    sink_ = sink;
}
