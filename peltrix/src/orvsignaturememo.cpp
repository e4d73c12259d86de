/*
 * Answers whether a certificate's signature verifies under an issuer's key, running the
 * verification only when no outcome is stored for that pair. isSignedBy builds a key from the
 * encodings, looks it up, asks draw for room, verifies, books the outcome on a counter and stores
 * it; a stored error is thrown again on each later request. known reads the same table without
 * verifying, and charge takes from the same budget. A memo built over another forwards these calls
 * and keeps only its own m_exhausted. The maps and counters have no lock, so memos sharing a store
 * belong to one thread at a time.
 */
#include "orvsignaturememo.h"

#include "asnutility.h"
#include "orverrors.h"
#include "orvexception.h"

namespace {

// The DER of an object: its remembered encoding when unchanged, else a fresh one kept in fresh.
ORVASNCBuffer derOf(const ORVASNObject& obj, ORVBuffer& fresh) {
    // fresh belongs to the caller so that bytes taken from it remain available after the return;
    // keep it alive for as long as the result is read.
    ORVASNCBuffer bytes = obj.encoding();
    if (bytes.empty()) {
        if (int rc = ORVASNUtility::getDEREncoding(obj, fresh))
            throw ORVASNException(__FILE__, __LINE__, rc, "");
        bytes = fresh.get();
    }
    return bytes;
}

void appendDER(const ORVASNObject& obj, std::string& out) {
    ORVBuffer fresh;
    const ORVASNCBuffer bytes = derOf(obj, fresh);
    // A length prefix keeps the two parts apart.
    const size_t n = bytes.length();
    // Writes the length as eight octets, high octet first: n = 300 (0x12c) gives six zero octets,
    // then 0x01 and 0x2c.
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((n >> shift) & 0xff));
    out.append(reinterpret_cast<const char*>(bytes.data()), n);
}

// Needs no length prefix, since a SHA-256 digest is always 32 octets: a content key splits at
// octet 32 in one way only.
void appendDigest(const ORVASNObject& obj, std::string& out) {
    ORVBuffer fresh;
    const ORVKRYSHA256 digest = orvkrySHA256(derOf(obj, fresh));
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The certificate goes in whole, signature included, so a copy with other signature bytes gets an
// entry of its own. The issuer adds only its key, so two issuer certificates with the same key
// share one answer.
std::string memoKey(const ORVASNx509Certificate& cert, const ORVASNx509Certificate& issuer) {
    std::string key;
    appendDER(cert, key);
    appendDER(issuer.tbsCertificate.subjectPublicKeyInfo, key);
    return key;
}

// What a certificate's signature is made over, under one issuer key: the SHA-256 of the
// to-be-signed part and that of the key. Certificates that differ only in their signature bytes
// share it.
std::string contentKey(const ORVASNx509Certificate& cert, const ORVASNx509Certificate& issuer) {
    std::string key;
    appendDigest(cert.tbsCertificate, key);
    appendDigest(issuer.tbsCertificate.subjectPublicKeyInfo, key);
    return key;
}

} // namespace

std::optional<bool> ORVSignatureMemo::known(const ORVASNx509Certificate& cert,
                                            const ORVASNx509Certificate& issuer) const {
    if (m_shared)
        return m_shared->known(cert, issuer);
    // Saves encoding both certificates while nothing is stored.
    if (m_answers.empty())
        return std::nullopt;
    auto found = m_answers.find(memoKey(cert, issuer));
    if (found == m_answers.end())
        return std::nullopt;
    switch (found->second.outcome) {
    case Outcome::VALID:
        return true;
    case Outcome::INVALID:
        return false;
    default:
        return std::nullopt;
    }
}

// Needs no forwarding: a memo over another copied the three limits when it was built. A budget of
// 100 gives a failure allowance of 1000.
uint64_t ORVSignatureMemo::allowance(Spent which) const {
    switch (which) {
    case Spent::SIGNATURES:
        return m_budget;
    case Spent::FAILURES:
        return m_failureAllowance;
    case Spent::REPEATS:
        return m_repeatAllowance;
    case Spent::NONE:
        break;
    }
    return 0;
}

bool ORVSignatureMemo::charge() {
    if (m_shared) {
        if (m_shared->charge())
            return true;
        // The shared memo has marked itself already; this mark makes the refusal visible through
        // exhausted() on this memo too.
        m_exhausted = Spent::SIGNATURES;
        return false;
    }
    // With a budget of 3 there is room while m_held is 0, 1 or 2; the next request is refused and
    // leaves the counters alone.
    if (m_held >= m_budget) {
        m_exhausted = Spent::SIGNATURES;
        return false;
    }
    ++m_held;
    ++m_verifications;
    return true;
}

// Books only what is certain before verifying: the verification itself and, for a repeat, its
// place in the repeat allowance. isSignedBy books m_held or m_failed once the outcome is known.
ORVSignatureMemo::Spent ORVSignatureMemo::draw(const std::string& content, bool& repeat) {
    repeat = !content.empty() && m_failedContents.count(content) != 0;
    if (repeat) {
        if (m_repeats >= m_repeatAllowance)
            return Spent::REPEATS;
        ++m_repeats;
    } else {
        // The outcome is not known yet: room is needed in both allowances it may fall to.
        if (m_held >= m_budget)
            return Spent::SIGNATURES;
        if (m_failed >= m_failureAllowance)
            return Spent::FAILURES;
    }
    ++m_verifications;
    return Spent::NONE;
}

std::optional<bool> ORVSignatureMemo::isSignedBy(const ORVASNx509Certificate& cert,
                                                 const ORVASNx509Certificate& issuer,
                                                 ORVKRYAlgorithmFactory& factory) {
    if (m_shared) {
        std::optional<bool> answer = m_shared->isSignedBy(cert, issuer, factory);
        if (!answer)
            m_exhausted = m_shared->m_exhausted;
        return answer;
    }
    // Built outside the try below, so a failure to encode reaches the caller directly, with
    // nothing counted or stored.
    std::string key = memoKey(cert, issuer);
    auto found = m_answers.find(key);
    if (found == m_answers.end()) {
        // Taken only once something has failed: until then no verification is a repeat.
        std::string content = m_failedContents.empty() ? std::string() : contentKey(cert, issuer);
        bool repeat = false;
        if (Spent spent = draw(content, repeat); spent != Spent::NONE) {
            m_exhausted = spent;
            return std::nullopt;
        }
        Answer answer{Outcome::INVALID, 0, {}};
        // The specific kinds are caught ahead of ORVException, so each keeps its own Outcome and
        // can be thrown again as the same type.
        try {
            answer.outcome = ORVKRYUtility::isSignedBy(cert, issuer, factory) ? Outcome::VALID
                                                                              : Outcome::INVALID;
        } catch (const ORVKRYException& e) {
            answer = {Outcome::KRY_ERROR, e.getError(), e.getMessage()};
        } catch (const ORVASNException& e) {
            answer = {Outcome::ASN_ERROR, e.getError(), e.getMessage()};
        } catch (const ORVException& e) {
            answer = {Outcome::OTHER_ERROR, e.getError(), e.getMessage()};
        }
        // Say a certificate fails first: m_invalid and m_failed become 1 and its content is
        // recorded. A copy with another signature then misses in m_answers but matches the
        // content, so draw raises m_repeats to 1. If the copy verifies, m_held stays as it was; if
        // it fails, only m_invalid rises.
        if (answer.outcome == Outcome::INVALID) {
            ++m_invalid;
            if (!repeat) {
                ++m_failed;
                // content is empty when no failure was on record at the lookup, so the first
                // failure computes its key here.
                m_failedContents.insert(content.empty() ? contentKey(cert, issuer) : content);
            }
        } else if (!repeat) {
            ++m_held;
        }
        found = m_answers.emplace(std::move(key), std::move(answer)).first;
    }

    // New and remembered answers leave by the same switch, so even a first error is thrown from
    // here, with the original code and message but this place as its location.
    const Answer& a = found->second;
    switch (a.outcome) {
    case Outcome::VALID:
        return true;
    case Outcome::INVALID:
        return false;
    case Outcome::KRY_ERROR:
        throw ORVKRYException(__FILE__, __LINE__, a.code, a.message);
    case Outcome::ASN_ERROR:
        throw ORVASNException(__FILE__, __LINE__, a.code, a.message);
    case Outcome::OTHER_ERROR:
        break;
    }
    throw ORVException(__FILE__, __LINE__, a.code, a.message);
}
