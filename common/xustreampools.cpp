/*
 * Hands out sinks, sources and converters by kind and takes them back for reuse. Each kind from 1
 * up to its limit has a stack at index kind - 1, so the object returned last is taken first. When
 * the stack is empty a new object is built and opened, and kinds outside the switch go to the
 * virtual make functions. Returning a converter also returns its source and sink. Nothing here
 * locks, so calls on one pool must not overlap.
 */
#include "xustreampools.h"

#include "convbin.h"
#include "convchar.h"
#include "tfilsink.h"
#include "tfilsrc.h"

// Default hook for a kind the switch does not handle: it posts the error and returns null, which
// takeDataSink passes on to its caller.
XuDataSink *XuStreamPools::makeDataSink(int32_t) {
    streamPostError(kMsgConversion, kCodeGeneral, "HY000");
    return nullptr;
}

XuDataSource *XuStreamPools::makeDataSource(int32_t) {
    streamPostError(kMsgConversion, kCodeGeneral, "HY000");
    return nullptr;
}

XuDataConverter *XuStreamPools::makeDataConverter(int32_t) {
    streamPostError(kMsgConversion, kCodeGeneral, "HY000");
    return nullptr;
}

XuDataSink *XuStreamPools::takeDataSink(int32_t kind) {
    // Pooled objects come back without another open(); whatever cleaning they need happened when
    // they were returned.
    if (inRange(kind, kSinkKinds) && sinkCount_[kind - 1] > 0)
        return sinks_[kind - 1][--sinkCount_[kind - 1]];
    XuDataSink *sink;
    switch (kind) {
    case XuDataSink::kMemory:
        sink = new XuMemorySink;
        break;
    case XuDataSink::kMultiMemory:
        sink = new XuMultiMemorySink(1048576);
        break;
    case XuDataSink::kTmpFile:
        sink = new XuTmpFileSink(spillSize_);
        break;
    default:
        // The hook's result leaves without an open() here, so an override has to supply an object
        // that is ready for use.
        return makeDataSink(kind);
    }
    if (!sink)
        return nullptr;
    // A sink that fails to open is deleted at once, so the caller gets either an opened sink or
    // null.
    if (sink->open()) {
        delete sink;
        return nullptr;
    }
    return sink;
}

XuDataSource *XuStreamPools::takeDataSource(int32_t kind) {
    if (inRange(kind, kSourceKinds) && sourceCount_[kind - 1] > 0)
        return sources_[kind - 1][--sourceCount_[kind - 1]];
    XuDataSource *source;
    switch (kind) {
    case XuDataSource::kMemory:
        source = new XuMemorySource;
        break;
    case XuDataSource::kMultiMemory:
        source = new XuMultiMemorySource(1048576);
        break;
    case XuDataSource::kTmpFile:
        source = new XuTmpFileSource(65536);
        break;
    default:
        return makeDataSource(kind);
    }
    if (!source)
        return nullptr;
    if (source->open()) {
        delete source;
        return nullptr;
    }
    return source;
}

XuDataConverter *XuStreamPools::takeDataConverter(int32_t kind) {
    // A pooled converter is handed out without consulting cache_ or reportMode_ again; these are
    // passed only when one is built below.
    if (inRange(kind, kConverterKinds) && converterCount_[kind - 1] > 0)
        return converters_[kind - 1][--converterCount_[kind - 1]];
    XuDataConverter *converter;
    switch (kind) {
    case XuDataConverter::kBinary:
        converter = new XuBinaryConverter;
        break;
    case XuDataConverter::kChar:
        converter = new XuCharConverter(cache_, reportMode_);
        break;
    case XuDataConverter::kBinaryInput:
        converter = new XuBinaryConverterInput;
        break;
    case XuDataConverter::kCharInput:
        converter = new XuCharConverterInput(cache_, reportMode_);
        break;
    case XuDataConverter::kSimpleChar:
        converter = new XuSimpleCharConverter(cache_, reportMode_);
        break;
    default:
        return makeDataConverter(kind);
    }
    if (!converter)
        return nullptr;
    if (converter->open()) {
        delete converter;
        return nullptr;
    }
    return converter;
}

XuMemorySink *XuStreamPools::takeMemorySink(void *buffer, int64_t size) {
    XuMemorySink *sink;
    if (sinkCount_[0] > 0) {
        // Index 0 is the stack of kind 1. The cast holds only while objects returned under that
        // kind are XuMemorySink, so callers must return each object under its true kind.
        sink = static_cast<XuMemorySink *>(sinks_[0][--sinkCount_[0]]);
    } else {
        sink = new XuMemorySink;
        if (!sink)
            return nullptr;
    }
    // Set for new and reused sinks alike, so a reused sink gets this caller's buffer and size.
    sink->setBuffer(buffer, size);
    return sink;
}

void XuStreamPools::returnDataSink(XuDataSink *sink, int32_t kind) {
    if (!sink)
        return;
    // The order of the tests matters: discard() runs only when the sink could be kept. With 256
    // already idle, or when discard() fails, the sink is deleted instead.
    if (inRange(kind, kSinkKinds) && sinkCount_[kind - 1] < kMaxPooled && sink->discard() == 0) {
        // Clears the mark so that the next user's converter gives the sink back in the normal way.
        sink->setKept(0);
        sinks_[kind - 1][sinkCount_[kind - 1]++] = sink;
        return;
    }
    delete sink;
}

void XuStreamPools::returnDataSource(XuDataSource *source, int32_t kind) {
    if (!source)
        return;
    // A source is closed before it is pooled; one that fails to close is deleted.
    if (inRange(kind, kSourceKinds) && sourceCount_[kind - 1] < kMaxPooled && source->close() == 0) {
        sources_[kind - 1][sourceCount_[kind - 1]++] = source;
        return;
    }
    delete source;
}

void XuStreamPools::returnDataConverter(XuDataConverter *converter, int32_t kind) {
    if (!converter)
        return;
    // Both pointers are fetched before detach(), after which the converter is no longer asked for
    // them.
    XuDataSource *source = converter->source();
    XuDataSink *sink = converter->sink();
    converter->detach();
    // Source and sink go to the stacks of their own kinds, not the converter's. The mark for a
    // kept source sits on the converter, that for a kept sink on the sink itself.
    if (source && !converter->sourceKept())
        returnDataSource(source, source->kind());
    if (sink && !sink->kept())
        returnDataSink(sink, sink->kind());
    // A kept converter has still been detached, and its source and sink have been handed back
    // unless they were kept too.
    if (converter->converterKept())
        return;
    if (inRange(kind, kConverterKinds) && converterCount_[kind - 1] < kMaxPooled &&
        converter->closeConverters() == 0) {
        // Resets per-use marks, so the next taker does not inherit a final state or a kept source.
        converter->setFinal(0);
        converter->setSourceKept(0);
        converters_[kind - 1][converterCount_[kind - 1]++] = converter;
        return;
    }
    delete converter;
}

// Every count ends at zero, so the pools can be filled again afterwards; the destructor uses this
// too.
void XuStreamPools::clear() {
    for (int k = 0; k < kSinkKinds; ++k)
        while (sinkCount_[k] > 0)
            delete sinks_[k][--sinkCount_[k]];
    for (int k = 0; k < kSourceKinds; ++k)
        while (sourceCount_[k] > 0)
            delete sources_[k][--sourceCount_[k]];
    for (int k = 0; k < kConverterKinds; ++k)
        while (converterCount_[k] > 0)
            delete converters_[k][--converterCount_[k]];
}
