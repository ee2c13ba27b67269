// Run-time loading: module file names, the companion resource library and its reference count.
#include "bos.h"
#include "platformtest.h"
#include "utlthread.h"

#include <cerrno>
#include <dlfcn.h>
#include <string>

namespace {

// Loads a small test module before each test and frees it afterwards, then checks how names, paths
// and resource libraries are worked out from that module's handle. Loading a resource library goes
// through a handle and a counter that the caller owns: the first load fills both, further loads
// raise the counter, and the last release clears the handle. The process-wide pair works the same
// way and feeds message lookup, so it must be loaded before texts can be found and released before
// the test ends.
class BosLoadTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        dir = platformLibDir();
        module = bosLoadLibrary((dir + "/kvplatmod.so").c_str(), 0);
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can rely
        // on a valid module.
        ASSERT_NE(module, nullptr) << dlerror();
    }
    void TearDown() override {
        bosFreeLibrary(module);
        PlatformTest::TearDown();
    }
    std::string dir;
    BosModule module = nullptr;
};

TEST_F(BosLoadTest, ModuleFileNameAndSplit) {
    char name[BOS_MAX_PATH];
    ASSERT_EQ(bosModuleFileName(module, name, sizeof name), 0);
    EXPECT_EQ(std::string(name), dir + "/kvplatmod.so");
    char small[8];
    // A buffer too small for the full path gives an error, not a shortened name.
    EXPECT_EQ(bosModuleFileName(module, small, sizeof small), 1);
    char folder[BOS_MAX_PATH], file[BOS_MAX_PATH];
    // The folder part keeps its closing slash, so joining folder and file gives the full path
    // again.
    ASSERT_EQ(splitModulePath(module, folder, file), 0);
    EXPECT_EQ(std::string(folder), dir + "/");
    EXPECT_STREQ(file, "kvplatmod.so");
    // The test program is its own module here.
    BosModule self = bosOwnModule();
    ASSERT_NE(self, nullptr);
    ASSERT_EQ(bosModuleFileName(self, name, sizeof name), 0);
    EXPECT_NE(std::string(name).find("unit_bosload"), std::string::npos) << name;
}

TEST_F(BosLoadTest, LoadsByNameAsGivenButNeverFromTheCurrentFolder) {
    EXPECT_EQ(bosLoadLibrary("", 0), nullptr);
    EXPECT_EQ(bosLoadLibrary("kvplattest.so", 0), nullptr); // not on the search path
    char cwd[BOS_MAX_PATH];
    // The folder is remembered before the change, because the current folder belongs to the
    // process and is restored further down.
    ASSERT_NE(getCurrentDir(0, cwd), nullptr);
    // From here the library does lie in the current folder, so the null results show a refusal,
    // not a failed search. The "./" form is refused too, although dlopen itself would accept it.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(bosLoadLibrary("./kvplattest.so", 0), nullptr);
    EXPECT_EQ(bosLoadLibrary("kvplattest.so", 0), nullptr);
    ASSERT_EQ(chdir(cwd), 0);
    // A system library found on the search path shows that bare names do load.
    BosModule libc = bosLoadLibraryW(u"libc.so.6", 0);
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(bosLibraryEntry(libc, "strlen"), nullptr);
    EXPECT_EQ(bosLibraryEntry(libc, "kvNoSuchEntry"), nullptr);
    bosFreeLibrary(libc);
}

// Counts go 1, 2, 1, 0. The handle stays the same while the count is above zero and becomes null
// with the last release.
TEST_F(BosLoadTest, ResourceLibraryIsReferenceCounted) {
    BosModule handle = nullptr;
    int64_t refs = 0;
    ASSERT_EQ(loadResourceDll(module, 0, &handle, &refs), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(refs, 1);
    BosModule first = handle;
    ASSERT_EQ(loadResourceDll(module, 0, &handle, &refs), 0);
    EXPECT_EQ(handle, first);
    EXPECT_EQ(refs, 2);
    char name[BOS_MAX_PATH];
    ASSERT_EQ(bosModuleFileName(handle, name, sizeof name), 0);
    // The resource library's name is the module's with R before the extension: kvplatmod.so leads
    // to kvplatmodR.so, in the same folder.
    EXPECT_EQ(std::string(name), dir + "/kvplatmodR.so");
    freeResourceDll(&handle, &refs);
    EXPECT_EQ(handle, first);
    EXPECT_EQ(refs, 1);
    freeResourceDll(&handle, &refs);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(refs, 0);
    // RTLD_NOLOAD finds a library just when it is already loaded, so null proves that the last
    // release really unloaded it.
    EXPECT_EQ(dlopen((dir + "/kvplatmodR.so").c_str(), RTLD_NOLOAD | RTLD_LAZY), nullptr);
    freeResourceDll(&handle, &refs); // one too many does nothing
    EXPECT_EQ(refs, 0);
}

TEST_F(BosLoadTest, ResourceLibraryPathFollowsTheDriverName) {
    char path[BOS_MAX_PATH];
    ASSERT_EQ(resourceDllPath(module, 0, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dir + "/kvplatmodR.so");
    // With 1 the R replaces the last letter of the name instead of following it, so kvplatmod
    // becomes kvplatmoR.
    ASSERT_EQ(resourceDllPath(module, 1, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dir + "/kvplatmoR.so");
    EXPECT_EQ(resourceDllPath(module, 0, path, 10), 1);
    EXPECT_EQ(resourceDllPath(nullptr, 0, path, sizeof path), 1);
}

TEST_F(BosLoadTest, MissingResourceLibraryFails) {
    // kvplattest.so has no kvplattestR.so beside it.
    BosModule other = bosLoadLibrary((dir + "/kvplattest.so").c_str(), 0);
    ASSERT_NE(other, nullptr);
    // A non-null start value shows that a failed load clears the handle itself.
    BosModule handle = reinterpret_cast<BosModule>(0x1);
    int64_t refs = 0;
    EXPECT_EQ(loadResourceDll(other, 0, &handle, &refs), 1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(refs, 0);
    EXPECT_EQ(loadResourceDll(nullptr, 0, &handle, &refs), 1);
    bosFreeLibrary(other);
}

TEST_F(BosLoadTest, ProcessResourceTextsFeedThreadStartReport) {
    // Fills the handle and count shared by the process, which bosResourceLookup reads. They are
    // released at the end, and the same lookup then finds nothing.
    ASSERT_EQ(loadResourceDll(module, 0, bosResourceModule(), bosResourceRefCount()), 0);
    EXPECT_STREQ(bosResourceLookup(1, 2812), "stand-in error %d1");
    EXPECT_EQ(bosResourceLookup(1, 1), nullptr);
    // Set directly before the call, since other library calls in between could change errno.
    errno = EAGAIN;
    EXPECT_EQ(reportThreadStartFailure(-1), 1);
    BosDiagView v{};
    ASSERT_TRUE(bosDiagAt(0, &v));
    EXPECT_EQ(v.message, 2810u);
    EXPECT_EQ(v.internalCode, 60u);
    EXPECT_FALSE(v.warning);
    freeResourceDll(bosResourceModule(), bosResourceRefCount());
    EXPECT_EQ(bosResourceLookup(1, 2812), nullptr);
}

} // namespace
