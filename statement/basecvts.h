// SQLGetData of a long value that lives in a data source (spilled to blocks or a temporary file):
// the chunks come through the stream converters, cut on character boundaries and terminated.
#pragma once

#include "basecvt.h"
#include "xudatasink.h"

class IcuConverterCache;
class XuDataConverter;
class XuDataSource;

class BaseCvtStream : public XuObject {
public:
    BaseCvtStream() = default;
    ~BaseCvtStream() override;
    BaseCvtStream(const BaseCvtStream &) = delete;
    BaseCvtStream &operator=(const BaseCvtStream &) = delete;

    // Before the first chunk of a column. The source stays the caller's; sourceLength is its size
    // in bytes, or -1 when unknown. Character data goes to SQL_C_CHAR, SQL_C_WCHAR or (raw) SQL_C_BINARY,
    // binary data to SQL_C_BINARY or as hexadecimal text. 0, or 1 after posting.
    int start(const BaseCvtContext *ctx, const BaseCvtColumn &column, int32_t cType, XuDataSource *source,
              int64_t sourceLength, IcuConverterCache *cache);
    // The next chunk into the buffer. The length is what remains from this chunk on when it is known,
    // else SQL_NO_TOTAL while more follows; 01004 is posted while more follows. 0; SQL_NO_DATA (100)
    // once the value was delivered; 1 after posting.
    int nextChunk(BaseOutString &out);

private:
    XuDataConverter *converter_ = nullptr;
    XuMemorySink sink_;
    int32_t cType_ = 0;
    int64_t total_ = -1; // bytes of the whole output when known
    int64_t delivered_ = 0;
    int32_t chunks_ = 0;
    int32_t done_ = 0;
    int32_t text_ = 0; // a character converter (rebound on the first chunk)
    int32_t fromCp_ = 0;
    int32_t toCp_ = 0;
    int32_t terminate_ = 0;
    int32_t mode_ = 0;
    XuDataSource *source_ = nullptr;
};
