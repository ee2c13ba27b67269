// In-memory multi-key record sort; the one sort of the driver.
#pragma once

#include "xuobject.h"

// Compares two fields of a callback key: negative, 0 or positive.
typedef int (*XuSortCallback)(void *context, const void *fieldA, const void *fieldB);

class XuSort : public XuObject {
public:
    // Key flags.
    static constexpr uint16_t keyDescending = 1; // the key's result is negated
    static constexpr uint16_t keyText = 2;       // terminated copies compared by the locale order
    static constexpr uint16_t keyCallback = 4;   // the callback compares the fields
    static constexpr uint16_t keyObject = 8;     // the field is an XuObject pointer: its compare
    static constexpr int maxKeys = 64;
    static constexpr int maxPending = 200;

    explicit XuSort(uint16_t recordSize);
    ~XuSort() override;

    int addKey(uint16_t keyFlags, XUSIZE_T offset, uint16_t length);
    int addKey(uint16_t keyFlags, XUSIZE_T offset, uint16_t length, XuSortCallback callback, void *context);
    void setRecords(XUSIZE_T n, void *data);
    int sort();
    int compareRecords(const void *a, const void *b);

    struct Key {
        uint16_t flags;
        XUSIZE_T offset;
        uint16_t length;
        XuSortCallback callback;
        void *context;
    };

    uint16_t recordSize;
    XUSIZE_T recordsPerBlock = 0;
    XUSIZE_T recordCount = 0;
    unsigned char *records = nullptr;
    Key keys[maxKeys] = {};
    int keyCount = 0;
    uint32_t state = 0; // bit 2 sorted, bit 3 a key was added

private:
    unsigned char *record(XUSIZE_T i) const { return records + i * recordSize; }
    void exchange(XUSIZE_T i, XUSIZE_T j);
    XUSIZE_T medianIndex(XUSIZE_T *candidates, int n);
    int compareText(const unsigned char *a, const unsigned char *b, uint16_t length);

    unsigned char *swapBuffer_ = nullptr;
    int failed_ = 0;
};
