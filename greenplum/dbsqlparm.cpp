// Parameters: each application value becomes the bytes a Bind carries (text in the client encoding,
// or a binary value the server reads as it is), or an SQL literal in the text in literal mode; and
// SQLDescribeParam from the server's parameter description.
#include "basecvt.h"
#include "basedsc.h"
#include "basepara.h"
#include "convbin.h"
#include "convchar.h"
#include "dbsqlconn.h"
#include "dbsqlstmt.h"
#include "tfilsink.h"
#include "typeinfoentry.h"
#include "xumemory.h"

#include <cstring>

namespace {

constexpr uint16_t kErrParamTruncated = 32;
constexpr uint16_t kErrParamRange = 34;
constexpr uint16_t kErrParamGeneral = 60;
constexpr uint16_t kErrParamMode = 65;
constexpr uint16_t kMsgBinaryLength = 6050;
// The same bit of metadataFlags that describeParameters tests as 1u << 5 when it marks a described
// record unsigned.
constexpr uint16_t kSlotUnsigned = 1u << 5;
constexpr uint32_t kOidBytea = 17;
constexpr uint32_t kOidText = 25;
constexpr uint32_t kOidBpchar = 1042;
constexpr uint32_t kOidVarchar = 1043;
constexpr uint32_t kOidBit = 1560;
constexpr uint32_t kOidVarbit = 1562;
constexpr uint32_t kOidNumeric = 1700;
constexpr int64_t kCpUtf16le = 1014;
constexpr int64_t kCpWindows1252 = 2252;

// A true answer keeps a parameter off the fixed-size binary path in sendParameterValue and makes
// its work size grow by the client encoding's bytes per character.
bool isCharSqlType(int32_t t) {
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case -95:
    case -96:
    case -97:
        return true;
    default:
        return false;
    }
}

} // namespace

// Matches the C type exactly and gives the server type of the same width, so SQL_C_SLONG yields 23
// and 4 bytes. Unsigned types share the row values of the signed ones; whether such a value may
// really go unconverted is decided by the caller.
uint32_t mapCTypeToServerOid(int32_t cType, int64_t *length) {
    struct Row {
        int32_t cType;
        uint32_t oid;
        int64_t length;
    };
    static const Row kRows[] = {
        {SQL_C_LONG, 23, 4},    {SQL_C_SLONG, 23, 4},   {SQL_C_ULONG, 23, 4},  {SQL_C_SHORT, 21, 2},
        {SQL_C_SSHORT, 21, 2},  {SQL_C_USHORT, 21, 2},  {SQL_C_FLOAT, 700, 4}, {SQL_C_DOUBLE, 701, 8},
        {SQL_C_SBIGINT, 20, 8}, {SQL_C_UBIGINT, 20, 8},
    };
    for (const Row &r : kRows)
        if (r.cType == cType) {
            *length = r.length;
            return r.oid;
        }
    // Without a row *length stays as the caller set it, which is why sendParameterValue loads it
    // with the application's length first.
    return 0;
}

// A long value given in pieces: each piece is converted into the slot's temporary-file sink, and at
// the end the sink's data becomes the slot's long-value source, which the Bind sends.
static int streamPiece(DbSqlStatement *s, ValueSlot *slot, int32_t g, bool bit, const void *p, int64_t f,
                       int mode) {
    DbSqlConnection *c = s->dbConnection();
    // A value held in memory gives way to the streams. Mode 1 starts a value, mode 3 ends it, and
    // other modes accepted here add a piece in between; mode 4 is refused.
    freeSlotValue(slot);
    if (mode == 4) {
        postErrorCode(kErrParamMode);
        return 1;
    }
    const bool binaryInput = slot->valueClass == kValueRaw;
    // Source, sink and converter are taken from the statement's pools once and stay in the slot,
    // so that the later pieces of the same value continue with them.
    if (!slot->longSource && !(slot->longSource = s->takeDataSource(XuTmpFileDataSource::kPoolKind)))
        return 1;
    if (!slot->longSink && !(slot->longSink = s->takeDataSink(XuDataSink::kTmpFile)))
        return 1;
    if (!slot->converter && !(slot->converter = s->takeDataConverter(
                                  binaryInput ? XuDataConverter::kBinaryInput : XuDataConverter::kCharInput)))
        return 1;
    auto *source = static_cast<XuTmpFileDataSource *>(slot->longSource);
    auto *sink = static_cast<XuTmpFileSink *>(slot->longSink);
    XuDataConverter *converter = slot->converter;
    // While pieces arrive the source reads straight from the application's buffer. After the last
    // piece the same object is switched over to the temporary file by toSource.
    if (source->attachBuffer(p, f > 0 ? f : 0, 0))
        return 1;
    if (mode == 1) {
        if (sink->reset())
            return 1;
        int rc;
        if (binaryInput) {
            rc = static_cast<XuBinaryConverterInput *>(converter)->setSourceAndSink(source, sink, 0);
        } else {
            const int64_t narrowPage = s->appCodePage ? s->appCodePage : c->appCodePage;
            // Character and binary C types are read in the narrow page, where a statement page of
            // 0 means the connection's. All other C types given here are read in the wide page.
            const int64_t from = g == SQL_C_CHAR || g == SQL_C_BINARY ? narrowPage : c->wideCodePage;
            auto *chars = static_cast<XuCharConverterInput *>(converter);
            rc = chars->open() || chars->rebind(source, sink, int32_t(from), int32_t(c->clientEncoding));
        }
        if (rc)
            return 1;
        // The slot owns both streams; the converter only borrows them.
        converter->setSourceKept(1);
        converter->setFinal(0);
    } else if (f > 0) {
        const int rc = binaryInput ? static_cast<XuBinaryConverterInput *>(converter)->rewind()
                                   : static_cast<XuCharConverterInput *>(converter)->rewind();
        if (rc)
            return 1;
    }
    if (f > 0 && converter->convert())
        return 1;
    // The converter's output is committed before the sink's data is handed to the source, since
    // what is not yet written would be absent from the value. An empty last piece skips the
    // conversion above but still ends the value here.
    if (mode == 3) {
        const int rc = binaryInput ? static_cast<XuBinaryConverterInput *>(converter)->commitOutput()
                                   : static_cast<XuCharConverterInput *>(converter)->commitOutput();
        if (rc || sink->toSource(source))
            return 1;
        slot->valueLength = uint64_t(sink->total());
        // Bit strings carry an Int32 bit count ahead of their bytes: 3 bytes give size 24 and a
        // valueLength of 7.
        if (bit) {
            slot->size = uint32_t(8 * slot->valueLength);
            slot->valueLength += 4;
        }
    }
    return 0;
}

// Settles one parameter in stages: the slot is found, the choice between literal, unconverted and
// converted form is made or recalled, nulls and lengths are resolved, and then the value is
// streamed, borrowed or converted. Modes 0 and 5 bring a whole value, other modes go to
// streamPiece. f is a byte count, SQL_NTS or SQL_NULL_DATA; the result is 0, or 1 on failure.
int DbSqlStatement::sendParameterValue(uint16_t n, const void *p, int64_t f, int mode) {
    DbSqlConnection *c = dbConnection();
    BaseIPDRecord *s = markerParameterRecord(n);
    setMoreResults(0);
    if (!s || !c) {
        postErrorCode(kErrParamGeneral);
        return 1;
    }
    const int32_t g = s->valueCType();
    const int32_t t = s->type;
    // n counts from 1. A missing slot is tolerated as far as the literal path, which works from
    // the record; the other path refuses it below.
    ValueSlot *slot =
        parameters.slots && n >= 1 && n <= parameters.count ? &parameters.slots[n - 1] : nullptr;
    // A server bit string bound with SQL type SQL_BIT is handled as a single value and not as a
    // string of bits.
    const bool bit = slot && (slot->typeOid == kOidBit || slot->typeOid == kOidVarbit) && t != SQL_BIT;
    bool convert = true;
    bool decided = false;

    if (slot && !literalMode) {
        if (preparedNameState == 0) {
            // A procedure call prepared at execution converts its values then.
            freeSlotValue(slot);
            // The slot borrows the application's buffer and nothing is copied, so the buffer has
            // to stay valid until the value is converted.
            slot->value = static_cast<uint8_t *>(const_cast<void *>(p));
            slot->valueLength = uint64_t(f);
            slot->parameterType = s->effectiveParameterType;
            return 0;
        }
        // An earlier execution's decision is recalled here. A nonzero typeLength was left by a
        // value sent unconverted, and a formatCode of 0 or 1 without it means conversion.
        // describeParameters resets the two to 0 and -1, which forces a new decision.
        if (slot->typeLength != 0) {
            convert = false;
            decided = true;
        } else if (slot->formatCode >= 0) {
            decided = true;
        }
    }
    if (!decided) {
        // Outside literal mode this part is reached while the decision is open, so repeated
        // executions with a decided slot do not count the parameter again.
        switch (s->effectiveParameterType) {
        case SQL_PARAM_INPUT_OUTPUT:
            ++inOutParameterCount;
            break;
        case SQL_PARAM_OUTPUT:
            ++outParameterCount;
            break;
        default:
            ++inParameterCount;
            break;
        }
        if (literalMode && s->effectiveParameterType == SQL_PARAM_INPUT) {
            // The record is changed just for the substitution and restored on failure as well. The
            // length is doubled because UTF-16 takes two bytes a unit, so 10 becomes 20; a length
            // beyond half of INT64_MAX is capped instead of overflowing.
            const int64_t savedCodePage = s->codePage, savedLength = s->length;
            s->codePage = kCpUtf16le;
            s->length = savedLength > INT64_MAX / 2 ? INT64_MAX : savedLength * 2;
            // The values go into the translated text that the simple Query sends.
            int rc = substitutionActive() ? 0 : beginSubstitution(queryText.text, queryText.length);
            if (!rc)
                rc = substituteParameter(n, p, f);
            s->codePage = savedCodePage;
            s->length = savedLength;
            return rc;
        }
        if (!slot) {
            postErrorCode(kErrParamGeneral);
            return 1;
        }
        s->codePage = c->clientEncoding;
        slot->parameterType = s->effectiveParameterType;
        // An output parameter has no value to send, so its slot needs no more than the parameter
        // type.
        if (s->effectiveParameterType == SQL_PARAM_OUTPUT)
            return 0;
        if (slot->metadataFlags & kSlotUnsigned)
            s->flags |= BaseRecord::kUnsigned;
        else
            s->flags &= uint16_t(~BaseRecord::kUnsigned);

        int64_t mapped = f;
        const uint32_t oid = mapCTypeToServerOid(g, &mapped);
        if (c->binaryTransfer && !isCharSqlType(t) && !isParamBinaryType(t) && oid == slot->typeOid) {
            // Signed C codes lie 20 below their SQL codes: SQL_C_SLONG is -16, and -16 + 20 = 4 is
            // SQL_INTEGER, so the value goes unconverted. SQL_C_ULONG is -18, gives 2, and is
            // converted for SQL_INTEGER although its server type matches.
            convert = !(oid == 0 || g >= 0 || g == t || t == g + 20);
            if (!convert)
                f = mapped;
        } else {
            // Narrow text goes as it is only when the application's page is the client encoding.
            const int64_t narrowPage = appCodePage ? appCodePage : c->appCodePage;
            // Equal pages are not enough for text: the slot must be of the text class and the
            // server encoding must be kCpWindows1252 too. Binary data for a bytea also needs no
            // conversion.
            convert = !((slot->valueClass == kValueText && g == SQL_C_CHAR &&
                         c->serverEncoding == kCpWindows1252 && narrowPage == c->clientEncoding) ||
                        (g == SQL_C_BINARY && slot->typeOid == kOidBytea));
            // Changing the class here, before formatCode is chosen below, makes a single bit
            // travel in text format.
            if (slot->valueClass == kValueRaw && t == SQL_BIT)
                slot->valueClass = kValueText;
            // Binary data for a numeric goes unconverted, so its length is checked first: with
            // precision 10, 10 bytes pass and 11 are refused with both numbers in the message.
            if (convert && slot->typeOid == kOidNumeric && g == SQL_C_BINARY) {
                if (f > s->precision) {
                    postErrorCodeMessage(kErrParamRange, kMsgBinaryLength)
                        ->addSigned(s->precision)
                        ->addSigned(f);
                    return 1;
                }
                convert = false;
            }
        }
        // Format 0 is text and 1 is binary, as the protocol numbers them. The code is fixed once
        // for the slot, which also keeps textParameterCount from growing on each execution.
        if (slot->formatCode < 0) {
            slot->formatCode = slot->valueClass == kValueText ? 0 : 1;
            if (slot->formatCode == 0)
                ++textParameterCount;
        }
    }

    // NULL: from the indicator, or put as SQL_NULL_DATA at execution.
    SQLLEN *indicator = s->valueIndicatorPtr();
    // Nulls are settled before SQL_NTS, streaming and conversion, so a negative f that means null
    // is not taken for a length there.
    if ((indicator && *indicator == SQL_NULL_DATA) || f == SQL_NULL_DATA) {
        slot->valueLength = 0;
        slot->nullFlag = -1;
        return 0;
    }
    slot->nullFlag = 0;
    if (f == SQL_NTS && p) {
        // Only text and bytes end with a terminator; a fixed-size value is as long as its C type.
        if (isCharBinaryCType(g)) {
            f = terminatedLength(g, p, 1);
        } else {
            // With no terminator to look for, the size comes from the application's record, and is
            // 0 when that has no positive octetLength.
            const BaseRecord *a = currentApd ? currentApd->record(s->apdRecord) : nullptr;
            f = a && a->octetLength > 0 ? a->octetLength : 0;
        }
    }

    if (mode != 0 && mode != 5)
        return streamPiece(this, slot, g, bit, p, f, mode);

    if (!convert) {
        if (slot->longSource)
            releaseColumnStreams(this, slot);
        freeSlotValue(slot);
        slot->value = static_cast<uint8_t *>(const_cast<void *>(p));
        // A typeLength of -1 stands for a variable length, taken anew from f on each execution. A
        // positive one is a fixed size, and it is put back when a null has left valueLength at 0.
        if (slot->typeLength == -1) {
            slot->valueLength = uint64_t(f);
        } else if (slot->typeLength > 0) {
            if (slot->valueLength == 0)
                slot->valueLength = uint64_t(slot->typeLength);
        } else {
            slot->valueLength = uint64_t(f);
            // This is the mark by which the next execution recognizes an unconverted slot: -1 for
            // character and binary C types, the byte size for the rest.
            slot->typeLength = g == SQL_C_CHAR || g == SQL_C_WCHAR || g == SQL_C_BINARY ? -1 : int16_t(f);
        }
        return 0;
    }

    // Work size: the value's bytes, grown for the text forms and rounded up to a 32-byte step.
    int64_t w = f < 0 ? 0 : f;
    if (isCharSqlType(t)) {
        w = w * maxBytesPerChar(c->clientEncoding);
    } else if (t == SQL_NUMERIC) {
        // A number needs room for its digits with sign and decimal point: precision 38 gives at
        // least 40 bytes before rounding.
        if (w <= s->precision)
            w = s->precision + 2;
        if (w <= s->scale)
            w = s->scale + 3;
    } else if (t != SQL_DECIMAL && w < 64) {
        // Dates, intervals, GUIDs and numbers written as text need more than their C size.
        w = 64;
    }
    // In text form each byte of a bit string becomes eight characters, and binary input gets room
    // for two characters a byte.
    const bool textForm = slot->valueClass == kValueText;
    if (bit && textForm)
        w *= 8;
    if (g == SQL_C_BINARY && textForm)
        w *= 2;
    // A full step is added even to an exact multiple: 0 and 31 give 32, and 64 gives 96. The
    // buffer is therefore larger than the size computed above.
    w = (w / 32) * 32 + 32;
    // Streams left by an earlier long value have to go, because a long-value source is what the
    // Bind would send.
    if (slot->longSource)
        releaseColumnStreams(this, slot);
    if (reserveSlotValue(slot, uint64_t(w)))
        return 1;
    slot->typeModifier = int32_t(w > INT32_MAX ? INT32_MAX : w);

    BaseCvtContext ctx;
    fillConversionContext(&ctx);
    BaseCvtColumn target;
    target.sqlType = t;
    target.columnSize = s->length ? s->length : s->precision;
    if (t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_TYPE_TIMESTAMP || t == SQL_TYPE_TIME)
        target.columnSize = s->precision;
    target.decimalDigits = s->scale;
    target.unsignedFlag = (s->flags & BaseRecord::kUnsigned) != 0;
    target.codePage = c->clientEncoding;
    const BaseRecord *apdRecord = currentApd ? currentApd->record(s->apdRecord) : nullptr;
    const int32_t numericScale = apdRecord ? apdRecord->scale : -1;
    XUSIZE_T produced = 0;
    // Bit strings are converted to raw bytes first, even for the text form; the characters 0 and 1
    // are made from those bytes below.
    int32_t targetClass = int32_t(slot->valueClass);
    if (bit)
        targetClass = kValueRaw;
    if (convertParameterToSql(&ctx, g, target, p, XUSIZE_T(f < 0 ? 0 : f), targetClass, c->clientEncoding,
                              slot->value, &produced, XUSIZE_T(w), numericScale, n))
        return 1;
    slot->valueLength = produced;

    if (bit) {
        // The declared length counts bits but cannot exceed what was produced: for 2 bytes, a
        // length of 12 stays 12 and a length of 20 becomes 16.
        uint64_t bits = uint64_t(s->length > 0 ? s->length : int64_t(produced) * 8);
        if (bits > uint64_t(produced) * 8)
            bits = uint64_t(produced) * 8;
        slot->size = uint32_t(bits);
        if (!textForm) {
            // When the last byte is only partly used, the whole value is shifted by 8 - bits % 8
            // places, 4 for 12 bits. The scratch buffer has one byte more for the shift, and the
            // first produced bytes are copied back.
            if (bits % 8) {
                uint8_t *shifted = static_cast<uint8_t *>(ramAlloc(XUSIZE_T(produced) + 1));
                if (!shifted)
                    return 1;
                uint8_t carry = 0;
                shiftBitBytes(slot->value, produced, shifted, produced + 1, -int(8 - bits % 8), 0, &carry);
                std::memcpy(slot->value, shifted, produced);
                ramFree(shifted);
            }
            slot->valueLength = produced + 4; // the Int32 bit count Bind writes first
        } else {
            const uint64_t room = uint64_t(w);
            const uint64_t needed = bits;
            if (needed > room) {
                postErrorCode(kErrParamTruncated);
                return 1;
            }
            // The bit text is written over slot->value, so its bytes are copied out first; 2 bytes
            // with 12 bits may take up to 12 characters. An empty value still allocates one byte,
            // so that a null pointer can only mean failure.
            uint8_t *bytes = static_cast<uint8_t *>(ramAlloc(XUSIZE_T(produced) ? XUSIZE_T(produced) : 1));
            if (!bytes)
                return 1;
            std::memcpy(bytes, slot->value, produced);
            uint64_t written = 0;
            bytesToBitText(bytes, produced, reinterpret_cast<char *>(slot->value), bits, &written);
            ramFree(bytes);
            slot->valueLength = written;
        }
    }
    // Only whole, converted values reach the translation. Nulls, streamed pieces, literals and
    // values sent unconverted have returned before this point.
    if (c->translateDriverToDataSource(SQLSMALLINT(t), slot->value, int64_t(slot->valueLength)))
        return 1;
    return 0;
}

int DbSqlStatement::describeParameter(uint16_t n, SQLSMALLINT *sqlType, SQLULEN *columnSize,
                                      SQLSMALLINT *decimalDigits, SQLSMALLINT *nullable) {
    DbSqlConnection *c = dbConnection();
    if (!c) {
        postErrorCode(kErrParamGeneral);
        return 1;
    }
    // Server types are known once the statement is prepared on the server. Until then, or for a
    // number outside the slots, the parameter is described as varchar.
    uint32_t oid = kOidVarchar;
    if (preparedNameState == 1 && parameters.slots && n >= 1 && n <= parameters.count)
        oid = parameters.slots[n - 1].typeOid;
    const TypeInfoEntry *row = c->typeTable.describeRow(typeIdForOid(oid, -1));
    // A type without a row is described as varchar as well, and oid is changed with it so that the
    // tests below follow the row in use.
    if (!row) {
        oid = kOidVarchar;
        row = c->typeTable.describeRow(typeIdForOid(oid, -1));
    }
    if (!row) {
        postErrorCode(kErrParamGeneral);
        return 1;
    }
    int64_t size = row->columnSize;
    int16_t type = row->sqlType;
    if (sqlType) {
        // The type text has no declared length, so its size is the smaller of the connection's
        // limit and a fixed bound: a maxVarcharSize of 255 reports 255.
        if (oid == kOidText) {
            if (c->describeTextAsVarchar) {
                type = SQL_VARCHAR;
                size = c->maxVarcharSize < 10485760 ? c->maxVarcharSize : 10485760;
            } else {
                type = SQL_LONGVARCHAR;
                size = c->maxLongVarcharSize < 1073741823 ? c->maxLongVarcharSize : 1073741823;
            }
        } else if (oid == kOidVarchar) {
            size = size < c->maxVarcharSize ? size : c->maxVarcharSize;
        } else if (oid == kOidBpchar) {
            size = size < c->maxCharSize ? size : c->maxCharSize;
        }
        *sqlType = type;
    }
    int16_t digits = int16_t(row->maximumScale);
    // The server's parameter type carries no precision or scale, so the connection's maximum is
    // reported with half of it as scale, for example 38 and 19.
    if (oid == kOidNumeric) {
        size = c->maxNumericPrecision;
        digits = int16_t(c->maxNumericPrecision / 2);
    }
    if (columnSize)
        *columnSize = SQLULEN(size);
    if (decimalDigits)
        *decimalDigits = digits;
    if (nullable)
        *nullable = SQLSMALLINT(row->nullable);
    return 0;
}
