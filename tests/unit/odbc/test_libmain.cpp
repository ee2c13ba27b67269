// Library start-up and shutdown steps, and the one resource-library loader of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "bos.h"
#include "libmain.h"
#include "xuresmod.h"

namespace {

// Runs the library's attach and detach steps against a temporary asserts file named by an
// environment variable, then loads the resource library by two routes, the platform's pair of
// calls and the common loader. The second test expects no library loaded when it starts and checks
// that none is left when it ends, so each load it makes needs its matching release.
std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LibMain, AttachStampsTheAssertsFileAndDetachUndoes) {
    char dir[] = "/tmp/kvlibmainXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/asserts.log";
    { std::ofstream(file) << "earlier\n"; }
    setenv("XU_ASSERTS_FILE", file.c_str(), 1);
    EXPECT_EQ(libraryAttach(), 0);
    std::string text = readAll(file);
    // Searching backwards from position 0 can match only at the very start, so this proves that
    // the old line survived and the stamp was appended after it.
    ASSERT_EQ(text.rfind("earlier\n--- ", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(std::string(driverModulePath()).find("unit_libmain"), std::string::npos);
    libraryDetach();
    // An unwritable name leaves start-up unaffected.
    setenv("XU_ASSERTS_FILE", (std::string(dir) + "/no/such/folder/x.log").c_str(), 1);
    EXPECT_EQ(libraryAttach(), 0);
    libraryDetach();
    unsetenv("XU_ASSERTS_FILE");
    unlink(file.c_str());
    // rmdir removes only an empty folder, so the log has to be unlinked first.
    rmdir(dir);
}

// The platform's process pair and the common loader share one reference count.
TEST(LibMain, PlatformResourcePairUsesTheCommonLoader) {
    setResourceModuleFolder(GP_DRIVER_DIR);
    ASSERT_EQ(resourceModuleHandle(), nullptr);
    ASSERT_EQ(loadResourceDll(bosOwnModule(), 0, bosResourceModule(), bosResourceRefCount()), 0);
    void *handle = resourceModuleHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(*bosResourceModule(), handle);
    EXPECT_STREQ(bosResourceLookup(1, 209), "General error");
    ASSERT_EQ(loadResourceModule(), 1);
    freeResourceDll(bosResourceModule(), bosResourceRefCount());
    EXPECT_EQ(*bosResourceModule(), nullptr);
    EXPECT_EQ(resourceModuleHandle(), handle) << "the common reference keeps the library";
    unloadResourceModule();
    EXPECT_EQ(resourceModuleHandle(), nullptr);
}

} // namespace
