// A CRL search's "not revoked" for one certificate, remembered in the certificate's memo so
// that a server validating the same certificates against CRLs it holds does not search again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "asnsignedmemo.h"
#include "orvdatasource.h"
#include "orvkry.h"

class ORVValCert;

// A note says that every current CRL of the certificate's issuer that the CRL sources gave
// was usable, had no entry for the certificate and judged as the quick judgement does, and
// that together they covered every reason. It holds for as long as everything the search drew
// on is unchanged, each named by the revision or stamp of its state rather than by the settings
// it holds: the validation method (the revision of all its settings, the class included),
// the algorithm factory (the revision of its settings), the sources (their content stamps), the
// issuer certificate (the digest of its signed part), what the call asked (whether the
// certificate was looked up as a CA, with PKIX rules), the signature cache's entries (the CRLs'
// signatures were verified through it: no entry may have left it since), and the instants
// between which each of those CRLs stays current and each stale one stays stale.
class ORVCRLNote {
public:
    static constexpr size_t kMaxSources = 4;

    // What a note depends on besides the time and the signature cache.
    struct Key {
        std::array<uint64_t, 11> words{};
    };
    // The key of a search made for subject's validator, or none when no note can be kept or
    // used for it: a source that gives no stamp, more than kMaxSources sources, a certificate or
    // issuer without a memo or a digest of its signed part.
    [[nodiscard]] static std::optional<Key>
    keyFor(const ORVValCert& subject, const ORVValCert& issuer, const ORVDataSourceSet& sources,
           const ORVKRYAlgorithmFactory& factory, bool isCA, bool pkix);
    // Whether the certificate has a note under key that holds at now: the factory's signature
    // cache on and still holding what it held when the note was kept.
    [[nodiscard]] static bool holds(const ORVValCert& subject, const Key& key,
                                    ORVKRYAlgorithmFactory& factory, int64_t now);
    // Keeps a note under key, holding from from to until (both included) while the signature
    // cache's holding token stays cacheHolding; nothing when the memo has no room.
    static void keep(const ORVValCert& subject, const Key& key, uint64_t cacheHolding, int64_t from,
                     int64_t until);
};
