// Shared pieces of the platform tests: a current error list per test and scratch folders.
#pragma once

#include "bosdiag.h"
#include "xuerror.h"
#include "xuresmod.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// Every test posts to an error list of its own.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Message texts come from the built resource library, so inserts can be checked.
        static const int loaded = (setResourceModuleFolder(GP_DRIVER_DIR), loadResourceModule());
        (void)loaded;
        pushThreadErrorList(&errors);
    }
    void TearDown() override { popThreadErrorList(); }

    std::vector<unsigned> messages() const {
        std::vector<unsigned> out;
        BosDiagView v;
        for (int i = 0; bosDiagAt(i, &v); ++i)
            out.push_back(v.message);
        return out;
    }

    // The text of record i with its inserts, or "<none>".
    std::string textOf(int i) const {
        BosDiagView v;
        return bosDiagAt(i, &v) ? std::string(v.text) : std::string("<none>");
    }

    XuErrorList errors;
};

// A fresh folder under the temporary folder, removed with its content at the end.
class ScratchDir {
public:
    ScratchDir() {
        char name[] = "/tmp/kvplatXXXXXX";
        path = mkdtemp(name);
    }
    ~ScratchDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::string path;
};

// Folder of the helper libraries the tests load, beside the test programs.
inline std::string platformLibDir() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string p(exe, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/')) + "/platformlib";
}
