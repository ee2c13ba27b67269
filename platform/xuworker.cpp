/*
 * Passes operations one at a time to a dedicated thread through two semaphores. call() stores the
 * code and arguments and posts request_; loop() wakes, runs operate(), stores the result and posts
 * done_, which releases the caller. The lock is held for the whole exchange, so concurrent callers
 * queue and cannot overwrite each other's arguments.
 */
#include "xuworker.h"

#include <cerrno>
#include <cstring>

namespace {
void waitFor(sem_t *s) {
    while (sem_wait(s) != 0 && errno == EINTR) {
    }
}
} // namespace

XuWorker::XuWorker() {
    semaphores_ = sem_init(&request_, 0, 0) == 0;
    if (semaphores_ && sem_init(&done_, 0, 0) != 0) {
        sem_destroy(&request_);
        semaphores_ = false;
    }
    if (!semaphores_)
        state_ = Unusable;
}

XuWorker::~XuWorker() {
    stop();
    if (semaphores_) {
        sem_destroy(&request_);
        sem_destroy(&done_);
    }
}

unsigned XuWorker::loop(void *self) {
    auto *w = static_cast<XuWorker *>(self);
    for (;;) {
        waitFor(&w->request_);
        // The flag is checked before operate(), because the post from stop() carries no operation.
        if (w->stop_)
            return 0;
        w->result_ = w->operate();
        sem_post(&w->done_);
    }
}

int XuWorker::start() {
    if (state_ == Unusable)
        return 1;
    // An idle worker still has its thread, so it just returns to Running.
    if (state_ == NotStarted && XuThread::start(&XuWorker::loop, this))
        return 1;
    state_ = Running;
    return 0;
}

int64_t XuWorker::call(uint32_t code, int count, const uint64_t *arguments) {
    if (count < 0 || count > kMaxArguments)
        return -1;
    XuLockGuard guard(&lock);
    // Waiting on a thread that is not there would never end.
    if (state_ != Running && state_ != Idle)
        return -1;
    if (count)
        std::memcpy(arguments_, arguments, sizeof(uint64_t) * size_t(count));
    count_ = count;
    result_ = 0;
    code_ = code;
    sem_post(&request_);
    waitFor(&done_);
    return result_;
}

void XuWorker::setIdle() {
    XuLockGuard guard(&lock);
    if (state_ == Running || state_ == Idle)
        state_ = Idle;
}

void XuWorker::stop() {
    XuLockGuard guard(&lock);
    if (state_ != Running && state_ != Idle)
        return;
    // The flag must be set before the post, or the thread could wake and run a stale operation.
    stop_ = 1;
    sem_post(&request_);
    join();
    state_ = Unusable;
}
