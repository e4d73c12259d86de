// The algorithm factory's cache of signature verifications: a remembered success answers only
// the very verification that succeeded (same key, algorithm, signed bytes and signature), a
// failure is never remembered, the bounds evict, the cache can be turned off, and a factory
// that refuses a digest refuses it also for a remembered verification.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asncrl.h"
#include "asnsignedmemo.h"
#include "asnx509.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvkry.h"

namespace {

using orvtest::Bytes;

// A certificate decoded from bytes it shares, as a data source keeps one (with its memo).
std::unique_ptr<ORVASNx509Certificate> keptCert(const Bytes& der) {
    auto cert = std::make_unique<ORVASNx509Certificate>();
    EXPECT_EQ(cert->read(std::make_shared<const std::vector<unsigned char>>(der)), 0);
    return cert;
}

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

// A verification given the SHA-256 of the signed bytes (as a CRL's shared digest is) answers
// as the one over the bytes: for the schemes verified from the digest (RSA, RSASSA-PSS, ECDSA
// and DSA with SHA-256) and for those that are not (another digest, Ed25519), for a good
// signature and for each way of spoiling it. The cache is off, so every call verifies.
TEST(SignatureFromDigest, SameVerdictAsOverTheBytes) {
    using orvtest::Digest;
    struct Case {
        const char* what;
        const orvtest::Key& key;
        const orvtest::Key& other;
        Digest digest;
        bool pss;
    } cases[] = {
        {"RSA", orvtest::pooledRsa(0), orvtest::pooledRsa(1), Digest::SHA256, false},
        {"RSA key, PSS", orvtest::pooledRsa(0), orvtest::pooledRsa(1), Digest::SHA256, true},
        {"RSA-PSS key", orvtest::pooledRsaPss(0), orvtest::pooledRsaPss(1), Digest::SHA256, true},
        {"ECDSA P-256", orvtest::pooledEc(0), orvtest::pooledEc(1), Digest::SHA256, false},
        {"DSA", orvtest::pooledDsa(0), orvtest::pooledDsa(1), Digest::SHA256, false},
        {"ECDSA P-384, SHA-384", orvtest::pooledEc(0, "P-384"), orvtest::pooledEc(1, "P-384"),
         Digest::SHA384, false},
        {"Ed25519", orvtest::pooledEd25519(0), orvtest::pooledEd25519(1), Digest::None, false},
    };
    struct Variant {
        const char* what;
        bool valid;
        std::function<void(Inputs&)> change;
    };
    const std::vector<Variant> variants = {
        {"good", true, [](Inputs&) {}},
        {"signed bytes changed", false, [](Inputs& in) { in.data[7] ^= 0x01; }},
        {"signed bytes, one more", false, [](Inputs& in) { in.data.push_back(0x00); }},
        {"signature changed", false,
         [](Inputs& in) { in.signature[in.signature.size() / 2] ^= 0x10; }},
        {"signature truncated", false, [](Inputs& in) { in.signature.pop_back(); }},
        {"signature empty", false, [](Inputs& in) { in.signature.clear(); }},
    };
    for (const Case& c : cases) {
        Inputs base;
        base.data = Bytes(2000, 0xc3);
        base.signature = orvtest::sign(c.key, c.digest, c.pss, base.data);
        ORVASNAlgorithmID id;
        const Bytes algDer = orvtest::signatureAlgorithm(c.key, c.digest, c.pss);
        ASSERT_EQ(id.read(ORVASNCBuffer(algDer.data(), algDer.size())), 0) << c.what;
        base.alg = ORVKRYUtility::decodeSignatureAlgorithm(id);
        for (const orvtest::Key* key : {&c.key, &c.other}) {
            // One factory, so one parsed key, for every variant: the contexts it prepares for
            // the first verification serve the later ones.
            ORVKRYAlgorithmFactory factory;
            factory.setSignatureCacheEnabled(false);
            const std::shared_ptr<const ORVKRYKey> kept = factory.getPublicKey(view(key->spki()));
            const ORVKRYKey& k = *kept;
            for (const Variant& v : variants) {
                SCOPED_TRACE(std::string(c.what) + ", " + v.what +
                             (key == &c.other ? ", other key" : ""));
                Inputs in = base;
                v.change(in);
                const ORVKRYSHA256 digest = orvkrySHA256(view(in.data));
                const bool overBytes = ORVKRYUtility::verifyData(k, in.alg, view(in.data), nullptr,
                                                                 view(in.signature), factory);
                const bool fromDigest = ORVKRYUtility::verifyData(k, in.alg, view(in.data), &digest,
                                                                  view(in.signature), factory);
                const bool again = ORVKRYUtility::verifyData(k, in.alg, view(in.data), &digest,
                                                             view(in.signature), factory);
                EXPECT_EQ(overBytes, v.valid && key == &c.key);
                EXPECT_EQ(fromDigest, overBytes);
                EXPECT_EQ(again, overBytes);
            }
        }
    }
}

// The copies a data source hands out of one stored CRL share its verification: the first
// verifies and is remembered, the next is answered by the cache; another key, a cleared cache,
// a refused digest and a list with another signature are each answered as on first sight.
TEST(SignatureCache, CopiesOfOneCrlShareTheirVerification) {
    const orvtest::Key& key = orvtest::pooledEc(0);
    const orvtest::Name name = orvtest::dn({{"CN", "Shared CRL Issuer"}});
    auto certificate = [&](const orvtest::Key& k) {
        auto cert = std::make_unique<ORVASNx509Certificate>();
        EXPECT_EQ(cert->read(view(orvtest::makeCert(orvtest::caCert(name, k)))), 0);
        return cert;
    };
    const auto issuer = certificate(key);
    const auto impostor = certificate(orvtest::pooledEc(1));
    orvtest::CrlTemplate desc;
    desc.issuer = name;
    desc.issuerKey = &key;
    desc.revoked.resize(3);
    const Bytes der = orvtest::makeCrl(desc);
    Bytes badDer = der;
    badDer[badDer.size() - 3] ^= 0x01; // within the signature
    auto stored = [](const Bytes& bytes) {
        auto crl = std::make_unique<ORVASNCertificateList>();
        EXPECT_EQ(crl->read(std::make_shared<const std::vector<unsigned char>>(bytes)), 0);
        return crl;
    };
    const auto good = stored(der);
    const auto bad = stored(badDer);
    auto copyOf = [](const ORVASNCertificateList& from) {
        auto crl = std::make_unique<ORVASNCertificateList>();
        EXPECT_EQ(crl->readShared(from), 0);
        return crl;
    };

    ORVKRYAlgorithmFactory factory;
    factory.setSignatureCacheEnabled(true);
    EXPECT_TRUE(ORVKRYUtility::isSignedBy(*copyOf(*good), *issuer, factory));
    EXPECT_EQ(factory.signatureCache().size(), 1u);
    const uint64_t hits = factory.signatureCache().hits();
    EXPECT_TRUE(ORVKRYUtility::isSignedBy(*copyOf(*good), *issuer, factory));
    EXPECT_EQ(factory.signatureCache().hits(), hits + 1);
    EXPECT_FALSE(ORVKRYUtility::isSignedBy(*copyOf(*good), *impostor, factory));
    EXPECT_FALSE(ORVKRYUtility::isSignedBy(*copyOf(*bad), *issuer, factory));
    EXPECT_TRUE(ORVKRYUtility::isSignedBy(*copyOf(*good), *issuer, factory));
    factory.signatureCache().clear();
    EXPECT_TRUE(ORVKRYUtility::isSignedBy(*copyOf(*good), *issuer, factory));
    EXPECT_EQ(factory.signatureCache().size(), 1u);
    factory.disable(ORVKRYDigestAlg::SHA256);
    try {
        (void)ORVKRYUtility::isSignedBy(*copyOf(*good), *issuer, factory);
        ADD_FAILURE() << "a refused digest verified";
    } catch (const ORVKRYException& e) {
        EXPECT_EQ(e.getError(), orverr::KRY_UNSUPPORTED_ALGORITHM);
    }
}

// A reader's judgement kept in a stored CRL's memo is seen by every copy sharing it, under its
// own tag only; the first one kept stays; a copy that changes, and a list decoded anew from the
// same bytes, know nothing of it.
TEST(SignedMemo, AJudgementIsSharedByCopiesUntilTheListChanges) {
    const orvtest::Key& key = orvtest::pooledEc(0);
    orvtest::CrlTemplate desc;
    desc.issuer = orvtest::dn({{"CN", "Judged CRL Issuer"}});
    desc.issuerKey = &key;
    desc.revoked.resize(2);
    const auto bytes = std::make_shared<const std::vector<unsigned char>>(orvtest::makeCrl(desc));
    ORVASNCertificateList stored;
    ASSERT_EQ(stored.read(bytes), 0);
    auto copyOf = [&stored] {
        auto crl = std::make_unique<ORVASNCertificateList>();
        EXPECT_EQ(crl->readShared(stored), 0);
        return crl;
    };
    constexpr uint32_t kTag = 7;
    const ORVASNSignedMemo::Judgement kept = {1, -2, 1577836800, 1580428800};

    auto first = copyOf();
    ASSERT_NE(first->signedMemo(), nullptr);
    EXPECT_EQ(first->signedMemo()->judged(kTag), nullptr);
    first->signedMemo()->rememberJudgement(kTag, kept);
    first->signedMemo()->rememberJudgement(kTag, {9, 9, 9, 9}); // the first one stays

    auto second = copyOf();
    ASSERT_NE(second->signedMemo(), nullptr);
    const ORVASNSignedMemo::Judgement* seen = second->signedMemo()->judged(kTag);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(*seen, kept);
    EXPECT_EQ(second->signedMemo()->judged(kTag + 1), nullptr);
    EXPECT_NE(stored.signedMemo()->judged(kTag), nullptr);

    // Changed, the copy drops the memo; the others keep it.
    ASSERT_EQ(second->tbsCertList.nextUpdate.set_value(1590000000), 0);
    EXPECT_EQ(second->signedMemo(), nullptr);
    seen = first->signedMemo()->judged(kTag);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(*seen, kept);

    ORVASNCertificateList anew;
    ASSERT_EQ(anew.read(bytes), 0);
    ASSERT_NE(anew.signedMemo(), nullptr);
    EXPECT_EQ(anew.signedMemo()->judged(kTag), nullptr);
}

// Readers' extension tables are kept one per tag (never under 0), the first one of a tag
// staying, and seen by every copy sharing the memo; their value slots start empty.
TEST(SignedMemo, ExtensionTablesAreKeptPerTagAndTheFirstStays) {
    const orvtest::Key& key = orvtest::pooledEc(0);
    orvtest::CrlTemplate desc;
    desc.issuer = orvtest::dn({{"CN", "Table CRL Issuer"}});
    desc.issuerKey = &key;
    ORVASNCertificateList stored;
    ASSERT_EQ(
        stored.read(std::make_shared<const std::vector<unsigned char>>(orvtest::makeCrl(desc))), 0);
    ORVASNCertificateList copy;
    ASSERT_EQ(copy.readShared(stored), 0);
    ORVASNSignedMemo& memo = *stored.signedMemo();

    ORVASNSignedMemo::ExtensionLayout first;
    first.flags = 5;
    first.position.fill(-1);
    first.position[3] = 0;
    first.critical[3] = true;
    ORVASNSignedMemo::ExtensionLayout second = first;
    second.flags = 9;
    second.position[3] = 2;

    EXPECT_EQ(memo.extensionTable(1), nullptr);
    EXPECT_EQ(memo.keepExtensionTable(0, first), nullptr);
    const ORVASNSignedMemo::ExtensionTable* one = memo.keepExtensionTable(1, first);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(memo.keepExtensionTable(1, second), one); // the first one stays
    const ORVASNSignedMemo::ExtensionTable* two = memo.keepExtensionTable(2, second);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(two, one);

    const ORVASNSignedMemo::ExtensionTable* seen = copy.signedMemo()->extensionTable(1);
    ASSERT_EQ(seen, one);
    EXPECT_EQ(seen->layout.flags, 5u);
    EXPECT_EQ(seen->layout.position[3], 0);
    EXPECT_TRUE(seen->layout.critical[3]);
    EXPECT_EQ(seen->layout.position[4], -1);
    EXPECT_EQ(seen->value[3].load(), nullptr);
    EXPECT_EQ(copy.signedMemo()->extensionTable(2)->layout.position[3], 2);
    EXPECT_EQ(copy.signedMemo()->extensionTable(3), nullptr);
}

// A certificate kept decoded remembers its digest and, once verified under a key, the cache
// entry for that key: the next verification under that key is a cache hit without hashing,
// another key is verified as on first sight, and a changed certificate forgets all of it.
// Notes are kept up to the bound, each under its tag, and found newest first among those that
// the caller's test accepts.
TEST(SignedMemo, NotesAreBoundedAndTheNewestAcceptedIsFound) {
    ORVASNSignedMemo memo;
    auto valuesOf = [](uint64_t first, uint64_t second) {
        ORVASNSignedMemo::NoteValues v{};
        v[0] = first;
        v[1] = second;
        return v;
    };
    auto firstIs = [](uint64_t want) {
        return [want](const ORVASNSignedMemo::NoteValues& v) { return v[0] == want; };
    };
    EXPECT_FALSE(memo.keepNote(0, valuesOf(1, 0))) << "tag 0 is no tag";
    ASSERT_TRUE(memo.keepNote(7, valuesOf(1, 10)));
    ASSERT_TRUE(memo.keepNote(7, valuesOf(1, 11)));
    ASSERT_TRUE(memo.keepNote(8, valuesOf(2, 20)));
    const ORVASNSignedMemo::Note* found = memo.findNote(7, firstIs(1));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->values[1], 11u);
    EXPECT_EQ(memo.findNote(7, firstIs(2)), nullptr) << "another tag's note";
    EXPECT_EQ(memo.findNote(8, firstIs(2))->values[1], 20u);

    for (size_t kept = 3; kept < ORVASNSignedMemo::kMaxNotes; ++kept)
        ASSERT_TRUE(memo.keepNote(9, valuesOf(kept, 0)));
    EXPECT_FALSE(memo.keepNote(7, valuesOf(1, 12))) << "past the bound";
    EXPECT_EQ(memo.findNote(7, firstIs(1))->values[1], 11u);
}

TEST(SignatureCache, AKeptCertificateRemembersItsVerificationOnlyUntilItChanges) {
    const orvtest::Key& key = orvtest::pooledEc(0);
    const orvtest::Name name = orvtest::dn({{"CN", "Kept Issuer"}});
    const auto issuer = keptCert(orvtest::makeCert(orvtest::caCert(name, key)));
    const auto impostor = keptCert(orvtest::makeCert(orvtest::caCert(name, orvtest::pooledEc(1))));
    orvtest::CertTemplate leaf;
    leaf.subject = orvtest::dn({{"CN", "Kept Leaf"}});
    leaf.issuer = name;
    leaf.subjectKey = &orvtest::pooledEc(2);
    leaf.issuerKey = &key;
    const Bytes der = orvtest::makeCert(leaf);
    auto cert = keptCert(der);

    ASSERT_NE(cert->signedMemo(), nullptr);
    const ORVASNCBuffer tbs = cert->tbsCertificate.encoding();
    const ORVKRYSHA256* digest = orvkryMemoDigest(*cert->signedMemo(), tbs);
    ASSERT_NE(digest, nullptr);
    EXPECT_EQ(*digest, orvkrySHA256(tbs));

    ORVKRYAlgorithmFactory factory;
    factory.setSignatureCacheEnabled(true);
    EXPECT_TRUE(ORVKRYUtility::isSignedBy(*cert, *issuer, factory));
    EXPECT_EQ(factory.signatureCache().size(), 1u);
    const uint64_t hits = factory.signatureCache().hits();
    EXPECT_TRUE(ORVKRYUtility::isSignedBy(*cert, *issuer, factory));
    EXPECT_EQ(factory.signatureCache().hits(), hits + 1);
    EXPECT_FALSE(ORVKRYUtility::isSignedBy(*cert, *impostor, factory));
    factory.signatureCache().clear();
    EXPECT_TRUE(ORVKRYUtility::isSignedBy(*cert, *issuer, factory));
    EXPECT_EQ(factory.signatureCache().size(), 1u);

    // One bit of the signature changed: nothing remembered makes it verify.
    ORVASNCBuffer bits;
    size_t bitCount = 0;
    ASSERT_EQ(cert->signatureValue.get_value(bits, bitCount), 0);
    std::vector<unsigned char> changed(bits.data(), bits.data() + bits.length());
    changed[changed.size() / 2] ^= 0x01;
    cert->signatureValue.set_value(ORVASNCBuffer(changed.data(), changed.size()), bitCount);
    EXPECT_EQ(cert->signedMemo(), nullptr);
    EXPECT_FALSE(ORVKRYUtility::isSignedBy(*cert, *issuer, factory));

    cert = keptCert(der);
    EXPECT_TRUE(ORVKRYUtility::isSignedBy(*cert, *issuer, factory));
    ORVKRYAlgorithmFactory uncached;
    uncached.setSignatureCacheEnabled(false);
    EXPECT_TRUE(ORVKRYUtility::isSignedBy(*cert, *issuer, uncached));
    EXPECT_FALSE(ORVKRYUtility::isSignedBy(*cert, *impostor, uncached));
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
    uint64_t seen = 1;
    none.insert(entry(1), &seen);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(seen, 0u);
    EXPECT_FALSE(none.stillHolds(seen));
}

// A holding token answers for its entry only while nothing has left the cache: an eviction or a
// clear ends it, another cache never honours it, and 0 never holds.
TEST(SignatureCache, AHoldingTokenLastsUntilAnEntryLeaves) {
    ORVKRYSignatureCache cache(2, size_t(1) << 20);
    uint64_t first = 0;
    cache.insert(entry(1), &first);
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(cache.stillHolds(first));
    uint64_t found = 0;
    EXPECT_TRUE(cache.contains(entry(1), &found));
    EXPECT_EQ(found, first);
    uint64_t second = 0;
    cache.insert(entry(2), &second); // nothing left: the token stands
    EXPECT_EQ(second, first);
    const uint64_t hits = cache.hits();
    EXPECT_TRUE(cache.stillHolds(first));
    EXPECT_EQ(cache.hits(), hits + 1);

    cache.insert(entry(3)); // evicts entry 1, the least recently used
    EXPECT_FALSE(cache.contains(entry(1)));
    EXPECT_FALSE(cache.stillHolds(first));
    uint64_t now = 0;
    EXPECT_TRUE(cache.contains(entry(3), &now));
    EXPECT_NE(now, first);
    EXPECT_TRUE(cache.stillHolds(now));
    cache.clear();
    EXPECT_FALSE(cache.stillHolds(now));
    EXPECT_FALSE(cache.stillHolds(0));

    ORVKRYSignatureCache other(2, size_t(1) << 20);
    uint64_t theirs = 0;
    other.insert(entry(1), &theirs);
    EXPECT_FALSE(cache.stillHolds(theirs));
}

// A kept certificate remembers under which state of the factory's cache its verification was
// held: while nothing leaves the cache, later checks are answered from it (each a hit); after a
// clear, or once its entry is evicted, the next check is no hit: it verifies and stores again.
TEST(SignatureCache, AKeptObjectsHoldingEndsWhenItsEntryLeaves) {
    const orvtest::Key& key = orvtest::pooledEc(0);
    const orvtest::Name name = orvtest::dn({{"CN", "Holding Issuer"}});
    const auto issuer = keptCert(orvtest::makeCert(orvtest::caCert(name, key)));
    orvtest::CertTemplate leaf;
    leaf.subject = orvtest::dn({{"CN", "Holding Leaf"}});
    leaf.issuer = name;
    leaf.subjectKey = &orvtest::pooledEc(2);
    leaf.issuerKey = &key;
    const auto cert = keptCert(orvtest::makeCert(leaf));

    ORVKRYAlgorithmFactory factory;
    factory.setSignatureCacheEnabled(true);
    ORVKRYSignatureCache& cache = factory.signatureCache();
    auto checkCountsHit = [&](bool hit) {
        const uint64_t before = cache.hits();
        EXPECT_TRUE(ORVKRYUtility::isSignedBy(*cert, *issuer, factory));
        EXPECT_EQ(cache.hits(), before + (hit ? 1 : 0));
    };
    checkCountsHit(false); // verified and stored
    checkCountsHit(true);  // found by lookup, its holding remembered
    checkCountsHit(true);  // answered by the holding
    cache.clear();
    checkCountsHit(false);
    EXPECT_EQ(cache.size(), 1u);
    checkCountsHit(true);
    checkCountsHit(true);

    // As many other entries as the cache holds: the certificate's is evicted.
    for (size_t i = 0; i < cache.capacity(); ++i) {
        ORVKRYSHA256 other{};
        other[0] = 0xEE;
        other[1] = static_cast<unsigned char>(i);
        other[2] = static_cast<unsigned char>(i >> 8);
        cache.insert(other);
    }
    checkCountsHit(false);
    checkCountsHit(true);
}

} // namespace
