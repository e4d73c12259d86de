// Validation-method objects: how the host configures validation. The class of the object picks
// the validator (X509 gives the native validator, PKIX the PKIX one); the object carries the
// data sources, the crypto algorithm factory, the HTTP clients and every setting the
// validators read, and the few results they write back (undetermined revocation, last OCSP
// status).
//
// One method object, with the validators made from it, serves one validation at a time: the
// validators write into their copy of it without locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "asncontainer.h"
#include "asnx509.h"
#include "orvbuffer.h"
#include "orvdatasource.h"
#include "orvhttp.h"
#include "orvkry.h"
#include "orvrevised.h"
#include "orvverdictreport.h"

namespace ORVVALMethod {

// Which bound or budget ended a path search before every candidate was tried. A search that
// ends with NONE tried everything it could; any other value means that "no path" may only be
// "no path found within the bound".
enum class SearchBound {
    NONE,
    SIGNATURES, // distinct signature verifications
    CANDIDATES, // issuer candidates examined
    VERTICES,   // path vertices made
    DEPTH,      // no path was found and longer ones were refused (path length or depth limit)
};
// "signatures", "candidates", "vertices", "depth"; "" for NONE.
const char* searchBoundName(SearchBound bound);

// An opt-in profile of rules beyond the method's own: RFC 5280 to the letter, or that plus the
// rules public TLS validators enforce. NONE leaves every verdict as the method gives it.
enum class Profile { NONE, RFC5280, WEBPKI };
// "rfc5280", "webpki"; "" for NONE.
const char* profileName(Profile profile);

// The work one path search made, as counted against its budgets.
struct SearchWork {
    uint64_t signatureVerifications = 0; // distinct ones: a repeated check is answered from memory
    uint64_t candidatesExamined = 0;
    uint64_t verticesCreated = 0;
    uint64_t failedVerifications = 0; // of signatureVerifications, those that did not verify
};

// The base of all methods. It holds the state of every method, the X509 method's lists and
// settings included, so that code holding an OBJECT& (as validators do) reaches them without a
// downcast. A bare OBJECT names no validation method: validators are only made for X509 and
// PKIX objects, chosen by className().
//
// A copy shares nothing that validation or configuration writes: data sources are copied with
// their copy operation, the HTTP clients and the factory with theirs, the OCSP signing key,
// certificate and algorithm are copied, flags and texts by value. Changing or destroying the
// original leaves the copy intact, and the other way round.
class OBJECT {
public:
    OBJECT();
    virtual ~OBJECT();
    OBJECT& operator=(const OBJECT&) = delete;

    static ORVString getClassName() { return "ORVVALMethod::OBJECT"; }
    // The name of the object's own class (getClassName of the most derived class).
    virtual ORVString className() const;
    // A new object of the same class with a copy of everything; owned by the caller.
    [[nodiscard]] virtual OBJECT* copy() const;
    // copy() with the ownership in the type.
    [[nodiscard]] std::unique_ptr<OBJECT> clone() const { return std::unique_ptr<OBJECT>(copy()); }

    // Data sources, iterated first to last. The sets own their sources.
    // Trust points: certificates found here are trust anchors.
    ORVDataSourceSet& getTrustPointList() { return m_trustPoints; }
    const ORVDataSourceSet& getTrustPointList() const { return m_trustPoints; }
    // Further certificates for building paths (X509 and PKIX methods).
    ORVDataSourceSet& getCertDSList() { return m_certSources; }
    const ORVDataSourceSet& getCertDSList() const { return m_certSources; }
    // CRLs for revocation checking (X509 and PKIX methods).
    ORVDataSourceSet& getCrlDSList() { return m_crlSources; }
    const ORVDataSourceSet& getCrlDSList() const { return m_crlSources; }

    // The crypto algorithm factory; always present (a default factory to begin with).
    ORVKRYAlgorithmFactory& getKryAlgFactory() { return *m_settings->kryFactory; }
    const ORVKRYAlgorithmFactory& getKryAlgFactory() const { return *m_settings->kryFactory; }
    // Takes ownership; a null factory raises ORVException INVALID_ARGUMENT.
    void setKryAlgFactory(std::unique_ptr<ORVKRYAlgorithmFactory> factory);

    // --- settings read by the validators (defaults in brackets) ---

    // Every certificate above the target must carry basic constraints, except a v1 or v2
    // trust anchor without extensions [true: RFC 5280 accepts no v3 CA without them].
    bool isBasicConstraintsRequired() const { return m_settings->basicConstraintsRequired; }
    void setBasicConstraintsRequired(bool on) { set(&Settings::basicConstraintsRequired, on); }
    // The profile whose rules every certificate of a path must meet as well [NONE].
    Profile getProfile() const { return m_settings->profile; }
    void setProfile(Profile profile) { set(&Settings::profile, profile); }
    // Ask the OCSP responders a certificate names in its Authority Information Access [true].
    bool isOCSPUseAIA() const { return m_settings->ocspUseAIA; }
    void setOCSPUseAIA(bool on) { set(&Settings::ocspUseAIA, on); }
    // The configured OCSP responder's URL; empty means none [empty].
    const ORVBuffer& getOCSPResponderURL() const { return m_settings->ocspResponderURL; }
    void setOCSPResponderURL(const ORVBuffer& url) { set(&Settings::ocspResponderURL, url); }
    void setOCSPResponderURL(std::string_view url) {
        m_settings.change([&](Settings& s) { s.ocspResponderURL.assign(url.data(), url.size()); });
    }
    // Ignore URI names in CRL distribution points [false].
    bool isCDPURLDisabled() const { return m_settings->cdpURLDisabled; }
    void setCDPURLDisabled(bool on) { set(&Settings::cdpURLDisabled, on); }
    // The end entity's extended key usage must allow the TLS role (PKIX method) [false].
    bool isCheckExtKeyUsage() const { return m_settings->checkExtKeyUsage; }
    void setCheckExtKeyUsage(bool on) { set(&Settings::checkExtKeyUsage, on); }
    // That role is the client's rather than the server's [false].
    bool isClientAuthUsage() const { return m_settings->clientAuthUsage; }
    void setClientAuthUsage(bool on) { set(&Settings::clientAuthUsage, on); }
    // CA certificates need not mark basic constraints critical (PKIX method) [false].
    bool isAllowNonCriticalBasicConstraints() const {
        return m_settings->allowNonCriticalBasicConstraints;
    }
    void setAllowNonCriticalBasicConstraints(bool on) {
        set(&Settings::allowNonCriticalBasicConstraints, on);
    }
    // OCSP responses must echo the request's nonce [false].
    bool isOCSPNonceRequired() const { return m_settings->ocspNonceRequired; }
    void setOCSPNonceRequired(bool on) { set(&Settings::ocspNonceRequired, on); }
    // OCSP requests carry a nonce [false].
    bool isOCSPRequestNonce() const { return m_settings->ocspRequestNonce; }
    void setOCSPRequestNonce(bool on) { set(&Settings::ocspRequestNonce, on); }
    // Responders the host trusts to answer for any certificate (RFC 6960's locally configured
    // responder): an OCSP response whose signature verifies with one of these certificates'
    // keys is authorised. Without them only the certificate's CA and responders that CA
    // delegated (id-kp-OCSPSigning) may answer [none]. Setting null raises ORVException
    // INVALID_ARGUMENT; the method owns what it is given.
    const ORVASNCertificateContainer& getOCSPTrustedResponders() const {
        return m_settings->ocspTrustedResponders;
    }
    void addOCSPTrustedResponder(std::unique_ptr<ORVASNx509Certificate> cert);
    void clearOCSPTrustedResponders() {
        m_settings.change([](Settings& s) { s.ocspTrustedResponders.clear(); });
    }
    // How far an OCSP response's thisUpdate may lie after the validation time before the
    // response is refused, in seconds; negative values count as 0 [300]:
    static constexpr int64_t DEFAULT_OCSP_CLOCK_SKEW_SECONDS = 300;
    int64_t getOCSPClockSkewSeconds() const { return m_settings->ocspClockSkewSeconds; }
    void setOCSPClockSkewSeconds(int64_t s) { set(&Settings::ocspClockSkewSeconds, s < 0 ? 0 : s); }

    // Budgets of one path search, counted in work. When one is spent the search ends and
    // getSearchBoundReached says which. The validations of OCSP responder certificates made
    // for a call are part of its search: they draw on the same budgets (and on the network
    // bounds below), never on fresh ones. Distinct signature verifications that hold, those of
    // OCSP responses included; verifications that fail are allowed ten times as many, and a
    // further signature over contents that already failed under the same key (a copy with
    // other signature bytes) draws only on an allowance the size of the candidate budget [100]:
    static constexpr uint32_t DEFAULT_MAX_SIGNATURES = 100;
    uint32_t getMaxSignatures() const { return m_settings->maxSignatures; }
    void setMaxSignatures(uint32_t n) { set(&Settings::maxSignatures, n); }
    // Issuer candidates examined [200,000]:
    static constexpr uint32_t DEFAULT_MAX_CANDIDATES = 200000;
    uint32_t getMaxCandidates() const { return m_settings->maxCandidates; }
    void setMaxCandidates(uint32_t n) { set(&Settings::maxCandidates, n); }
    // At most this many intermediate certificates between the end entity and the trust anchor,
    // self-issued ones not counted (RFC 5280 path length); longer paths are refused while
    // searching, so a shorter one can still be found [NO_DEPTH_LIMIT].
    static constexpr int32_t NO_DEPTH_LIMIT = -1;
    int32_t getMaxDepth() const { return m_settings->maxDepth; }
    void setMaxDepth(int32_t n) { set(&Settings::maxDepth, n < 0 ? NO_DEPTH_LIMIT : n); }

    // Bounds of the revocation work of one validator call. Network fetches: distribution points
    // (each URL is fetched at most once per call; its result, success or failure, is used
    // again) and OCSP exchanges (each one counts) [32]:
    static constexpr uint32_t DEFAULT_MAX_FETCHES = 32;
    uint32_t getMaxFetches() const { return m_settings->maxFetches; }
    void setMaxFetches(uint32_t n) { set(&Settings::maxFetches, n); }
    // The time those fetches may take together, in milliseconds [60,000]:
    static constexpr int64_t DEFAULT_NETWORK_BUDGET_MS = 60000;
    int64_t getNetworkBudgetMs() const { return m_settings->networkBudgetMs; }
    void setNetworkBudgetMs(int64_t ms) { set(&Settings::networkBudgetMs, ms < 0 ? 0 : ms); }
    // The largest CRL fetched from a distribution point (HTTP or file); the CRL HTTP client's
    // own response limit applies as well [128 MiB]:
    static constexpr uint64_t DEFAULT_MAX_CRL_BYTES = uint64_t(128) << 20;
    uint64_t getMaxCRLBytes() const { return m_settings->maxCRLBytes; }
    void setMaxCRLBytes(uint64_t n) { set(&Settings::maxCRLBytes, n == 0 ? 1 : n); }

    // The HTTP clients for OCSP and for CRL downloads. The getters raise ORVVALException
    // orvval::NO_HTTP_CLIENT (575069) when none is set; the pointer stays owned by the method.
    // The setters take ownership; null removes the client.
    ORVHTTPClient* getOCSPHttpClient();
    const ORVHTTPClient* getOCSPHttpClient() const;
    void setOCSPHttpClient(std::unique_ptr<ORVHTTPClient> client);
    bool hasOCSPHttpClient() const { return m_settings->ocspHttpClient != nullptr; }
    ORVHTTPClient* getCRLHttpClient();
    const ORVHTTPClient* getCRLHttpClient() const;
    void setCRLHttpClient(std::unique_ptr<ORVHTTPClient> client);
    bool hasCRLHttpClient() const { return m_settings->crlHttpClient != nullptr; }

    // Signing material for requests to the configured OCSP responder; requests are signed only
    // when all three are set. Each getter returns null when unset (the object stays owned by the
    // method); each setter takes ownership, null removes the value.
    const ORVKRYKey* getOCSPRequestorKey() const { return m_settings->ocspRequestorKey.get(); }
    void setOCSPRequestorKey(std::unique_ptr<ORVKRYKey> key) {
        set(&Settings::ocspRequestorKey, std::move(key));
    }
    const ORVASNAlgorithmID* getOCSPRequestSignatureAlgorithm() const {
        return m_settings->ocspRequestSignatureAlgorithm.get();
    }
    void setOCSPRequestSignatureAlgorithm(std::unique_ptr<ORVASNAlgorithmID> algorithm) {
        set(&Settings::ocspRequestSignatureAlgorithm, std::move(algorithm));
    }
    const ORVASNx509Certificate* getOCSPRequestorCertificate() const {
        return m_settings->ocspRequestorCertificate.get();
    }
    void setOCSPRequestorCertificate(std::unique_ptr<ORVASNx509Certificate> cert) {
        set(&Settings::ocspRequestorCertificate, std::move(cert));
    }

    // Names the state of every setting above, the factory and HTTP clients set included: each
    // setter takes a new one, and a copy keeps it. A remembered outcome drawn under one revision
    // holds only under the same one. Not covered: the data sources' contents (they have their
    // own stamps, ORVDataSource::contentStamp), the state of the factory (its own revision) and
    // the results below.
    uint64_t revision() const { return m_settings.revision(); }

    // --- results written by the validators ---

    // Set when the revocation status of some certificate could not be determined; never reset
    // by validation [false].
    bool isRevocationUndetermined() const { return m_revocationUndetermined; }
    void setRevocationUndetermined(bool on) { m_revocationUndetermined = on; }
    // One entry per undetermined certificate, appended in order [empty].
    const ORVString& getRevocationUndeterminedDetails() const {
        return m_revocationUndeterminedDetails;
    }
    void appendRevocationUndeterminedDetails(const ORVString& text) {
        m_revocationUndeterminedDetails.append(text);
    }
    void clearRevocationUndeterminedDetails() { m_revocationUndeterminedDetails = ORVString(); }
    // The outcome code of the last OCSP exchange that reached the network [0].
    int32_t getLastOCSPStatus() const { return m_lastOCSPStatus; }
    void setLastOCSPStatus(int32_t status) { m_lastOCSPStatus = status; }
    // The bound that ended the last validator call's path search early (or one of the nested
    // searches of OCSP responder validations), and the work the call's searches made, nested
    // ones included; both reset at the start of every call [NONE, zero].
    SearchBound getSearchBoundReached() const { return m_searchBoundReached; }
    void setSearchBoundReached(SearchBound bound) { m_searchBoundReached = bound; }
    const SearchWork& getSearchWork() const { return m_searchWork; }
    void setSearchWork(const SearchWork& work) { m_searchWork = work; }
    // What the last validator call found (see VerdictReport); reset at the start of every call.
    const VerdictReport& getVerdictReport() const { return m_verdictReport; }
    VerdictReport& verdictReport() { return m_verdictReport; }

protected:
    // The deep copy described above; derived classes' copy() builds on it.
    OBJECT(const OBJECT& other);

private:
    ORVDataSourceSet m_trustPoints;
    ORVDataSourceSet m_certSources;
    ORVDataSourceSet m_crlSources;

    // Every setting above; written only through set() or m_settings.change(), which take a new
    // revision. A copy of the settings is a deep one (see the class comment).
    struct Settings {
        Settings();
        Settings(const Settings& other);
        Settings& operator=(const Settings&) = delete;
        ~Settings();

        std::unique_ptr<ORVKRYAlgorithmFactory> kryFactory;
        bool basicConstraintsRequired = true;
        Profile profile = Profile::NONE;
        bool ocspUseAIA = true;
        bool cdpURLDisabled = false;
        bool checkExtKeyUsage = false;
        bool clientAuthUsage = false;
        bool allowNonCriticalBasicConstraints = false;
        bool ocspNonceRequired = false;
        bool ocspRequestNonce = false;
        uint32_t maxSignatures = DEFAULT_MAX_SIGNATURES;
        uint32_t maxCandidates = DEFAULT_MAX_CANDIDATES;
        int32_t maxDepth = NO_DEPTH_LIMIT;
        uint32_t maxFetches = DEFAULT_MAX_FETCHES;
        int64_t networkBudgetMs = DEFAULT_NETWORK_BUDGET_MS;
        uint64_t maxCRLBytes = DEFAULT_MAX_CRL_BYTES;
        ORVBuffer ocspResponderURL;
        std::unique_ptr<ORVHTTPClient> ocspHttpClient;
        std::unique_ptr<ORVHTTPClient> crlHttpClient;
        std::unique_ptr<ORVKRYKey> ocspRequestorKey;
        std::unique_ptr<ORVASNAlgorithmID> ocspRequestSignatureAlgorithm;
        std::unique_ptr<ORVASNx509Certificate> ocspRequestorCertificate;
        ORVASNCertificateContainer ocspTrustedResponders;
        int64_t ocspClockSkewSeconds = DEFAULT_OCSP_CLOCK_SKEW_SECONDS;
    };
    ORVRevised<Settings> m_settings;
    template <class Field, class Value> void set(Field Settings::*field, Value&& value) {
        m_settings.change([&](Settings& s) { s.*field = std::forward<Value>(value); });
    }

    // The results the validators write: not settings, no revision.

    bool m_revocationUndetermined = false;
    ORVString m_revocationUndeterminedDetails;
    int32_t m_lastOCSPStatus = 0;
    SearchBound m_searchBoundReached = SearchBound::NONE;
    SearchWork m_searchWork;
    VerdictReport m_verdictReport;
};

// The X.509 method: validation by the native validator.
class X509 : public OBJECT {
public:
    X509() = default;
    ~X509() override;

    static ORVString getClassName() { return "ORVVALMethod::X509"; }
    ORVString className() const override;
    // A new X509 object, owned by the caller.
    [[nodiscard]] X509* copy() const override;

protected:
    X509(const X509& other) = default;
};

// The PKIX method (RFC 5280 path processing): validation by the PKIX validator.
class PKIX : public X509 {
public:
    PKIX() = default;
    ~PKIX() override;

    static ORVString getClassName() { return "ORVVALMethod::PKIX"; }
    ORVString className() const override;
    // A new PKIX object, owned by the caller.
    [[nodiscard]] PKIX* copy() const override;

protected:
    PKIX(const PKIX& other) = default;
};

} // namespace ORVVALMethod
