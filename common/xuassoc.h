// Associations: the key and value pairs that the sequential dictionaries hold.
#pragma once

#include "xuobject.h"

// Gives dictionaries one interface to pairs whose keys are narrow or UTF-16. The base class
// answers 0 or null for whatever a pair does not support, so a caller can query a pair with either
// kind of view without knowing its width. Pairs hold bare pointers, and deleting a pair does not
// delete what they point to.
class XuSubString;
class XuSubStringW;

class XuAssociation : public XuObject {
public:
    XuAssociation() = default;
    // Key and value are not touched; owners call destroyKeyAndValue first.
    ~XuAssociation() override = default;

    // Each pair below overrides one overload, which hides the other in that class, so call these
    // through XuAssociation to reach both.
    virtual int equals(const XuSubString &) const { return 0; }
    virtual int equals(const XuSubStringW &) const { return 0; }
    virtual int equalsAssociation(const XuAssociation &other) const = 0;
    virtual int equalsNoCase(const XuSubString &) const { return 0; }
    virtual int equalsNoCase(const XuSubStringW &) const { return 0; }
    virtual int equalsAssociationNoCase(const XuAssociation &) const { return 0; }
    // A pair overrides the getter that fits its key width; the other stays null.
    virtual XuSubString *narrowKey() const { return nullptr; }
    virtual XuSubStringW *key() const { return nullptr; }
    virtual XuObject *value() const { return nullptr; }
    virtual void setValue(XuObject *) {}
    virtual uint64_t hash() const = 0;
    virtual void destroyKeyAndValue() = 0;
};

// A UTF-16 key (an owned view or string) with an owned value.
class XuSubPtrKeyW : public XuAssociation {
public:
    // Stores both pointers without copying. The key must not be null, because comparing and
    // hashing dereference it.
    XuSubPtrKeyW(XuSubStringW *key, XuObject *value) : key_(key), value_(value) {}

    int equals(const XuSubStringW &view) const override;
    int equalsAssociation(const XuAssociation &other) const override;
    int equalsNoCase(const XuSubStringW &view) const override;
    int equalsAssociationNoCase(const XuAssociation &other) const override;
    XuSubStringW *key() const override { return key_; }
    XuObject *value() const override { return value_; }
    // The previous value is not deleted; fetch it with value() first if it has to be freed.
    void setValue(XuObject *v) override { value_ = v; }
    uint64_t hash() const override;
    void destroyKeyAndValue() override;

private:
    XuSubStringW *key_;
    XuObject *value_;
};

// A narrow key (an owned view or string) with an owned value.
class XuSubPtrKey : public XuAssociation {
public:
    XuSubPtrKey(XuSubString *key, XuObject *value) : key_(key), value_(value) {}

    int equals(const XuSubString &view) const override;
    int equalsAssociation(const XuAssociation &other) const override;
    int equalsNoCase(const XuSubString &view) const override;
    int equalsAssociationNoCase(const XuAssociation &other) const override;
    XuSubString *narrowKey() const override { return key_; }
    XuObject *value() const override { return value_; }
    // As in the UTF-16 pair, the old value is overwritten without being deleted.
    void setValue(XuObject *v) override { value_ = v; }
    uint64_t hash() const override;
    void destroyKeyAndValue() override;

private:
    XuSubString *key_;
    XuObject *value_;
};
