// Sequential dictionaries and their associations.
#include <gtest/gtest.h>

#include "xuerror.h"
#include "xuseqdic.h"
#include "xustring.h"
#include "xustringw.h"

namespace {

// A value that counts its deletions.
class Counted : public XuObject {
public:
    explicit Counted(int *deaths) : deaths_(deaths) {}
    ~Counted() override { ++*deaths_; }

private:
    int *deaths_;
};

// Makes a key on the heap. It belongs to the caller until a dictionary or association is told to
// destroy it.
XuStringW *wide(const char16_t *text) {
    auto *s = new XuStringW;
    s->initCopyTerminated(text);
    return s;
}

class DictionaryTest : public ::testing::Test {
protected:
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override { popThreadErrorList(); }
    XuErrorList list;
};

TEST_F(DictionaryTest, LookupExactAndIgnoringCase) {
    int deaths = 0;
    XuSeqDictionaryW d;
    ASSERT_EQ(d.add(wide(u"Driver"), new Counted(&deaths)), 0);
    ASSERT_EQ(d.add(wide(u"DSN"), new Counted(&deaths)), 0);
    // Adding does not look for an equal key, so this one gets its own entry even though it differs
    // from the first by case alone.
    ASSERT_EQ(d.add(wide(u"driver"), new Counted(&deaths)), 0);
    XuSubStringW upper(u"DRIVER"), lower(u"driver"), prefix(u"Drive");
    EXPECT_EQ(d.indexOf(upper), 3u) << "absent: the count";
    EXPECT_EQ(d.indexOf(lower), 2u);
    // The length counts too: a probe that matches just the start of a key is not found, with or
    // without case.
    EXPECT_FALSE(d.contains(prefix));
    d.ignoreCase = 1;
    EXPECT_EQ(d.indexOf(upper), 0u) << "the first of the equal keys";
    EXPECT_FALSE(d.contains(prefix));
    EXPECT_EQ(std::u16string(d.keyAt(1)->text, d.keyAt(1)->length), u"DSN");
    EXPECT_EQ(d.keyAt(3), nullptr);
    // Unlike the destructor, this deletes the values, so it has to run before the dictionary goes
    // out of scope.
    d.removeAll();
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(d.count, 0u);
}

TEST_F(DictionaryTest, SetValueAndRemoveAt) {
    int deaths = 0;
    XuSeqDictionaryW d;
    d.add(wide(u"a"), new Counted(&deaths));
    d.add(wide(u"b"), new Counted(&deaths));
    XuObject *old = d.valueAt(0);
    auto *replacement = new Counted(&deaths);
    // The new value takes the place of the old one without deleting it. That is why the old
    // pointer was fetched beforehand.
    EXPECT_EQ(d.setValue(XuSubStringW(u"a"), replacement), 0);
    EXPECT_EQ(d.valueAt(0), replacement);
    delete old; // the caller releases the old value
    // An absent key is refused; no entry is added for it.
    EXPECT_EQ(d.setValue(XuSubStringW(u"zz"), nullptr), 1);
    // This deletes the replacement, the second death after the old value, and moves the entry for
    // b down to index 0.
    d.removeAt(0);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(d.count, 1u);
    EXPECT_EQ(d.indexOf(XuSubStringW(u"b")), 0u);
    d.removeAll();
    EXPECT_EQ(deaths, 3);
}

TEST_F(DictionaryTest, DestructorLeavesKeysAndValuesToTheOwner) {
    int deaths = 0;
    auto *key = wide(u"k");
    auto *value = new Counted(&deaths);
    {
        XuSeqDictionaryW d;
        d.add(key, value);
    }
    // Entries are dropped without touching what they point to, so the test deletes both objects
    // itself.
    EXPECT_EQ(deaths, 0);
    delete value;
    delete key;
}

TEST_F(DictionaryTest, AssociationsCompareByTheOtherKey) {
    XuStringW *k1 = wide(u"Port"), *k2 = wide(u"PORT");
    XuSubPtrKeyW a(k1, nullptr), b(k2, nullptr);
    EXPECT_FALSE(a.equalsAssociation(b));
    EXPECT_TRUE(a.equalsAssociationNoCase(b));
    // The hash is the same for both spellings although the exact comparison tells them apart, so
    // it suits either kind of lookup.
    EXPECT_EQ(a.hash(), b.hash());
    // An association does not free its key by itself; this must be called for each one.
    a.destroyKeyAndValue();
    b.destroyKeyAndValue();
}

TEST_F(DictionaryTest, NarrowDictionary) {
    int deaths = 0;
    XuSeqDictionary d;
    auto *key = new XuString;
    key->initCopyTerminated("Host");
    ASSERT_EQ(d.add(key, new Counted(&deaths)), 0);
    XuSubString probe("HOST");
    EXPECT_FALSE(d.contains(probe));
    d.ignoreCase = 1;
    EXPECT_TRUE(d.contains(probe));
    EXPECT_EQ(d.keyAt(0), key);
    EXPECT_EQ(d.associationAt(0)->key(), nullptr) << "a narrow association has no UTF-16 key";
    d.removeAll();
    EXPECT_EQ(deaths, 1);
}

} // namespace
