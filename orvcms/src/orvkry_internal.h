// Shared by the crypto layer's source files: OpenSSL error text, context ownership and the
// verification contexts prepared once per key.
#pragma once

#include "orverrors.h"
#include "orvexception.h"
#include "orvkry.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvkry {

// The oldest queued OpenSSL reason as text (or a fallback), clearing the queue.
inline std::string openSSLReason() {
    unsigned long code = ERR_peek_error();
    std::string reason = "no further detail";
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reason = text;
    }
    ERR_clear_error();
    return reason;
}

[[noreturn]] inline void fail(int code, const std::string& what) {
    ORV_THROW(ORVKRYException, code, what + " (" + openSSLReason() + ")");
}

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

inline bool sameParameters(const ORVKRYSignatureAlgorithm& a, const ORVKRYSignatureAlgorithm& b) {
    if (a.scheme != b.scheme || a.digest != b.digest)
        return false;
    return a.scheme != ORVKRYSignatureScheme::RSA_PSS ||
           (a.mgf1Digest == b.mgf1Digest && a.saltLength == b.saltLength &&
            a.trailerField == b.trailerField);
}

// verifyData with the signature cache's entry for this verification supplied by the caller
// when it already holds it (known, else null), and handed back in computed when it was
// computed here (null: not wanted). The verdict is verifyData's. With seen (only together
// with known), the caller's remembered holding token of that entry (0: none) is tried first
// (ORVKRYSignatureCache::stillHolds), after the factory's rules, and the entry's current
// holding token is put back there (0 when the cache does not hold it).
bool verifyWithEntry(const ORVKRYKey& key, const ORVKRYSignatureAlgorithm& alg,
                     const ORVASNCBuffer& data, const ORVKRYSHA256* dataDigest,
                     const ORVASNCBuffer& signature, ORVKRYAlgorithmFactory& factory,
                     const ORVKRYSHA256* known, ORVKRYSHA256* computed, uint64_t* seen = nullptr);

} // namespace orvkry

// Digest-verify contexts set up once for each scheme a key verifies with and copied for every
// verification: setting one up (fetching the algorithms, binding the key, the padding) costs
// several times more than copying it. A mutex guards them, since one key may verify on several
// threads at once; each verification works on its own copy.
class ORVKRYKey::PreparedContexts {
public:
    PreparedContexts() = default;
    PreparedContexts(const PreparedContexts&) = delete;
    PreparedContexts& operator=(const PreparedContexts&) = delete;
    ~PreparedContexts() {
        for (Prepared& p : m_prepared) {
            EVP_MD_CTX_free(p.ctx);
            EVP_MD_free(p.md);
        }
        for (PreparedDigest& p : m_digest)
            EVP_PKEY_CTX_free(p.ctx);
    }

    // A fresh copy of the context prepared to verify a digest for alg, or null when there is
    // none.
    orvkry::PkeyCtxPtr digestCopyOf(const ORVKRYSignatureAlgorithm& alg) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const PreparedDigest* p = findFor(m_digest, alg);
        if (p == nullptr)
            return nullptr;
        orvkry::PkeyCtxPtr copy(EVP_PKEY_CTX_dup(p->ctx));
        if (!copy)
            ERR_clear_error(); // the caller sets up its own
        return copy;
    }

    // Keeps a copy of ctx, set up to verify a digest for alg. Nothing is kept when one is
    // already or the store is full, or when the copy fails.
    void keepDigest(const ORVKRYSignatureAlgorithm& alg, const EVP_PKEY_CTX* ctx) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_digest.size() >= kMaxPrepared || findFor(m_digest, alg) != nullptr)
            return;
        EVP_PKEY_CTX* copy = EVP_PKEY_CTX_dup(const_cast<EVP_PKEY_CTX*>(ctx));
        if (copy == nullptr) {
            ERR_clear_error();
            return;
        }
        m_digest.reserve(kMaxPrepared);
        m_digest.push_back(PreparedDigest{alg, copy});
    }

    // A fresh copy of the context prepared for alg, or null when there is none.
    orvkry::MdCtxPtr copyOf(const ORVKRYSignatureAlgorithm& alg) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Prepared* p = findFor(m_prepared, alg);
        if (p == nullptr)
            return nullptr;
        orvkry::MdCtxPtr copy(EVP_MD_CTX_new());
        if (!copy || EVP_MD_CTX_copy_ex(copy.get(), p->ctx) != 1) {
            ERR_clear_error();
            return nullptr; // the caller sets up its own
        }
        return copy;
    }

    // Keeps a copy of ctx, set up for alg with md and not yet fed any data. Nothing is kept
    // when one is already or the store is full, or when the copy fails.
    void keep(const ORVKRYSignatureAlgorithm& alg, const EVP_MD_CTX* ctx, const EVP_MD* md) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_prepared.size() >= kMaxPrepared || findFor(m_prepared, alg) != nullptr)
            return;
        orvkry::MdCtxPtr copy(EVP_MD_CTX_new());
        if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx) != 1) {
            ERR_clear_error();
            return;
        }
        // The context refers to the digest method: keep a reference of our own on it.
        EVP_MD* ownMd = const_cast<EVP_MD*>(md);
        if (ownMd != nullptr && EVP_MD_up_ref(ownMd) != 1)
            return;
        m_prepared.reserve(kMaxPrepared);
        m_prepared.push_back(Prepared{alg, copy.release(), ownMd});
    }

private:
    struct Prepared {
        ORVKRYSignatureAlgorithm alg;
        EVP_MD_CTX* ctx; // owned
        EVP_MD* md;      // owned reference
    };
    // A key is used with few schemes; beyond this many, contexts are set up on each use.
    static constexpr size_t kMaxPrepared = 8;

    struct PreparedDigest {
        ORVKRYSignatureAlgorithm alg;
        EVP_PKEY_CTX* ctx; // owned
    };

    // The entry prepared for alg, or null; called under m_mutex.
    template <class Entry>
    static const Entry* findFor(const std::vector<Entry>& entries,
                                const ORVKRYSignatureAlgorithm& alg) {
        for (const Entry& e : entries)
            if (orvkry::sameParameters(e.alg, alg))
                return &e;
        return nullptr;
    }

    std::mutex m_mutex;
    std::vector<Prepared> m_prepared;
    std::vector<PreparedDigest> m_digest;
};
