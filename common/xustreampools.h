// Recycling pools of data sinks, sources and converters by kind, kept by a connection (or a statement
// that works without the connection's lock): taking reuses an idle object, returning keeps up to 256
// idle objects per kind.
#pragma once

#include "xudataconverter.h"

class IcuConverterCache;
class XuMemorySink;

class XuStreamPools : public XuObject {
public:
    static constexpr int kMaxPooled = 256;
    static constexpr int kSinkKinds = 4, kSourceKinds = 4, kConverterKinds = 6;

    XuStreamPools() = default;
    ~XuStreamPools() override { clear(); }

    // What new objects get: the owner's converter cache and substitution report mode (character kinds)
    // and the block size of temporary-file sinks.
    void configure(IcuConverterCache *cache, int32_t reportMode, int64_t spillSize) {
        cache_ = cache;
        reportMode_ = reportMode;
        spillSize_ = spillSize;
    }

    // An object of the kind, ready for use, or null after a diagnostic.
    XuDataSink *takeDataSink(int32_t kind);
    XuDataSource *takeDataSource(int32_t kind);
    XuDataConverter *takeDataConverter(int32_t kind);
    // A memory sink over the caller's buffer.
    XuMemorySink *takeMemorySink(void *buffer, int64_t size);

    // Give an object back: kept when its kind has room and it cleans up, else deleted. A converter's
    // source and sink go back first (each unless kept); a converter marked kept is left alone.
    void returnDataSink(XuDataSink *sink, int32_t kind);
    void returnDataSource(XuDataSource *source, int32_t kind);
    void returnDataConverter(XuDataConverter *converter, int32_t kind);

    // Deletes every pooled object.
    void clear();

    int pooledSinks(int32_t kind) const { return inRange(kind, kSinkKinds) ? sinkCount_[kind - 1] : 0; }
    int pooledSources(int32_t kind) const { return inRange(kind, kSourceKinds) ? sourceCount_[kind - 1] : 0; }
    int pooledConverters(int32_t kind) const {
        return inRange(kind, kConverterKinds) ? converterCount_[kind - 1] : 0;
    }

protected:
    // Kinds the common library does not know (the driver's own); the defaults post internal error 60.
    virtual XuDataSink *makeDataSink(int32_t kind);
    virtual XuDataSource *makeDataSource(int32_t kind);
    virtual XuDataConverter *makeDataConverter(int32_t kind);

private:
    static bool inRange(int32_t kind, int kinds) { return kind >= 1 && kind <= kinds; }

    IcuConverterCache *cache_ = nullptr;
    int32_t reportMode_ = 0;
    int64_t spillSize_ = 65536;
    XuDataSink *sinks_[kSinkKinds][kMaxPooled] = {};
    int sinkCount_[kSinkKinds] = {};
    XuDataSource *sources_[kSourceKinds][kMaxPooled] = {};
    int sourceCount_[kSourceKinds] = {};
    XuDataConverter *converters_[kConverterKinds][kMaxPooled] = {};
    int converterCount_[kConverterKinds] = {};
};
