// The signature verifications of one path search, remembered: a certificate's signature under
// one issuer key is verified at most once per search, whether for a self-signed test, for the
// validation of a path or for a later path sharing the same upper part. The verifications are
// bounded in three ways, so that signatures that fail cannot spend the allowance of those that
// hold: verifications that hold (or raise) draw on the search's signature budget; those that
// fail draw on an allowance of their own, kFailuresPerSignature times that budget; and a further
// signature over a to-be-signed part that already failed under the same issuer key (a copy of a
// certificate with other signature bytes: it may still be the genuine one, so it is verified)
// draws on neither, only on the repeat allowance, the search's candidate budget. A search nested
// in another's call (an OCSP responder's validation) keeps a memo of its own over the call's:
// the answers and the allowances are the call's, only the record of a refused verification is
// the search's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "asnx509.h"
#include "orvkry.h"

class ORVSignatureMemo {
public:
    // Failed verifications allowed for each one of the signature budget.
    static constexpr uint64_t kFailuresPerSignature = 10;
    // Which allowance refused a verification.
    enum class Spent : uint8_t { NONE, SIGNATURES, FAILURES, REPEATS };

    // budget: how many verifications that hold the search may make; repeatAllowance: how many
    // verifications of further signatures over contents that already failed.
    ORVSignatureMemo(uint64_t budget, uint64_t repeatAllowance)
        : m_budget(budget), m_failureAllowance(budget * kFailuresPerSignature),
          m_repeatAllowance(repeatAllowance) {}
    // A memo drawing on shared (borrowed; it outlives this one) for answers and allowances.
    explicit ORVSignatureMemo(ORVSignatureMemo& shared)
        : m_budget(shared.budget()), m_failureAllowance(shared.m_failureAllowance),
          m_repeatAllowance(shared.m_repeatAllowance), m_shared(&shared.store()) {}
    ORVSignatureMemo(const ORVSignatureMemo&) = delete;
    ORVSignatureMemo& operator=(const ORVSignatureMemo&) = delete;

    // Whether issuer's key verifies cert's signature: the remembered answer, else a new
    // verification. Empty when the answer is not known and the allowance it would draw on is
    // spent. A verification that raised raises the same kind and code again when asked again.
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
    // Distinct verifications made so far (by every memo sharing these answers), and of them
    // those that did not verify.
    uint64_t verifications() const { return store().m_verifications; }
    uint64_t failedVerifications() const { return store().m_invalid; }
    // Whether a verification asked of this memo was refused because an allowance was spent,
    // and which one with its size.
    bool exhausted() const { return m_exhausted != Spent::NONE; }
    Spent spent() const { return m_exhausted; }
    uint64_t allowance(Spent which) const;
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
    // Counts a new verification against the allowance it draws on (repeat: whether content,
    // empty when nothing failed yet, names contents that failed before): NONE when there was
    // room, else the allowance that is spent, and nothing counted.
    Spent draw(const std::string& content, bool& repeat);

    const uint64_t m_budget;
    const uint64_t m_failureAllowance;
    const uint64_t m_repeatAllowance;
    ORVSignatureMemo* m_shared = nullptr; // the memo holding the answers, when not this one
    uint64_t m_verifications = 0;
    uint64_t m_held = 0;    // verifications that verified or raised, and OCSP responses charged
    uint64_t m_failed = 0;  // first failures of a to-be-signed part under a key
    uint64_t m_repeats = 0; // verifications of further signatures over a failed one
    uint64_t m_invalid = 0; // answers "does not verify": known() is asked often, and mostly of none
    Spent m_exhausted = Spent::NONE;
    // Keyed by the certificate's encoding followed by the issuer's SubjectPublicKeyInfo: the
    // whole of what the verification depends on.
    std::unordered_map<std::string, Answer> m_answers;
    // The to-be-signed parts that failed, each as the SHA-256 of its encoding followed by that
    // of the issuer's SubjectPublicKeyInfo.
    std::unordered_set<std::string> m_failedContents;
};
