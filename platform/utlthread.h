// Starting the driver's own threads. Every thread is joinable: its starter joins it before the
// library unloads.
#pragma once

#include <cstdint>

enum : unsigned {
    THREAD_MSG_START_FAILED = 2810, // the reason (text)
    THREAD_MSG_ERRNO = 2812,        // the system error number
};

typedef intptr_t XuThreadHandle; // -1: no thread
typedef void (*XuThreadRoutine)(void *argument);

// Starts routine(argument) on a new thread; the handle (or -1) is stored and returned.
XuThreadHandle startThread(XuThreadRoutine routine, void *argument, XuThreadHandle *handle);
// Waits for a thread started by startThread to end. 0, or 1 for no thread.
int joinThread(XuThreadHandle handle);
// Ends the calling thread.
[[noreturn]] void endThread();
// For -1 posts 2810 (HY000, code 60) with the reason of the failed start; 1. Otherwise 0.
int reportThreadStartFailure(XuThreadHandle startResult);
