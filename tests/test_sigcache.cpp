// The algorithm factory's cache of signature verifications: a remembered success answers only
// the very verification that succeeded (same key, algorithm, signed bytes and signature), a
// failure is never remembered, the bounds evict, the cache can be turned off, and a factory
// that refuses a digest refuses it also for a remembered verification.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orverrors.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvkry.h"

namespace {

using orvtest::Bytes;

ORVASNCBuffer view(const Bytes& b) {
    return ORVASNCBuffer(b.data(), b.size());
}

// One verification's inputs.
struct Inputs {
    Bytes spki;
    ORVKRYSignatureAlgorithm alg;
    Bytes data;
    Bytes signature;
};

Inputs rsaInputs() {
    const orvtest::Key& key = orvtest::pooledRsa(0);
    Inputs in;
    in.spki = key.spki();
    in.alg =
        ORVKRYSignatureAlgorithm::make(ORVKRYSignatureScheme::RSA_PKCS1, ORVKRYDigestAlg::SHA256);
    in.data = Bytes(300, 0x5a);
    in.signature = orvtest::sign(key, orvtest::Digest::SHA256, false, in.data);
    return in;
}

bool verify(const Inputs& in, ORVKRYAlgorithmFactory& factory) {
    return ORVKRYUtility::verifyData(view(in.spki), in.alg, view(in.data), view(in.signature),
                                     factory);
}

TEST(SignatureCache, ARememberedSuccessAnswersNoOtherVerification) {
    // Each case changes one input by one byte (the algorithm: one parameter by one step).
    struct Case {
        std::string name;
        std::function<void(Inputs&)> change;
    };
    const std::vector<Case> cases = {
        // The last octet of the modulus (the exponent's five octets follow it): another key.
        {"key", [](Inputs& in) { in.spki[in.spki.size() - 6] ^= 0x02; }},
        {"algorithm digest", [](Inputs& in) { in.alg.digest = ORVKRYDigestAlg::SHA384; }},
        {"algorithm scheme",
         [](Inputs& in) {
             in.alg = ORVKRYSignatureAlgorithm::rsaPss(ORVKRYDigestAlg::SHA256,
                                                       ORVKRYDigestAlg::SHA256, 32);
         }},
        {"signed bytes, first", [](Inputs& in) { in.data.front() ^= 0x01; }},
        {"signed bytes, last", [](Inputs& in) { in.data.back() ^= 0x80; }},
        {"signed bytes, one more", [](Inputs& in) { in.data.push_back(0x00); }},
        {"signature, first", [](Inputs& in) { in.signature.front() ^= 0x01; }},
        {"signature, last", [](Inputs& in) { in.signature.back() ^= 0x01; }},
    };
    const Inputs good = rsaInputs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ORVKRYAlgorithmFactory factory;
        factory.setSignatureCacheEnabled(true);
        ASSERT_TRUE(verify(good, factory));
        ASSERT_EQ(factory.signatureCache().size(), 1u);
        Inputs changed = good;
        c.change(changed);
        bool verified = true;
        try {
            verified = verify(changed, factory);
        } catch (const ORVKRYException&) {
            verified = false; // a changed key may not parse at all: refused either way
        }
        EXPECT_FALSE(verified);
        EXPECT_EQ(factory.signatureCache().hits(), 0u);
        // The original is still remembered, and answered from the cache.
        EXPECT_TRUE(verify(good, factory));
        EXPECT_EQ(factory.signatureCache().hits(), 1u);
    }
}

TEST(SignatureCache, AFailedVerificationIsNeverRemembered) {
    ORVKRYAlgorithmFactory factory;
    factory.setSignatureCacheEnabled(true);
    Inputs bad = rsaInputs();
    bad.signature[10] ^= 0x40;
    for (int round = 0; round < 3; ++round)
        EXPECT_FALSE(verify(bad, factory)) << "round " << round;
    EXPECT_EQ(factory.signatureCache().size(), 0u);
    EXPECT_EQ(factory.signatureCache().hits(), 0u);
}

TEST(SignatureCache, TurnedOffEveryVerificationRunsAndNothingIsStored) {
    ORVKRYAlgorithmFactory factory;
    factory.setSignatureCacheEnabled(false);
    const Inputs good = rsaInputs();
    EXPECT_TRUE(verify(good, factory));
    EXPECT_TRUE(verify(good, factory));
    EXPECT_EQ(factory.signatureCache().size(), 0u);
    EXPECT_EQ(factory.signatureCache().hits(), 0u);
    // Copies take the setting; turning it on again uses the shared cache.
    std::unique_ptr<ORVKRYAlgorithmFactory> copy = factory.copy();
    EXPECT_FALSE(copy->isSignatureCacheEnabled());
    copy->setSignatureCacheEnabled(true);
    EXPECT_TRUE(verify(good, *copy));
    EXPECT_EQ(factory.signatureCache().size(), 1u);
}

TEST(SignatureCache, ARefusedDigestIsRefusedForARememberedVerificationToo) {
    ORVKRYAlgorithmFactory factory;
    factory.setSignatureCacheEnabled(true);
    const Inputs good = rsaInputs();
    ASSERT_TRUE(verify(good, factory));
    factory.disable(ORVKRYDigestAlg::SHA256);
    try {
        (void)verify(good, factory);
        ADD_FAILURE() << "a refused digest verified";
    } catch (const ORVKRYException& e) {
        EXPECT_EQ(e.getError(), orverr::KRY_UNSUPPORTED_ALGORITHM);
    }
}

ORVKRYSHA256 entry(unsigned char n) {
    ORVKRYSHA256 e{};
    e[0] = n;
    e[31] = static_cast<unsigned char>(~n);
    return e;
}

TEST(SignatureCache, BoundsEvictTheLeastRecentlyUsed) {
    struct Bound {
        const char* name;
        size_t entries;
        size_t bytes;
    };
    for (const Bound& b : {Bound{"entries", 3, size_t(1) << 20},
                           Bound{"bytes", 1000, 3 * ORVKRYSignatureCache::ENTRY_BYTES}}) {
        SCOPED_TRACE(b.name);
        ORVKRYSignatureCache cache(b.entries, b.bytes);
        EXPECT_EQ(cache.capacity(), 3u);
        cache.insert(entry(1));
        cache.insert(entry(2));
        cache.insert(entry(3));
        EXPECT_TRUE(cache.contains(entry(1))); // now the most recently used
        cache.insert(entry(4));                // evicts 2, the least recently used
        EXPECT_EQ(cache.size(), 3u);
        EXPECT_FALSE(cache.contains(entry(2)));
        EXPECT_TRUE(cache.contains(entry(1)));
        EXPECT_TRUE(cache.contains(entry(3)));
        EXPECT_TRUE(cache.contains(entry(4)));
    }
    ORVKRYSignatureCache none(0, 0);
    none.insert(entry(1));
    EXPECT_EQ(none.size(), 0u);
}

} // namespace
