// The public keys the crypto layer accepts. Keys outside these limits are refused when they
// are parsed, before any signature operation: a huge public exponent or modulus makes every
// verification slow, explicit elliptic-curve parameters let a forged curve imitate a named one
// (CVE-2020-0601), and short keys are forgeable.
#pragma once

#include "orvkry.h"

#include <cstdint>

class ORVKRYKeyPolicy {
public:
    ORVKRYKeyPolicy() = delete;

    static constexpr int MIN_RSA_BITS = 1024;  // also for DSA (the prime p)
    static constexpr int MAX_RSA_BITS = 16384; // the modulus
    static constexpr int MAX_RSA_EXPONENT_BITS = 34;
    static constexpr uint64_t MAX_RSA_EXPONENT = uint64_t{1} << 33;
    static constexpr int MIN_EC_BITS = 224;

    // Refuses a public key outside the limits: an RSA modulus under MIN_RSA_BITS or over
    // MAX_RSA_BITS (whatever its exact bit length in between: real CAs issue 2047-bit
    // moduli), an RSA public exponent above
    // MAX_RSA_EXPONENT, a DSA prime under MIN_RSA_BITS, an elliptic-curve key under
    // MIN_EC_BITS or given with explicit curve parameters rather than a named curve. A refusal
    // is written to the trace and raised as ORVKRYException KRY_KEY_REFUSED saying which
    // limit; other keys pass unchanged.
    static void check(const ORVKRYKey& key);
    // The key itself once check passed (so a parser can hand it on in one expression).
    static ORVKRYKey accepted(ORVKRYKey key);
};
