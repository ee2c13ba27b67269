/*
 * Sends the heap forms of new and delete to ramAllocZero and ramFree, so an object must be
 * released with delete and not with the C library's free; unless overridden, compare puts two
 * objects level by giving 0.
 */
#include "xuobject.h"

#include "xumemory.h"

XuObject::~XuObject() = default;

int XuObject::compare(const XuObject *) const { return 0; }

void *XuObject::operator new(std::size_t n) noexcept { return ramAllocZero(n); }
void *XuObject::operator new[](std::size_t n) noexcept { return ramAllocZero(n); }
void *XuObject::operator new(std::size_t n, const std::nothrow_t &) noexcept { return ramAllocZero(n); }
void *XuObject::operator new[](std::size_t n, const std::nothrow_t &) noexcept { return ramAllocZero(n); }
void XuObject::operator delete(void *p) noexcept { ramFree(p); }
void XuObject::operator delete[](void *p) noexcept { ramFree(p); }
void XuObject::operator delete(void *p, const std::nothrow_t &) noexcept { ramFree(p); }
void XuObject::operator delete[](void *p, const std::nothrow_t &) noexcept { ramFree(p); }
