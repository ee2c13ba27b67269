// Sequential dictionaries: associations in insertion order, found by linear search.
#pragma once

#include "xuarray.h"
#include "xuassoc.h"

class XuSubString;
class XuSubStringW;

class XuSeqDictionaryW : public XuArray {
public:
    XuSeqDictionaryW() = default;
    // Deletes the associations only; owners call removeAll first to destroy keys and values.
    ~XuSeqDictionaryW() override;

    // Takes both on success; on failure (1) they stay with the caller.
    int add(XuSubStringW *key, XuObject *value);
    XUSIZE_T indexOf(const XuSubStringW &key) const;
    int contains(const XuSubStringW &key) const { return indexOf(key) < count; }
    XuAssociation *associationAt(XUSIZE_T index) const { return static_cast<XuAssociation *>(at(index)); }
    XuSubStringW *keyAt(XUSIZE_T index) const;
    XuObject *valueAt(XUSIZE_T index) const;
    // Returns 1 when the key is absent.
    int setValue(const XuSubStringW &key, XuObject *value);
    void removeAt(XUSIZE_T index);
    void removeAll();

    int32_t ignoreCase = 0;
};

class XuSeqDictionary : public XuArray {
public:
    XuSeqDictionary() = default;
    ~XuSeqDictionary() override;

    int add(XuSubString *key, XuObject *value);
    XUSIZE_T indexOf(const XuSubString &key) const;
    int contains(const XuSubString &key) const { return indexOf(key) < count; }
    XuAssociation *associationAt(XUSIZE_T index) const { return static_cast<XuAssociation *>(at(index)); }
    XuSubString *keyAt(XUSIZE_T index) const;
    XuObject *valueAt(XUSIZE_T index) const;
    int setValue(const XuSubString &key, XuObject *value);
    void removeAt(XUSIZE_T index);
    void removeAll();

    int32_t ignoreCase = 0;
};
