// Shared parts of the security tests: message texts and a current error list per test.
#pragma once

#include "bosdiag.h"
#include "xuerror.h"
#include "xuresmod.h"

#include <gtest/gtest.h>

#include <vector>

class SecurityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Message texts come from the resource library beside the driver.
        static const int loaded = (setResourceModuleFolder(GP_DRIVER_DIR), loadResourceModule());
        (void)loaded;
        pushThreadErrorList(&errors);
    }
    void TearDown() override { popThreadErrorList(); }

    std::vector<BosDiagView> diagnostics() const {
        std::vector<BosDiagView> out;
        BosDiagView v;
        for (int i = 0; bosDiagAt(i, &v); ++i)
            out.push_back(v);
        return out;
    }
    std::vector<unsigned> messages() const {
        std::vector<unsigned> out;
        for (auto &d : diagnostics())
            out.push_back(d.message);
        return out;
    }

    XuErrorList errors;
};
