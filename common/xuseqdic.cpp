/*
 * Implements two parallel dictionaries, one with UTF-16 keys and one with narrow keys, as arrays
 * of association pointers. The shared helpers in the unnamed namespace do the work, and the
 * methods of both classes mostly forward to them. A search yields an index, with count standing
 * for "not found", and that index is what contains and setValue test. Destroying a dictionary
 * frees only the associations, while removeAll also destroys the keys and values in them.
 */
#include "xuseqdic.h"

#include "xustring.h"
#include "xustringw.h"

namespace {
// Deletes every association, last first, without touching keys and values.
void deleteAssociations(XuArray &a) {
    // The count drops before the delete, so the array never counts a slot whose association is
    // already gone.
    while (a.count) {
        --a.count;
        delete static_cast<XuAssociation *>(a.items[a.count]);
        a.items[a.count] = nullptr;
    }
}

// Unlike deleteAssociations, this has each association destroy its key and value before it is
// deleted itself; null slots are tolerated.
void destroyAll(XuArray &a) {
    while (a.count) {
        --a.count;
        auto *assoc = static_cast<XuAssociation *>(a.items[a.count]);
        if (assoc) {
            assoc->destroyKeyAndValue();
            delete assoc;
        }
        a.items[a.count] = nullptr;
    }
}
XuAssociation *associationIn(const XuArray &a, XUSIZE_T index) {
    return static_cast<XuAssociation *>(a.at(index));
}

// Keeps a new association; one that cannot be kept is deleted, its key and value stay with the caller.
int appendAssociation(XuArray &a, XuAssociation *assoc) {
    if (!assoc)
        return 1;
    // A nonzero result from append means the array did not take the pointer, so it is deleted
    // here.
    if (a.append(assoc)) {
        delete assoc;
        return 1;
    }
    return 0;
}

// Linear search from the front, so with duplicate keys the earliest added one wins. The key type
// selects the equals overload for narrow or wide text.
template <typename Key> XUSIZE_T indexIn(const XuArray &a, const Key &key, bool ignoreCase) {
    for (XUSIZE_T i = 0; i < a.count; ++i) {
        const XuAssociation *assoc = associationIn(a, i);
        if (assoc && (ignoreCase ? assoc->equalsNoCase(key) : assoc->equals(key)))
            return i;
    }
    return a.count;
}

XuObject *valueIn(const XuArray &a, XUSIZE_T index) {
    XuAssociation *assoc = associationIn(a, index);
    return assoc ? assoc->value() : nullptr;
}

int setValueIn(XuArray &a, XUSIZE_T index, XuObject *value) {
    // An absent key arrives here as index == count, which this bound turns into the failure
    // result.
    if (index >= a.count)
        return 1;
    associationIn(a, index)->setValue(value);
    return 0;
}

void removeIn(XuArray &a, XUSIZE_T index) {
    XuAssociation *assoc = associationIn(a, index);
    if (!assoc)
        return;
    // Key and value have to go while the association can still be reached through its slot, hence
    // before deleteAt.
    assoc->destroyKeyAndValue();
    a.deleteAt(index);
}
} // namespace

XuSeqDictionaryW::~XuSeqDictionaryW() { deleteAssociations(*this); }

// Does not look for an existing equal key, so adding the same key twice stores two associations.
int XuSeqDictionaryW::add(XuSubStringW *key, XuObject *value) {
    return appendAssociation(*this, new XuSubPtrKeyW(key, value));
}

XUSIZE_T XuSeqDictionaryW::indexOf(const XuSubStringW &key) const {
    return indexIn(*this, key, ignoreCase != 0);
}

XuSubStringW *XuSeqDictionaryW::keyAt(XUSIZE_T index) const {
    XuAssociation *assoc = associationAt(index);
    return assoc ? assoc->key() : nullptr;
}

XuObject *XuSeqDictionaryW::valueAt(XUSIZE_T index) const { return valueIn(*this, index); }

int XuSeqDictionaryW::setValue(const XuSubStringW &key, XuObject *value) {
    return setValueIn(*this, indexOf(key), value);
}

void XuSeqDictionaryW::removeAt(XUSIZE_T index) { removeIn(*this, index); }

void XuSeqDictionaryW::removeAll() { destroyAll(*this); }

XuSeqDictionary::~XuSeqDictionary() { deleteAssociations(*this); }

int XuSeqDictionary::add(XuSubString *key, XuObject *value) {
    return appendAssociation(*this, new XuSubPtrKey(key, value));
}

XUSIZE_T XuSeqDictionary::indexOf(const XuSubString &key) const {
    return indexIn(*this, key, ignoreCase != 0);
}

XuSubString *XuSeqDictionary::keyAt(XUSIZE_T index) const {
    XuAssociation *assoc = associationAt(index);
    return assoc ? assoc->narrowKey() : nullptr;
}

XuObject *XuSeqDictionary::valueAt(XUSIZE_T index) const { return valueIn(*this, index); }

int XuSeqDictionary::setValue(const XuSubString &key, XuObject *value) {
    return setValueIn(*this, indexOf(key), value);
}

void XuSeqDictionary::removeAt(XUSIZE_T index) { removeIn(*this, index); }

void XuSeqDictionary::removeAll() { destroyAll(*this); }
