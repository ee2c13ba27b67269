#include "xuseqdic.h"

#include "xustring.h"
#include "xustringw.h"

namespace {
// Deletes every association, last first, without touching keys and values.
void deleteAssociations(XuArray &a) {
    while (a.count) {
        --a.count;
        delete static_cast<XuAssociation *>(a.items[a.count]);
        a.items[a.count] = nullptr;
    }
}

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
} // namespace

XuSeqDictionaryW::~XuSeqDictionaryW() { deleteAssociations(*this); }

int XuSeqDictionaryW::add(XuSubStringW *key, XuObject *value) {
    auto *assoc = new XuSubPtrKeyW(key, value);
    if (!assoc)
        return 1;
    if (append(assoc)) {
        delete assoc;
        return 1;
    }
    return 0;
}

XUSIZE_T XuSeqDictionaryW::indexOf(const XuSubStringW &key) const {
    for (XUSIZE_T i = 0; i < count; ++i) {
        const XuAssociation *assoc = associationAt(i);
        if (assoc && (ignoreCase ? assoc->equalsNoCase(key) : assoc->equals(key)))
            return i;
    }
    return count;
}

XuSubStringW *XuSeqDictionaryW::keyAt(XUSIZE_T index) const {
    XuAssociation *assoc = associationAt(index);
    return assoc ? assoc->key() : nullptr;
}

XuObject *XuSeqDictionaryW::valueAt(XUSIZE_T index) const {
    XuAssociation *assoc = associationAt(index);
    return assoc ? assoc->value() : nullptr;
}

int XuSeqDictionaryW::setValue(const XuSubStringW &key, XuObject *value) {
    XUSIZE_T i = indexOf(key);
    if (i >= count)
        return 1;
    associationAt(i)->setValue(value);
    return 0;
}

void XuSeqDictionaryW::removeAt(XUSIZE_T index) {
    XuAssociation *assoc = associationAt(index);
    if (!assoc)
        return;
    assoc->destroyKeyAndValue();
    deleteAt(index);
}

void XuSeqDictionaryW::removeAll() { destroyAll(*this); }

XuSeqDictionary::~XuSeqDictionary() { deleteAssociations(*this); }

int XuSeqDictionary::add(XuSubString *key, XuObject *value) {
    auto *assoc = new XuSubPtrKey(key, value);
    if (!assoc)
        return 1;
    if (append(assoc)) {
        delete assoc;
        return 1;
    }
    return 0;
}

XUSIZE_T XuSeqDictionary::indexOf(const XuSubString &key) const {
    for (XUSIZE_T i = 0; i < count; ++i) {
        const XuAssociation *assoc = associationAt(i);
        if (assoc && (ignoreCase ? assoc->equalsNoCase(key) : assoc->equals(key)))
            return i;
    }
    return count;
}

XuSubString *XuSeqDictionary::keyAt(XUSIZE_T index) const {
    XuAssociation *assoc = associationAt(index);
    return assoc ? assoc->narrowKey() : nullptr;
}

XuObject *XuSeqDictionary::valueAt(XUSIZE_T index) const {
    XuAssociation *assoc = associationAt(index);
    return assoc ? assoc->value() : nullptr;
}

int XuSeqDictionary::setValue(const XuSubString &key, XuObject *value) {
    XUSIZE_T i = indexOf(key);
    if (i >= count)
        return 1;
    associationAt(i)->setValue(value);
    return 0;
}

void XuSeqDictionary::removeAt(XUSIZE_T index) {
    XuAssociation *assoc = associationAt(index);
    if (!assoc)
        return;
    assoc->destroyKeyAndValue();
    deleteAt(index);
}

void XuSeqDictionary::removeAll() { destroyAll(*this); }
