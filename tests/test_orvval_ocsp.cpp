// End-to-end tests of orvval's OCSP options, run as a user runs the program: the shipped
// example PKI validated through a real `openssl ocsp` responder the test starts on a free
// loopback port (with the example's responder certificate), the certificate's own responders
// only with --ocsp-aia, the signing options and their usage errors, and --http-timeout bounding
// an OCSP exchange.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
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

RunResult orvval(const std::vector<std::string>& args) {
    RunResult r = orvtest::runProgram(kOrvval, args);
    EXPECT_THAT(r.err, AllOf(Not(HasSubstr("Sanitizer")), Not(HasSubstr("runtime error:"))));
    return r;
}

std::string example(const std::string& name) {
    return kExamples + "/" + name;
}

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

std::string ocspLine(int32_t code) {
    return "ocsp: " + std::to_string(code) + " " + ORVUtility::getErrorName(code).str() + ": " +
           ORVUtility::getErrorString(code).str() + "\n";
}

// The example's intermediate as its own OCSP responder would answer for it.
class ExampleResponder {
public:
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
        o.signerKey = &m_key;
        o.index = {orvtest::OcspIndexEntry{{0x7B, 0x10, 0x00, 0x01}, false, 0, "/CN=server"},
                   orvtest::OcspIndexEntry{
                       {0x7B, 0x10, 0x00, 0x02}, true, orvtest::kDefaultNotBefore, "/CN=revoked"}};
        m_responder = std::make_unique<orvtest::OcspResponder>(o);
    }
    orvtest::Key m_key;
    std::unique_ptr<orvtest::OcspResponder> m_responder;
};

// verify CERT against the example root, the intermediate's status from the root's CRL.
std::vector<std::string> verify(const std::string& cert, std::vector<std::string> more) {
    std::vector<std::string> args = {"verify",
                                     example(cert),
                                     "--trust",
                                     example("root.pem"),
                                     "--certs",
                                     example("intermediate.pem"),
                                     "--crls",
                                     example("root.crl"),
                                     "--no-cdp-urls",
                                     "--at",
                                     "2027-01-01T00:00:00Z"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct OcspCase {
    const char* title;
    std::string cert;
    std::vector<std::string> options; // "@URL" is the responder's URL
    int exitStatus;
    int32_t status;
    int32_t ocspStatus;
};

void PrintTo(const OcspCase& c, std::ostream* os) {
    *os << c.title;
}

class OrvvalOcsp : public ::testing::TestWithParam<OcspCase> {};

TEST_P(OrvvalOcsp, VerdictAndOcspStatusInTextAndJson) {
    const OcspCase& c = GetParam();
    std::vector<std::string> options = c.options;
    for (auto& o : options)
        if (o == "@URL")
            o = ExampleResponder::get().url();
    const RunResult text = orvval(verify(c.cert, options));
    EXPECT_EQ(text.status, c.exitStatus) << text.out << text.err;
    EXPECT_THAT(text.out, HasSubstr("status: " + std::to_string(c.status) + " "));
    EXPECT_THAT(text.out, HasSubstr(ocspLine(c.ocspStatus))) << text.out;

    options.push_back("--json");
    const RunResult json = orvval(verify(c.cert, options));
    EXPECT_EQ(json.status, c.exitStatus) << json.err;
    EXPECT_EQ(orvtest::jsonQuery(json.out, "d['status']"), std::to_string(c.status));
    EXPECT_EQ(orvtest::jsonQuery(json.out, "d['ocspStatus']['code']"),
              std::to_string(c.ocspStatus));
    EXPECT_EQ(orvtest::jsonQuery(json.out, "d['ocspStatus']['name']"),
              ORVUtility::getErrorName(c.ocspStatus).str());
}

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

TEST(OrvvalOcspAia, TheCertificatesOwnResponderOnlyWithOcspAia) {
    orvtest::TempDir dir;
    const orvtest::Name caName = orvtest::dn({{"CN", "AIA CA"}});
    const Bytes ca = orvtest::makeCert(orvtest::caCert(caName, orvtest::pooledEc(50)));
    orvtest::OcspResponderOptions o;
    o.caCert = ca;
    o.signerCert = ca;
    o.signerKey = &orvtest::pooledEc(50);
    o.index = {orvtest::OcspIndexEntry{{0x21}, true, orvtest::kDefaultNotBefore, "/CN=aia"}};
    orvtest::OcspResponder responder(o);
    auto eeT = orvtest::endEntityCert(orvtest::dn({{"CN", "aia.test"}}), orvtest::pooledEc(51),
                                      orvtest::pooledEc(50), caName);
    eeT.serial = {0x21};
    eeT.add(orvtest::ext::authorityInfoAccess({responder.url()}, {}));
    const std::string caFile = dir.write("ca.pem", orvtest::pemEncode(ca, "CERTIFICATE"));
    const std::string eeFile =
        dir.write("ee.pem", orvtest::pemEncode(orvtest::makeCert(eeT), "CERTIFICATE"));
    const std::vector<std::string> base = {"verify", eeFile, "--trust",
                                           caFile,   "--at", "2030-01-01"};

    const RunResult without = orvval(base);
    EXPECT_EQ(without.status, 0) << "no responder is asked without --ocsp-aia\n" << without.out;
    EXPECT_THAT(without.out, Not(HasSubstr("ocsp:")));

    std::vector<std::string> withAia = base;
    withAia.push_back("--ocsp-aia");
    const RunResult with = orvval(withAia);
    EXPECT_EQ(with.status, 1) << with.out << with.err;
    EXPECT_THAT(with.out, HasSubstr(ocspLine(orvval::CERTIFICATE_REVOKED)));
}

TEST(OrvvalOcspTimeout, HttpTimeoutBoundsAnOcspExchangeThatNeverEnds) {
    orvtest::HttpTestServer server("http");
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = orvval(verify(
        "server.pem", {"--ocsp-url", server.url("/hang"), "--ocsp-post", "--http-timeout", "1"}));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(ocspLine(orvhttp::HTTP_TIMEOUT)));
    // One exchange per certificate below the anchor, and verify's second pass: far below the
    // default limit of 15 s each.
    EXPECT_LT(seconds, 30);
}

struct UsageCase {
    const char* title;
    std::vector<std::string> options;
    std::string message;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.title;
}

class OrvvalOcspUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(OrvvalOcspUsage, ExitTwoNamingTheProblem) {
    const RunResult r = orvval(verify("server.pem", GetParam().options));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
}

const std::string kKey = kExamples + "/keys/server.key";
const std::string kCert = kExamples + "/server.pem";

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
        UsageCase{"a URL that is not http", {"--ocsp-url", "ftp://127.0.0.1/"}, "bad --ocsp-url"}));

TEST(OrvvalOcspHelp, ListsEveryOcspOption) {
    const RunResult r = orvval({"verify", "--help"});
    ASSERT_EQ(r.status, 0);
    for (const char* option :
         {"--ocsp-url", "--ocsp-aia", "--ocsp-nonce", "--ocsp-nonce-required", "--ocsp-post",
          "--ocsp-signer-key", "--ocsp-signer-cert", "--ocsp-sign-alg"})
        EXPECT_THAT(r.out, HasSubstr(std::string("  ") + option + " ")) << option;
}

} // namespace
