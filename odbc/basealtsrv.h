// The server list of a connect: the primary server and the alternates of ALTERNATESERVERS, the
// order in which a connect walks them, and the texts kept about the server in use.
#pragma once

#include "xubitarr.h"

#include "xuarray.h"

// Messages of the alternate-server list.
enum : uint16_t {
    kMsgNoServerAttributes = 6098,
    kMsgServerListSyntax = 6099,
    kMsgServerListKey = 6100,
    kMsgServerListDuplicate = 6101,
    kMsgServerListMissing = 6102,
    kMsgServerListWithPrompt = 6103,
    kMsgConnectedToAlternate = 6097,
    kMsgAllServersFailed = 6173,
    kMsgAllServersFailedFailover = 6175,
};

// The driver's server attributes, split from its three multi-strings. A name written with a
// leading '*' is optional.
class BaseServerAttributes : public XuObject {
public:
    ~BaseServerAttributes() override;
    // 0, or 1 after out of memory. Missing lists count as empty.
    int load(const char16_t *names, const char16_t *abbreviations, const char16_t *defaults);
    // The attribute whose long or short name the key equals regardless of case, or -1.
    XUSSIZE_T find(const char16_t *key, XUSIZE_T length) const;

    XUSIZE_T count = 0;
    const char16_t **longNames = nullptr;  // without the '*'
    const char16_t **shortNames = nullptr; // null when the driver gives none
    const char16_t **defaults = nullptr;   // null when empty
    uint8_t *optional = nullptr;
};

// One server: a value (owned, or null when not named) per attribute.
class BaseServer : public XuObject {
public:
    ~BaseServer() override;
    int init(XUSIZE_T attributeCount);
    int setValue(XUSIZE_T index, const char16_t *value, XUSIZE_T length);

    XUSIZE_T count = 0;
    char16_t **values = nullptr;
};

class BaseServerList : public XuObject {
public:
    BaseServerList();
    ~BaseServerList() override = default;

    // The driver's attribute lists; must come first. 0 or 1.
    int setAttributes(const char16_t *names, const char16_t *abbreviations, const char16_t *defaults);
    // Adds the primary server (index 0) with no values yet. 0 or 1.
    int addPrimary();
    // Parses the ALTERNATESERVERS text into servers 1..n. 0, or 1 after posting 6098-6102.
    int parse(const char16_t *text, XUSIZE_T length);

    XUSIZE_T serverCount() const { return servers.count; }
    BaseServer *server(XUSIZE_T index) const { return static_cast<BaseServer *>(servers.at(index)); }

    // "long=value" per named attribute joined by ':', UTF-8; a new text (ramFree) or null.
    char *description(XUSIZE_T index) const;
    // "name=value" per named attribute (short name where given) joined by ';'; a new text or null.
    char16_t *serverNameString(XUSIZE_T index) const;

    BaseServerAttributes attributes;
    XuArray servers; // of BaseServer, owned

private:
    int parseServer(const char16_t *text, XUSIZE_T length, XUSIZE_T *pos, BaseServer *server);
};

// The process-wide load-balancing counter rule: a negative counter is seeded from rand(); a
// counter up to 1,000,000,000 grows by 9901; a larger one is taken modulo 9973.
int64_t nextBalanceCounter(int64_t counter);
int64_t loadBalanceCounter();
void storeBalanceCounter(int64_t counter);

// The pause between two passes over the list, in milliseconds.
uint32_t retryPauseMilliseconds(uint64_t delaySeconds);

// The order of the attempts of one connect over the server list.
class BaseConnectPlan {
public:
    // Outcome of a failed attempt.
    enum Next { kTryNext = 0, kNextPass = 1, kExhausted = 2 };

    BaseConnectPlan(XUSIZE_T serverCount, uint64_t retryCount, int loadBalancing, int failover,
                    uint64_t *nextServerIndex);
    // Before an attempt: 1 and the server to switch to, or 0 to stay on the loaded one (the
    // very first attempt without load balancing outside failover, or no list).
    int chooseServer(XUSIZE_T *server);
    // After an attempt that failed for a reason that lets the connect go on.
    Next afterFailure();
    int isFirstAttempt() const { return pass == 0 && attempt == 0; }

    XUSIZE_T serverCount;
    uint64_t retryCount;
    int loadBalancing;
    int failover;
    uint64_t *nextServerIndex;
    int64_t counter = 0; // local copy of the load-balancing counter
    uint64_t pass = 0;
    XUSIZE_T attempt = 0;
    // Servers tried in this pass under load balancing, so that every server is tried once per pass
    // whatever the counter picks.
    XuBitArray triedInPass;
};
