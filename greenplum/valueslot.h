// The wire-side record of one result column or one parameter, the arrays of them a statement
// keeps, and the temporary-file source that holds values too long for a slot's buffer.
#pragma once

#include <cstdint>

#include "tfilsrc.h"

class DbSqlStatement;
class XuDataConverter;
class XuDataSink;

// Value classes: how the conversion engine reads a slot's value bytes.
enum ValueClass : uint32_t {
    kValueRaw = 0,
    kValueText = 1,
    kValueBit = 2,
    kValueInt16 = 5,
    kValueInt32 = 7,
    kValueInt64 = 9,
    kValueFloat = 13,
    kValueDouble = 14,
};

// Bits of ValueSlot::metadataFlags.
enum ValueSlotMetadata : uint16_t {
    kSlotNullable = 1u << 0,
    kSlotNotNull = 1u << 1,
    kSlotSequenceDefault = 1u << 9,
    kSlotUnique = 1u << 12,
};

// A narrow text owned by a slot (client encoding); capacity 0 = no buffer.
struct SlotText {
    char *text;
    uint32_t length;
    uint32_t capacity;
};

// Result columns and parameters share the record; fields that do not apply stay zero.
struct ValueSlot {
    int16_t sqlType;        // parameters: ODBC SQL type from the type table
    uint32_t valueClass;    // ValueClass
    uint32_t typeOid;       // RowDescription or ParameterDescription
    int16_t nullFlag;       // -1 when the current value is NULL
    uint16_t metadataFlags; // ValueSlotMetadata
    uint32_t size;          // IRD column size; bit values: the value's bit count
    SlotText columnName;
    SlotText tableName;
    SlotText schemaName;
    SlotText baseColumnName;
    SlotText typeName;
    int16_t parameterType; // 1 input, 2 input/output, 4 output
    // The current value: into the channel's buffer or the application's (capacity 0) or into
    // the slot's own buffer (capacity > 0).
    uint8_t *value;
    uint64_t valueCapacity;
    uint64_t valueLength;
    XuDataSource *longSource; // a value too long for the buffer, or a streamed parameter
    XuDataSink *longSink;
    XuDataConverter *converter;
    uint32_t tableOid;
    int16_t attributeNumber; // 0 for a computed column
    int16_t typeLength;      // parameters: fixed length of the value (0 unknown, -1 variable)
    int32_t typeModifier;    // less 4 when above 4 (not for bit types); parameters: work-buffer size
    int16_t formatCode;      // 0 text, 1 binary, -1 undecided (parameters)
};

struct ValueSlotSet {
    uint16_t capacity;
    int16_t count;
    ValueSlot *slots;
};

// Capacity of the column-name buffer every result-column slot starts with.
constexpr uint32_t kColumnNameCapacity = 65;

// The statement's own result-column set holds at least n slots, each with a column-name buffer;
// its count becomes n. 1 after out of memory (posted).
int ensureColumnSlots(DbSqlStatement *statement, uint16_t n);
// The parameter set holds n slots (count n), their formats undecided. 1 after out of memory.
int ensureParameterSlots(DbSqlStatement *statement, uint16_t n);
// Nothing when the set already holds n slots; else it is freed and n zeroed slots are made.
int allocateValueSlots(DbSqlStatement *statement, ValueSlotSet *set, uint16_t n);
// Returns every slot's streams, frees its buffers, then the slots.
void freeValueSlots(DbSqlStatement *statement, ValueSlotSet *set);
// Gives a slot's converter, source and sink back to the pools they came from and forgets them.
void releaseColumnStreams(DbSqlStatement *statement, ValueSlot *slot);
void releaseAllColumnStreams(DbSqlStatement *statement, ValueSlotSet *set);
// Makes a slot text hold at least n bytes plus a terminator; 1 when memory runs out.
int reserveSlotText(SlotText *text, uint32_t n);
// The slot's own value buffer holds at least n bytes (old bytes not kept); 1 when memory runs out.
int reserveSlotValue(ValueSlot *slot, uint64_t n);
// Frees the slot's own value buffer (the value pointer is forgotten with it).
void freeSlotValue(ValueSlot *slot);

// A temporary-file source that can also serve a memory block handed to it.
class XuTmpFileDataSource : public XuTmpFileSource {
public:
    static constexpr int64_t kBlockSize = 65536;
    static constexpr int32_t kPoolKind = 4;

    XuTmpFileDataSource();
    ~XuTmpFileDataSource() override;

    int release() override;
    // Releases and reopens the source, then serves length bytes of block. The bytes are taken
    // into the source's own storage, so a block it does not own may change afterwards and an
    // owned one is freed at once.
    int attachBuffer(const void *block, int64_t length, int owned);

    int32_t ownsBlock = 1;
};
