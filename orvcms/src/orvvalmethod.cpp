/*
 * Keeps a validation method's settings and copies methods together with the state of their last
 * run. Copying a Settings clones the objects it owns: ASN.1 objects by encoding and decoding them,
 * the key through OpenSSL, and the factory and HTTP clients through their own copy methods. The
 * setters guard what copying relies on, namely a factory and responder certificates that are not
 * null. X509 and PKIX return copies of their own type.
 */
#include "orvvalmethod.h"

#include <openssl/evp.h>

#include "asnutility.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvutility.h"
#include "orvvalerrors.h"

namespace {

// A private copy of an ASN.1 object by DER round trip.
template <class T> std::unique_ptr<T> copyObjectByDER(const T& from, const char* what) {
    // Goes through the encoding, so the copy shares no storage with the source object. Either step
    // may fail; the exception carries the codec's code, and its message names the object through
    // what.
    ORVBuffer der;
    if (int rc = ORVASNUtility::getDEREncoding(from, der))
        ORV_THROW(ORVASNException, rc,
                  std::string(what) + " cannot be encoded: " + ORVUtility::getErrorName(rc).str());
    auto to = std::make_unique<T>();
    if (int rc = ORVASNUtility::setDEREncoding(der.get(), *to))
        ORV_THROW(ORVASNException, rc,
                  std::string(what) + " cannot be decoded: " + ORVUtility::getErrorName(rc).str());
    return to;
}

// The same for an optional object; null stays null.
template <class T> std::unique_ptr<T> copyByDER(const std::unique_ptr<T>& from, const char* what) {
    return from ? copyObjectByDER(*from, what) : nullptr;
}

// No key gives no copy. The private flag is passed on from the source wrapper, not worked out from
// the duplicated key.
std::unique_ptr<ORVKRYKey> copyKey(const std::unique_ptr<ORVKRYKey>& from) {
    if (!from)
        return nullptr;
    EVP_PKEY* dup = EVP_PKEY_dup(from->get());
    if (!dup)
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "the OCSP requestor key cannot be copied");
    return std::make_unique<ORVKRYKey>(dup, from->isPrivate());
}

// Private copies of every certificate of a list, in order.
ORVASNCertificateContainer copyCertificates(const ORVASNCertificateContainer& from) {
    ORVASNCertificateContainer to;
    // Each entry is dereferenced unchecked, so the list must hold no null; addOCSPTrustedResponder
    // refuses one.
    for (size_t i = 0; i < from.size(); ++i)
        to.push_back(copyObjectByDER(*from[i], "a trusted OCSP responder certificate"));
    return to;
}

// An unset client stays unset in the copy, and the getters go on raising for it.
std::unique_ptr<ORVHTTPClient> copyClient(const std::unique_ptr<ORVHTTPClient>& from) {
    return from ? from->copy() : nullptr;
}

// Ends in a throw, so the getters can dereference the client right after their check. The argument
// completes the message, as in "no OCSP HTTP client is set".
[[noreturn]] void raiseNoClient(const char* which) {
    ORV_THROW(ORVVALException, orvval::NO_HTTP_CLIENT,
              std::string("no ") + which + " HTTP client is set in the validation method");
}

} // namespace

namespace ORVVALMethod {

// NONE gives an empty string. The switch has no default label, so compilers can warn when a new
// enumerator is not handled; the last return covers values outside the enumeration.
const char* searchBoundName(SearchBound bound) {
    switch (bound) {
    case SearchBound::NONE:
        return "";
    case SearchBound::SIGNATURES:
        return "signatures";
    case SearchBound::CANDIDATES:
        return "candidates";
    case SearchBound::VERTICES:
        return "vertices";
    case SearchBound::DEPTH:
        return "depth";
    }
    return "";
}

const char* profileName(Profile profile) {
    switch (profile) {
    case Profile::NONE:
        return "";
    case Profile::RFC5280:
        return "rfc5280";
    case Profile::WEBPKI:
        return "webpki";
    }
    return "";
}

// A factory exists from the start, because the copy constructor below calls it without a check.
OBJECT::Settings::Settings() : kryFactory(std::make_unique<ORVKRYAlgorithmFactory>()) {}

// Written out by hand because the unique_ptr members cannot be copied by default. A field added to
// Settings must be added here too, or copies silently get its initial value.
OBJECT::Settings::Settings(const Settings& other)
    : kryFactory(other.kryFactory->copy()),
      basicConstraintsRequired(other.basicConstraintsRequired), profile(other.profile),
      ocspUseAIA(other.ocspUseAIA), cdpURLDisabled(other.cdpURLDisabled),
      checkExtKeyUsage(other.checkExtKeyUsage), clientAuthUsage(other.clientAuthUsage),
      allowNonCriticalBasicConstraints(other.allowNonCriticalBasicConstraints),
      ocspNonceRequired(other.ocspNonceRequired), ocspRequestNonce(other.ocspRequestNonce),
      maxSignatures(other.maxSignatures), maxCandidates(other.maxCandidates),
      maxDepth(other.maxDepth), maxFetches(other.maxFetches),
      networkBudgetMs(other.networkBudgetMs), maxCRLBytes(other.maxCRLBytes),
      ocspResponderURL(other.ocspResponderURL), ocspHttpClient(copyClient(other.ocspHttpClient)),
      crlHttpClient(copyClient(other.crlHttpClient)),
      ocspRequestorKey(copyKey(other.ocspRequestorKey)),
      ocspRequestSignatureAlgorithm(
          copyByDER(other.ocspRequestSignatureAlgorithm, "the OCSP request signature algorithm")),
      ocspRequestorCertificate(
          copyByDER(other.ocspRequestorCertificate, "the OCSP requestor certificate")),
      ocspTrustedResponders(copyCertificates(other.ocspTrustedResponders)),
      ocspClockSkewSeconds(other.ocspClockSkewSeconds) {
    // The factory's copy method may be overridden, so its result is checked here to keep the rule
    // that a Settings always has a factory.
    if (!kryFactory)
        ORV_THROW(ORVException, orverr::INVALID_ARGUMENT, "algorithm factory copy returned null");
}

OBJECT::Settings::~Settings() = default;

OBJECT::OBJECT() = default;

// The sources are cloned through their copy methods, and the results of the last validation come
// along, so a copy reports the same status, search work and verdict. A new member needs a line
// here as well.
OBJECT::OBJECT(const OBJECT& other)
    : m_trustPoints(other.m_trustPoints.copy()), m_certSources(other.m_certSources.copy()),
      m_crlSources(other.m_crlSources.copy()), m_settings(other.m_settings),
      m_revocationUndetermined(other.m_revocationUndetermined),
      m_revocationUndeterminedDetails(other.m_revocationUndeterminedDetails),
      m_lastOCSPStatus(other.m_lastOCSPStatus), m_searchBoundReached(other.m_searchBoundReached),
      m_searchWork(other.m_searchWork), m_verdictReport(other.m_verdictReport) {}

OBJECT::~OBJECT() = default;

ORVString OBJECT::className() const {
    return getClassName();
}

// Returns a new object that the caller must delete.
OBJECT* OBJECT::copy() const {
    return new OBJECT(*this);
}

void OBJECT::addOCSPTrustedResponder(std::unique_ptr<ORVASNx509Certificate> cert) {
    if (!cert)
        ORV_THROW(ORVException, orverr::INVALID_ARGUMENT, "null trusted OCSP responder");
    // The certificate is moved inside the callback, which captures it by reference, so the
    // callback must run once and before this method returns.
    m_settings.change([&](Settings& s) { s.ocspTrustedResponders.push_back(std::move(cert)); });
}

// Null is refused because copying the settings calls the factory without a check.
void OBJECT::setKryAlgFactory(std::unique_ptr<ORVKRYAlgorithmFactory> factory) {
    if (!factory)
        ORV_THROW(ORVException, orverr::INVALID_ARGUMENT, "null algorithm factory");
    set(&Settings::kryFactory, std::move(factory));
}

// Raises NO_HTTP_CLIENT instead of returning null, so callers need no check. The settings keep
// ownership of the client; the pointer is only lent.
ORVHTTPClient* OBJECT::getOCSPHttpClient() {
    if (!m_settings->ocspHttpClient)
        raiseNoClient("OCSP");
    return m_settings->ocspHttpClient.get();
}

const ORVHTTPClient* OBJECT::getOCSPHttpClient() const {
    if (!m_settings->ocspHttpClient)
        raiseNoClient("OCSP");
    return m_settings->ocspHttpClient.get();
}

// Null is not refused here, unlike in setKryAlgFactory, since having no client is a valid state
// that the getters report.
void OBJECT::setOCSPHttpClient(std::unique_ptr<ORVHTTPClient> client) {
    set(&Settings::ocspHttpClient, std::move(client));
}

// Works as the OCSP getter does, on a separate client, so the two kinds of fetch can be set up
// differently.
ORVHTTPClient* OBJECT::getCRLHttpClient() {
    if (!m_settings->crlHttpClient)
        raiseNoClient("CRL");
    return m_settings->crlHttpClient.get();
}

const ORVHTTPClient* OBJECT::getCRLHttpClient() const {
    if (!m_settings->crlHttpClient)
        raiseNoClient("CRL");
    return m_settings->crlHttpClient.get();
}

void OBJECT::setCRLHttpClient(std::unique_ptr<ORVHTTPClient> client) {
    set(&Settings::crlHttpClient, std::move(client));
}

X509::~X509() = default;

ORVString X509::className() const {
    return getClassName();
}

// Builds an X509, so a copy made through this method keeps its class; the caller owns it.
X509* X509::copy() const {
    return new X509(*this);
}

PKIX::~PKIX() = default;

ORVString PKIX::className() const {
    return getClassName();
}

// As in X509, the copy keeps the PKIX class and belongs to the caller.
PKIX* PKIX::copy() const {
    return new PKIX(*this);
}

} // namespace ORVVALMethod
