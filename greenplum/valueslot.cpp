/*
 * Allocates, reuses and frees the slots that carry a statement's columns and parameters, together
 * with the buffers inside them. The two ensure functions go through allocateValueSlots, which
 * keeps an array that is large enough and otherwise frees it whole before making a zeroed one. A
 * value buffer's capacity doubles as its ownership mark, with 0 for memory the slot does not own.
 * Converters, sources and sinks are on loan from the statement, so releaseColumnStreams hands them
 * back before the slots are freed.
 */
#include "valueslot.h"

#include <cstring>

#include "dbsqlstmt.h"
#include "xudataconverter.h"
#include "xumemory.h"

namespace {

void freeSlotText(SlotText *text) {
    ramFree(text->text);
    *text = {};
}

void freeSlotBuffers(ValueSlot *slot) {
    freeSlotText(&slot->columnName);
    freeSlotText(&slot->tableName);
    freeSlotText(&slot->schemaName);
    freeSlotText(&slot->baseColumnName);
    freeSlotText(&slot->typeName);
    freeSlotValue(slot);
}

} // namespace

int reserveSlotText(SlotText *text, uint32_t n) {
    // Capacity counts the terminator, so the test is strict: 64 bytes of text need a capacity of
    // 65.
    if (text->capacity > n)
        return 0;
    char *made = static_cast<char *>(ramAlloc(XUSIZE_T(n) + 1));
    if (!made)
        return 1;
    if (text->text && text->length)
        std::memcpy(made, text->text, text->length);
    made[text->text ? text->length : 0] = 0;
    ramFree(text->text);
    text->text = made;
    text->capacity = n + 1;
    return 0;
}

int reserveSlotValue(ValueSlot *slot, uint64_t n) {
    // The second test makes even a request for 0 bytes end in a one-byte own buffer, since
    // capacity 0 marks a borrowed value pointer.
    if (slot->valueCapacity >= n && slot->valueCapacity > 0)
        return 0;
    freeSlotValue(slot);
    auto *made = static_cast<uint8_t *>(ramAlloc(XUSIZE_T(n ? n : 1)));
    if (!made)
        return 1;
    slot->value = made;
    slot->valueCapacity = n ? n : 1;
    return 0;
}

void freeSlotValue(ValueSlot *slot) {
    // With capacity 0 the pointer leads into memory of the channel or the application, which must
    // not be freed here.
    if (slot->valueCapacity)
        ramFree(slot->value);
    slot->value = nullptr;
    slot->valueCapacity = 0;
}

void releaseColumnStreams(DbSqlStatement *statement, ValueSlot *slot) {
    if (slot->converter) {
        // The slot's own source and sink go back below, not through the converter.
        slot->converter->setFinal(1);
        slot->converter->detach();
        statement->returnDataConverter(slot->converter, slot->converter->kind());
        slot->converter = nullptr;
    }
    if (slot->longSource) {
        statement->returnDataSource(slot->longSource, XuTmpFileDataSource::kPoolKind);
        slot->longSource = nullptr;
    }
    if (slot->longSink) {
        statement->returnDataSink(slot->longSink, slot->longSink->kind());
        slot->longSink = nullptr;
    }
}

void releaseAllColumnStreams(DbSqlStatement *statement, ValueSlotSet *set) {
    // Walks the capacity, not the count, because slots past the count can still hold streams from
    // an earlier, wider use.
    for (uint16_t i = 0; i < set->capacity; ++i)
        releaseColumnStreams(statement, &set->slots[i]);
}

void freeValueSlots(DbSqlStatement *statement, ValueSlotSet *set) {
    for (uint16_t i = 0; i < set->capacity; ++i) {
        releaseColumnStreams(statement, &set->slots[i]);
        freeSlotBuffers(&set->slots[i]);
    }
    ramFree(set->slots);
    *set = {};
}

int allocateValueSlots(DbSqlStatement *statement, ValueSlotSet *set, uint16_t n) {
    if (set->capacity >= n && set->slots)
        return 0;
    freeValueSlots(statement, set);
    auto *made = static_cast<ValueSlot *>(ramAllocZero(sizeof(ValueSlot) * (n ? n : 1)));
    if (!made)
        return 1; // posted by the allocator
    set->slots = made;
    set->capacity = n;
    return 0;
}

int ensureColumnSlots(DbSqlStatement *statement, uint16_t n) {
    ValueSlotSet *set = &statement->ownColumns;
    if (allocateValueSlots(statement, set, n))
        return 1;
    for (uint16_t i = 0; i < n; ++i) {
        // Slots of a reused array keep their name buffers; only those still at capacity 0 get one.
        // Asking for 64 bytes gives the capacity of 65.
        if (set->slots[i].columnName.capacity == 0 &&
            reserveSlotText(&set->slots[i].columnName, kColumnNameCapacity - 1)) {
            set->count = 0;
            return 1;
        }
    }
    set->count = int16_t(n);
    return 0;
}

int ensureParameterSlots(DbSqlStatement *statement, uint16_t n) {
    ValueSlotSet *set = &statement->parameters;
    if (allocateValueSlots(statement, set, n))
        return 1;
    for (uint16_t i = 0; i < n; ++i) {
        ValueSlot *slot = &set->slots[i];
        // A reused array still carries the previous parameters' settings in these fields, so they
        // are reset on each call.
        slot->formatCode = -1;
        slot->typeLength = 0;
        slot->nullFlag = 0;
    }
    set->count = int16_t(n);
    return 0;
}

// --- XuTmpFileDataSource -----------------------------------------------------------------------

XuTmpFileDataSource::XuTmpFileDataSource() : XuTmpFileSource(kBlockSize) {}

XuTmpFileDataSource::~XuTmpFileDataSource() = default;

int XuTmpFileDataSource::release() {
    ownsBlock = 1;
    return XuTmpFileSource::release();
}

int XuTmpFileDataSource::attachBuffer(const void *block, int64_t length, int owned) {
    release();
    open();
    // The bytes are served from the source's own storage, so the block may go at once.
    clear();
    int rc = length > 0 ? append(block, length) : 0;
    if (rc == 0)
        rc = finishWriting();
    ownsBlock = owned != 0;
    // An owned block is freed even when append or finishWriting failed, so the caller must not
    // touch it after the call.
    if (owned)
        ramFree(const_cast<void *>(block));
    return rc;
}
