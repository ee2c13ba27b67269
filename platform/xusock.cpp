/*
 * Holds what the transports share: copying another transport's settings and packet log, and
 * turning a failed result into a posted diagnostic.
 */
#include "xusock.h"

#include "xuerror.h"

XuSock::XuSock(XuSock &other, int takeOver)
    : receiveTimeout_(other.receiveTimeout_), errorReporting_(other.errorReporting_),
      connected_(other.connected_), kind_(other.kind_) {
    log_.copyFrom(other.log_, takeOver != 0);
}

void XuSock::postNet(unsigned message, int64_t number, const char *detail, bool connecting) {
    XuError *e = postError(uint16_t(message));
    // Only message 7500 takes the number. The calls return the error to go on with, so e must be
    // reassigned before the state and code are set.
    if (message == XU_MSG_SOCK_SYSTEM)
        e = e->addSigned(number);
    if (detail && *detail)
        e = e->appendText(" (")->appendText(detail)->appendText(")");
    e->setSqlState(connecting ? "08001" : "08S01");
    e->setInternalCode(uint16_t(connecting ? XU_CODE_CONNECT : XU_CODE_COMMUNICATION));
}

void XuSock::reportError(int32_t result, int64_t osError) {
    if (!errorReporting_)
        return;
    if (result == XU_SOCK_ERROR)
        postNet(XU_MSG_SOCK_SYSTEM, osError, nullptr, false);
    else if (result == XU_SOCK_LOST)
        postNet(XU_MSG_SOCK_LOST, 0, nullptr, false);
}
