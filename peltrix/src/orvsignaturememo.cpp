#include "orvsignaturememo.h"

#include "asnutility.h"
#include "orverrors.h"
#include "orvexception.h"

namespace {

// The DER of an object: its remembered encoding when unchanged, else a fresh one.
void appendDER(const ORVASNObject& obj, std::string& out) {
    ORVASNCBuffer bytes = obj.encoding();
    ORVBuffer fresh;
    if (bytes.empty()) {
        if (int rc = ORVASNUtility::getDEREncoding(obj, fresh))
            throw ORVASNException(__FILE__, __LINE__, rc, "");
        bytes = fresh.get();
    }
    // A length prefix keeps the two parts apart.
    const size_t n = bytes.length();
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((n >> shift) & 0xff));
    out.append(reinterpret_cast<const char*>(bytes.data()), n);
}

std::string memoKey(const ORVASNx509Certificate& cert, const ORVASNx509Certificate& issuer) {
    std::string key;
    appendDER(cert, key);
    appendDER(issuer.tbsCertificate.subjectPublicKeyInfo, key);
    return key;
}

} // namespace

std::optional<bool> ORVSignatureMemo::known(const ORVASNx509Certificate& cert,
                                            const ORVASNx509Certificate& issuer) const {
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

std::optional<bool> ORVSignatureMemo::isSignedBy(const ORVASNx509Certificate& cert,
                                                 const ORVASNx509Certificate& issuer,
                                                 ORVKRYAlgorithmFactory& factory) {
    std::string key = memoKey(cert, issuer);
    auto found = m_answers.find(key);
    if (found == m_answers.end()) {
        if (m_verifications >= m_budget) {
            m_exhausted = true;
            return std::nullopt;
        }
        ++m_verifications;
        Answer answer{Outcome::INVALID, 0, {}};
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
        if (answer.outcome == Outcome::INVALID)
            ++m_invalid;
        found = m_answers.emplace(std::move(key), std::move(answer)).first;
    }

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
