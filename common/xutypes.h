// Basic types shared by the whole driver.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint64_t XUSIZE_T;
typedef int64_t XUSSIZE_T;

// Code-page kind carried by narrow text.
typedef int32_t XuTextKind;
constexpr XuTextKind XU_KIND_ANSI = 1;  // the system ANSI code page
constexpr XuTextKind XU_KIND_UNITS = 2; // UTF-16 code units held in bytes
constexpr XuTextKind XU_KIND_UTF8 = 3;  // UTF-8
