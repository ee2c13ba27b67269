/*
 * Compares, hashes and destroys the keys of the narrow and the UTF-16 pair. To compare two
 * associations, one hands its own key to the other's equals, so the key type picks the overload
 * and pairs of different widths fall to the base answer of 0.
 */
#include "xuassoc.h"

#include <cstring>

#include "xustrcmp.h"
#include "xustring.h"
#include "xustringw.h"

int XuSubPtrKeyW::equals(const XuSubStringW &view) const {
    if (key_->length != view.length)
        return 0;
    // Equal lengths are known here; two empty keys match without their text pointers being read.
    return !key_->length || std::memcmp(key_->text, view.text, key_->length * sizeof(char16_t)) == 0;
}

int XuSubPtrKeyW::equalsNoCase(const XuSubStringW &view) const {
    return strEqualNoCaseNNW(key_->text, key_->length, view.text, view.length);
}

int XuSubPtrKeyW::equalsAssociation(const XuAssociation &other) const { return other.equals(*key_); }

int XuSubPtrKeyW::equalsAssociationNoCase(const XuAssociation &other) const {
    return other.equalsNoCase(*key_);
}

uint64_t XuSubPtrKeyW::hash() const { return key_->hash(); }

// The cleared pointers make a second call do nothing, but comparing or hashing afterwards would
// dereference a null key.
void XuSubPtrKeyW::destroyKeyAndValue() {
    delete key_;
    delete value_;
    key_ = nullptr;
    value_ = nullptr;
}

int XuSubPtrKey::equals(const XuSubString &view) const {
    if (key_->length != view.length)
        return 0;
    return !key_->length || std::memcmp(key_->text, view.text, key_->length) == 0;
}

int XuSubPtrKey::equalsNoCase(const XuSubString &view) const {
    return strEqualNoCaseNN(key_->text, key_->length, view.text, view.length);
}

int XuSubPtrKey::equalsAssociation(const XuAssociation &other) const { return other.equals(*key_); }

int XuSubPtrKey::equalsAssociationNoCase(const XuAssociation &other) const {
    return other.equalsNoCase(*key_);
}

uint64_t XuSubPtrKey::hash() const { return key_->hash(); }

void XuSubPtrKey::destroyKeyAndValue() {
    delete key_;
    delete value_;
    key_ = nullptr;
    value_ = nullptr;
}
