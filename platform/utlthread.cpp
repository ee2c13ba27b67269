/*
 * Starts, joins and ends threads through pthreads. The routine and its argument travel to the new
 * thread in a heap block, which that thread frees. A failed start leaves its reason in errno, so
 * reportThreadStartFailure must run on the same thread before another call changes errno.
 */
#include "utlthread.h"

#include "bosdiag.h"
#include "xuparams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {

struct Start {
    XuThreadRoutine routine;
    void *argument;
};

void *trampoline(void *p) {
    // Copied and freed before the call, because a routine that ends through endThread never
    // returns here.
    Start start = *static_cast<Start *>(p);
    bosFree(p);
    start.routine(start.argument);
    return nullptr;
}

// The text of message 2812 with the number in its number placeholder, as UTF-8.
bool errnoText(int err, char *out, size_t size) {
    const char *text = bosMessageText(THREAD_MSG_ERRNO);
    if (!text || !text[0])
        return false;
    XuParamString param(XU_KIND_UTF8);
    // A length equal to size is refused too, since the terminator needs a byte.
    if (param.setText(text) || param.addSigned(err) || param.length >= size)
        return false;
    std::memcpy(out, param.text, param.length);
    out[param.length] = 0;
    return true;
}

} // namespace

XuThreadHandle startThread(XuThreadRoutine routine, void *argument, XuThreadHandle *handle) {
    XuThreadHandle result = -1;
    auto *start = static_cast<Start *>(bosAlloc(sizeof(Start)));
    if (start) {
        *start = Start{routine, argument};
        pthread_t thread;
        int rc = pthread_create(&thread, nullptr, trampoline, start);
        if (rc == 0) {
            result = XuThreadHandle(thread);
        } else {
            // No thread took the block over. It is freed before errno is set, so the free cannot
            // overwrite the reason.
            bosFree(start);
            errno = rc;
        }
    } else {
        errno = ENOMEM;
    }
    // The routine may already be running at this point, so it must not rely on the stored handle.
    if (handle)
        *handle = result;
    return result;
}

int joinThread(XuThreadHandle handle) {
    if (handle == -1 || handle == 0)
        return 1;
    return pthread_join(pthread_t(handle), nullptr) == 0 ? 0 : 1;
}

void endThread() { pthread_exit(nullptr); }

int reportThreadStartFailure(XuThreadHandle startResult) {
    if (startResult != -1)
        return 0;
    int err = errno;
    char reason[512];
    if (!errnoText(err, reason, sizeof reason))
        std::snprintf(reason, sizeof reason, "%d", err);
    bosPostError(THREAD_MSG_START_FAILED).text(reason).sqlState("HY000").internalCode(60);
    return 1;
}
