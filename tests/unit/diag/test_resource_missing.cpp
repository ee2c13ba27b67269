// Without the resource library, records are still posted: empty texts and fallback SQLSTATEs.
#include <gtest/gtest.h>

#include <string>

#include "xuerror.h"
#include "xumsg.h"
#include "xuresmod.h"

namespace {

// A failed load returns 0 and leaves the handle null, yet postError still adds a real record with
// its message number, and only the text is empty.
TEST(ResourceMissing, RecordsStillPostWithEmptyTexts) {
    setResourceModuleFolder(GP_TEST_DATA_DIR "/no-such-folder");
    EXPECT_EQ(loadResourceModule(), 0);
    EXPECT_EQ(resourceModuleHandle(), nullptr);

    XuErrorList list;
    pushThreadErrorList(&list);
    XuError *r = postError(2710)->addSigned(64);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(r, list.recordAt(0));
    EXPECT_EQ(r->messageNumber, 2710);
    EXPECT_EQ(std::u16string(r->messageTextW()), u"");
    char16_t state[6];
    // With the library loaded, code 27 gives 08S01; here the lookup finds nothing and sqlState
    // falls back.
    r->setInternalCode(27);
    r->sqlState(state);
    EXPECT_EQ(std::u16string(state), u"HY000") << "no string resource: the general state";
    EXPECT_EQ(loadResourceStringW(27, state, 6), 0u);
    unloadResourceModule(); // no reference was taken: nothing happens
    popThreadErrorList();
}

// Relies on no reference being held from earlier tests: one load and one unload must bring the
// count to zero.
TEST(ResourceMissing, LoadsOnceTheFolderHoldsItAndUnloadsWithTheLastReference) {
    setResourceModuleFolder(GP_DRIVER_DIR);
    ASSERT_EQ(loadResourceModule(), 1);
    unloadResourceModule();
    EXPECT_EQ(resourceModuleHandle(), nullptr) << "the last reference unloads it";
}

} // namespace
