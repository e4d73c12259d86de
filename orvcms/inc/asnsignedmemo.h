// What a signature verifier derives from a signed object's received bytes (a certificate's or
// a CRL's), kept with the decoded object so that later verifications, and the copies a data
// source hands out sharing it, do not derive it again.
#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include <openssl/types.h>

#include "asnbase.h"

// The SHA-256 of the signed part, taken once, and one value derived under a tag (the
// verifier's cache entry and decoded algorithm for one issuer key), the last one remembered.
// Thread-safe. The signed part must be the same bytes for as long as the memo lives: its owner
// drops the memo when the object changes.
class ORVASNSignedMemo {
public:
    using Digest = std::array<unsigned char, 32>;
    using Tag = std::array<unsigned char, 32>;
    using Value = std::array<unsigned char, 64>;

    ORVASNSignedMemo() = default;
    ORVASNSignedMemo(const ORVASNSignedMemo&) = delete;
    ORVASNSignedMemo& operator=(const ORVASNSignedMemo&) = delete;

    // The SHA-256 of signedPart, taken on the first call (with sha256, or OpenSSL's default
    // when null); null when it could not be taken.
    const Digest* digest(const ORVASNCBuffer& signedPart, const EVP_MD* sha256 = nullptr);
    // Takes a digest computed elsewhere (ok false: none could be taken), unless one was taken
    // already.
    void setDigest(const Digest& value, bool ok);

    // False when nothing is remembered under tag.
    [[nodiscard]] bool derived(const Tag& tag, Value& value) const;
    void remember(const Tag& tag, const Value& value);

private:
    // Set once under m_mutex; read without it once set.
    std::atomic<bool> m_computed{false};
    Digest m_digest{};
    bool m_ok = false;

    mutable std::mutex m_mutex;
    bool m_derivedSet = false;
    Tag m_tag{};
    Value m_derived{};
};
