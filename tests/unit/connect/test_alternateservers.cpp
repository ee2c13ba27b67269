// The alternate-server list, the order of connect attempts and the load-balancing counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <string>
#include <vector>

#include "basealtsrv.h"
#include "xuerror.h"
#include "xumemory.h"
#include "xuresmod.h"

namespace {

class ResourceEnvironment : public ::testing::Environment {
public:
    // The folder must be set before the module is loaded. The error tests below compare message
    // texts, so loading has to succeed first.
    void SetUp() override {
        setResourceModuleFolder(GP_DRIVER_DIR);
        ASSERT_EQ(loadResourceModule(), 1);
    }
    void TearDown() override { unloadResourceModule(); }
};
// Registration happens during static initialization, before the tests run. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto *gResources = ::testing::AddGlobalTestEnvironment(new ResourceEnvironment);

// The Greenplum driver's server attributes.
const char16_t kNames[] = u"HostName\0PortNumber\0Database\0";
// The three lists run in parallel: the entry at position n of each belongs to attribute n, and
// entries are separated by NUL characters.
const char16_t kShort[] = u"Host\0Port\0DB\0";
// Empty for the host, 5432 for the port, empty for the database. The literal is split because
// "\05432" would be read as the octal escape \054 followed by "32".
const char16_t kDefaults[] = u"\0"
                             u"5432\0\0";

// Makes its own list the thread's error list for the length of a test, so that lastDiagnostic
// finds what the calls under test post. Declare it before the objects it watches: it is then
// destroyed after them.
struct Scope {
    XuErrorList list;
    Scope() { pushThreadErrorList(&list); }
    ~Scope() { popThreadErrorList(); }
    uint16_t lastMessage() {
        XuError *e = lastDiagnostic();
        // 0 stands for "nothing posted", so a test that expects a message number fails cleanly
        // instead of following a null pointer.
        return e ? e->messageNumber : 0;
    }
    std::u16string lastText() {
        XuError *e = lastDiagnostic();
        return e ? std::u16string(e->messageTextW()) : u"";
    }
};

std::u16string value(const BaseServerList &l, XUSIZE_T server, XUSIZE_T attr) {
    const char16_t *v = l.server(server)->values[attr];
    // An attribute without a value has a null pointer; the marker keeps it apart from an attribute
    // whose value is empty.
    return v ? std::u16string(v) : u"<none>";
}

struct ListCase {
    const char *name;
    const char16_t *text;
    std::vector<std::vector<std::u16string>> servers; // host, port, db of servers 1..n
};

class ServerListParse : public ::testing::TestWithParam<ListCase> {};

TEST_P(ServerListParse, GivesServersInOrder) {
    const ListCase &c = GetParam();
    Scope scope;
    BaseServerList list;
    ASSERT_EQ(list.setAttributes(kNames, kShort, kDefaults), 0);
    // The primary takes index 0, which is why the parsed servers start at 1 and the count is one
    // higher than the number in the text.
    ASSERT_EQ(list.addPrimary(), 0);
    // parse is given a writable buffer, so the literal from the table is copied first.
    std::u16string text(c.text);
    ASSERT_EQ(list.parse(text.data(), text.size()), 0) << c.name;
    ASSERT_EQ(list.serverCount(), c.servers.size() + 1);
    for (size_t s = 0; s < c.servers.size(); ++s)
        for (size_t a = 0; a < 3; ++a)
            EXPECT_EQ(value(list, s + 1, a), c.servers[s][a]) << c.name << " server " << s + 1;
    EXPECT_EQ(scope.list.errorCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ServerListParse,
    ::testing::Values(ListCase{"short names",
                               u"(Host=a:Port=1:DB=x, Host=b:Port=2:DB=y)",
                               {{u"a", u"1", u"x"}, {u"b", u"2", u"y"}}},
                      ListCase{"long names any case, spaces",
                               u" ( hostname = a : PORTNUMBER=7 : database= d ) ",
                               {{u"a", u"7", u"d"}}},
                      ListCase{"quoted value trimmed inside",
                               u"(Host=\"  h 1 \":Port=1:DB=\"a:b,c\")",
                               {{u"h 1", u"1", u"a:b,c"}}},
                      ListCase{"braced value kept", u"(Host={x;y}:Port=1:DB=z)", {{u"{x;y}", u"1", u"z"}}}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "short
        // names" becomes "short_names". Two names must not become equal by this replacement.
        std::string n = info.param.name;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

struct ErrorCase {
    const char *name;
    const char16_t *text;
    uint16_t message;
    const char16_t *insert; // expected to appear in the message text
};

class ServerListErrors : public ::testing::TestWithParam<ErrorCase> {};

// Covers syntax errors (6099), an unknown key (6100), a key given twice, even once short and once
// long (6101), and a required attribute left out (6102). The inserts show that a missing attribute
// is reported by its long name, while unknown and repeated keys appear as written.
TEST_P(ServerListErrors, PostTheirMessage) {
    const ErrorCase &c = GetParam();
    Scope scope;
    BaseServerList list;
    ASSERT_EQ(list.setAttributes(kNames, kShort, kDefaults), 0);
    std::u16string text(c.text);
    EXPECT_EQ(list.parse(text.data(), text.size()), 1);
    EXPECT_EQ(scope.lastMessage(), c.message);
    // find returns 0 for an empty insert, so the unclosed list is checked by its message number
    // alone.
    EXPECT_NE(scope.lastText().find(c.insert), std::u16string::npos) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ServerListErrors,
    ::testing::Values(ErrorCase{"no parenthesis", u"Host=a:Port=1:DB=x", 6099, u"Host=a"},
                      ErrorCase{"unclosed list", u"(Host=a:Port=1:DB=x", 6099, u""},
                      ErrorCase{"missing equals", u"(Host a)", 6099, u"a)"},
                      ErrorCase{"trailing text", u"(Host=a:Port=1:DB=x) junk", 6099, u"junk"},
                      ErrorCase{"unknown key", u"(Server=a:Port=1:DB=x)", 6100, u"Server"},
                      ErrorCase{"key twice", u"(Host=a:HostName=b:Port=1:DB=x)", 6101, u"HostName"},
                      ErrorCase{"database left out", u"(Host=a:Port=1)", 6102, u"Database"},
                      ErrorCase{"second server short", u"(Host=a:Port=1:DB=x,Host=b:DB=y)", 6102,
                                u"PortNumber"}),
    [](const auto &info) {
        std::string n = info.param.name;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(ServerList, OptionalAttributeTakesItsDefault) {
    Scope scope;
    BaseServerList list;
    // The asterisk marks the port as optional. In the other tests the port has a default as well,
    // but leaving it out is still error 6102.
    const char16_t names[] = u"HostName\0*PortNumber\0";
    const char16_t shorts[] = u"Host\0Port\0";
    const char16_t defaults[] = u"\0"
                                u"5432\0";
    ASSERT_EQ(list.setAttributes(names, shorts, defaults), 0);
    std::u16string text = u"(Host=a)";
    ASSERT_EQ(list.parse(text.data(), text.size()), 0);
    // No primary was added here, so the parsed server itself has index 0.
    EXPECT_EQ(value(list, 0, 1), u"5432");
}

TEST(ServerList, DriverWithoutAttributesRefusesAList) {
    Scope scope;
    BaseServerList list;
    // Null lists are accepted at this point; the error comes when a list of servers is parsed.
    ASSERT_EQ(list.setAttributes(nullptr, nullptr, nullptr), 0);
    std::u16string text = u"(Host=a)";
    EXPECT_EQ(list.parse(text.data(), text.size()), 1);
    EXPECT_EQ(scope.lastMessage(), 6098);
}

TEST(ServerList, DescriptionAndServerName) {
    Scope scope;
    BaseServerList list;
    ASSERT_EQ(list.setAttributes(kNames, kShort, kDefaults), 0);
    ASSERT_EQ(list.addPrimary(), 0);
    // Sets just the host of the primary; its port and database stay without a value for the last
    // check below.
    ASSERT_EQ(list.server(0)->setValue(0, u"p", 1), 0);
    std::u16string text = u"(Host=h\u00e9:Port=2:DB=y)";
    ASSERT_EQ(list.parse(text.data(), text.size()), 0);
    char *d = list.description(1);
    ASSERT_NE(d, nullptr);
    // The description uses long names, colons and UTF-8, so U+00E9 becomes the two bytes C3 A9.
    // The caller frees it with ramFree.
    EXPECT_STREQ(d, "HostName=h\xc3\xa9:PortNumber=2:Database=y");
    ramFree(d);
    char16_t *n = list.serverNameString(1);
    ASSERT_NE(n, nullptr);
    // The server name string uses short names, semicolons and UTF-16, the form of a connection
    // string. The caller frees this one as well.
    EXPECT_EQ(std::u16string(n), u"Host=h\u00e9;Port=2;DB=y");
    ramFree(n);
    // The primary names only what it was given.
    n = list.serverNameString(0);
    EXPECT_EQ(std::u16string(n), u"Host=p");
    ramFree(n);
}

// Runs a plan where every attempt fails; returns the servers tried, -1 for "stay on the loaded one".
std::vector<int> walk(BaseConnectPlan &plan, int *passes) {
    // Alternates chooseServer and afterFailure until the plan reports that it is exhausted.
    // chooseServer returning 0 means that no switch is needed, and m is then not used. A pass is
    // counted when the plan announces it, so the count starts at 1 for the pass already running.
    std::vector<int> tried;
    *passes = 1;
    for (;;) {
        XUSIZE_T m = 0;
        tried.push_back(plan.chooseServer(&m) ? static_cast<int>(m) : -1);
        BaseConnectPlan::Next next = plan.afterFailure();
        if (next == BaseConnectPlan::kExhausted)
            return tried;
        if (next == BaseConnectPlan::kNextPass)
            ++*passes;
    }
}

TEST(ConnectPlan, InOrderThenRetriedPasses) {
    uint64_t nextIndex = 0;
    // Three servers and one retry make two passes of three attempts. Both flags are off, so the
    // servers come in list order and nextIndex stays unchanged.
    BaseConnectPlan plan(3, 1, 0, 0, &nextIndex);
    int passes = 0;
    std::vector<int> tried = walk(plan, &passes);
    // The primary is already loaded for the first attempt; the second pass switches back to it.
    EXPECT_EQ(tried, (std::vector<int>{-1, 1, 2, 0, 1, 2}));
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(nextIndex, 0u);
}

TEST(ConnectPlan, WithoutListRetriesThePrimary) {
    // Without servers a pass is a single attempt on what is loaded, so two retries give three
    // attempts.
    BaseConnectPlan plan(0, 2, 0, 0, nullptr);
    int passes = 0;
    std::vector<int> tried = walk(plan, &passes);
    EXPECT_EQ(tried, (std::vector<int>{-1, -1, -1}));
    EXPECT_EQ(passes, 3);
}

TEST(ConnectPlan, FailoverStartsAtTheShellsNextServer) {
    // Starting at 2, the order wraps round: 2, 0, 1. Server 0 is now a real switch, because it is
    // not the first one tried.
    uint64_t nextIndex = 2;
    BaseConnectPlan plan(3, 0, 0, 1, &nextIndex);
    int passes = 0;
    std::vector<int> tried = walk(plan, &passes);
    EXPECT_EQ(tried, (std::vector<int>{2, 0, 1}));
}

TEST(ConnectPlan, LoadBalancingVisitsByCounter) {
    storeBalanceCounter(100);
    // Constructing the plan already advances the shared counter by 9901, before a server is
    // chosen.
    BaseConnectPlan plan(3, 0, 1, 0, nullptr);
    EXPECT_EQ(loadBalanceCounter(), 100 + 9901);
    // An index that no server has, so the check below shows that chooseServer wrote the result.
    XUSIZE_T m = 99;
    ASSERT_EQ(plan.chooseServer(&m), 1);
    // 10001 % 3 is 2, so the last server comes first.
    EXPECT_EQ(m, static_cast<XUSIZE_T>((100 + 9901) % 3));
    // A failure reloads the shared counter and applies the rule again.
    plan.afterFailure();
    EXPECT_EQ(loadBalanceCounter(), 100 + 2 * 9901);
    ASSERT_EQ(plan.chooseServer(&m), 1);
    // The counter is now 19902, and 19902 % 3 is 0.
    EXPECT_EQ(m, static_cast<XUSIZE_T>((100 + 2 * 9901) % 3));
}

TEST(ConnectPlan, LoadBalancingTriesEveryServerOncePerPass) {
    // A counter past 1,000,000,000 is cut to its remainder, which can give the same server again;
    // the pass still reaches every server.
    int64_t start = 1000000000;
    while (((start + 9901) % 2) != (((start + 9901) % 9973) % 2))
        ++start;
    for (XUSIZE_T servers : {XUSIZE_T(2), XUSIZE_T(3), XUSIZE_T(5)}) {
        storeBalanceCounter(start);
        BaseConnectPlan plan(servers, 1, 1, 0, nullptr);
        int passes = 0;
        std::vector<int> tried = walk(plan, &passes);
        // One retry gives two passes, and with balancing on each attempt names a server: 4, 6 and
        // 10 attempts for 2, 3 and 5 servers.
        ASSERT_EQ(tried.size(), 2 * servers);
        for (int p = 0; p < 2; ++p) {
            std::vector<int> pass(tried.begin() + p * servers, tried.begin() + (p + 1) * servers);
            // The order within a pass depends on the counter, so the pass is sorted and compared
            // with 0, 1, 2 and so on. A server visited twice would leave another one out and fail
            // here.
            std::sort(pass.begin(), pass.end());
            for (XUSIZE_T i = 0; i < servers; ++i)
                EXPECT_EQ(pass[i], static_cast<int>(i)) << "servers " << servers << ", pass " << p;
        }
    }
}

TEST(BalanceCounter, SeedLeavesTheApplicationsRandAlone) {
    std::srand(7);
    int expected = std::rand();
    std::srand(7);
    // -1 asks for a fresh seed. If seeding called srand or rand, the application's sequence would
    // move and the next rand would differ from the expected one.
    nextBalanceCounter(-1);
    EXPECT_EQ(std::rand(), expected);
}

TEST(BalanceCounter, Rules) {
    EXPECT_EQ(nextBalanceCounter(0), 9901);
    EXPECT_EQ(nextBalanceCounter(1000000000), 1000009901);
    // 1000000000 is still increased; one more is already cut to its remainder, here 7291.
    EXPECT_EQ(nextBalanceCounter(1000000001), 1000000001 % 9973);
    int64_t seeded = nextBalanceCounter(-1);
    EXPECT_GE(seeded, 0);
}

TEST(RetryPause, CappedAtSixtyFiveSeconds) {
    EXPECT_EQ(retryPauseMilliseconds(0), 0u);
    EXPECT_EQ(retryPauseMilliseconds(2), 2000u);
    EXPECT_EQ(retryPauseMilliseconds(65), 65000u);
    // 100 seconds would be 100000 milliseconds; the cap is 65535, so 65 seconds is the longest
    // whole second that passes unchanged.
    EXPECT_EQ(retryPauseMilliseconds(100), 65535u);
}

} // namespace
