// The cache of successful signature verifications.
#include "orvkry_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

ORVKRYSHA256 orvkrySHA256(const ORVASNCBuffer& bytes) {
    return orvkrySHA256(bytes, nullptr);
}

// A null sha256 selects EVP_sha256(). An empty buffer may have a null pointer, so a dummy address
// stands in for it.
ORVKRYSHA256 orvkrySHA256(const ORVASNCBuffer& bytes, const EVP_MD* sha256) {
    ORVKRYSHA256 out{};
    static const unsigned char none = 0;
    unsigned int length = 0;
    if (EVP_Digest(bytes.data() != nullptr ? bytes.data() : &none, bytes.length(), out.data(),
                   &length, sha256 != nullptr ? sha256 : EVP_sha256(), nullptr) != 1 ||
        length != out.size())
        orvkry::fail(orverr::KRY_OPERATION_FAILED, "SHA-256 failed");
    return out;
}

namespace {

// Writes a field framed by its length (eight octets, big-endian) at out; returns its end.
unsigned char* frame(unsigned char* out, const unsigned char* data, size_t length) {
    // A length of 300 is written as six zero octets, then 01 2C.
    for (int i = 0; i < 8; ++i)
        *out++ = static_cast<unsigned char>(static_cast<uint64_t>(length) >> (56 - 8 * i));
    if (length != 0)
        std::memcpy(out, data, length);
    return out + length;
}

// Signatures up to this many octets (RSA-4096's 512 and below) are framed on the stack.
constexpr size_t kFramedOnStack = 1024;

// A bijection of 64-bit values that spreads nearby inputs far apart.
uint64_t spread(uint64_t x) {
    // Each step can be undone modulo 2^64 (the multipliers are odd), so distinct inputs never
    // share an output. removed() relies on this for a token that differs after each removal.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

} // namespace

// The tighter limit wins: room for 200 entries in maxBytes caps a maxEntries of 1000 at 200, and
// less than one ENTRY_BYTES gives 0, which stores nothing. m_token is computed from m_tokenBase,
// so m_tokenBase must be declared first.
ORVKRYSignatureCache::ORVKRYSignatureCache(size_t maxEntries, size_t maxBytes)
    : m_capacity(std::min(maxEntries, maxBytes / ENTRY_BYTES)),
      m_tokenBase(
          spread(reinterpret_cast<uintptr_t>(this)) ^
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())),
      m_token(spread(m_tokenBase)) {}

// Called under m_mutex. One removal outdates the tokens of all entries, including those still
// held; their holders then go through contains() again.
void ORVKRYSignatureCache::removed() {
    ++m_removals;
    m_token.store(spread(m_tokenBase + m_removals), std::memory_order_release);
}

ORVKRYSHA256 ORVKRYSignatureCache::keyOf(const ORVKRYSHA256& keyDigest,
                                         const ORVKRYSignatureAlgorithm& alg,
                                         const ORVKRYSHA256& signedDigest,
                                         const ORVASNCBuffer& signature, const EVP_MD* sha256) {
    // The scheme and every parameter that changes what verifies, as fixed-width values.
    const int32_t parameters[] = {
        static_cast<int32_t>(alg.scheme), static_cast<int32_t>(alg.digest),
        static_cast<int32_t>(alg.mgf1Digest), alg.saltLength, alg.trailerField};
    unsigned char algorithm[sizeof parameters];
    for (size_t i = 0; i < std::size(parameters); ++i)
        for (int b = 0; b < 4; ++b)
            algorithm[4 * i + b] =
                static_cast<unsigned char>(static_cast<uint32_t>(parameters[i]) >> (24 - 8 * b));
    // Four lengths, two digests and 20 octets of parameters make 116, so a 256-octet signature
    // needs 372 of the 1140 octets on the stack.
    const size_t total = 4 * 8 + 2 * 32 + sizeof algorithm + signature.length();
    unsigned char onStack[4 * 8 + 2 * 32 + sizeof algorithm + kFramedOnStack];
    std::vector<unsigned char> onHeap;
    unsigned char* input = onStack;
    if (total > sizeof onStack) {
        onHeap.resize(total);
        input = onHeap.data();
    }
    // The lengths mark where each field ends, so different fields cannot run together into the
    // same input. The signature alone varies in size.
    unsigned char* end = frame(input, keyDigest.data(), keyDigest.size());
    end = frame(end, algorithm, sizeof algorithm);
    end = frame(end, signedDigest.data(), signedDigest.size());
    end = frame(end, signature.data(), signature.length());
    return orvkrySHA256(ORVASNCBuffer(input, static_cast<size_t>(end - input)), sha256);
}

size_t ORVKRYSignatureCache::Hash::operator()(const ORVKRYSHA256& d) const {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h); // already a uniform digest
    return h;
}

// A hit moves the entry to the front, away from eviction; splice keeps the iterators in m_index
// valid. A miss leaves seen unchanged, and verifyWithEntry then zeroes it.
bool ORVKRYSignatureCache::contains(const ORVKRYSHA256& entry, uint64_t* seen) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_index.find(entry);
    if (found == m_index.end())
        return false;
    m_order.splice(m_order.begin(), m_order, found->second);
    m_hits.fetch_add(1, std::memory_order_relaxed);
    // Read under the lock, so no removal can fall between finding the entry and taking its token.
    if (seen != nullptr)
        *seen = token();
    return true;
}

// Call only after the signature has verified, since presence alone counts as success later. An
// entry already there, perhaps stored by another thread meanwhile, keeps its place and just yields
// the current token.
void ORVKRYSignatureCache::insert(const ORVKRYSHA256& entry, uint64_t* seen) {
    if (seen != nullptr)
        *seen = 0;
    if (m_capacity == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_index.count(entry) == 0) {
        // The back of the list is the least recently used entry.
        if (m_order.size() >= m_capacity) {
            m_index.erase(m_order.back());
            m_order.pop_back();
            removed();
        }
        m_order.push_front(entry);
        try {
            m_index.emplace(entry, m_order.begin());
        } catch (...) {
            m_order.pop_front(); // list and index stay in step
            throw;
        }
    }
    if (seen != nullptr)
        *seen = token();
}

size_t ORVKRYSignatureCache::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_order.size();
}

void ORVKRYSignatureCache::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_index.clear();
    m_order.clear();
    // Without a new token, those handed out before would still vouch for entries now gone.
    removed();
}
