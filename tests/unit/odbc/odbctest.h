// Shared set-up of the handle tests: the resource library, an environment and a connection whose
// driver hooks the tests control.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "baseconn.h"
#include "baseinfo.h"
#include "xumemory.h"
#include "xumsg.h"
#include "xuresmod.h"

namespace odbctest {

// Answers the driver hooks without a server: opening and closing succeed at once, while
// createStatement() returns 1 and a null pointer. A test sets failAfter to choose what
// afterApiCall() returns.
class TestConnection : public BaseConnection {
public:
    explicit TestConnection(DummyEnv *env) : BaseConnection(env) {
        flags2 |= kUtf16;
        // The one value a connect caches that the framework's table leaves to the driver.
        static const InfoEntry rows[] = {{26, 2, kInfoMask}};
        // The connection keeps a pointer to this table, so it and its rows are static and outlive
        // the constructor.
        static const InfoTable table = {1, nullptr, rows};
        infoTable = const_cast<InfoTable *>(&table);
    }
    int createStatement(BaseStatement **s) override {
        *s = nullptr;
        return 1;
    }
    int getDriverFileName(char16_t *name, XUSIZE_T) override {
        name[0] = 0;
        return 0;
    }
    int readConnectOptionsW(XuValueParserW *) override { return 0; }
    int openServerConnection() override { return 0; }
    int closeServerConnection() override { return 0; }
    int getDriverResourceStrW(uint16_t number, char16_t *buffer) override {
        loadMessageText(buffer, number, 512);
        return 0;
    }
    int afterApiCall(uint16_t) override { return failAfter; }
    int failAfter = 0;
};

inline BaseConnection *makeTestConnection(DummyEnv *env) { return new TestConnection(env); }

// Without a length it stops at the terminating zero. Each unit is cut to a char, so the result is
// faithful for ASCII text only.
inline std::string narrow(const char16_t *s, int64_t n = -1) {
    std::string out;
    for (int64_t i = 0; n < 0 ? s[i] != 0 : i < n; ++i)
        out += char(s[i]);
    return out;
}

class HandleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setResourceModuleFolder(GP_DRIVER_DIR);
        ASSERT_EQ(loadResourceModule(), 1);
        // Must precede SetUp(): the cast to TestConnection there is valid only if
        // createConnection() uses this factory.
        setConnectionFactory(&makeTestConnection);
    }
    static void TearDownTestSuite() {
        setConnectionFactory(nullptr);
        unloadResourceModule();
    }
    void SetUp() override {
        env = new DummyEnv;
        ASSERT_NE(env, nullptr);
        shell = new BaseStubConnection(env);
        BaseConnection *c = nullptr;
        ASSERT_EQ(env->createConnection(&c, 0), 0);
        // The shell takes over the connection here, which is why TearDown() deletes the shell and
        // env but not conn.
        shell->attachConnection(c);
        conn = static_cast<TestConnection *>(c);
    }
    void TearDown() override {
        // The shell was built on env and so goes first.
        delete shell;
        delete env;
    }
    DummyEnv *env = nullptr;
    BaseStubConnection *shell = nullptr;
    TestConnection *conn = nullptr;
};

} // namespace odbctest
