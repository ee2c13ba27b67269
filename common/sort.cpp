/*
 * Sorts fixed-size records in place by up to 64 keys. Callers add keys, hand over the records with
 * setRecords and call sort, a quicksort with an explicit stack of waiting ranges that falls back
 * to insertion for tiny ones. Every ordering decision goes through compareRecords, and records
 * move only in exchange. A comparison cannot return an error, so a failed allocation is remembered
 * in failed_ and reported when the sort ends. Records with equal keys may change their relative
 * order.
 */
#include "sort.h"

#include <cstring>

#include "xuerror.h"
#include "xumemory.h"

namespace {
constexpr uint32_t kSorted = 4;
constexpr uint32_t kKeyAdded = 8;
constexpr XUSIZE_T kStackText = 512;

// Reducing results to -1, 0 or 1 lets compareRecords negate them for descending keys; the negative
// of the smallest int would overflow.
inline int sign(int v) { return (v > 0) - (v < 0); }
} // namespace

XuSort::XuSort(uint16_t size) : recordSize(size) {}

XuSort::~XuSort() { ramFree(swapBuffer_); }

int XuSort::addKey(uint16_t keyFlags, XUSIZE_T offset, uint16_t length) {
    return addKey(keyFlags, offset, length, nullptr, nullptr);
}

// Keys count in the order they are added: a later key matters only when all earlier ones are
// equal.
int XuSort::addKey(uint16_t keyFlags, XUSIZE_T offset, uint16_t length, XuSortCallback callback,
                   void *context) {
    if (keyCount >= maxKeys) {
        postError(2710)->addSigned(maxKeys);
        return 1;
    }
    keys[keyCount++] = Key{keyFlags, offset, length, callback, context};
    state |= kKeyAdded;
    return 0;
}

// Keeps the pointer without copying, so the data must stay in place until sorting is done.
// Clearing the sorted bit is what makes the next sort do its work.
void XuSort::setRecords(XUSIZE_T n, void *data) {
    recordCount = n;
    recordsPerBlock = n;
    records = static_cast<unsigned char *>(data);
    state &= ~kSorted;
}

// strcoll needs terminated strings and the fields may have no NUL, hence the copies. Fields over
// 512 bytes are copied to the heap. If that fails, the fields count as equal so the running sort
// can finish.
int XuSort::compareText(const unsigned char *a, const unsigned char *b, uint16_t length) {
    char stackA[kStackText + 1], stackB[kStackText + 1];
    char *ta = stackA, *tb = stackB;
    if (length > kStackText) {
        ta = static_cast<char *>(ramAlloc(XUSIZE_T(length) + 1));
        tb = static_cast<char *>(ramAlloc(XUSIZE_T(length) + 1));
        if (!ta || !tb) {
            ramFree(ta);
            ramFree(tb);
            failed_ = 1;
            return 0;
        }
    }
    std::memcpy(ta, a, length);
    std::memcpy(tb, b, length);
    ta[length] = 0;
    tb[length] = 0;
    int r = sign(strcoll(ta, tb));
    if (ta != stackA) {
        ramFree(ta);
        ramFree(tb);
    }
    return r;
}

// Goes through the keys until one differs. If a key has several kind flags, object wins over text
// and text over callback; a key with none of them, or a callback key without a function, is
// compared as raw bytes.
int XuSort::compareRecords(const void *ra, const void *rb) {
    const auto *a = static_cast<const unsigned char *>(ra);
    const auto *b = static_cast<const unsigned char *>(rb);
    for (int k = 0; k < keyCount; ++k) {
        const Key &key = keys[k];
        const unsigned char *fa = a + key.offset;
        const unsigned char *fb = b + key.offset;
        int r;
        if (key.flags & keyObject) {
            const XuObject *oa, *ob;
            // Copied out because a field can lie at any offset in the record, where reading a
            // pointer directly could be misaligned.
            std::memcpy(&oa, fa, sizeof oa);
            std::memcpy(&ob, fb, sizeof ob);
            if (!oa || !ob)
                r = (oa != nullptr) - (ob != nullptr);
            else
                r = sign(oa->compare(ob));
        } else if (key.flags & keyText) {
            r = compareText(fa, fb, key.length);
        } else if ((key.flags & keyCallback) && key.callback) {
            r = sign(key.callback(key.context, fa, fb));
        } else {
            r = sign(std::memcmp(fa, fb, key.length));
        }
        if (r)
            return (key.flags & keyDescending) ? -r : r;
    }
    return 0;
}

void XuSort::exchange(XUSIZE_T i, XUSIZE_T j) {
    if (i == j)
        return;
    unsigned char *a = record(i), *b = record(j);
    // Pointer-sized records are swapped through a local. Other sizes need swapBuffer_, which sort
    // allocates before the first exchange.
    if (recordSize == sizeof(void *)) {
        void *t;
        std::memcpy(&t, a, sizeof t);
        std::memcpy(a, b, sizeof t);
        std::memcpy(b, &t, sizeof t);
        return;
    }
    std::memcpy(swapBuffer_, a, recordSize);
    std::memcpy(a, b, recordSize);
    std::memcpy(b, swapBuffer_, recordSize);
}

// Sorts the candidate indexes by their records and returns the middle one; the records themselves
// do not move.
XUSIZE_T XuSort::medianIndex(XUSIZE_T *c, int n) {
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && compareRecords(record(c[j]), record(c[j - 1])) < 0; --j) {
            XUSIZE_T t = c[j];
            c[j] = c[j - 1];
            c[j - 1] = t;
        }
    return c[n / 2];
}

int XuSort::sort() {
    if (state & kSorted)
        return 0;
    if (recordCount < 2 || !records || !recordSize) {
        state |= kSorted;
        return 0;
    }
    // The buffer is kept for later sorts, so recordSize must not grow once it exists.
    if (recordSize != sizeof(void *) && !swapBuffer_) {
        swapBuffer_ = static_cast<unsigned char *>(ramAlloc(recordSize));
        if (!swapBuffer_)
            return 1;
    }
    failed_ = 0;
    struct Range {
        XUSIZE_T low, high;
    } pending[maxPending];
    int top = 0;
    XUSIZE_T low = 0, high = recordCount - 1;
    for (;;) {
        while (high > low) {
            XUSIZE_T n = high - low + 1;
            if (n <= 4) {
                for (XUSIZE_T i = low + 1; i <= high; ++i)
                    for (XUSIZE_T j = i; j > low && compareRecords(record(j), record(j - 1)) < 0; --j)
                        exchange(j, j - 1);
                break;
            }
            XUSIZE_T middle = low + n / 2;
            XUSIZE_T pivot;
            if (n <= 151) {
                XUSIZE_T c[3] = {low, middle, high};
                pivot = medianIndex(c, 3);
            } else {
                // Larger ranges use five samples for a better pivot: with low 0 and 200 records
                // these are 0, 50, 100, 150 and 199.
                XUSIZE_T c[5] = {low, low + n / 4, middle, low + 3 * (n / 4), high};
                pivot = medianIndex(c, 5);
            }
            // The pivot waits at low during the partition, so both scans can compare with a record
            // that does not move.
            exchange(low, pivot);
            // Both scans stop on keys equal to the pivot, so equal runs split evenly.
            XUSIZE_T i = low, j = high + 1;
            for (;;) {
                while (compareRecords(record(++i), record(low)) < 0)
                    if (i == high)
                        break;
                while (compareRecords(record(low), record(--j)) < 0)
                    if (j == low)
                        break;
                if (i >= j)
                    break;
                exchange(i, j);
            }
            // Here j is the last record not above the pivot. The swap puts the pivot in its final
            // place, and neither part includes it.
            exchange(low, j);
            // The smaller part is sorted next and the larger one waits, so the stack stays shallow.
            XUSIZE_T leftSize = j - low, rightSize = high - j;
            Range wait, next;
            XUSIZE_T waitSize, nextSize;
            if (leftSize > rightSize) {
                wait = Range{low, j - 1}, waitSize = leftSize;
                next = Range{j + 1, high}, nextSize = rightSize;
            } else {
                wait = Range{j + 1, high}, waitSize = rightSize;
                next = Range{low, j - 1}, nextSize = leftSize;
            }
            // Parts of fewer than two records are already sorted. Since the range in work at least
            // halves with each one stored, a million records keep only about 20 waiting.
            if (waitSize >= 2) {
                if (top == maxPending) {
                    postError(2709)->addSigned(maxPending);
                    return 1;
                }
                pending[top++] = wait;
            }
            // The size has to be tested, not the bounds: when j is 0, j - 1 wraps around to a huge
            // index.
            if (nextSize < 2)
                break;
            low = next.low;
            high = next.high;
        }
        if (top == 0)
            break;
        --top;
        low = pending[top].low;
        high = pending[top].high;
    }
    // The records are all still there but perhaps not in order, so the sorted bit stays clear and
    // a later call sorts again.
    if (failed_)
        return 1;
    state |= kSorted;
    return 0;
}
