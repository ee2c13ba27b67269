// A thread started and kept by its owner, joined before the owner goes.
#pragma once

#include "bosdiag.h"

#include <cstdint>
#include <pthread.h>

typedef unsigned (*XuThreadProc)(void *argument);

class XuThread : public XuObject {
public:
    XuThread() = default;
    ~XuThread() override; // joins a thread still running: its owner must have told it to stop

    // 1 when already started or when the thread cannot be made; 0 started.
    int start(XuThreadProc routine, void *argument);
    // Waits for the thread to end and gives its result. 0, or 1 when there is no thread.
    int join(unsigned *result = nullptr);
    bool started() const { return started_ != 0; }
    uint64_t threadId() const { return threadId_; }

protected:
    pthread_t handle_{};
    uint64_t threadId_ = 0;
    int32_t started_ = 0;
    volatile int32_t stop_ = 0;

private:
    static void *run(void *self);
    XuThreadProc routine_ = nullptr;
    void *argument_ = nullptr;
    unsigned result_ = 0;
    int32_t joined_ = 0;
};
