// Root of the driver's classes, with the non-throwing allocation every object goes through.
#pragma once

#include <new>

#include "xutypes.h"

class XuObject {
public:
    XuObject() = default;
    virtual ~XuObject();
    // 0 unless a class defines an order; sorted containers order their elements by it.
    virtual int compare(const XuObject *other) const;

    // Zero-filled, never throws: a failed request reports out of memory and gives null, so a
    // new-expression yields null without running the constructor.
    static void *operator new(std::size_t n) noexcept;
    static void *operator new[](std::size_t n) noexcept;
    static void *operator new(std::size_t n, const std::nothrow_t &) noexcept;
    static void *operator new[](std::size_t n, const std::nothrow_t &) noexcept;
    static void *operator new(std::size_t, void *where) noexcept { return where; }
    static void operator delete(void *p) noexcept;
    static void operator delete[](void *p) noexcept;
    static void operator delete(void *p, const std::nothrow_t &) noexcept;
    static void operator delete[](void *p, const std::nothrow_t &) noexcept;
    static void operator delete(void *, void *) noexcept {}
};
