// Revocation by OCSP through the plug-in, as a host runs it: real `openssl ocsp` responders
// started on free loopback ports with index files of their own (good, revoked, unknown;
// delegated responders with and without OCSP signing, with nocheck; the CA signing its own
// answers; responder certificates found only in a data source; nonces; GET, POST and the
// 255-byte rule; signed requests; an unreachable responder before the certificate's own), and
// a loopback server of prepared responses for what openssl ocsp does not produce (every status
// code of response validation, in one table), the recursion bound of nested responder
// validation, and the budgets of one call that nested responder validations share.
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include "asnocsp.h"
#include "orvfixtures.h"
#include "orvfixtures_ocsp.h"
#include "orvhttp.h"
#include "orvhttperrors.h"
#include "orvhttpserver.h"
#include "orvkry.h"
#include "orvloopback.h"
#include "orvplugintest.h"
#include "orvtracecapture.h"
#include "orvvalerrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvtest;

// --- what the tests observe of the HTTP traffic ---

struct Sent {
    std::string url;
    Bytes body;
    bool post;
};
using SentLog = std::shared_ptr<std::vector<Sent>>;

// The toolkit's HTTP client, recording every request it is asked to send (its copies record
// into the same log, so exchanges of the validator's copies are seen too).
class RecordingClient : public ORVHTTPClient {
public:
    explicit RecordingClient(SentLog log, size_t maxResponseBytes = 32u * 1024u * 1024u)
        : ORVHTTPClient(settings(maxResponseBytes)), m_log(std::move(log)) {}
    std::unique_ptr<ORVHTTPClient> copy() const override {
        return std::make_unique<RecordingClient>(*this);
    }
    int sendRequest(const ORVBuffer& url, const ORVBuffer& body, ORVBuffer& response) override {
        m_log->push_back({std::string(url.get().view()), body.bytes(), usePost});
        return ORVHTTPClient::sendRequest(url, body, response);
    }

private:
    static ORVHTTPSettings settings(size_t maxResponseBytes) {
        ORVHTTPSettings s;
        s.totalTimeoutMs = 20000;
        s.maxResponseBytes = maxResponseBytes;
        return s;
    }
    SentLog m_log;
};

// A factory that makes SHA-1 digests only a given number of times (its copies share the
// count): the request's CertID gets one, a later responder search by key hash none.
class RationedSha1Factory : public ORVKRYAlgorithmFactory {
public:
    explicit RationedSha1Factory(int sha1Digests)
        : m_left(std::make_shared<std::atomic<int>>(sha1Digests)) {}
    std::unique_ptr<ORVKRYAlgorithmFactory> copy() const override {
        return std::make_unique<RationedSha1Factory>(*this);
    }
    std::unique_ptr<ORVKRYDigest> createDigest(ORVKRYDigestAlg alg) override {
        if (alg == ORVKRYDigestAlg::SHA1 && m_left->fetch_sub(1) <= 0)
            return nullptr;
        return ORVKRYAlgorithmFactory::createDigest(alg);
    }

private:
    std::shared_ptr<std::atomic<int>> m_left;
};

// --- the PKI ---

const Name kCaName = dn({{"CN", "OCSP Test Root"}, {"O", "Responders"}});
const Bytes kGoodSerial = {0x10}, kRevokedSerial = {0x11}, kUnknownSerial = {0x12};

const Key& caKey() {
    return pooledEc(30);
}

Bytes makeCa() {
    return makeCert(caCert(kCaName, caKey()));
}
const Bytes& ca() {
    static const Bytes der = makeCa();
    return der;
}

// An end entity of the CA; with aia, its Authority Information Access names these OCSP URLs.
Bytes endEntity(const Bytes& serial, const std::vector<std::string>& ocspUrls = {},
                const std::vector<std::string>& caIssuers = {}) {
    auto t = endEntityCert(dn({{"CN", "ee-" + toHex(serial) + ".test"}}), pooledEc(31), caKey(),
                           kCaName);
    t.serial = serial;
    if (!ocspUrls.empty() || !caIssuers.empty())
        t.add(ext::authorityInfoAccess(ocspUrls, caIssuers));
    return makeCert(t);
}

enum class Responder { Delegated, NoOcspSigning, NoCheck };

// A responder certificate issued by the CA.
Bytes responderCert(Responder kind, const std::vector<std::string>& ocspUrls = {}) {
    auto t = endEntityCert(dn({{"CN", "OCSP Responder"}, {"O", "Responders"}}), pooledEc(32),
                           caKey(), kCaName);
    t.serial = {0x50, static_cast<unsigned char>(kind)};
    if (kind != Responder::NoOcspSigning)
        t.add(ext::extendedKeyUsage({"OCSPSigning"}));
    if (kind == Responder::NoCheck)
        t.add(ext::ocspNoCheck());
    if (!ocspUrls.empty())
        t.add(ext::authorityInfoAccess(ocspUrls, {}));
    return makeCert(t);
}
const Key& responderKey() {
    return pooledEc(32);
}

std::vector<OcspIndexEntry> standardIndex() {
    return {OcspIndexEntry{kGoodSerial, false, 0, "/CN=good"},
            OcspIndexEntry{kRevokedSerial, true, kDefaultNotBefore + 86400, "/CN=revoked"}};
}

// --- running a validation ---

struct Config {
    std::string url; // the configured responder
    bool aia = false;
    bool nonce = false;
    bool nonceRequired = false;
    bool post = false;
    std::vector<const Bytes*> certSources;
    bool noHttpClient = false;
    size_t maxResponseBytes = 32u * 1024u * 1024u;
    bool pkix = false; // the PKIX method instead of the X509 method
    std::unique_ptr<ORVKRYAlgorithmFactory> factory;
    std::function<void(ORVVALMethod::OBJECT&)> more;
};

struct Outcome {
    int32_t status = -1;
    int32_t lastOcspStatus = 0;
    bool undetermined = false;
    bool usePostAfter = false;
    std::vector<Sent> sent;
    std::vector<std::string> traces; // level-1 records of the validator
    ORVVALMethod::SearchBound bound = ORVVALMethod::SearchBound::NONE;
    ORVVALMethod::SearchWork work; // of the whole call, nested validations included
};

class OcspValidation : public LoadedPluginTest {
protected:
    Outcome run(const Bytes& ee, Config setup) {
        std::unique_ptr<ORVVALMethod::X509> methodObject =
            setup.pkix ? std::make_unique<ORVVALMethod::PKIX>()
                       : std::make_unique<ORVVALMethod::X509>();
        ORVVALMethod::X509& method = *methodObject;
        method.getTrustPointList().insert(certStore({&ca()}));
        if (!setup.certSources.empty())
            method.getCertDSList().insert(certStore(setup.certSources));
        auto log = std::make_shared<std::vector<Sent>>();
        if (!setup.noHttpClient) {
            auto client = std::make_unique<RecordingClient>(log, setup.maxResponseBytes);
            client->usePost = setup.post;
            method.setOCSPHttpClient(std::move(client));
        }
        method.setOCSPResponderURL(setup.url);
        method.setOCSPUseAIA(setup.aia);
        method.setOCSPRequestNonce(setup.nonce);
        method.setOCSPNonceRequired(setup.nonceRequired);
        if (setup.factory)
            method.setKryAlgFactory(std::move(setup.factory));
        if (setup.more)
            setup.more(method);
        auto validator = validatorFor(method);
        Outcome out;
        if (!validator)
            return out;
        TraceCapture capture(ORVTrace::LEVEL_FAILURE, ORVTrace::COMPONENT_VALIDATOR);
        out.status = validator->validateCertificate(*decodeCert(ee), nullptr);
        const ORVVALMethod::OBJECT& after = validator->getValidationMethod();
        out.lastOcspStatus = after.getLastOCSPStatus();
        out.undetermined = after.isRevocationUndetermined();
        out.bound = after.getSearchBoundReached();
        out.work = after.getSearchWork();
        if (after.hasOCSPHttpClient())
            out.usePostAfter = after.getOCSPHttpClient()->usePost;
        out.sent = *log;
        out.traces = capture.texts();
        return out;
    }
};

std::string describe(const Outcome& o) {
    std::string s = "status " + codeText(o.status) + ", last OCSP status " +
                    codeText(o.lastOcspStatus) + ", " + std::to_string(o.sent.size()) +
                    " request(s), traces:\n" + joined(o.traces);
    return s;
}

// The request a recorded exchange carried, decoded by OpenSSL.
struct OcspReqFree {
    void operator()(OCSP_REQUEST* r) const { OCSP_REQUEST_free(r); }
};
std::unique_ptr<OCSP_REQUEST, OcspReqFree> requestOf(const Sent& sent) {
    Bytes der = sent.body;
    if (!sent.post) {
        ORVBuffer decoded;
        EXPECT_TRUE(ORVKRYUtility::decodeData_BASE64(ORVASNCBuffer(sent.body), decoded))
            << "a GET body that is not Base64";
        der = decoded.bytes();
    }
    const unsigned char* p = der.data();
    return std::unique_ptr<OCSP_REQUEST, OcspReqFree>(
        d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(der.size())));
}

OcspResponderOptions delegatedResponder(Responder kind = Responder::Delegated) {
    OcspResponderOptions o;
    o.caCert = ca();
    o.signerCert = responderCert(kind);
    o.signerKey = &responderKey();
    o.index = standardIndex();
    return o;
}

// --- real openssl ocsp responders ---

TEST_F(OcspValidation, GoodRevokedAndUnknownFromADelegatedResponder) {
    OcspResponder responder(delegatedResponder());
    struct Case {
        const Bytes serial;
        int32_t status;
        int32_t last;
        bool undetermined;
    };
    for (const Case& c :
         {Case{kGoodSerial, 0, 0, false},
          Case{kRevokedSerial, orvval::CERTIFICATE_REVOKED, orvval::CERTIFICATE_REVOKED, false},
          Case{kUnknownSerial, 0, orvval::REVOCATIONSTATUS_UNDETERMINED, true}}) {
        SCOPED_TRACE("serial " + toHex(c.serial));
        Config s;
        s.url = responder.url();
        const Outcome o = run(endEntity(c.serial), std::move(s));
        EXPECT_EQ(o.status, c.status) << describe(o);
        EXPECT_EQ(o.lastOcspStatus, c.last) << describe(o);
        EXPECT_EQ(o.undetermined, c.undetermined) << describe(o);
        ASSERT_EQ(o.sent.size(), 1u) << describe(o);
        EXPECT_FALSE(o.sent[0].post) << "a short request goes by GET";
        EXPECT_EQ(o.sent[0].url, responder.url());
        EXPECT_NE(requestOf(o.sent[0]), nullptr);
    }
}

// A CRL of the CA that lists the responder certificates.
Bytes crlListingTheResponders() {
    CrlTemplate t;
    t.issuer = kCaName;
    t.issuerKey = &caKey();
    t.thisUpdate = kNow - 86400;
    t.nextUpdate = kNow + 86400;
    for (Responder kind : {Responder::Delegated, Responder::NoOcspSigning, Responder::NoCheck}) {
        RevokedEntry e;
        e.serial = {0x50, static_cast<unsigned char>(kind)};
        t.revoked.push_back(e);
    }
    return makeCrl(t);
}

TEST_F(OcspValidation, ResponderAuthority) {
    struct Case {
        const char* name;
        Responder kind;
        bool signedByCa;   // the CA signs its own answers
        bool responderCrl; // a CRL source lists the responder certificate as revoked
        bool accepted;
        const char* trace; // a level-1 record that must be written, or null
    };
    const Case cases[] = {
        {"delegated with OCSP signing", Responder::Delegated, false, false, true, nullptr},
        {"delegated without OCSP signing", Responder::NoOcspSigning, false, false, false,
         "OCSP Response missing extended key usage extenstion or is invalid"},
        // The responder certificate is checked against the CRLs like any other, unless it
        // carries nocheck: then it is validated without CRLs and without OCSP.
        {"delegated, revoked by a CRL", Responder::Delegated, false, true, false,
         "OCSP Response signature check fail"},
        {"delegated with nocheck, listed by a CRL", Responder::NoCheck, false, true, true, nullptr},
        {"the CA itself", Responder::Delegated, true, false, true, nullptr},
    };
    const Bytes crl = crlListingTheResponders();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OcspResponderOptions options = delegatedResponder(c.kind);
        if (c.signedByCa) {
            options.signerCert = ca();
            options.signerKey = &caKey();
        }
        OcspResponder responder(options);
        Config s;
        s.url = responder.url();
        if (c.responderCrl)
            s.more = [&](ORVVALMethod::OBJECT& m) { m.getCrlDSList().insert(crlStore({crl})); };
        const Outcome o = run(endEntity(kRevokedSerial), std::move(s));
        EXPECT_EQ(o.lastOcspStatus,
                  c.accepted ? orvval::CERTIFICATE_REVOKED : orvval::SIGNATURE_MISMATCH)
            << describe(o);
        if (c.accepted) {
            EXPECT_EQ(o.status, orvval::CERTIFICATE_REVOKED) << describe(o);
        }
        if (c.trace) {
            EXPECT_GE(countEqual(o.traces, c.trace), 1u) << describe(o);
        }
    }
}

TEST_F(OcspValidation, BothMethodsAskAndJudgeAlike) {
    OcspResponderOptions options = delegatedResponder();
    OcspResponder delegated(options);
    options.noCerts = true;
    options.byKey = true;
    OcspResponder byKey(options);
    const Bytes signer = options.signerCert;
    for (bool pkix : {false, true}) {
        SCOPED_TRACE(pkix ? "PKIX method" : "X509 method");
        struct Case {
            const OcspResponder* responder;
            const Bytes serial;
            int32_t status;
        };
        for (const Case& c : {Case{&delegated, kGoodSerial, 0},
                              Case{&delegated, kRevokedSerial, orvval::CERTIFICATE_REVOKED},
                              Case{&byKey, kRevokedSerial, orvval::CERTIFICATE_REVOKED}}) {
            Config s;
            s.url = c.responder->url();
            s.pkix = pkix;
            s.certSources = {&signer};
            const Outcome o = run(endEntity(c.serial), std::move(s));
            EXPECT_EQ(o.status, c.status) << describe(o);
            EXPECT_EQ(o.lastOcspStatus, c.status) << describe(o);
        }
    }
}

TEST_F(OcspValidation, ResponderCertificateFoundOnlyInADataSource) {
    for (bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "responder by key hash" : "responder by name");
        OcspResponderOptions options = delegatedResponder();
        options.noCerts = true;
        options.byKey = byKey;
        const Bytes signer = options.signerCert;
        OcspResponder responder(options);
        {
            Config s;
            s.url = responder.url();
            const Outcome o = run(endEntity(kGoodSerial), std::move(s));
            EXPECT_EQ(o.lastOcspStatus, orvval::SIGNATURE_MISMATCH)
                << "without the source there is no responder certificate\n"
                << describe(o);
        }
        Config s;
        s.url = responder.url();
        s.certSources = {&signer};
        const Outcome o = run(endEntity(kRevokedSerial), std::move(s));
        EXPECT_EQ(o.status, orvval::CERTIFICATE_REVOKED) << describe(o);
        EXPECT_EQ(o.lastOcspStatus, orvval::CERTIFICATE_REVOKED) << describe(o);
    }
}

TEST_F(OcspValidation, NonceSentAndEchoedOrRequiredButMissing) {
    OcspResponder responder(delegatedResponder());
    struct Case {
        const char* name;
        bool send;
        bool require;
        int32_t last;
    };
    for (const Case& c :
         {Case{"sent, echoed and required", true, true, 0},
          Case{"not sent, not required", false, false, 0},
          Case{"required but not sent, so missing", false, true, orvval::OCSP_NONCE_MISSING}}) {
        SCOPED_TRACE(c.name);
        Config s;
        s.url = responder.url();
        s.nonce = c.send;
        s.nonceRequired = c.require;
        const Outcome o = run(endEntity(kGoodSerial), std::move(s));
        EXPECT_EQ(o.lastOcspStatus, c.last) << describe(o);
        ASSERT_EQ(o.sent.size(), 1u);
        auto req = requestOf(o.sent[0]);
        ASSERT_NE(req, nullptr);
        EXPECT_EQ(OCSP_REQUEST_get_ext_by_NID(req.get(), NID_id_pkix_OCSP_Nonce, -1) >= 0, c.send);
    }
}

TEST_F(OcspValidation, GetPostAndTheLengthRuleOfGet) {
    OcspResponder responder(delegatedResponder());
    // The responder reads a POST body whatever the path: a 200-byte URL still reaches it.
    const std::string longUrl = responder.url() + std::string(200 - responder.url().size(), 'a');
    ASSERT_EQ(longUrl.size(), 200u);
    struct Case {
        const char* name;
        std::string url;
        bool post;
        bool nonce;
        bool sentByPost;
    };
    for (const Case& c : {Case{"short URL by GET", responder.url(), false, true, false},
                          Case{"POST configured", responder.url(), true, true, true},
                          Case{"200-byte URL: too long for GET", longUrl, false, false, true}}) {
        SCOPED_TRACE(c.name);
        Config s;
        s.url = c.url;
        s.post = c.post;
        s.nonce = c.nonce;
        const Outcome o = run(endEntity(kRevokedSerial), std::move(s));
        EXPECT_EQ(o.status, orvval::CERTIFICATE_REVOKED) << describe(o);
        ASSERT_EQ(o.sent.size(), 1u);
        EXPECT_EQ(o.sent[0].post, c.sentByPost);
        EXPECT_EQ(o.usePostAfter, c.post) << "usePost is restored after the exchange";
        EXPECT_NE(requestOf(o.sent[0]), nullptr) << "GET carries Base64, POST the DER";
        if (!c.sentByPost) {
            EXPECT_LE(c.url.size() + o.sent[0].body.size() + 7, 255u);
        } else if (!c.post) {
            EXPECT_GT(c.url.size() + ((o.sent[0].body.size() + 2) / 3) * 4 + 7, 255u);
        }
    }
}

TEST_F(OcspValidation, SignedRequestToTheConfiguredResponderOnly) {
    OcspResponder responder(delegatedResponder());
    auto reqT = endEntityCert(dn({{"CN", "Requestor"}}), pooledRsa(21), caKey(), kCaName);
    reqT.serial = {0x60};
    const Bytes requestor = makeCert(reqT);
    Config s;
    s.url = responder.url();
    s.more = [&](ORVVALMethod::OBJECT& m) {
        m.setOCSPRequestorKey(std::make_unique<ORVKRYKey>(
            ORVKRYKey::fromPrivateKeyDER(ORVASNCBuffer(pooledRsa(21).pkcs8()))));
        auto alg = std::make_unique<ORVASNAlgorithmID>();
        ASSERT_EQ(
            alg->read(ORVASNCBuffer(signatureAlgorithm(pooledRsa(21), Digest::SHA256, false))), 0);
        m.setOCSPRequestSignatureAlgorithm(std::move(alg));
        m.setOCSPRequestorCertificate(decodeCert(requestor));
    };
    const Outcome o = run(endEntity(kGoodSerial), std::move(s));
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.lastOcspStatus, 0) << describe(o);
    ASSERT_EQ(o.sent.size(), 1u);
    auto req = requestOf(o.sent[0]);
    ASSERT_NE(req, nullptr);
    ASSERT_TRUE(OCSP_request_is_signed(req.get()));
    X509Ptr requestorX509 = parseCert(requestor);
    STACK_OF(X509)* certs = sk_X509_new_null();
    sk_X509_push(certs, requestorX509.get());
    X509_STORE* store = X509_STORE_new();
    EXPECT_EQ(OCSP_request_verify(req.get(), certs, store, OCSP_NOVERIFY), 1);
    X509_STORE_free(store);
    sk_X509_free(certs);

    // Partial material (a key, no certificate) gives an unsigned request.
    Config partial;
    partial.url = responder.url();
    partial.more = [](ORVVALMethod::OBJECT& m) {
        m.setOCSPRequestorKey(std::make_unique<ORVKRYKey>(
            ORVKRYKey::fromPrivateKeyDER(ORVASNCBuffer(pooledRsa(21).pkcs8()))));
    };
    const Outcome unsignedOutcome = run(endEntity(kGoodSerial), std::move(partial));
    ASSERT_EQ(unsignedOutcome.sent.size(), 1u);
    EXPECT_FALSE(OCSP_request_is_signed(requestOf(unsignedOutcome.sent[0]).get()));
}

TEST_F(OcspValidation, UnreachableConfiguredResponderThenTheCertificatesOwn) {
    OcspResponder responder(delegatedResponder());
    // The caIssuers entry is skipped without any exchange.
    const Bytes ee = endEntity(kRevokedSerial, {responder.url()}, {"http://127.0.0.1:1/ca.crt"});
    {
        Config s;
        s.url = refusedLoopbackUrl();
        s.aia = true;
        const Outcome o = run(ee, std::move(s));
        EXPECT_EQ(o.status, orvval::CERTIFICATE_REVOKED) << describe(o);
        ASSERT_EQ(o.sent.size(), 2u) << describe(o);
        EXPECT_EQ(o.sent[0].url, refusedLoopbackUrl());
        EXPECT_EQ(o.sent[1].url, responder.url());
    }
    {
        // Without AIA, the unreachable responder's code stays as the last status.
        Config s;
        s.url = refusedLoopbackUrl();
        const Outcome o = run(ee, std::move(s));
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_TRUE(o.undetermined);
        EXPECT_EQ(o.sent.size(), 1u);
        EXPECT_NE(o.lastOcspStatus, 0);
        EXPECT_NE(o.lastOcspStatus, orvval::REVOCATIONSTATUS_UNDETERMINED);
    }
    {
        // A configured responder that answers settles it: the AIA responder is not asked.
        OcspResponder configured(delegatedResponder());
        Config s;
        s.url = configured.url();
        s.aia = true;
        const Outcome o = run(endEntity(kGoodSerial, {responder.url()}), std::move(s));
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_EQ(o.sent.size(), 1u);
    }
}

TEST_F(OcspValidation, StaleResponsesAreUsedOnlyWithTheStaleCodes) {
    // Responses say "next update in a minute"; the validation runs years later (kNow).
    OcspResponderOptions options = delegatedResponder();
    options.nextUpdateMinutes = 1;
    OcspResponder responder(options);
    struct Case {
        const Bytes serial;
        int32_t status;
        int32_t last;
    };
    for (const Case& c :
         {Case{kGoodSerial, 0, orvval::OCSP_STALE_GOOD},
          Case{kRevokedSerial, orvval::CERTIFICATE_REVOKED, orvval::OCSP_STALE_REVOKED}}) {
        Config s;
        s.url = responder.url();
        const Outcome o = run(endEntity(c.serial), std::move(s));
        EXPECT_EQ(o.status, c.status) << describe(o);
        EXPECT_EQ(o.lastOcspStatus, c.last) << describe(o);
        EXPECT_EQ(countEqual(o.traces, "OCSP Response is stale but using anyway"), 1u)
            << describe(o);
    }
}

// --- prepared responses ---

// A loopback server of prepared response files, reached by POST (the path names the file).
class PreparedResponses {
public:
    PreparedResponses() : m_server("http", {"--files", m_dir.path()}) {}
    std::string serve(const std::string& name, const Bytes& der) {
        (void)m_dir.write(name, der);
        return m_server.url("/files/" + name);
    }

private:
    TempDir m_dir;
    HttpTestServer m_server;
};

OcspResponseTemplate signedBy(const Bytes& signer, const Key& key,
                              std::vector<OcspSingle> singles) {
    OcspResponseTemplate t;
    t.issuerCert = &ca();
    t.signerCert = &signer;
    t.signerKey = &key;
    t.responses = std::move(singles);
    return t;
}

OcspSingle single(const Bytes& serial, OcspSingle::Status status = OcspSingle::Status::Good,
                  std::optional<int64_t> nextUpdate = std::nullopt) {
    OcspSingle s;
    s.serial = serial;
    s.status = status;
    s.nextUpdate = nextUpdate;
    return s;
}

struct PreparedCase {
    const char* name;
    std::function<Bytes()> response;
    int32_t last;      // the method's last OCSP status
    int32_t status;    // validateCertificate's
    const char* trace; // a level-1 record that must be written, or null
    bool nonceRequired = false;
    bool byKeyWithoutSha1 = false;
};

void PrintTo(const PreparedCase& c, std::ostream* os) {
    *os << c.name;
}

OcspResponseTemplate statusOnly(int status) {
    OcspResponseTemplate t;
    t.responseStatus = status;
    return t;
}

Bytes rawResponse(int status, std::optional<Bytes> responseBytes = std::nullopt) {
    std::vector<Bytes> items = {tlv(0x0A, {static_cast<unsigned char>(status)})};
    if (responseBytes)
        items.push_back(explicitTag(0, *responseBytes));
    return seq(items);
}

const std::vector<PreparedCase>& preparedCases() {
    static const std::vector<PreparedCase> cases = [] {
        const Bytes delegated = responderCert(Responder::Delegated);
        const Key* keyPtr = &responderKey();
        const int64_t past = kNow - 86400, future = kNow + 86400;
        std::vector<PreparedCase> c;
        c.push_back({"tryLater", [] { return makeOcspResponse(statusOnly(3)); },
                     orvval::REVOCATIONSTATUS_UNDETERMINED, 0,
                     "OCSP Response Type Indicates: OCSP_tryLater"});
        c.push_back({"unauthorized", [] { return makeOcspResponse(statusOnly(6)); },
                     orvval::REVOCATIONSTATUS_UNDETERMINED, 0,
                     "OCSP Response Type Indicates: OCSP_unauthorized"});
        c.push_back({"status 4 is not defined", [] { return rawResponse(4); },
                     orvval::OCSP_BAD_RESPONSE_STATUS, 0, "OCSP Response Type Invalid"});
        c.push_back({"successful without responseBytes", [] { return rawResponse(0); },
                     orverr::ASN_UNSUPPORTED_VALUE, 0, nullptr});
        c.push_back({"a response type other than basic",
                     [] {
                         return rawResponse(0, seq({derOid("1.3.6.1.5.5.7.48.1.99"),
                                                    derOctetString({0x05, 0x00})}));
                     },
                     orvval::REVOCATIONSTATUS_UNDETERMINED, 0, nullptr});
        c.push_back(
            {"basic response of version 2",
             [] {
                 const Bytes data = seq(
                     {explicitTag(0, derInteger(1)), explicitTag(2, derOctetString(Bytes(20, 1))),
                      derTime(kDefaultNotBefore, TimeForm::Generalized), seq({})});
                 const Bytes basic =
                     seq({data, seq({derOid("1.2.840.10045.4.3.2")}), derBitString(Bytes(64, 7))});
                 return rawResponse(0,
                                    seq({derOid("1.3.6.1.5.5.7.48.1.1"), derOctetString(basic)}));
             },
             orverr::ASN_UNSUPPORTED_VALUE, 0, nullptr});
        c.push_back({"basic response that does not decode",
                     [] {
                         return rawResponse(0, seq({derOid("1.3.6.1.5.5.7.48.1.1"),
                                                    derOctetString({0x30, 0x03, 0x02})}));
                     },
                     orverr::ASN_LENGTH_PAST_END, 0, nullptr});
        c.push_back({"signed by a key nobody vouches for",
                     [] {
                         auto strangerT = caCert(dn({{"CN", "Stranger"}}), pooledEc(33));
                         static const Bytes stranger = makeCert(strangerT);
                         return makeOcspResponse(
                             signedBy(stranger, pooledEc(33), {single(kGoodSerial)}));
                     },
                     orvval::SIGNATURE_MISMATCH, 0, "OCSP Response signature check fail"});
        c.push_back({"wrong nonce, required",
                     [=] {
                         auto t = signedBy(delegated, *keyPtr, {single(kGoodSerial)});
                         t.nonce = Bytes(8, 0x5A);
                         return makeOcspResponse(t);
                     },
                     orvval::OCSP_NONCE_MISMATCH, 0, "OCSP Response nonce missmatch", true});
        c.push_back({"wrong nonce, not required: the status still counts",
                     [=] {
                         auto t = signedBy(delegated, *keyPtr, {single(kGoodSerial)});
                         t.nonce = Bytes(8, 0x5A);
                         return makeOcspResponse(t);
                     },
                     0, 0, "OCSP Response nonce missmatch"});
        c.push_back(
            {"no nonce, required",
             [=] { return makeOcspResponse(signedBy(delegated, *keyPtr, {single(kGoodSerial)})); },
             orvval::OCSP_NONCE_MISSING, 0, nullptr, true});
        c.push_back(
            {"for another certificate",
             [=] { return makeOcspResponse(signedBy(delegated, *keyPtr, {single({0x99})})); },
             orvval::REVOCATIONSTATUS_UNDETERMINED, 0, "OCSP Response not matching request"});
        c.push_back(
            {"unknown",
             [=] {
                 return makeOcspResponse(signedBy(
                     delegated, *keyPtr, {single(kGoodSerial, OcspSingle::Status::Unknown)}));
             },
             orvval::REVOCATIONSTATUS_UNDETERMINED, 0, "ORVVAL_ERR_REVOCATIONSTATUS_UNDETERMINED"});
        c.push_back({"a stale revoked, then a fresh good: the fresh one decides",
                     [=] {
                         return makeOcspResponse(
                             signedBy(delegated, *keyPtr,
                                      {single(kGoodSerial, OcspSingle::Status::Revoked, past),
                                       single(kGoodSerial, OcspSingle::Status::Good, future)}));
                     },
                     0, 0, nullptr});
        c.push_back({"only a stale good",
                     [=] {
                         return makeOcspResponse(
                             signedBy(delegated, *keyPtr,
                                      {single(kGoodSerial, OcspSingle::Status::Good, past)}));
                     },
                     orvval::OCSP_STALE_GOOD, 0, "OCSP Response is stale but using anyway"});
        c.push_back({"only a stale revoked",
                     [=] {
                         return makeOcspResponse(
                             signedBy(delegated, *keyPtr,
                                      {single(kGoodSerial, OcspSingle::Status::Revoked, past)}));
                     },
                     orvval::OCSP_STALE_REVOKED, orvval::CERTIFICATE_REVOKED,
                     "OCSP Response is stale but using anyway"});
        c.push_back({"revoked",
                     [=] {
                         return makeOcspResponse(
                             signedBy(delegated, *keyPtr,
                                      {single(kGoodSerial, OcspSingle::Status::Revoked)}));
                     },
                     orvval::CERTIFICATE_REVOKED, orvval::CERTIFICATE_REVOKED, nullptr});
        c.push_back({"responder by key hash without SHA-1 for the search",
                     [=] {
                         auto t = signedBy(delegated, *keyPtr, {single(kGoodSerial)});
                         t.byKey = true;
                         t.includeSigner = false;
                         return makeOcspResponse(t);
                     },
                     orverr::KRY_DIGEST_UNAVAILABLE, 0, nullptr, false, true});
        c.push_back({"garbage bytes", [] { return Bytes{'<', 'h', 't', 'm', 'l', '>', '\n'}; },
                     orverr::ASN_LENGTH_PAST_END, 0, nullptr});
        c.push_back({"truncated",
                     [=] {
                         Bytes der =
                             makeOcspResponse(signedBy(delegated, *keyPtr, {single(kGoodSerial)}));
                         der.resize(der.size() / 2);
                         return der;
                     },
                     orverr::ASN_LENGTH_PAST_END, 0, nullptr});
        return c;
    }();
    return cases;
}

class PreparedResponseCodes : public OcspValidation,
                              public ::testing::WithParamInterface<PreparedCase> {};

TEST_P(PreparedResponseCodes, LastStatusVerdictAndTrace) {
    static PreparedResponses server;
    const PreparedCase& c = GetParam();
    std::string name = c.name;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    Config s;
    s.url = server.serve(name + ".der", c.response());
    s.post = true;
    s.nonceRequired = c.nonceRequired;
    s.nonce = true;
    if (c.byKeyWithoutSha1) {
        s.factory = std::make_unique<RationedSha1Factory>(1);
        s.certSources = {};
    }
    const Outcome o = run(endEntity(kGoodSerial), std::move(s));
    EXPECT_EQ(o.lastOcspStatus, c.last) << describe(o);
    EXPECT_EQ(o.status, c.status) << describe(o);
    EXPECT_EQ(o.sent.size(), 1u) << describe(o);
    if (c.trace) {
        EXPECT_GE(countEqual(o.traces, c.trace), 1u) << describe(o);
    }
    // Every answer but good and revoked leaves the status undetermined (no CRL source here).
    const bool settled = c.last == 0 || c.last == orvval::CERTIFICATE_REVOKED;
    EXPECT_EQ(o.undetermined, !settled) << describe(o);
}

INSTANTIATE_TEST_SUITE_P(Codes, PreparedResponseCodes, ::testing::ValuesIn(preparedCases()));

TEST_F(OcspValidation, NetworkFailuresLeaveTheirCodeAndNoClientLeavesUndetermined) {
    PreparedResponses server;
    {
        Config s;
        s.url = server.serve("absent-dir-placeholder", {}) + "-missing";
        s.post = true;
        const Outcome o = run(endEntity(kGoodSerial), std::move(s));
        EXPECT_EQ(o.lastOcspStatus, orvhttp::HTTP_STATUS) << describe(o);
        EXPECT_TRUE(o.undetermined);
    }
    {
        // A response above the client's size limit is refused before it is decoded.
        const Bytes signer = responderCert(Responder::Delegated);
        auto t = signedBy(signer, responderKey(), {single(kGoodSerial)});
        t.extraCerts = {ca(), ca(), ca()};
        const Bytes big = makeOcspResponse(t);
        Config s;
        s.url = server.serve("big.der", big);
        s.post = true;
        s.maxResponseBytes = big.size() - 1;
        const Outcome o = run(endEntity(kGoodSerial), std::move(s));
        EXPECT_EQ(o.lastOcspStatus, orvhttp::HTTP_TOO_LARGE) << describe(o);
        EXPECT_TRUE(o.undetermined);
    }
    {
        Config s;
        s.url = refusedLoopbackUrl();
        s.noHttpClient = true;
        const Outcome o = run(endEntity(kGoodSerial), std::move(s));
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_EQ(o.lastOcspStatus, 0) << "no exchange reached the network";
        EXPECT_TRUE(o.undetermined);
    }
}

// A responder whose certificate names its own responder: validating it needs a response it
// signed itself, and so on, until the nesting bound stops it.
TEST_F(OcspValidation, NestedResponderValidationStopsAtTheDepthBound) {
    PreparedResponses server;
    const std::string url = server.serve("loop.der", {}); // replaced below
    const Bytes loopResponder = responderCert(Responder::Delegated, {url});
    const Bytes ee = endEntity(kGoodSerial);
    // One response answers for the certificate and for the responder itself.
    auto t = signedBy(
        loopResponder, responderKey(),
        {single(kGoodSerial), single({0x50, static_cast<unsigned char>(Responder::Delegated)})});
    (void)server.serve("loop.der", makeOcspResponse(t));
    Config s;
    s.url = url;
    s.post = true;
    s.aia = true;
    const Outcome o = run(ee, std::move(s));
    EXPECT_EQ(countEqual(o.traces, "TILT! OCSP Recursion too deep"), 1u) << describe(o);
    // One exchange for the certificate and one per nested level, up to the bound.
    EXPECT_EQ(o.sent.size(), 11u) << describe(o);
    EXPECT_EQ(o.status, 0) << describe(o);
}

// --- the call's budgets, shared by nested responder validations ---

// Responders vouched for by responders: the certificate's answer is signed by a delegated
// responder whose own status is answered (at the URL its certificate names) by the next one,
// and so on; the last carries nocheck. Every level is a nested validation that costs new
// signature verifications and one more exchange, all drawn from the one call's budgets.
TEST_F(OcspValidation, NestedResponderValidationsShareTheCallsBudgets) {
    constexpr int kLevels = 4;
    PreparedResponses server;
    std::vector<std::string> urls;
    for (int i = 0; i < kLevels; ++i)
        urls.push_back(server.serve("level" + std::to_string(i) + ".der", {}));
    auto responderSerial = [](int i) { return Bytes{0x60, static_cast<unsigned char>(i)}; };
    for (int i = 0; i < kLevels; ++i) {
        auto t = endEntityCert(dn({{"CN", "Responder " + std::to_string(i)}, {"O", "Responders"}}),
                               pooledEc(40 + i), caKey(), kCaName);
        t.serial = responderSerial(i);
        t.add(ext::extendedKeyUsage({"OCSPSigning"}));
        if (i + 1 < kLevels)
            t.add(ext::authorityInfoAccess({urls[i + 1]}, {}));
        else
            t.add(ext::ocspNoCheck());
        const Bytes responder = makeCert(t);
        const OcspSingle answer = i == 0 ? single(kRevokedSerial, OcspSingle::Status::Revoked)
                                         : single(responderSerial(i - 1));
        (void)server.serve("level" + std::to_string(i) + ".der",
                           makeOcspResponse(signedBy(responder, pooledEc(40 + i), {answer})));
    }
    const Bytes ee = endEntity(kRevokedSerial, {urls[0]});
    auto runWith = [&](uint32_t maxSignatures, uint32_t maxFetches, uint32_t maxCandidates) {
        Config s;
        s.aia = true;
        s.post = true;
        s.more = [=](ORVVALMethod::OBJECT& m) {
            m.setMaxSignatures(maxSignatures);
            m.setMaxFetches(maxFetches);
            m.setMaxCandidates(maxCandidates);
        };
        return run(ee, std::move(s));
    };

    // With enough of everything the whole ladder is judged: revoked, after one exchange per
    // level, and every verification of every level is counted in the call's record.
    constexpr uint32_t kSigs = ORVVALMethod::OBJECT::DEFAULT_MAX_SIGNATURES;
    constexpr uint32_t kFetches = ORVVALMethod::OBJECT::DEFAULT_MAX_FETCHES;
    constexpr uint32_t kCandidates = ORVVALMethod::OBJECT::DEFAULT_MAX_CANDIDATES;
    const Outcome full = runWith(kSigs, kFetches, kCandidates);
    ASSERT_EQ(full.status, orvval::CERTIFICATE_REVOKED) << describe(full);
    EXPECT_EQ(full.lastOcspStatus, orvval::CERTIFICATE_REVOKED) << describe(full);
    EXPECT_EQ(full.bound, ORVVALMethod::SearchBound::NONE) << describe(full);
    ASSERT_EQ(full.sent.size(), static_cast<size_t>(kLevels)) << describe(full);
    // At least each level's response signature and its responder's certificate signature.
    const uint64_t needed = full.work.signatureVerifications;
    ASSERT_GE(needed, static_cast<uint64_t>(2 * kLevels)) << describe(full);
    // At least one issuer candidate for the certificate and one for each responder.
    const uint64_t candidates = full.work.candidatesExamined;
    ASSERT_GE(candidates, static_cast<uint64_t>(kLevels + 1)) << describe(full);

    // Short of signatures, the budget runs out inside a nested validation: the responder there
    // is not authorised, so neither is any above it, and the certificate's status stays open.
    // Short of fetches, the deeper responders are not asked: the responder whose status could
    // not be asked is taken as its status undetermined allows, and the answer stands. Short of
    // candidates, the deepest responder's search ends, which leaves only the status of the one
    // above it open, and the call's record says which bound was reached. A fresh
    // budget for each nested copy would suffice every time and make every exchange.
    struct Case {
        const char* name;
        uint32_t maxSignatures;
        uint32_t maxFetches;
        uint32_t maxCandidates;
        int32_t status;
        int32_t last;
        ORVVALMethod::SearchBound bound; // the call's record
        size_t minSent, maxSent;         // exchanges made, nested ones included
    };
    constexpr auto kSignatures = ORVVALMethod::SearchBound::SIGNATURES;
    const Case cases[] = {
        {"one signature short", static_cast<uint32_t>(needed - 1), kFetches, kCandidates, 0,
         orvval::SIGNATURE_MISMATCH, kSignatures, kLevels, kLevels},
        {"signatures for about one level", 3, kFetches, kCandidates, 0, orvval::SIGNATURE_MISMATCH,
         kSignatures, 1, kLevels - 1},
        {"fetches for half the levels", kSigs, kLevels / 2, kCandidates,
         orvval::CERTIFICATE_REVOKED, orvval::CERTIFICATE_REVOKED, ORVVALMethod::SearchBound::NONE,
         kLevels / 2, kLevels / 2},
        {"one candidate short", kSigs, kFetches, static_cast<uint32_t>(candidates - 1),
         orvval::CERTIFICATE_REVOKED, orvval::CERTIFICATE_REVOKED,
         ORVVALMethod::SearchBound::CANDIDATES, kLevels, kLevels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = runWith(c.maxSignatures, c.maxFetches, c.maxCandidates);
        EXPECT_EQ(o.status, c.status) << describe(o);
        EXPECT_EQ(o.undetermined, c.status == 0) << describe(o);
        EXPECT_EQ(o.lastOcspStatus, c.last) << describe(o);
        EXPECT_EQ(o.bound, c.bound) << describe(o);
        EXPECT_LE(o.work.signatureVerifications, c.maxSignatures) << describe(o);
        EXPECT_LE(o.work.candidatesExamined, c.maxCandidates) << describe(o);
        EXPECT_GE(o.sent.size(), c.minSent) << describe(o);
        EXPECT_LE(o.sent.size(), c.maxSent) << describe(o);
    }
}

// A certificate naming many responders that never answer: the call's fetch limit or network
// time ends the asking, the certificate stays undetermined, and the call ends well within what
// one exchange per responder would take.
TEST_F(OcspValidation, ManyResponderUrlsStopAtTheCallsNetworkBounds) {
    constexpr int kUrls = 40;
    const LoopbackPort silent(true); // connections complete, nothing is ever answered
    const std::string silentUrl = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
    struct Case {
        const char* name;
        const std::string& url;
        uint32_t maxFetches;
        int64_t networkBudgetMs;
        size_t minSent, maxSent;
        const char* why; // in the record of the first responder not asked
    };
    const Case cases[] = {
        {"refused, fetch limit", refusedLoopbackUrl(), 5, 60000, 5, 5,
         "network fetch limit of 5 reached"},
        {"silent, network time", silentUrl, 32, 1500, 1, 2, "network time budget of 1500 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> urls;
        for (int i = 0; i < kUrls; ++i)
            urls.push_back(c.url + "r" + std::to_string(i));
        Config s;
        s.aia = true;
        s.post = true;
        s.more = [&](ORVVALMethod::OBJECT& m) {
            m.setMaxFetches(c.maxFetches);
            m.setNetworkBudgetMs(c.networkBudgetMs);
        };
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = run(endEntity(kGoodSerial, urls), std::move(s));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_TRUE(o.undetermined) << describe(o);
        EXPECT_GE(o.sent.size(), c.minSent) << describe(o);
        EXPECT_LE(o.sent.size(), c.maxSent) << describe(o);
        EXPECT_EQ(countContaining(o.traces, c.why), 1u) << describe(o);
        // Each exchange may take the client's 20 s; asking every responder would take minutes.
        EXPECT_LT(elapsed, std::chrono::seconds(15));
    }
}

} // namespace
