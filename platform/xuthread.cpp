/*
 * Runs a routine on a POSIX thread: start() stores the routine and argument before creating the
 * thread, run() keeps the result, and join() hands it out.
 */
#include "xuthread.h"

#include <cerrno>

void *XuThread::run(void *self) {
    auto *t = static_cast<XuThread *>(self);
    t->result_ = t->routine_(t->argument_);
    return nullptr;
}

XuThread::~XuThread() { join(); }

int XuThread::start(XuThreadProc routine, void *argument) {
    // started_ stays set after a join, so an object runs one thread in its lifetime.
    if (started_ || !routine)
        return 1;
    routine_ = routine;
    argument_ = argument;
    int rc = pthread_create(&handle_, nullptr, &XuThread::run, this);
    if (rc != 0) {
        errno = rc;
        return 1;
    }
    threadId_ = uint64_t(handle_);
    started_ = 1;
    joined_ = 0;
    return 0;
}

int XuThread::join(unsigned *result) {
    if (!started_ || joined_)
        return 1;
    if (pthread_join(handle_, nullptr) != 0)
        return 1;
    joined_ = 1;
    if (result)
        *result = result_;
    return 0;
}
