// End-to-end tests of orvval's OCSP options, run as a user runs the program: the shipped
// example PKI validated through a real `openssl ocsp` responder the test starts on a free
// loopback port (with the example's responder certificate), the certificate's own responders
// only with --ocsp-aia, the signing options and their usage errors, --http-timeout bounding
// an OCSP exchange, and who may answer: responders with and without authority for the
// certificate, each beside a CRL that lists it as revoked, and --ocsp-responder-cert and
// --ocsp-clock-skew.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orvfixtures.h"
#include "orvfixtures_ocsp.h"
#include "orvhttperrors.h"
#include "orvhttpserver.h"
#include "orvkry.h"
#include "orvspawn.h"
#include "orvutility.h"
#include "orvvalerrors.h"

namespace {

using orvtest::Bytes;
using orvtest::kExamples;
using orvtest::kOrvval;
using orvtest::RunResult;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Every run of the program goes through here, so a sanitizer report on stderr fails the calling
// test even when the exit status and output are as expected. The check is an EXPECT, since an
// ASSERT cannot return out of a function that has a result, and the caller still gets the result
// to examine.
RunResult orvval(const std::vector<std::string>& args) {
    RunResult r = orvtest::runProgram(kOrvval, args);
    EXPECT_THAT(r.err, AllOf(Not(HasSubstr("Sanitizer")), Not(HasSubstr("runtime error:"))));
    return r;
}

std::string example(const std::string& name) {
    return kExamples + "/" + name;
}

// Takes the text between the first BEGIN and the first END marker, so later certificates in the
// same file are ignored. The line breaks stay in the body and are left to the base64 decoder. A
// body that does not decode raises FixtureError, which ends the calling test.
Bytes pemCertificate(const std::string& path) {
    const std::string text = orvtest::readFileText(path);
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    const size_t b = text.find(begin), e = text.find(end);
    std::string body = text.substr(b + begin.size(), e - b - begin.size());
    ORVBuffer der;
    if (!ORVKRYUtility::decodeData_BASE64(ORVASNCBuffer(body), der))
        throw orvtest::FixtureError("not a PEM certificate: " + path);
    return der.bytes();
}

// Builds the whole expected line, newline included, so that a match also proves nothing follows
// the message. The name and text come from the library's own tables: a changed wording does not
// break these tests, but a wrong code does.
std::string ocspLine(int32_t code) {
    return "ocsp: " + std::to_string(code) + " " + ORVUtility::getErrorName(code).str() + ": " +
           ORVUtility::getErrorString(code).str() + "\n";
}

// The example's intermediate as its own OCSP responder would answer for it.
class ExampleResponder {
public:
    // The responder starts on the first call and then serves every later caller in this process,
    // so tests that never ask for it do not start it. It answers from one fixed index, which
    // callers must not expect to vary.
    static orvtest::OcspResponder& get() {
        static ExampleResponder r;
        return *r.m_responder;
    }

private:
    ExampleResponder() {
        m_key = orvtest::Key::fromPem(orvtest::readFileText(example("keys/ocsp-responder.key")));
        orvtest::OcspResponderOptions o;
        o.caCert = pemCertificate(example("intermediate.pem"));
        o.signerCert = pemCertificate(example("ocsp-responder.pem"));
        // The options hold a pointer, not a key, so the key has to be loaded before this and must
        // live as long as the responder does.
        o.signerKey = &m_key;
        // The index decides the answers by serial number: 7B100001 is good and 7B100002 is
        // revoked. The tests on server.pem and revoked.pem rest on these two entries.
        o.index = {orvtest::OcspIndexEntry{{0x7B, 0x10, 0x00, 0x01}, false, 0, "/CN=server"},
                   orvtest::OcspIndexEntry{
                       {0x7B, 0x10, 0x00, 0x02}, true, orvtest::kDefaultNotBefore, "/CN=revoked"}};
        m_responder = std::make_unique<orvtest::OcspResponder>(o);
    }
    // Declared before m_responder on purpose: members are destroyed in reverse order, so the
    // responder goes first and its pointer to this key stays valid until then.
    orvtest::Key m_key;
    std::unique_ptr<orvtest::OcspResponder> m_responder;
};

// verify CERT against the example root, the intermediate's status from the root's CRL. The
// validation runs at the real time (no --at): the live responder dates its answers by the real
// clock, and an answer dated later than the validation time is refused.
std::vector<std::string> verify(const std::string& cert, std::vector<std::string> more) {
    // Only the root's CRL is given, and it speaks for the intermediate. Nothing here but an OCSP
    // answer decides the end entity's status, which is why a case without a usable answer ends
    // undetermined instead of falling back to a list.
    std::vector<std::string> args = {"verify",       example(cert),
                                     "--trust",      example("root.pem"),
                                     "--certs",      example("intermediate.pem"),
                                     "--crls",       example("root.crl"),
                                     "--no-cdp-urls"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// One run and its expected results. The verdict and the OCSP status are separate because they can
// differ: a required nonce that was not sent gives status 0 with ocspStatus OCSP_NONCE_MISSING.
struct OcspCase {
    const char* title;
    std::string cert;
    std::vector<std::string> options; // "@URL" is the responder's URL
    // 0 when the certificate is accepted and 1 when it is refused; usage errors, tested further
    // down, give 2.
    int exitStatus;
    int32_t status;
    int32_t ocspStatus;
};

// GoogleTest finds this overload by the argument's type and prints the title for a failing case
// instead of the raw bytes of the struct. It must stay in the same namespace as the type.
void PrintTo(const OcspCase& c, std::ostream* os) {
    *os << c.title;
}

class OrvvalOcsp : public ::testing::TestWithParam<OcspCase> {};

// Runs each case twice, once for text and once for JSON, and expects the same exit status, verdict
// and OCSP status from both. Each run makes its own exchange with the responder.
TEST_P(OrvvalOcsp, VerdictAndOcspStatusInTextAndJson) {
    const OcspCase& c = GetParam();
    std::vector<std::string> options = c.options;
    // The port is known only once the responder is running, whereas the case values are written
    // before that. The marker is therefore replaced here, in a copy, because the parameter itself
    // is const.
    for (auto& o : options)
        if (o == "@URL")
            o = ExampleResponder::get().url();
    const RunResult text = orvval(verify(c.cert, options));
    EXPECT_EQ(text.status, c.exitStatus) << text.out << text.err;
    // The trailing space ends the number, so an expected 1 does not match a reported 12.
    EXPECT_THAT(text.out, HasSubstr("status: " + std::to_string(c.status) + " "));
    EXPECT_THAT(text.out, HasSubstr(ocspLine(c.ocspStatus))) << text.out;

    options.push_back("--json");
    const RunResult json = orvval(verify(c.cert, options));
    EXPECT_EQ(json.status, c.exitStatus) << json.err;
    // The query is an expression over d, the parsed output, and its result comes back as text, so
    // the expected numbers are turned into strings first.
    EXPECT_EQ(orvtest::jsonQuery(json.out, "d['status']"), std::to_string(c.status));
    EXPECT_EQ(orvtest::jsonQuery(json.out, "d['ocspStatus']['code']"),
              std::to_string(c.ocspStatus));
    EXPECT_EQ(orvtest::jsonQuery(json.out, "d['ocspStatus']['name']"),
              ORVUtility::getErrorName(c.ocspStatus).str());
}

// The nonce cases form a series. Sent and required, the nonce is echoed and the check succeeds;
// required but not sent, the OCSP check fails with OCSP_NONCE_MISSING while the verdict stays 0;
// the same options with --revocation-required turn that into exit 1 and
// REVOCATIONSTATUS_UNDETERMINED. The revoked cases repeat one expected result over GET, POST and
// the PKIX method, so a difference points at the transport or the method.
INSTANTIATE_TEST_SUITE_P(
    Example, OrvvalOcsp,
    ::testing::Values(OcspCase{"server good by GET", "server.pem", {"--ocsp-url", "@URL"}, 0, 0, 0},
                      OcspCase{"revoked by GET",
                               "revoked.pem",
                               {"--ocsp-url", "@URL"},
                               1,
                               orvval::CERTIFICATE_REVOKED,
                               orvval::CERTIFICATE_REVOKED},
                      OcspCase{"revoked under the PKIX method",
                               "revoked.pem",
                               {"--method", "pkix", "--ocsp-url", "@URL"},
                               1,
                               orvval::CERTIFICATE_REVOKED,
                               orvval::CERTIFICATE_REVOKED},
                      OcspCase{"server good under the PKIX method",
                               "server.pem",
                               {"--method", "pkix", "--ocsp-url", "@URL", "--ocsp-nonce"},
                               0,
                               0,
                               0},
                      OcspCase{"revoked by POST",
                               "revoked.pem",
                               {"--ocsp-url", "@URL", "--ocsp-post"},
                               1,
                               orvval::CERTIFICATE_REVOKED,
                               orvval::CERTIFICATE_REVOKED},
                      OcspCase{"nonce sent, echoed and required",
                               "server.pem",
                               {"--ocsp-url", "@URL", "--ocsp-nonce", "--ocsp-nonce-required"},
                               0,
                               0,
                               0},
                      OcspCase{"nonce required but not sent: missing",
                               "server.pem",
                               {"--ocsp-url", "@URL", "--ocsp-nonce-required"},
                               0,
                               0,
                               orvval::OCSP_NONCE_MISSING},
                      OcspCase{
                          "nonce required and undetermined refused with --revocation-required",
                          "server.pem",
                          {"--ocsp-url", "@URL", "--ocsp-nonce-required", "--revocation-required"},
                          1,
                          orvval::REVOCATIONSTATUS_UNDETERMINED,
                          orvval::OCSP_NONCE_MISSING},
                      OcspCase{"signed request",
                               "server.pem",
                               {"--ocsp-url", "@URL", "--ocsp-signer-key",
                                kExamples + "/keys/server.key", "--ocsp-signer-cert",
                                kExamples + "/server.pem", "--ocsp-sign-alg", "ecdsa-with-SHA256"},
                               0,
                               0,
                               0}));

TEST(OrvvalOcspVerdict, TheRevokedCertificateIsNamedNotTheResponder) {
    // The responder's certificate (serial 7B1000FF) is validated inside the check of the
    // revoked end entity (7B100002): the verdict names the end entity.
    const RunResult r =
        orvval(verify("revoked.pem", {"--ocsp-url", ExampleResponder::get().url()}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The count starts at the anchor: root 1, intermediate 2, end entity 3. The newline after the
    // serial makes the match cover the whole number, and the last condition keeps the responder's
    // serial out of the text output altogether.
    EXPECT_THAT(r.out, AllOf(HasSubstr("\nfailed: the revocation check of certificate 3 of 3: "),
                             HasSubstr(", serial 7B100002\n"), Not(HasSubstr("7B1000FF"))))
        << r.out;
    const RunResult j =
        orvval(verify("revoked.pem", {"--ocsp-url", ExampleResponder::get().url(), "--json"}));
    // The JSON output does report the responder, but apart from the failure: the last certificate
    // of each responder path is collected into a list. One element in that list means exactly one
    // responder path was reported.
    EXPECT_EQ(orvtest::jsonQuery(j.out, "d['failure']['serial'], "
                                        "[r['path'][-1]['serial'] for r in d['ocspResponders']]"),
              "('7B100002', ['7B1000FF'])")
        << j.out;
}

// The same command is run twice with only --ocsp-aia added the second time. The responder would
// call the certificate revoked, so exit 0 in the first run and 1 in the second shows that the
// option alone decides whether it is asked.
TEST(OrvvalOcspAia, TheCertificatesOwnResponderOnlyWithOcspAia) {
    orvtest::TempDir dir;
    const orvtest::Name caName = orvtest::dn({{"CN", "AIA CA"}});
    const Bytes ca = orvtest::makeCert(orvtest::caCert(caName, orvtest::pooledEc(50)));
    orvtest::OcspResponderOptions o;
    o.caCert = ca;
    // The CA signs its own responses here, so no delegated responder certificate is needed and
    // authority plays no part in the result.
    o.signerCert = ca;
    o.signerKey = &orvtest::pooledEc(50);
    // The serial must equal the one set on the end entity below, since the responder looks its
    // answer up by serial.
    o.index = {orvtest::OcspIndexEntry{{0x21}, true, orvtest::kDefaultNotBefore, "/CN=aia"}};
    // The responder has to run before the end entity is made, because its URL, with the port
    // chosen at start, is written into that certificate.
    orvtest::OcspResponder responder(o);
    auto eeT = orvtest::endEntityCert(orvtest::dn({{"CN", "aia.test"}}), orvtest::pooledEc(51),
                                      orvtest::pooledEc(50), caName);
    eeT.serial = {0x21};
    eeT.add(orvtest::ext::authorityInfoAccess({responder.url()}, {}));
    const std::string caFile = dir.write("ca.pem", orvtest::pemEncode(ca, "CERTIFICATE"));
    const std::string eeFile =
        dir.write("ee.pem", orvtest::pemEncode(orvtest::makeCert(eeT), "CERTIFICATE"));
    // An answer dated by a clock that reads earlier than 2030 lies before this validation time, so
    // it is not refused as coming from the future. No CRL is given, so the revocation can be
    // learned only from the responder.
    const std::vector<std::string> base = {"verify", eeFile, "--trust",
                                           caFile,   "--at", "2030-01-01"};

    const RunResult without = orvval(base);
    EXPECT_EQ(without.status, 0) << "no responder is asked without --ocsp-aia\n" << without.out;
    // Not even a failed check may be listed: without the option there is no OCSP line of any kind.
    EXPECT_THAT(without.out, Not(HasSubstr("ocsp:")));

    std::vector<std::string> withAia = base;
    withAia.push_back("--ocsp-aia");
    const RunResult with = orvval(withAia);
    EXPECT_EQ(with.status, 1) << with.out << with.err;
    EXPECT_THAT(with.out, HasSubstr(ocspLine(orvval::CERTIFICATE_REVOKED)));
}

TEST(OrvvalOcspTimeout, HttpTimeoutBoundsAnOcspExchangeThatNeverEnds) {
    orvtest::HttpTestServer server("http");
    // The steady clock is used because a change of the system time during the run must not alter
    // the measured span.
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = orvval(verify(
        "server.pem", {"--ocsp-url", server.url("/hang"), "--ocsp-post", "--http-timeout", "1"}));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    // A timeout leaves the status undetermined, and without --revocation-required that does not
    // refuse the certificate. The timeout is still visible, as the OCSP status checked next.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(ocspLine(orvhttp::HTTP_TIMEOUT)));
    // One exchange per certificate below the anchor, and verify's second pass: far below the
    // default limit of 15 s each.
    EXPECT_LT(seconds, 30);
}

// One wrong set of options and a piece of the message expected on stderr; the piece names the
// option or value at fault.
struct UsageCase {
    const char* title;
    std::vector<std::string> options;
    std::string message;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.title;
}

class OrvvalOcspUsage : public ::testing::TestWithParam<UsageCase> {};

// Exit 2 separates a wrong command line from a refused certificate, which gives 1. No responder is
// started for these cases: the loopback URL only has to be well formed.
TEST_P(OrvvalOcspUsage, ExitTwoNamingTheProblem) {
    const RunResult r = orvval(verify("server.pem", GetParam().options));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
}

// Both files also serve as wrong input in the cases below: the key file stands in where a
// certificate is expected, and the certificate file where a key is expected.
const std::string kKey = kExamples + "/keys/server.key";
const std::string kCert = kExamples + "/server.pem";

// The first three cases each leave out part of the signing set, and the message must name a
// missing option: a key alone asks for the certificate, key and certificate ask for the algorithm,
// the algorithm alone asks for the key. The last two cases check only the option's prefix, since
// the reasons behind it differ.
INSTANTIATE_TEST_SUITE_P(
    Errors, OrvvalOcspUsage,
    ::testing::Values(
        UsageCase{"key without certificate and algorithm",
                  {"--ocsp-url", "http://127.0.0.1:1/", "--ocsp-signer-key", kKey},
                  "--ocsp-signer-cert"},
        UsageCase{"key and certificate without algorithm",
                  {"--ocsp-url", "http://127.0.0.1:1/", "--ocsp-signer-key", kKey,
                   "--ocsp-signer-cert", kCert},
                  "--ocsp-sign-alg"},
        UsageCase{"algorithm alone",
                  {"--ocsp-url", "http://127.0.0.1:1/", "--ocsp-sign-alg", "ecdsa-with-SHA256"},
                  "--ocsp-signer-key"},
        UsageCase{"unknown algorithm",
                  {"--ocsp-url", "http://127.0.0.1:1/", "--ocsp-signer-key", kKey,
                   "--ocsp-signer-cert", kCert, "--ocsp-sign-alg", "rot13"},
                  "unknown --ocsp-sign-alg 'rot13'"},
        UsageCase{"an EC key cannot sign RSA",
                  {"--ocsp-url", "http://127.0.0.1:1/", "--ocsp-signer-key", kKey,
                   "--ocsp-signer-cert", kCert, "--ocsp-sign-alg", "sha256WithRSAEncryption"},
                  "cannot sign with sha256WithRSAEncryption"},
        UsageCase{"a file that holds no key",
                  {"--ocsp-url", "http://127.0.0.1:1/", "--ocsp-signer-key", kCert,
                   "--ocsp-signer-cert", kCert, "--ocsp-sign-alg", "ecdsa-with-SHA256"},
                  "holds no usable private key"},
        UsageCase{"signing without a configured responder",
                  {"--ocsp-signer-key", kKey, "--ocsp-signer-cert", kCert, "--ocsp-sign-alg",
                   "ecdsa-with-SHA256"},
                  "give --ocsp-url too"},
        UsageCase{"a URL that is not http", {"--ocsp-url", "ftp://127.0.0.1/"}, "bad --ocsp-url"},
        UsageCase{"a clock tolerance that is no number",
                  {"--ocsp-url", "http://127.0.0.1:1/", "--ocsp-clock-skew", "5m"},
                  "bad --ocsp-clock-skew value '5m'"},
        UsageCase{"a negative clock tolerance",
                  {"--ocsp-url", "http://127.0.0.1:1/", "--ocsp-clock-skew", "-1"},
                  "bad --ocsp-clock-skew value '-1'"},
        UsageCase{"a trusted responder file that does not exist",
                  {"--ocsp-url", "http://127.0.0.1:1/", "--ocsp-responder-cert",
                   kExamples + "/no-such-responder.pem"},
                  "--ocsp-responder-cert: "},
        UsageCase{"a trusted responder file without a certificate",
                  {"--ocsp-url", "http://127.0.0.1:1/", "--ocsp-responder-cert", kKey},
                  "--ocsp-responder-cert: "}));

TEST(OrvvalOcspHelp, ListsEveryOcspOption) {
    const RunResult r = orvval({"verify", "--help"});
    // An ASSERT, because after a failed run the loop would only add one misleading failure for
    // each option.
    ASSERT_EQ(r.status, 0);
    // The two spaces before and the one after match the whole option name. Without the one after,
    // the entry for --ocsp-nonce-required would satisfy the search for --ocsp-nonce.
    for (const char* option : {"--ocsp-url", "--ocsp-aia", "--ocsp-nonce", "--ocsp-nonce-required",
                               "--ocsp-post", "--ocsp-signer-key", "--ocsp-signer-cert",
                               "--ocsp-sign-alg", "--ocsp-responder-cert", "--ocsp-clock-skew"})
        EXPECT_THAT(r.out, HasSubstr(std::string("  ") + option + " ")) << option;
}

// --- who may answer ---

// A root, the CA under it that issued the end entity, a second CA under the root, and
// responders of every kind, written to files; the CA's CRL lists the end entity as revoked.
// Every responder certificate carries nocheck, so that only its authority decides.
class AuthorityPki {
public:
    // Built once on first use and shared read-only by the later tests, so no case can change what
    // another one sees.
    static const AuthorityPki& get() {
        static const AuthorityPki pki;
        return pki;
    }

    // Takes the path with its extension, or a directory such as crls, unlike cert() and key(),
    // which take the bare name given to add().
    std::string file(const std::string& name) const { return m_dir.path() + "/" + name; }
    const Bytes& ca() const { return m_ca; }
    // An unknown name throws from at(), so a misspelt signer in a case fails the test instead of
    // yielding an empty certificate.
    const Bytes& cert(const std::string& name) const { return m_certs.at(name); }
    const orvtest::Key& key(const std::string& name) const { return *m_keys.at(name); }

    // Shared by the end entity, the CA's CRL and the responder's index. All three must agree, or
    // the CRL and the answer would concern different certificates.
    static inline const Bytes kSerial = {0x40};

private:
    // The order matters: the CAs come first because the end entity and the delegates are issued
    // under them, and the CRLs are signed last with the same keys.
    AuthorityPki() {
        using namespace orvtest;
        const Name rootName = dn({{"CN", "Answer Root"}, {"O", "Answer Test"}});
        const Name caName = dn({{"CN", "Answer CA"}, {"O", "Answer Test"}});
        const Name otherName = dn({{"CN", "Answer Other CA"}, {"O", "Answer Test"}});
        const Key& rootKey = pooledEc(80);
        const Key& caKey = pooledEc(81);
        const Key& otherKey = pooledEc(82);
        add("root", makeCert(caCert(rootName, rootKey)), rootKey);
        m_ca = makeCert(caCert(caName, caKey, &rootKey, rootName));
        add("ca", m_ca, caKey);
        add("other-ca", makeCert(caCert(otherName, otherKey, &rootKey, rootName)), otherKey);
        auto ee = endEntityCert(dn({{"CN", "answer.test"}}), pooledEc(83), caKey, caName);
        ee.serial = kSerial;
        (void)m_dir.write("ee.pem", pemEncode(makeCert(ee), "CERTIFICATE"));
        // Counts up through the lambda, so the five responders get the serials 0x60 to 0x64, clear
        // of the end entity's 0x40.
        unsigned char serial = 0x60;
        // With an issuer it makes an end-entity certificate signed by that issuer, without one a
        // self-signed certificate. The issuer's name is read only when its key is given, so the
        // two pointers must be both set or both null.
        auto responder = [&](const std::string& name, const Name& subject, const Key& key,
                             const Name* issuerName, const Key* issuerKey) {
            CertTemplate t = issuerKey ? endEntityCert(subject, key, *issuerKey, *issuerName)
                                       : caCert(subject, key);
            t.serial = {serial++};
            t.add(ext::extendedKeyUsage({"OCSPSigning"}));
            t.add(ext::ocspNoCheck());
            add(name, makeCert(t), key);
        };
        responder("ca-delegate", dn({{"CN", "Answer CA Responder"}}), pooledEc(84), &caName,
                  &caKey);
        responder("other-delegate", dn({{"CN", "Answer Other Responder"}}), pooledEc(85),
                  &otherName, &otherKey);
        responder("unrelated-root", dn({{"CN", "Answer Unrelated Root"}}), pooledEc(86), nullptr,
                  nullptr);
        // Has the CA's exact name but key 87 instead of 81, so a comparison of names alone would
        // take it for the CA.
        responder("impostor", caName, pooledEc(87), nullptr, nullptr);
        responder("local", dn({{"CN", "Answer Local Responder"}}), pooledEc(88), nullptr, nullptr);

        CrlTemplate caCrl;
        caCrl.issuer = caName;
        caCrl.issuerKey = &caKey;
        caCrl.nextUpdate = kDefaultNotAfter;
        RevokedEntry entry;
        entry.serial = kSerial;
        caCrl.revoked.push_back(entry);
        // Starts as a copy to keep the same nextUpdate, then gets its own issuer and key. The
        // entries must be cleared, or the root's list would carry serial 0x40 as well.
        CrlTemplate rootCrl = caCrl;
        rootCrl.issuer = rootName;
        rootCrl.issuerKey = &rootKey;
        rootCrl.revoked.clear();
        (void)m_dir.write("crls/ca.crl", makeCrl(caCrl));
        (void)m_dir.write("crls/root.crl", makeCrl(rootCrl));
    }

    // Makes one name usable in three ways: for cert(), for key(), and as the file name.pem that
    // "@name" in a case refers to. Only the key's address is kept, so the key must outlive this
    // object, as the pooled keys passed here have to.
    void add(const std::string& name, const Bytes& der, const orvtest::Key& key) {
        m_certs[name] = der;
        m_keys[name] = &key;
        (void)m_dir.write(name + ".pem", orvtest::pemEncode(der, "CERTIFICATE"));
    }

    orvtest::TempDir m_dir;
    Bytes m_ca;
    std::map<std::string, Bytes> m_certs;
    std::map<std::string, const orvtest::Key*> m_keys;
};

// One responder and the expected outcome. When sendSigner is false, the signer's certificate is
// not in the response, so the program can know it only from the command line.
struct AnswerCase {
    const char* title;
    std::string signer;               // the certificate and key that sign the responses
    bool sendSigner;                  // the signer's certificate in the response
    bool revokedInIndex;              // the responder says revoked rather than good
    std::vector<std::string> options; // "@name" is the PKI's file name.pem
    int exitStatus;
    int32_t status;
    int32_t ocspStatus;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.title;
}

// verify the end entity through a responder beside the revoking CRL.
RunResult verifyAnswer(const std::string& url, const std::vector<std::string>& options) {
    const AuthorityPki& pki = AuthorityPki::get();
    // The CRL lists the end entity as revoked, so exit 0 is possible only when a good answer was
    // accepted. The other CA is supplied as well, so its delegate is not refused merely because
    // its issuer could not be found.
    std::vector<std::string> args = {
        "verify",  pki.file("ee.pem"), "--trust",    pki.file("root.pem"),
        "--certs", pki.file("ca.pem"), "--certs",    pki.file("other-ca.pem"),
        "--crls",  pki.file("crls"),   "--ocsp-url", url};
    // Only an @ at the very start counts as a marker: "@local" becomes the path of local.pem,
    // while option names and plain values pass unchanged.
    for (const std::string& o : options)
        args.push_back(o.rfind('@', 0) == 0 ? pki.file(o.substr(1) + ".pem") : o);
    return orvval(args);
}

orvtest::OcspResponderOptions responderFor(const std::string& signer, bool sendSigner,
                                           bool revoked) {
    const AuthorityPki& pki = AuthorityPki::get();
    orvtest::OcspResponderOptions o;
    // Stays the issuing CA whoever signs, because the question is about a certificate of that CA;
    // the signer is what the cases vary.
    o.caCert = pki.ca();
    o.signerCert = pki.cert(signer);
    // Points into the PKI, which lives until the process ends, so the returned options can be
    // copied and outlive this call.
    o.signerKey = &pki.key(signer);
    o.noCerts = !sendSigner;
    o.index = {orvtest::OcspIndexEntry{AuthorityPki::kSerial, revoked, orvtest::kDefaultNotBefore,
                                       "/CN=answer.test"}};
    return o;
}

class OrvvalOcspAuthority : public ::testing::TestWithParam<AnswerCase> {};

// Each case starts its own responder, since signer, enclosed certificates and answer differ. The
// verdict and the OCSP status together show whether the answer was used or the CRL decided.
TEST_P(OrvvalOcspAuthority, OnlyAnAuthorisedGoodOverridesTheRevokingCrl) {
    const AnswerCase& c = GetParam();
    orvtest::OcspResponder responder(responderFor(c.signer, c.sendSigner, c.revokedInIndex));
    const RunResult r = verifyAnswer(responder.url(), c.options);
    EXPECT_EQ(r.status, c.exitStatus) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("status: " + std::to_string(c.status) + " ")) << r.out;
    EXPECT_THAT(r.out, HasSubstr(ocspLine(c.ocspStatus))) << r.out;
}

// The OCSP status expected when the signer has no authority for the certificate. Such an answer
// does not count, so the verdict then comes from the CRL, which is kRevoked.
const int32_t kRefused = orvval::SIGNATURE_MISMATCH;
const int32_t kRevoked = orvval::CERTIFICATE_REVOKED;

// A refused good answer gives exit 1 with kRevoked and kRefused; an accepted revoked answer also
// gives exit 1, but with kRevoked in both places. The local responder shows the difference most
// plainly: refused when nothing names it, accepted when --ocsp-responder-cert names it, and
// refused again when that option names a different certificate.
INSTANTIATE_TEST_SUITE_P(
    Responders, OrvvalOcspAuthority,
    ::testing::Values(
        AnswerCase{"the CA itself", "ca", true, false, {}, 0, 0, 0},
        AnswerCase{"the CA itself, revoked", "ca", true, true, {}, 1, kRevoked, kRevoked},
        AnswerCase{"the CA's delegate in the response", "ca-delegate", true, false, {}, 0, 0, 0},
        AnswerCase{"the CA's delegate in --certs",
                   "ca-delegate",
                   false,
                   false,
                   {"--certs", "@ca-delegate"},
                   0,
                   0,
                   0},
        AnswerCase{"another CA's delegate in --certs",
                   "other-delegate",
                   false,
                   false,
                   {"--certs", "@other-delegate"},
                   1,
                   kRevoked,
                   kRefused},
        AnswerCase{"another CA's delegate in the response",
                   "other-delegate",
                   true,
                   false,
                   {},
                   1,
                   kRevoked,
                   kRefused},
        AnswerCase{"the root for its sub-CA's end entity",
                   "root",
                   false,
                   false,
                   {},
                   1,
                   kRevoked,
                   kRefused},
        AnswerCase{"an unrelated self-signed root in --trust",
                   "unrelated-root",
                   false,
                   false,
                   {"--trust", "@unrelated-root"},
                   1,
                   kRevoked,
                   kRefused},
        AnswerCase{"a self-signed impostor with the CA's name in --trust",
                   "impostor",
                   false,
                   false,
                   {"--trust", "@impostor"},
                   1,
                   kRevoked,
                   kRefused},
        AnswerCase{
            "a local responder, not configured", "local", true, false, {}, 1, kRevoked, kRefused},
        AnswerCase{"a local responder given to --ocsp-responder-cert",
                   "local",
                   false,
                   false,
                   {"--ocsp-responder-cert", "@local"},
                   0,
                   0,
                   0},
        AnswerCase{"a local responder given to --ocsp-responder-cert, revoked",
                   "local",
                   false,
                   true,
                   {"--ocsp-responder-cert", "@local"},
                   1,
                   kRevoked,
                   kRevoked},
        AnswerCase{"another responder given to --ocsp-responder-cert",
                   "local",
                   false,
                   false,
                   {"--ocsp-responder-cert", "@unrelated-root"},
                   1,
                   kRevoked,
                   kRefused}));

// The live responder dates its answers now; validating two days earlier puts them two days in
// the future, which only a tolerance of more than two days accepts.
TEST(OrvvalOcspClockSkew, AnAnswerDatedAfterTheValidationTimeIsRefusedBeyondTheTolerance) {
    orvtest::OcspResponder responder(responderFor("ca", true, false));
    // Computed once, 172800 s before now, and passed as seconds since the epoch. The tolerance of
    // 259200 s used below leaves a day to spare, so the time the runs take does not matter.
    const std::string twoDaysAgo = std::to_string(std::time(nullptr) - 2 * 86400);
    struct Case {
        const char* title;
        std::vector<std::string> options;
        int exitStatus;
        int32_t status;
        int32_t ocspStatus;
    };
    // In the second case the answer says good but is refused for its date, so the CRL's revocation
    // becomes the verdict. The last case shows that a tolerance of zero is valid and suffices when
    // the responder and the validation use the same clock.
    const Case cases[] = {
        {"at the real time", {}, 0, 0, 0},
        {"two days earlier", {"--at", twoDaysAgo}, 1, kRevoked, orvval::OCSP_THIS_UPDATE_IN_FUTURE},
        {"two days earlier, tolerance of three days",
         {"--at", twoDaysAgo, "--ocsp-clock-skew", "259200"},
         0,
         0,
         0},
        {"at the real time, no tolerance", {"--ocsp-clock-skew", "0"}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // All cases share one test, so this adds the title to any failure reported within the
        // loop.
        SCOPED_TRACE(c.title);
        const RunResult r = verifyAnswer(responder.url(), c.options);
        EXPECT_EQ(r.status, c.exitStatus) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("status: " + std::to_string(c.status) + " ")) << r.out;
        EXPECT_THAT(r.out, HasSubstr(ocspLine(c.ocspStatus))) << r.out;
    }
}

} // namespace
