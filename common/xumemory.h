// Memory wrappers: they never throw; a failure reports out of memory and returns null.
#pragma once

#include "xutypes.h"

void *ramAlloc(XUSIZE_T n);
void *ramAlloc32(int32_t n);
void *ramAllocZero(XUSIZE_T n);
// Resizes a block keeping its content; on failure the old block stays and null is returned.
void *ramRealloc(void *p, XUSIZE_T n);
void ramFree(void *p);
void freeIfNotNull(void *p);

char16_t *dupWideN(const char16_t *text, XUSIZE_T n);
char16_t *dupWideNClamped(const char16_t *text, XUSSIZE_T n);
char16_t *dupWide(const char16_t *text);
char *dupNarrowN(const char *text, XUSIZE_T n);
char16_t *dupNarrowToWide(const char *bytes, XUSIZE_T n);
char *dupWideToNarrow(const char16_t *text, XUSIZE_T n);

// Marks the calling thread's current error list as out of memory; allocates nothing.
void reportOutOfMemory();

// Wipes memory that held a secret; never optimised away.
void wipeBytes(void *p, XUSIZE_T n);

// Test hook: called with every block of the calling thread just before it is freed.
void ramTestObserveFree(void (*observer)(const void *block));

// Test hook: the next `count` allocations of the calling thread fail (0 switches it off).
void ramTestFailAllocations(int count);
