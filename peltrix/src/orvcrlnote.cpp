/*
 * Remembers a CRL search's "not revoked" answer in the certificate's own memo and tells whether it
 * may still be used. keyFor condenses what the search drew on into a fixed row of 64-bit words, or
 * gives no key when some of it cannot be named. keep stores those words with a signature cache
 * token and a time range, and holds accepts a note only if the words match, the instant lies in
 * the range and the cache confirms the token.
 */
#include "orvcrlnote.h"

#include <algorithm>
#include <cstring>

#include "asnx509.h"
#include "orvnativevalidator.h"
#include "orvvalcert.h"

namespace {

// The tag of these notes in a certificate's memo: names the layout below, and changes with it.
constexpr uint32_t kNoteTag = 0x524E5432u;
// The key's words: the issuer's signed-part digest, what the call asked, the revisions, then
// the sources' stamps.
constexpr size_t kAskedAt = 4, kMethodAt = 5, kFactoryAt = 6, kStampsAt = 7;
// With four sources the stamps take words 7 to 10, which exactly fills the key.
static_assert(kStampsAt + ORVCRLNote::kMaxSources ==
              std::tuple_size_v<decltype(ORVCRLNote::Key::words)>);
// The values of a note: the key's words, then the cache's holding token and the instants.
constexpr size_t kTokenAt = 11, kFromAt = 12, kUntilAt = 13;
static_assert(std::tuple_size_v<ORVASNSignedMemo::NoteValues> == kUntilAt + 1);

const ORVASNSignedMemo::Digest* signedPartDigest(const ORVValCert& cert,
                                                 const ORVKRYAlgorithmFactory& factory) {
    ORVASNSignedMemo* memo = cert.certificate->signedMemo();
    const ORVASNCBuffer signedPart = cert.certificate->tbsCertificate.encoding();
    if (memo == nullptr || signedPart.empty())
        return nullptr;
    return orvkryMemoDigest(*memo, signedPart, factory.cacheDigestMethod());
}

// Compares the key's words only; holds judges the token and instants that follow them. XOR leaves
// a bit set wherever two words differ, so the gathered result is zero only when all are equal.
bool sameKey(const ORVASNSignedMemo::NoteValues& values, const ORVCRLNote::Key& key) {
    uint64_t differ = 0;
    for (size_t i = 0; i < key.words.size(); ++i)
        differ |= values[i] ^ key.words[i];
    return differ == 0;
}

} // namespace

std::optional<ORVCRLNote::Key> ORVCRLNote::keyFor(const ORVValCert& subject,
                                                  const ORVValCert& issuer,
                                                  const ORVDataSourceSet& sources,
                                                  const ORVKRYAlgorithmFactory& factory, bool isCA,
                                                  bool pkix) {
    // The source limit is checked before any stamp is written, so the index below cannot run past
    // the key's last word.
    if (sources.size() > kMaxSources || subject.certificate->signedMemo() == nullptr)
        return std::nullopt;
    Key key;
    size_t at = kStampsAt;
    for (const ORVDataSource* source : sources) {
        const uint64_t stamp = source->contentStamp();
        // A zero stamp names no state, so a change in that source could go unnoticed. Refusing it
        // also keeps zero free for unused places.
        if (stamp == 0)
            return std::nullopt;
        // Stamps are stored in the order of the sources, so the same sources in another order give
        // a different key.
        key.words[at++] = stamp;
    }
    const ORVASNSignedMemo::Digest* issuerDigest = signedPartDigest(issuer, factory);
    if (issuerDigest == nullptr)
        return std::nullopt;
    std::memcpy(key.words.data(), issuerDigest->data(), issuerDigest->size());
    // The flags take bits 0 and 1 and the source count starts at bit 8: a CA under PKIX with two
    // sources gives 1 + 2 + 512 = 515.
    key.words[kAskedAt] = (isCA ? 1u : 0u) | (pkix ? 2u : 0u) | (uint64_t{sources.size()} << 8);
    key.words[kMethodAt] = subject.getValidator().getValidationMethod().revision();
    key.words[kFactoryAt] = factory.revision();
    return key;
}

bool ORVCRLNote::holds(const ORVValCert& subject, const Key& key, ORVKRYAlgorithmFactory& factory,
                       int64_t now) {
    const ORVASNSignedMemo* memo = subject.certificate->signedMemo();
    if (memo == nullptr || !factory.isSignatureCacheEnabled())
        return false;
    return memo->findNote(kNoteTag, [&](const ORVASNSignedMemo::NoteValues& values) {
        return sameKey(values, key) && static_cast<int64_t>(values[kFromAt]) <= now &&
               now <= static_cast<int64_t>(values[kUntilAt]) &&
               factory.signatureCache().stillHolds(values[kTokenAt]);
    }) != nullptr;
}

void ORVCRLNote::keep(const ORVValCert& subject, const Key& key, uint64_t cacheHolding,
                      int64_t from, int64_t until) {
    ORVASNSignedMemo* memo = subject.certificate->signedMemo();
    // A zero token or a range that ends before it starts keeps nothing; from equal to until is a
    // valid range of one instant.
    if (memo == nullptr || cacheHolding == 0 || from > until)
        return;
    ORVASNSignedMemo::NoteValues values{};
    std::copy(key.words.begin(), key.words.end(), values.begin());
    values[kTokenAt] = cacheHolding;
    values[kFromAt] = static_cast<uint64_t>(from);
    values[kUntilAt] = static_cast<uint64_t>(until);
    (void)memo->keepNote(kNoteTag, values);
}
