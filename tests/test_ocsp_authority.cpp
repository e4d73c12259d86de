// Who may answer an OCSP request, as the plug-in decides it for a host: the certificate's own
// CA, a responder that CA delegated (sent in the response or held by a certificate source), or
// a responder the host configured as trusted, and nobody else: not a trust anchor that did not
// issue the certificate, not another CA's responder, not a certificate carrying the CA's name
// with another key, not a responder without id-kp-OCSPSigning. A CRL listing the certificate
// as revoked stands beside every responder, so a refused "good" leaves the CRL to decide. Also
// the dates of an answer (thisUpdate in the future, nextUpdate before thisUpdate) and the order
// of the responders a certificate names. Responses are prepared with OpenSSL and handed over by
// an HTTP client that answers from memory.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvfixtures.h"
#include "orvfixtures_ocsp.h"
#include "orvhttp.h"
#include "orvhttperrors.h"
#include "orvplugintest.h"
#include "orvtracecapture.h"
#include "orvvalerrors.h"

namespace {

using namespace orvtest;

// --- an HTTP client answering from memory ---

struct Exchanges {
    std::map<std::string, Bytes> answers; // by URL
    std::vector<std::string> asked;       // every URL asked, in order
};
using SharedExchanges = std::shared_ptr<Exchanges>;

// Answers each URL with its prepared response (its copies share the answers and the record);
// a URL without one is answered 404.
class PreparedClient : public ORVHTTPClient {
public:
    explicit PreparedClient(SharedExchanges exchanges) : m_exchanges(std::move(exchanges)) {}
    std::unique_ptr<ORVHTTPClient> copy() const override {
        return std::make_unique<PreparedClient>(*this);
    }
    int sendRequest(const ORVBuffer& url, const ORVBuffer&, ORVBuffer& response) override {
        const std::string u(url.get().view());
        m_exchanges->asked.push_back(u);
        const auto found = m_exchanges->answers.find(u);
        if (found == m_exchanges->answers.end())
            return orvhttp::HTTP_STATUS;
        response.assign(found->second.data(), found->second.size());
        return 0;
    }

private:
    SharedExchanges m_exchanges;
};

// --- the PKI ---

// A root above the certificate's CA, the CA, a second CA under the same root, and the end
// entity under test. Every responder certificate carries nocheck, so that its own validation
// needs no revocation data and only its authority decides.
const Name kRootName = dn({{"CN", "Authority Root"}, {"O", "Authority Test"}});
const Name kCaName = dn({{"CN", "Issuing CA"}, {"O", "Authority Test"}});
const Name kOtherCaName = dn({{"CN", "Other CA"}, {"O", "Authority Test"}});
const Bytes kSerial = {0x30};
const char* const kUrl = "http://ocsp.authority.test/";

const Key& rootKey() {
    return pooledEc(60);
}
const Key& caKey() {
    return pooledEc(61);
}
const Key& otherCaKey() {
    return pooledEc(62);
}

const Bytes& root() {
    static const Bytes der = makeCert(caCert(kRootName, rootKey()));
    return der;
}
const Bytes& ca() {
    static const Bytes der = makeCert(caCert(kCaName, caKey(), &rootKey(), kRootName));
    return der;
}
const Bytes& otherCa() {
    static const Bytes der = makeCert(caCert(kOtherCaName, otherCaKey(), &rootKey(), kRootName));
    return der;
}

// The end entity, naming these OCSP responders in its Authority Information Access; a TLS
// server, as the webpki profile asks.
Bytes endEntity(const std::vector<std::string>& ocspUrls = {kUrl}) {
    auto t = endEntityCert(dn({{"CN", "ee.authority.test"}}), pooledEc(63), caKey(), kCaName);
    t.serial = kSerial;
    t.add(ext::authorityInfoAccess(ocspUrls, {}));
    t.add(ext::subjectAltName({GeneralName::dns("ee.authority.test")}));
    t.add(ext::extendedKeyUsage({"1.3.6.1.5.5.7.3.1"}));
    return makeCert(t);
}

// A responder certificate: serial, subject name and key, issued by issuerName with issuerKey
// (itself when null: self-signed), with these key purposes.
struct ResponderShape {
    unsigned char serial;
    const char* cn;
    const Key* key;
    const Name* issuerName;
    const Key* issuerKey;
    std::vector<std::string> purposes;
    int64_t notAfter = kDefaultNotAfter;
};

Bytes responder(const ResponderShape& shape, const Name* subject = nullptr) {
    const Name name = subject ? *subject : dn({{"CN", shape.cn}, {"O", "Authority Test"}});
    CertTemplate t = shape.issuerKey
                         ? endEntityCert(name, *shape.key, *shape.issuerKey, *shape.issuerName)
                         : caCert(name, *shape.key);
    t.serial = {0x51, shape.serial};
    t.notAfter = shape.notAfter;
    if (!shape.purposes.empty())
        t.add(ext::extendedKeyUsage(shape.purposes));
    t.add(ext::ocspNoCheck());
    return makeCert(t);
}

// The signers of the table: each certificate with the key that signs.
struct Signer {
    Bytes cert;
    const Key* key;
};

Signer caItself() {
    return {ca(), &caKey()};
}
Signer caDelegate() {
    return {responder({1, "CA Responder", &pooledEc(64), &kCaName, &caKey(), {"OCSPSigning"}}),
            &pooledEc(64)};
}
Signer caDelegateWithoutOcspSigning() {
    return {responder({2, "CA Server", &pooledEc(65), &kCaName, &caKey(), {"serverAuth"}}),
            &pooledEc(65)};
}
Signer caDelegateWithAnyPurpose() {
    return {responder({3, "CA Any Purpose", &pooledEc(65), &kCaName, &caKey(), {"2.5.29.37.0"}}),
            &pooledEc(65)};
}
Signer otherCaDelegate() {
    return {
        responder(
            {4, "Other Responder", &pooledEc(66), &kOtherCaName, &otherCaKey(), {"OCSPSigning"}}),
        &pooledEc(66)};
}
Signer rootItself() {
    return {root(), &rootKey()};
}
Signer rootDelegate() {
    return {
        responder({5, "Root Responder", &pooledEc(67), &kRootName, &rootKey(), {"OCSPSigning"}}),
        &pooledEc(67)};
}
// A self-signed root that issued nothing here, allowed to sign OCSP responses.
Signer unrelatedRoot() {
    return {responder({6, "Unrelated Root", &pooledEc(68), nullptr, nullptr, {"OCSPSigning"}}),
            &pooledEc(68)};
}
// Self-signed with the CA's own name and another key.
Signer impostor() {
    return {responder({7, "Impostor", &pooledEc(69), nullptr, nullptr, {"OCSPSigning"}}, &kCaName),
            &pooledEc(69)};
}
// A responder of the host's own, self-signed; the same past its validity.
Signer localResponderUntil(int64_t notAfter) {
    return {responder(
                {8, "Local Responder", &pooledEc(70), nullptr, nullptr, {"OCSPSigning"}, notAfter}),
            &pooledEc(70)};
}
Signer localResponder() {
    return localResponderUntil(kDefaultNotAfter);
}
Signer expiredLocalResponder() {
    return localResponderUntil(kNow - 1);
}

// The CRLs beside the responders: the CA's lists the end entity as revoked, the root's lists
// nothing (for the CA's own certificate).
std::vector<Bytes> crls() {
    CrlTemplate caCrl;
    caCrl.issuer = kCaName;
    caCrl.issuerKey = &caKey();
    caCrl.thisUpdate = kNow - 86400;
    caCrl.nextUpdate = kNow + 86400;
    RevokedEntry entry;
    entry.serial = kSerial;
    caCrl.revoked.push_back(entry);
    // Numbered, as RFC 5280 requires (the profiles refuse a CRL without a number).
    caCrl.add(orvtest::ext::crlNumber(1));
    CrlTemplate rootCrl = caCrl;
    rootCrl.issuer = kRootName;
    rootCrl.issuerKey = &rootKey();
    rootCrl.revoked.clear();
    return {makeCrl(caCrl), makeCrl(rootCrl)};
}

// A response for the end entity signed by signer.
struct Answer {
    OcspSingle::Status status = OcspSingle::Status::Good;
    bool includeSigner = true; // the signer's certificate in certs
    bool byKey = false;
    int64_t thisUpdate = kDefaultNotBefore;
    std::optional<int64_t> nextUpdate;
};

Bytes response(const Signer& signer, const Answer& answer) {
    OcspResponseTemplate t;
    t.issuerCert = &ca();
    t.signerCert = &signer.cert;
    t.signerKey = signer.key;
    t.byKey = answer.byKey;
    t.includeSigner = answer.includeSigner;
    OcspSingle single;
    single.serial = kSerial;
    single.status = answer.status;
    single.thisUpdate = answer.thisUpdate;
    single.nextUpdate = answer.nextUpdate;
    t.responses = {single};
    return makeOcspResponse(t);
}

// --- running a validation ---

struct Config {
    std::map<std::string, Bytes> answers;  // by URL
    std::vector<Bytes> trustPoints;        // beside the root
    std::vector<Bytes> certSources;        // beside the two CAs
    std::vector<Bytes> trustedResponders;  // configured as trusted for every certificate
    std::optional<int64_t> clockSkew;      // the method's default otherwise
    std::vector<std::string> aia = {kUrl}; // the end entity's responders
    bool pkix = false;
    ORVVALMethod::Profile profile = ORVVALMethod::Profile::NONE;
};

struct Outcome {
    int32_t status = -1;
    int32_t lastOcspStatus = 0;
    std::vector<std::string> asked;
    std::vector<std::string> traces;
};

std::string describe(const Outcome& o) {
    return "status " + codeText(o.status) + ", last OCSP status " + codeText(o.lastOcspStatus) +
           ", " + std::to_string(o.asked.size()) + " request(s), traces:\n" + joined(o.traces);
}

class OcspAuthority : public LoadedPluginTest {
protected:
    Outcome run(const Config& setup) {
        std::unique_ptr<ORVVALMethod::X509> method = setup.pkix
                                                         ? std::make_unique<ORVVALMethod::PKIX>()
                                                         : std::make_unique<ORVVALMethod::X509>();
        std::vector<const Bytes*> trust = {&root()};
        for (const Bytes& b : setup.trustPoints)
            trust.push_back(&b);
        method->getTrustPointList().insert(certStore(trust));
        // The other CA is at hand, so that its delegate would validate as a certificate.
        std::vector<const Bytes*> certs = {&ca(), &otherCa()};
        for (const Bytes& b : setup.certSources)
            certs.push_back(&b);
        method->getCertDSList().insert(certStore(certs));
        method->getCrlDSList().insert(crlStore(crls()));
        auto exchanges = std::make_shared<Exchanges>();
        exchanges->answers = setup.answers;
        method->setOCSPHttpClient(std::make_unique<PreparedClient>(exchanges));
        method->setOCSPUseAIA(true);
        method->setProfile(setup.profile);
        for (const Bytes& b : setup.trustedResponders)
            method->addOCSPTrustedResponder(decodeCert(b));
        if (setup.clockSkew)
            method->setOCSPClockSkewSeconds(*setup.clockSkew);
        auto validator = validatorFor(*method);
        Outcome out;
        if (!validator)
            return out;
        TraceCapture capture(ORVTrace::LEVEL_FAILURE, ORVTrace::COMPONENT_VALIDATOR);
        out.status = validator->validateCertificate(*decodeCert(endEntity(setup.aia)), nullptr);
        out.lastOcspStatus = validator->getValidationMethod().getLastOCSPStatus();
        out.asked = exchanges->asked;
        out.traces = capture.texts();
        return out;
    }
};

// --- who may answer ---

struct AuthorityCase {
    const char* name;
    std::function<Signer()> signer;
    Answer answer;
    // Where the signer's certificate is besides (or instead of) the response's certs.
    bool inCertSource = false;
    bool inTrustPoints = false;
    bool configuredTrusted = false;
    bool accepted = false; // whether the answer is authorised
};

void PrintTo(const AuthorityCase& c, std::ostream* os) {
    *os << c.name;
}

Answer answer(OcspSingle::Status status, bool includeSigner = true, bool byKey = false) {
    Answer a;
    a.status = status;
    a.includeSigner = includeSigner;
    a.byKey = byKey;
    return a;
}
const Answer kGood = answer(OcspSingle::Status::Good);
const Answer kRevoked = answer(OcspSingle::Status::Revoked);
const Answer kGoodNoCerts = answer(OcspSingle::Status::Good, false);
const Answer kGoodNoCertsByKey = answer(OcspSingle::Status::Good, false, true);
const Answer kRevokedNoCerts = answer(OcspSingle::Status::Revoked, false);

const AuthorityCase kAuthorityCases[] = {
    // Authorised: the answer decides, over the CRL for "good".
    {"the CA itself", caItself, kGood, false, false, false, true},
    {"the CA itself, revoked", caItself, kRevoked, false, false, false, true},
    {"the CA's delegate in the response", caDelegate, kGood, false, false, false, true},
    {"the CA's delegate in the response, revoked", caDelegate, kRevoked, false, false, false, true},
    {"the CA's delegate found in a certificate source", caDelegate, kGoodNoCerts, true, false,
     false, true},
    {"the CA's delegate found in a certificate source by key hash", caDelegate, kGoodNoCertsByKey,
     true, false, false, true},
    {"the CA's delegate found in a certificate source, revoked", caDelegate, kRevokedNoCerts, true,
     false, false, true},
    {"a configured trusted responder", localResponder, kGoodNoCerts, false, false, true, true},
    {"a configured trusted responder by key hash", localResponder, kGoodNoCertsByKey, false, false,
     true, true},
    {"a configured trusted responder, revoked", localResponder, kRevokedNoCerts, false, false, true,
     true},
    // Not authorised: the CRL decides.
    {"the same responder, not configured", localResponder, kGood, false, false, false, false},
    {"the same responder in the trust points, not configured", localResponder, kGoodNoCerts, false,
     true, false, false},
    {"a configured trusted responder past its validity", expiredLocalResponder, kGoodNoCerts, false,
     false, true, false},
    {"another CA's delegate in a certificate source", otherCaDelegate, kGoodNoCerts, true, false,
     false, false},
    {"another CA's delegate in a certificate source by key hash", otherCaDelegate,
     kGoodNoCertsByKey, true, false, false, false},
    {"another CA's delegate in the response", otherCaDelegate, kGood, false, false, false, false},
    {"the root signing for its sub-CA's end entity", rootItself, kGoodNoCerts, false, false, false,
     false},
    {"the root's delegate answering for the sub-CA's end entity", rootDelegate, kGoodNoCerts, true,
     false, false, false},
    {"an unrelated self-signed root in the trust points", unrelatedRoot, kGoodNoCerts, false, true,
     false, false},
    {"an unrelated self-signed root in the trust points, by key hash", unrelatedRoot,
     kGoodNoCertsByKey, false, true, false, false},
    {"a self-signed impostor with the CA's name in the trust points", impostor, kGoodNoCerts, false,
     true, false, false},
    {"a self-signed impostor with the CA's name in the response", impostor, kGood, false, false,
     false, false},
    {"the CA's certificate without OCSP signing, in a certificate source",
     caDelegateWithoutOcspSigning, kGoodNoCerts, true, false, false, false},
    {"the CA's certificate without OCSP signing, in the response", caDelegateWithoutOcspSigning,
     kGood, false, false, false, false},
    {"the CA's certificate with anyExtendedKeyUsage only, in a certificate source",
     caDelegateWithAnyPurpose, kGoodNoCerts, true, false, false, false},
};

class OcspAuthorityTable : public OcspAuthority,
                           public ::testing::WithParamInterface<AuthorityCase> {};

TEST_P(OcspAuthorityTable, OnlyAnAuthorisedAnswerOverridesTheRevokingCrl) {
    const AuthorityCase& c = GetParam();
    const Signer signer = c.signer();
    for (bool pkix : {false, true}) {
        SCOPED_TRACE(pkix ? "PKIX method" : "X509 method");
        Config s;
        s.pkix = pkix;
        s.answers[kUrl] = response(signer, c.answer);
        if (c.inCertSource)
            s.certSources.push_back(signer.cert);
        if (c.inTrustPoints)
            s.trustPoints.push_back(signer.cert);
        if (c.configuredTrusted)
            s.trustedResponders.push_back(signer.cert);
        const Outcome o = run(s);
        const bool revoked = c.answer.status == OcspSingle::Status::Revoked;
        if (c.accepted) {
            EXPECT_EQ(o.lastOcspStatus, revoked ? orvval::CERTIFICATE_REVOKED : 0) << describe(o);
            EXPECT_EQ(o.status, revoked ? orvval::CERTIFICATE_REVOKED : 0) << describe(o);
        } else {
            EXPECT_EQ(o.lastOcspStatus, orvval::SIGNATURE_MISMATCH) << describe(o);
            EXPECT_EQ(o.status, orvval::CERTIFICATE_REVOKED)
                << "the refused answer leaves the CRL to decide\n"
                << describe(o);
            EXPECT_GE(countEqual(o.traces, "OCSP Response signature check fail"), 1u)
                << describe(o);
        }
        EXPECT_EQ(o.asked, std::vector<std::string>{kUrl}) << describe(o);
    }
}

INSTANTIATE_TEST_SUITE_P(Responders, OcspAuthorityTable, ::testing::ValuesIn(kAuthorityCases));

// Without the revoking CRL's help the same refusals leave the status undetermined rather than
// good: the answer of a responder without authority is no answer.
TEST_F(OcspAuthority, ARefusedGoodIsNoAnswerEvenWhereNoCrlListsTheCertificate) {
    for (const auto& make : {unrelatedRoot, impostor, otherCaDelegate}) {
        const Signer signer = make();
        Config s;
        s.answers[kUrl] = response(signer, kGoodNoCerts);
        s.trustPoints.push_back(signer.cert);
        s.certSources.push_back(signer.cert);
        const Outcome o = run(s);
        EXPECT_EQ(o.lastOcspStatus, orvval::SIGNATURE_MISMATCH) << describe(o);
    }
}

// Under the webpki profile a delegated responder is held to the rfc5280 rules, not to those
// of a TLS server's certificate (it lists OCSPSigning, not serverAuth): its answer is used.
TEST_F(OcspAuthority, ADelegatedResponderAnswersUnderTheWebPkiProfile) {
    Config s;
    s.pkix = true;
    s.profile = ORVVALMethod::Profile::WEBPKI;
    s.answers[kUrl] = response(caDelegate(), kGood);
    const Outcome o = run(s);
    EXPECT_EQ(o.lastOcspStatus, 0) << describe(o);
    EXPECT_EQ(o.status, 0) << describe(o);
}

// --- the dates of an answer ---

struct DateCase {
    const char* name;
    int64_t thisUpdate;
    std::optional<int64_t> nextUpdate;
    std::optional<int64_t> clockSkew; // the default (300 s) otherwise
    int32_t last;
    const char* trace; // a level-1 record that must be written, or null
};

void PrintTo(const DateCase& c, std::ostream* os) {
    *os << c.name;
}

const DateCase kDateCases[] = {
    {"thisUpdate in the past", kNow - 3600, std::nullopt, std::nullopt, 0, nullptr},
    {"thisUpdate within the default tolerance", kNow + 240, std::nullopt, std::nullopt, 0, nullptr},
    {"thisUpdate at the end of the default tolerance", kNow + 300, std::nullopt, std::nullopt, 0,
     nullptr},
    {"thisUpdate one second past the default tolerance", kNow + 301, std::nullopt, std::nullopt,
     orvval::OCSP_THIS_UPDATE_IN_FUTURE,
     "OCSP Response thisUpdate is later than the validation time"},
    {"thisUpdate two days in the future", kNow + 2 * 86400, kNow + 3 * 86400, std::nullopt,
     orvval::OCSP_THIS_UPDATE_IN_FUTURE,
     "OCSP Response thisUpdate is later than the validation time"},
    {"thisUpdate two days in the future, tolerance three days", kNow + 2 * 86400, std::nullopt,
     3 * 86400, 0, nullptr},
    {"thisUpdate four minutes ahead, no tolerance", kNow + 240, std::nullopt, 0,
     orvval::OCSP_THIS_UPDATE_IN_FUTURE,
     "OCSP Response thisUpdate is later than the validation time"},
    {"nextUpdate earlier than thisUpdate", kNow + 60, kNow + 30, std::nullopt,
     orvval::REVOCATIONSTATUS_UNDETERMINED,
     "OCSP Response nextUpdate is earlier than its thisUpdate"},
    {"nextUpdate after thisUpdate and now", kNow - 60, kNow + 3600, std::nullopt, 0, nullptr},
};

class OcspAnswerDates : public OcspAuthority, public ::testing::WithParamInterface<DateCase> {};

TEST_P(OcspAnswerDates, AnAnswerDatedInTheFutureOrInvertedIsNotUsed) {
    const DateCase& c = GetParam();
    Answer answer;
    answer.thisUpdate = c.thisUpdate;
    answer.nextUpdate = c.nextUpdate;
    Config s;
    s.answers[kUrl] = response(caItself(), answer);
    s.clockSkew = c.clockSkew;
    const Outcome o = run(s);
    EXPECT_EQ(o.lastOcspStatus, c.last) << describe(o);
    // A "good" that is used wins over the revoking CRL; one that is not leaves the CRL to decide.
    EXPECT_EQ(o.status, c.last == 0 ? 0 : orvval::CERTIFICATE_REVOKED) << describe(o);
    if (c.trace) {
        EXPECT_EQ(countEqual(o.traces, c.trace), 1u) << describe(o);
    }
}

INSTANTIATE_TEST_SUITE_P(Dates, OcspAnswerDates, ::testing::ValuesIn(kDateCases));

// --- the responders a certificate names ---

TEST_F(OcspAuthority, ARevokedFromTheFirstNamedResponderIsFinal) {
    const std::string first = "http://first.authority.test/";
    const std::string second = "http://second.authority.test/";
    Answer future;
    future.thisUpdate = kNow + 2 * 86400;
    Answer staleRevoked = kRevoked;
    staleRevoked.nextUpdate = kNow - 3600;
    struct Case {
        const char* name;
        Bytes firstAnswer;
        Bytes secondAnswer;
        int32_t status;
        size_t asked; // exchanges made
    };
    const Case cases[] = {
        {"revoked, then good: the revoked is final", response(caItself(), kRevoked),
         response(caItself(), kGood), orvval::CERTIFICATE_REVOKED, 1},
        {"good, then revoked: the good is final", response(caItself(), kGood),
         response(caItself(), kRevoked), 0, 1},
        {"a stale revoked, then good: the revoked is final", response(caItself(), staleRevoked),
         response(caItself(), kGood), orvval::CERTIFICATE_REVOKED, 1},
        {"a refused revoked, then good: the refused answer does not end the asking",
         response(unrelatedRoot(), kRevoked), response(caItself(), kGood), 0, 2},
        {"an answer dated in the future, then good", response(caItself(), future),
         response(caItself(), kGood), 0, 2},
        {"a refused good, then nothing: the CRL decides",
         response(otherCaDelegate(), kGood),
         {},
         orvval::CERTIFICATE_REVOKED,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config s;
        s.aia = {first, second};
        s.answers[first] = c.firstAnswer;
        if (!c.secondAnswer.empty())
            s.answers[second] = c.secondAnswer;
        const Outcome o = run(s);
        EXPECT_EQ(o.status, c.status) << describe(o);
        EXPECT_EQ(o.asked.size(), c.asked) << describe(o);
    }
}

} // namespace
