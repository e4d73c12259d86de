// The signature verifications of one path search, remembered: a certificate's signature under
// one issuer key is verified at most once per search, whether for a self-signed test, for the
// validation of a path or for a later path sharing the same upper part, and the number of
// distinct verifications is bounded by the search's budget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "asnx509.h"
#include "orvkry.h"

class ORVSignatureMemo {
public:
    // budget: how many distinct verifications the search may make.
    explicit ORVSignatureMemo(uint64_t budget) : m_budget(budget) {}
    ORVSignatureMemo(const ORVSignatureMemo&) = delete;
    ORVSignatureMemo& operator=(const ORVSignatureMemo&) = delete;

    // Whether issuer's key verifies cert's signature: the remembered answer, else a new
    // verification. Empty when the answer is not known and the budget is spent. A verification
    // that raised raises the same kind and code again when asked again.
    std::optional<bool> isSignedBy(const ORVASNx509Certificate& cert,
                                   const ORVASNx509Certificate& issuer,
                                   ORVKRYAlgorithmFactory& factory);
    std::optional<bool> isSelfSigned(const ORVASNx509Certificate& cert,
                                     ORVKRYAlgorithmFactory& factory) {
        return isSignedBy(cert, cert, factory);
    }

    // The remembered answer, without verifying; empty when there is none (or it was an error).
    std::optional<bool> known(const ORVASNx509Certificate& cert,
                              const ORVASNx509Certificate& issuer) const;

    // Whether any remembered answer is "does not verify".
    bool anyInvalid() const { return m_invalid != 0; }
    // Distinct verifications made so far.
    uint64_t verifications() const { return m_verifications; }
    // Whether a verification was refused because the budget was spent.
    bool exhausted() const { return m_exhausted; }
    uint64_t budget() const { return m_budget; }

private:
    enum class Outcome : uint8_t { INVALID, VALID, KRY_ERROR, ASN_ERROR, OTHER_ERROR };
    struct Answer {
        Outcome outcome;
        int32_t code;
        std::string message;
    };

    const uint64_t m_budget;
    uint64_t m_verifications = 0;
    uint64_t m_invalid = 0; // answers "does not verify": known() is asked often, and mostly of none
    bool m_exhausted = false;
    // Keyed by the certificate's encoding followed by the issuer's SubjectPublicKeyInfo: the
    // whole of what the verification depends on.
    std::unordered_map<std::string, Answer> m_answers;
};
