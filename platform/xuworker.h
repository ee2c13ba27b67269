// A dedicated thread that runs one operation at a time for a caller who waits for it.
#pragma once

#include "xucritse.h"
#include "xuthread.h"

#include <cstddef>
#include <cstdint>
#include <semaphore.h>

class XuWorker : public XuThread {
public:
    enum State { NotStarted = 0, Running = 1, Idle = 2, Unusable = 3 };
    static constexpr int kMaxArguments = 32;

    XuWorker();
    ~XuWorker() override; // stops and joins the thread; a subclass calls stop() in its own destructor

    int start();
    // Runs the operation on the worker thread and returns its result; -1 for more than 32
    // arguments or a worker that is not running.
    int64_t call(uint32_t code, int count, const uint64_t *arguments);
    template <class... A> int64_t callWith(uint32_t code, A... args) {
        const uint64_t list[sizeof...(A) + 1] = {static_cast<uint64_t>(args)...};
        return call(code, int(sizeof...(A)), list);
    }
    void setIdle();
    // Ends the thread after the request in progress, then joins it.
    void stop();
    int state() const { return state_; }
    XuCriticalSection lock;

protected:
    // The operation: reads operationCode() and argument(i), returns the result.
    virtual int64_t operate() = 0;
    uint32_t operationCode() const { return code_; }
    uint64_t argument(int i) const { return i >= 0 && i < count_ ? arguments_[i] : 0; }
    int argumentCount() const { return count_; }

private:
    static unsigned loop(void *self);
    uint64_t arguments_[kMaxArguments] = {};
    int count_ = 0;
    uint32_t code_ = 0;
    int64_t result_ = 0;
    int32_t state_ = NotStarted;
    sem_t request_;
    sem_t done_;
    bool semaphores_ = false;
};
