// The signature verifications of one path search, remembered: a certificate's signature under
// one issuer key is verified at most once per search, whether for a self-signed test, for the
// validation of a path or for a later path sharing the same upper part, and the number of
// distinct verifications is bounded by the search's budget. A search nested in another's call
// (an OCSP responder's validation) keeps a memo of its own over the call's: the answers and the
// budget are the call's, only the record of a refused verification is the search's.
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
    // A memo drawing on shared (borrowed; it outlives this one) for answers and budget.
    explicit ORVSignatureMemo(ORVSignatureMemo& shared)
        : m_budget(shared.budget()), m_shared(&shared.store()) {}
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

    // Counts one verification of a signature this memo does not remember (an OCSP response's)
    // against the budget: false, and nothing counted, when the budget is spent.
    [[nodiscard]] bool charge();

    // The remembered answer, without verifying; empty when there is none (or it was an error).
    std::optional<bool> known(const ORVASNx509Certificate& cert,
                              const ORVASNx509Certificate& issuer) const;

    // Whether any remembered answer is "does not verify".
    bool anyInvalid() const { return store().m_invalid != 0; }
    // Distinct verifications made so far (by every memo sharing these answers).
    uint64_t verifications() const { return store().m_verifications; }
    // Whether a verification asked of this memo was refused because the budget was spent.
    bool exhausted() const { return m_exhausted; }
    uint64_t budget() const { return m_budget; }

private:
    enum class Outcome : uint8_t { INVALID, VALID, KRY_ERROR, ASN_ERROR, OTHER_ERROR };
    struct Answer {
        Outcome outcome;
        int32_t code;
        std::string message;
    };

    ORVSignatureMemo& store() { return m_shared ? *m_shared : *this; }
    const ORVSignatureMemo& store() const { return m_shared ? *m_shared : *this; }

    const uint64_t m_budget;
    ORVSignatureMemo* m_shared = nullptr; // the memo holding the answers, when not this one
    uint64_t m_verifications = 0;
    uint64_t m_invalid = 0; // answers "does not verify": known() is asked often, and mostly of none
    bool m_exhausted = false;
    // Keyed by the certificate's encoding followed by the issuer's SubjectPublicKeyInfo: the
    // whole of what the verification depends on.
    std::unordered_map<std::string, Answer> m_answers;
};
