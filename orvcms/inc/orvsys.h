// Small system helpers with fixed, portable behaviour.
#pragma once

#include <cstdint>

#include "orvbuffer.h"

// 32-bit network (big-endian) order to host order.
uint32_t orv_hton(uint32_t value);

// The UTC date of seconds since the epoch as "Tue Dec 22 18:12:20 2026" (no newline).
// Thread-safe. Years 1 to 9999 only; any other instant gives an empty string.
ORVString orv_ctime(int64_t seconds);
