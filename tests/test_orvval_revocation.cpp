// End-to-end tests of orvval's revocation options: CRLs from files (--crls), from a real slapd
// started by the test (--ldap and its bind options), from HTTP distribution points served by a
// loopback test server, and the host's --revocation-required policy. The built program is run
// as a user runs it, on the shipped example PKI and on PKIs made with OpenSSL's own X.509 API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "orvfixtures.h"
#include "orvhttpserver.h"
#include "orvloopback.h"
#include "orvslapd.h"
#include "orvspawn.h"
#include "orvutility.h"
#include "orvvalerrors.h"

namespace {

using orvtest::Bytes;
using orvtest::RunResult;
using orvtest::TempDir;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using orvtest::kExamples;
using orvtest::kOrvval;

std::string example(const std::string& name) {
    return kExamples + "/" + name;
}

RunResult orvval(const std::vector<std::string>& args) {
    return orvtest::runOrvval(args);
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string statusLine(int32_t code) {
    return orvtest::orvvalStatusLine(code);
}

using orvtest::jsonQuery;

Bytes pemFileToDer(const std::string& path) {
    const std::string text = orvtest::readFileText(path);
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!x)
        throw orvtest::FixtureError("not a PEM certificate: " + path);
    orvtest::X509Ptr owned(x);
    return orvtest::toDer(x);
}

Bytes fileBytes(const std::string& path) {
    const std::string text = orvtest::readFileText(path);
    return Bytes(text.begin(), text.end());
}

// --- the shipped example ---------------------------------------------------------------------

// Inside the certificates' validity (2026-01-01 on) and the CRLs' period (2026-04-01 on),
// after the revocation (2026-03-15).
const std::string kExampleAt = "2027-01-01T00:00:00Z";

const std::vector<std::string> kExampleTrust = {"--trust", example("root.pem"), "--at", kExampleAt};
const std::vector<std::string> kExampleCerts = {"--certs", example("intermediate.pem")};
// An OCSP responder that is down: asked, it settles nothing.
const std::vector<std::string> kOcspDown = {"--ocsp-url", orvtest::refusedLoopbackUrl()};
const std::vector<std::string> kExampleCrls = {"--crls", example("intermediate.crl"), "--crls",
                                               example("root.crl"), "--no-cdp-urls"};

// The undetermined entries the validator writes for the example path of a server certificate.
const std::string kIntermediateUndetermined =
    "  [IssuerName=]CN=Example Root CA,O=Example PKI,C=ZZ[Serial#=]4E2A0002"
    "[SubjectName=]CN=Example Intermediate CA,O=Example PKI,C=ZZ\n";
const std::string kServerUndetermined =
    "  [IssuerName=]CN=Example Intermediate CA,O=Example PKI,C=ZZ[Serial#=]7B100001"
    "[SubjectName=]CN=server.example.test,O=Example PKI,C=ZZ\n";
// The same two certificates as the text output lists them: subject and serial, then the issuer.
const std::string kIntermediateUndeterminedText =
    "  CN=Example Intermediate CA,O=Example PKI,C=ZZ, "
    "serial 4E2A0002\n"
    "    issuer: CN=Example Root CA,O=Example PKI,C=ZZ\n";
const std::string kServerUndeterminedText =
    "  CN=server.example.test,O=Example PKI,C=ZZ, serial 7B100001\n"
    "    issuer: CN=Example Intermediate CA,O=Example PKI,C=ZZ\n";

struct ExampleCase {
    const char* title;
    std::vector<std::string> args; // after the command
    int exitStatus;
    int32_t status;
    bool undetermined; // the "revocation undetermined:" section is shown
    bool path;         // the "path:" section is shown
};
void PrintTo(const ExampleCase& c, std::ostream* os) {
    *os << c.title;
}

class ExampleVerdicts : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ExampleVerdicts, StatusLineExitStatusAndSections) {
    const ExampleCase& c = GetParam();
    const RunResult r = orvval(c.args);
    EXPECT_EQ(r.status, c.exitStatus) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(c.status)));
    EXPECT_EQ(r.out.find("revocation undetermined:\n") != std::string::npos, c.undetermined)
        << r.out;
    EXPECT_EQ(r.out.find("path:\n") != std::string::npos, c.path) << r.out;
}

std::vector<std::string> verify(const char* cert, std::vector<std::string> more) {
    return concat(concat({"verify", example(cert)}, kExampleTrust), more);
}

INSTANTIATE_TEST_SUITE_P(
    Example, ExampleVerdicts,
    ::testing::Values(
        ExampleCase{"server with the CRLs: valid, settled",
                    verify("server.pem", concat(kExampleCerts, kExampleCrls)), 0, 0, false, true},
        ExampleCase{"revoked with the CRLs",
                    verify("revoked.pem", concat(kExampleCerts, kExampleCrls)), 1,
                    orvval::CERTIFICATE_REVOKED, false, false},
        ExampleCase{
            "revoked, CRLs from the directory that holds them",
            verify("revoked.pem", concat(kExampleCerts, {"--crls", kExamples, "--no-cdp-urls"})), 1,
            orvval::CERTIFICATE_REVOKED, false, false},
        ExampleCase{"server without CRLs, OCSP down: valid but undetermined",
                    verify("server.pem", concat(kExampleCerts, kOcspDown)), 0, 0, true, true},
        ExampleCase{"revoked without CRLs, OCSP down: nothing says it is revoked",
                    verify("revoked.pem", concat(kExampleCerts, kOcspDown)), 0, 0, true, true},
        ExampleCase{"server without CRLs or OCSP: valid, nothing consulted or recorded",
                    verify("server.pem", kExampleCerts), 0, 0, false, true},
        ExampleCase{
            "server without CRLs, revocation required",
            verify("server.pem", concat(kExampleCerts, {"--revocation-required", "--no-cdp-urls"})),
            1, orvval::REVOCATIONSTATUS_UNDETERMINED, true, false},
        ExampleCase{"server with the CRLs, revocation required",
                    verify("server.pem",
                           concat(kExampleCerts, concat(kExampleCrls, {"--revocation-required"}))),
                    0, 0, false, true},
        ExampleCase{"revoked stays revoked when revocation is required",
                    verify("revoked.pem",
                           concat(kExampleCerts, concat(kExampleCrls, {"--revocation-required"}))),
                    1, orvval::CERTIFICATE_REVOKED, false, false},
        // Only the intermediate's CRL: the root's list is missing, so the intermediate stays
        // undetermined while the server is settled.
        ExampleCase{
            "intermediate's status unknown, revocation required",
            verify("server.pem", concat(kExampleCerts, {"--crls", example("intermediate.crl"),
                                                        "--no-cdp-urls", "--revocation-required"})),
            1, orvval::REVOCATIONSTATUS_UNDETERMINED, true, false},
        ExampleCase{"chain: revoked with the CRLs",
                    concat(concat({"chain", example("root.pem"), example("intermediate.pem"),
                                   example("revoked.pem")},
                                  kExampleTrust),
                           kExampleCrls),
                    1, orvval::CERTIFICATE_REVOKED, false, false},
        ExampleCase{"chain: server without CRLs, revocation required",
                    concat(concat({"chain", example("root.pem"), example("intermediate.pem"),
                                   example("server.pem")},
                                  kExampleTrust),
                           {"--revocation-required", "--no-cdp-urls"}),
                    1, orvval::REVOCATIONSTATUS_UNDETERMINED, true, false},
        ExampleCase{"build: revoked with the CRLs",
                    concat(concat({"build", example("revoked.pem")}, kExampleTrust),
                           concat(kExampleCerts, kExampleCrls)),
                    1, orvval::CERTIFICATE_REVOKED, false, false}));

TEST(ExampleOutput, UndeterminedEntriesNameEachCertificateOfThePath) {
    const RunResult r = orvval(verify("server.pem", concat(kExampleCerts, kOcspDown)));
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t intermediate =
        r.out.find("revocation undetermined:\n" + kIntermediateUndeterminedText);
    ASSERT_NE(intermediate, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kServerUndeterminedText, intermediate), std::string::npos) << r.out;
    // Each with the responder asked and why it gave no answer.
    EXPECT_THAT(r.out, HasSubstr("    tried: OCSP responder " + kOcspDown[1] + "\n")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("    reason: ")) << r.out;
}

TEST(ExampleOutput, RequiredRevocationShowsThePluginsStatusAndTheUndeterminedEntries) {
    const RunResult r = orvval(
        verify("server.pem", concat(kExampleCerts, {"--revocation-required", "--no-cdp-urls"})));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, statusLine(orvval::REVOCATIONSTATUS_UNDETERMINED) + "plug-in status: 0 " +
                         ORVUtility::getErrorName(0).str() + ": " +
                         ORVUtility::getErrorString(0).str() +
                         " (--revocation-required refuses an undetermined revocation status)\n"
                         "revocation undetermined:\n" +
                         kIntermediateUndeterminedText +
                         "    tried: CRL source: memory data source: 0 certificates, 0 CRLs\n"
                         "    reason: no CRL issued by CN=Example Root CA,O=Example PKI,C=ZZ "
                         "was found in the CRL sources (distribution points are not fetched: "
                         "--no-cdp-urls)\n" +
                         kServerUndeterminedText +
                         "    tried: CRL source: memory data source: 0 certificates, 0 CRLs\n"
                         "    reason: no CRL issued by CN=Example Intermediate CA,O=Example "
                         "PKI,C=ZZ was found in the CRL sources (distribution points are not "
                         "fetched: --no-cdp-urls)\n");
}

TEST(ExampleOutput, BuildWritesNoPathWhenTheRequiredRevocationIsUndetermined) {
    TempDir dir;
    const std::string out = dir.path() + "/path.pem";
    const RunResult r =
        orvval(concat(concat({"build", example("server.pem"), "--out", out}, kExampleTrust),
                      concat(kExampleCerts, {"--revocation-required", "--no-cdp-urls"})));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(orvval::REVOCATIONSTATUS_UNDETERMINED)));
    EXPECT_EQ(access(out.c_str(), F_OK), -1) << out << " was written";
    EXPECT_THAT(r.err, HasSubstr(out + " is not written"));
}

TEST(ExampleJson, RequiredRevocationKeepsThePluginsStatus) {
    const RunResult r = orvval(verify(
        "server.pem", concat(kExampleCerts, {"--revocation-required", "--no-cdp-urls", "--json"})));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(jsonQuery(r.out, "d['status'], d['name'], d['text'] == '" +
                                   ORVUtility::getErrorString(575062).str() + "'"),
              "(575062, 'ORVVAL_ERR_REVOCATIONSTATUS_UNDETERMINED', True)");
    EXPECT_EQ(jsonQuery(r.out, "d['pluginStatus'], d['revocationRequired'], "
                               "d['revocationUndetermined'], 'chain' in d"),
              "(0, True, True, False)");
    EXPECT_EQ(jsonQuery(r.out, "d['revocationUndeterminedDetails']"),
              kIntermediateUndetermined.substr(2, kIntermediateUndetermined.size() - 3) +
                  kServerUndetermined.substr(2, kServerUndetermined.size() - 3));
}

TEST(ExampleJson, RevokedAndValidVerdictsCarryTheRevocationFields) {
    const RunResult revoked =
        orvval(verify("revoked.pem", concat(kExampleCerts, concat(kExampleCrls, {"--json"}))));
    EXPECT_EQ(revoked.status, 1) << revoked.err;
    EXPECT_EQ(jsonQuery(revoked.out, "d['status'], d['name'], d['pluginStatus'], "
                                     "d['revocationRequired'], d['revocationUndetermined'], "
                                     "d['revocationUndeterminedDetails'], 'chain' in d"),
              "(575032, 'ORVVAL_ERR_CERTIFICATE_REVOKED', 575032, False, False, '', False)");

    const RunResult valid = orvval(
        verify("server.pem",
               concat(kExampleCerts, concat(kExampleCrls, {"--json", "--revocation-required"}))));
    EXPECT_EQ(valid.status, 0) << valid.err;
    EXPECT_EQ(jsonQuery(valid.out,
                        "d['status'], d['pluginStatus'], d['revocationRequired'], "
                        "d['revocationUndetermined'], [c['serial'] for c in d['chain']]"),
              "(0, 0, True, False, ['4E2A0001', '4E2A0002', '7B100001'])");
}

// --- usage and input errors ------------------------------------------------------------------

struct ErrorCase {
    const char* title;
    std::vector<std::string> args; // after "verify <server.pem> --trust <root.pem> --at ..."
    std::string message;           // part of stderr; "@dir" is the test's directory
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.title;
}

class RevocationInputErrors : public ::testing::TestWithParam<ErrorCase> {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<TempDir>();
        s_dir->write("certs-only/intermediate.pem",
                     orvtest::readFileText(example("intermediate.pem")));
        s_dir->write("reader.pw", std::string("Never-Shown-4711\n"));
        s_dir->write("empty.pw", std::string());
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    static std::unique_ptr<TempDir> s_dir;
};
std::unique_ptr<TempDir> RevocationInputErrors::s_dir;

std::string expand(const std::string& text, const std::string& dir) {
    const size_t at = text.find("@dir");
    return at == std::string::npos ? text : text.substr(0, at) + dir + text.substr(at + 4);
}

TEST_P(RevocationInputErrors, ExitTwoNamingTheProblem) {
    const ErrorCase& c = GetParam();
    std::vector<std::string> args = verify("server.pem", kExampleCerts);
    for (const auto& a : c.args)
        args.push_back(expand(a, s_dir->path()));
    const RunResult r = orvval(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(expand(c.message, s_dir->path())));
    EXPECT_THAT(r.err, Not(HasSubstr("Never-Shown-4711")));
}

INSTANTIATE_TEST_SUITE_P(
    Options, RevocationInputErrors,
    ::testing::Values(
        ErrorCase{"a --crls file with certificates only",
                  {"--crls", example("root.pem")},
                  "--crls " + example("root.pem") + ": holds no CRL"},
        ErrorCase{"a --crls directory with certificates only",
                  {"--crls", "@dir/certs-only"},
                  "--crls @dir/certs-only: holds no CRL"},
        ErrorCase{"a second --crls path without CRLs",
                  {"--crls", example("root.crl"), "--crls", example("server.pem")},
                  "--crls " + example("server.pem") + ": holds no CRL"},
        ErrorCase{
            "a missing --crls file", {"--crls", "@dir/missing.crl"}, "--crls @dir/missing.crl"},
        ErrorCase{"--http-timeout 0", {"--http-timeout", "0"}, "bad --http-timeout value '0'"},
        ErrorCase{
            "--http-timeout 0.0", {"--http-timeout", "0.0"}, "bad --http-timeout value '0.0'"},
        ErrorCase{
            "--http-timeout negative", {"--http-timeout=-5"}, "bad --http-timeout value '-5'"},
        ErrorCase{"--http-timeout not a number",
                  {"--http-timeout", "soon"},
                  "bad --http-timeout value 'soon'"},
        ErrorCase{"--http-timeout with a unit",
                  {"--http-timeout", "5s"},
                  "bad --http-timeout value '5s'"},
        ErrorCase{"--http-timeout in exponent form",
                  {"--http-timeout", "1e3"},
                  "bad --http-timeout value '1e3'"},
        ErrorCase{"--http-timeout beyond a day",
                  {"--http-timeout", "99999999999999999999999"},
                  "bad --http-timeout value"},
        ErrorCase{"a bind DN without a password file",
                  {"--ldap", "ldap://127.0.0.1:1", "--ldap-bind-dn", "cn=reader,c=ZZ"},
                  "--ldap-bind-dn needs --ldap-password-file"},
        ErrorCase{"a password file without a bind DN",
                  {"--ldap", "ldap://127.0.0.1:1", "--ldap-password-file", "@dir/reader.pw"},
                  "--ldap-password-file needs --ldap-bind-dn"},
        ErrorCase{"LDAP options without --ldap",
                  {"--ldap-follow-urls"},
                  "--ldap-follow-urls needs --ldap"},
        ErrorCase{"a bind DN without --ldap",
                  {"--ldap-bind-dn", "cn=reader,c=ZZ", "--ldap-password-file", "@dir/reader.pw"},
                  "--ldap-bind-dn needs --ldap"},
        ErrorCase{"a password file that does not exist",
                  {"--ldap", "ldap://127.0.0.1:1", "--ldap-bind-dn", "cn=reader,c=ZZ",
                   "--ldap-password-file", "@dir/nothing.pw"},
                  "@dir/nothing.pw"},
        ErrorCase{"an empty password file",
                  {"--ldap", "ldap://127.0.0.1:1", "--ldap-bind-dn", "cn=reader,c=ZZ",
                   "--ldap-password-file", "@dir/empty.pw"},
                  "@dir/empty.pw"},
        ErrorCase{"a password on the command line is no option",
                  {"--ldap", "ldap://127.0.0.1:1", "--ldap-bind-dn", "cn=reader,c=ZZ",
                   "--ldap-password=Never-Shown-4711"},
                  "unknown option '--ldap-password'"},
        ErrorCase{"a password in the --ldap URL",
                  {"--ldap", "ldap://reader:Never-Shown-4711@127.0.0.1:389"},
                  "must not carry user information"},
        ErrorCase{"an --ldap URL of another scheme",
                  {"--ldap", "http://127.0.0.1:1"},
                  "bad --ldap URL 'http://127.0.0.1:1'"}));

// --- CRLs from HTTP distribution points -------------------------------------------------------

// Inside the fixture certificates' validity and the fixture CRLs' period.
const std::string kFixtureAt = "2020-01-15T00:00:00Z";

// A root, an intermediate and two end entities (one revoked by the intermediate's CRL), with the
// distribution points given; the files are PEM certificates and DER CRLs in one directory.
class FixturePki {
public:
    FixturePki(const std::vector<std::string>& intermediateCdp,
               const std::vector<std::string>& leafCdp) {
        const auto& rootKey = orvtest::pooledEc(20);
        const auto& interKey = orvtest::pooledEc(21);
        add("root.pem", orvtest::caCert(rootName, rootKey));
        auto inter = orvtest::caCert(interName, interKey, &rootKey, rootName);
        addCdp(inter, intermediateCdp);
        add("intermediate.pem", inter);
        auto good = orvtest::endEntityCert(orvtest::dn({{"CN", "good.revocation.test"}}),
                                           orvtest::pooledEc(22), interKey, interName);
        good.serial = {0x51, 0x01};
        addCdp(good, leafCdp);
        add("good.pem", good);
        auto revoked = orvtest::endEntityCert(orvtest::dn({{"CN", "revoked.revocation.test"}}),
                                              orvtest::pooledEc(23), interKey, interName);
        revoked.serial = {0x51, 0x02};
        addCdp(revoked, leafCdp);
        add("revoked.pem", revoked);

        orvtest::CrlTemplate rootCrl;
        rootCrl.issuer = rootName;
        rootCrl.issuerKey = &rootKey;
        rootCrlDer = orvtest::makeCrl(rootCrl);
        orvtest::CrlTemplate interCrl;
        interCrl.issuer = interName;
        interCrl.issuerKey = &interKey;
        interCrl.revoked.push_back(orvtest::RevokedEntry{});
        interCrl.revoked.back().serial = {0x51, 0x02};
        interCrlDer = orvtest::makeCrl(interCrl);
        m_dir.write("root.crl", rootCrlDer);
        m_dir.write("intermediate.crl", interCrlDer);
    }

    std::string file(const std::string& name) const { return m_dir.path() + "/" + name; }
    // verify <cert> with the root as the only trust anchor, the intermediate from --certs.
    std::vector<std::string> verify(const std::string& cert, std::vector<std::string> more) const {
        return concat({"verify", file(cert), "--trust", file("root.pem"), "--certs",
                       file("intermediate.pem"), "--at", kFixtureAt},
                      more);
    }

    const orvtest::Name rootName =
        orvtest::dn({{"C", "ZZ"}, {"O", "Revocation Test"}, {"CN", "Revocation Root"}});
    const orvtest::Name interName =
        orvtest::dn({{"C", "ZZ"}, {"O", "Revocation Test"}, {"CN", "Revocation Intermediate"}});
    Bytes rootCrlDer, interCrlDer;

private:
    static void addCdp(orvtest::CertTemplate& tmpl, const std::vector<std::string>& uris) {
        if (uris.empty())
            return;
        orvtest::DistPoint point;
        for (const auto& u : uris)
            point.fullName.push_back(orvtest::GeneralName::uri(u));
        tmpl.add(orvtest::ext::crlDistributionPoints({point}));
    }
    void add(const std::string& name, const orvtest::CertTemplate& tmpl) {
        m_dir.write(name, orvtest::pemEncode(orvtest::makeCert(tmpl), "CERTIFICATE"));
    }

    TempDir m_dir;
};

// A PKI whose distribution points name the loopback HTTP server, which serves its CRLs.
class HttpDistributionPoints : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_files = std::make_unique<TempDir>();
        s_server = std::make_unique<orvtest::HttpTestServer>(
            "http", std::vector<std::string>{"--files", s_files->path()});
        s_pki = std::make_unique<FixturePki>(
            std::vector<std::string>{s_server->url("/files/root.crl")},
            std::vector<std::string>{s_server->url("/files/intermediate.crl")});
        s_files->write("root.crl", s_pki->rootCrlDer);
        s_files->write("intermediate.crl", s_pki->interCrlDer);
        s_hangingPki =
            std::make_unique<FixturePki>(std::vector<std::string>{s_server->url("/files/root.crl")},
                                         std::vector<std::string>{s_server->url("/hang")});
    }
    static void TearDownTestSuite() {
        s_hangingPki.reset();
        s_pki.reset();
        s_server.reset();
        s_files.reset();
    }
    static std::unique_ptr<TempDir> s_files;
    static std::unique_ptr<orvtest::HttpTestServer> s_server;
    static std::unique_ptr<FixturePki> s_pki;
    static std::unique_ptr<FixturePki> s_hangingPki; // the leaves' CRL URL never answers
};
std::unique_ptr<TempDir> HttpDistributionPoints::s_files;
std::unique_ptr<orvtest::HttpTestServer> HttpDistributionPoints::s_server;
std::unique_ptr<FixturePki> HttpDistributionPoints::s_pki;
std::unique_ptr<FixturePki> HttpDistributionPoints::s_hangingPki;

TEST_F(HttpDistributionPoints, FetchedWithoutAnyCrlFileWhenRevocationIsRequired) {
    // --revocation-required gives the validator a CRL source even without --crls, so every
    // certificate goes through the CRL steps and the distribution points are fetched.
    const RunResult good = orvval(s_pki->verify("good.pem", {"--revocation-required"}));
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_THAT(good.out, StartsWith(statusLine(0)));
    EXPECT_THAT(good.out, Not(HasSubstr("revocation undetermined")));

    const RunResult revoked = orvval(s_pki->verify("revoked.pem", {"--revocation-required"}));
    EXPECT_EQ(revoked.status, 1) << revoked.out << revoked.err;
    EXPECT_THAT(revoked.out, StartsWith(statusLine(orvval::CERTIFICATE_REVOKED)));
}

TEST_F(HttpDistributionPoints, FetchedBesideACrlFileThatDoesNotSettleTheStatus) {
    // The root's CRL from a file settles the intermediate; the server's comes over HTTP.
    const RunResult r = orvval(s_pki->verify("revoked.pem", {"--crls", s_pki->file("root.crl")}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(orvval::CERTIFICATE_REVOKED)));
}

TEST_F(HttpDistributionPoints, NoCdpUrlsFetchesNothing) {
    const std::string trace = s_files->path() + "/no-cdp.trace";
    const RunResult r =
        orvval(s_pki->verify("revoked.pem", {"--revocation-required", "--no-cdp-urls", "--trace",
                                             trace, "--trace-level", "all"}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(orvval::REVOCATIONSTATUS_UNDETERMINED)));
    EXPECT_THAT(r.out, HasSubstr("\n  CN=revoked.revocation.test, serial "));
    EXPECT_THAT(orvtest::readFileText(trace), Not(HasSubstr("CDP trying URL")));
}

TEST_F(HttpDistributionPoints, HttpTimeoutBoundsADownloadThatNeverEnds) {
    const std::string trace = s_files->path() + "/timeout.trace";
    const RunResult r = orvval(
        s_hangingPki->verify("revoked.pem", {"--revocation-required", "--http-timeout", "1.5",
                                             "--trace", trace, "--trace-level", "failures"}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(orvval::REVOCATIONSTATUS_UNDETERMINED)));
    EXPECT_THAT(orvtest::readFileText(trace),
                HasSubstr("timeout after 1500 ms waiting for " + s_server->url("/hang")));
}

// --- CRLs and certificates from LDAP -----------------------------------------------------------

orvtest::Name exampleName(const char* cn) {
    return orvtest::dn({{"C", "ZZ"}, {"O", "Example PKI"}, {"CN", cn}});
}

// The example's intermediate certificate and both CRLs in a directory, as a CA publishes them:
// each CA's entry holds its certificate and its CRL.
void publishExample(orvtest::Slapd& slapd) {
    slapd.add(orvtest::ldapDn(exampleName("Example Root CA")),
              {{"cACertificate;binary", {pemFileToDer(example("root.pem"))}},
               {"certificateRevocationList;binary", {fileBytes(example("root.crl"))}}});
    slapd.add(orvtest::ldapDn(exampleName("Example Intermediate CA")),
              {{"cACertificate;binary", {pemFileToDer(example("intermediate.pem"))}},
               {"certificateRevocationList;binary", {fileBytes(example("intermediate.crl"))}}});
}

orvtest::SlapdOptions exampleDirectory(bool anonymousRead) {
    orvtest::SlapdOptions o;
    o.suffixes = {"c=ZZ"};
    o.anonymousRead = anonymousRead;
    return o;
}

class LdapSource : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_slapd = std::make_unique<orvtest::Slapd>(exampleDirectory(true));
        publishExample(*s_slapd);
    }
    static void TearDownTestSuite() { s_slapd.reset(); }
    void SetUp() override { ASSERT_TRUE(s_slapd && s_slapd->running()); }

    // verify with the root as trust anchor and nothing else but the directory.
    static std::vector<std::string> verifyByLdap(const char* cert, std::vector<std::string> more) {
        return concat(verify(cert, {"--ldap", s_slapd->url(), "--no-cdp-urls"}), more);
    }
    static std::unique_ptr<orvtest::Slapd> s_slapd;
};
std::unique_ptr<orvtest::Slapd> LdapSource::s_slapd;

TEST_F(LdapSource, ValidWithTheIntermediateAndTheCrlsFromTheDirectoryOnly) {
    const RunResult r = orvval(verifyByLdap("server.pem", {"--revocation-required"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(0)));
    // The intermediate came from the directory: it is on the path.
    EXPECT_THAT(r.out, HasSubstr("  2. CN=Example Intermediate CA,O=Example PKI,C=ZZ\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("revocation undetermined")));
}

TEST_F(LdapSource, RevokedByTheCrlFromTheDirectory) {
    const RunResult r = orvval(verifyByLdap("revoked.pem", {}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(orvval::CERTIFICATE_REVOKED)));
}

TEST_F(LdapSource, ChainTakesOnlyTheCrlsFromTheDirectory) {
    const RunResult r =
        orvval(concat({"chain", example("root.pem"), example("intermediate.pem"),
                       example("revoked.pem"), "--ldap", s_slapd->url(), "--no-cdp-urls"},
                      kExampleTrust));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(orvval::CERTIFICATE_REVOKED)));
}

TEST_F(LdapSource, UnreachableServerLeavesTheIssuerUnfound) {
    // Nothing listens on port 1 of the loopback address.
    const RunResult r =
        orvval(verify("server.pem", {"--ldap", "ldap://127.0.0.1:1", "--no-cdp-urls"}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, Not(StartsWith(statusLine(0))));
}

// A directory only bound users may read.
class LdapBind : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_slapd = std::make_unique<orvtest::Slapd>(exampleDirectory(false));
        s_slapd->addUser(kReader, kPassword);
        publishExample(*s_slapd);
        s_dir = std::make_unique<TempDir>();
        s_dir->write("reader.pw", std::string(kPassword) + "\n");
        s_dir->write("wrong.pw", std::string(kWrongPassword) + "\n");
    }
    static void TearDownTestSuite() {
        s_slapd.reset();
        s_dir.reset();
    }
    void SetUp() override { ASSERT_TRUE(s_slapd && s_slapd->running()); }

    static std::vector<std::string> verifyBound(const char* cert, const char* passwordFile,
                                                const std::string& trace) {
        return verify(cert, {"--ldap", s_slapd->url(), "--no-cdp-urls", "--ldap-bind-dn", kReader,
                             "--ldap-password-file", s_dir->path() + "/" + passwordFile, "--trace",
                             trace, "--trace-level", "all"});
    }
    static void expectNoPassword(const RunResult& r, const std::string& trace) {
        for (const char* secret : {kPassword, kWrongPassword}) {
            EXPECT_THAT(r.out, Not(HasSubstr(secret)));
            EXPECT_THAT(r.err, Not(HasSubstr(secret)));
            EXPECT_THAT(orvtest::readFileText(trace), Not(HasSubstr(secret)));
        }
    }

    static constexpr const char* kReader = "cn=reader,c=ZZ";
    static constexpr const char* kPassword = "Reader-Pass-0815";
    static constexpr const char* kWrongPassword = "Not-The-Pass-0815";
    static std::unique_ptr<orvtest::Slapd> s_slapd;
    static std::unique_ptr<TempDir> s_dir;
};
std::unique_ptr<orvtest::Slapd> LdapBind::s_slapd;
std::unique_ptr<TempDir> LdapBind::s_dir;

TEST_F(LdapBind, BoundReaderGetsTheVerdictsAndThePasswordIsNeverShown) {
    const std::string trace = s_dir->path() + "/bound.trace";
    const RunResult valid = orvval(verifyBound("server.pem", "reader.pw", trace));
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    EXPECT_THAT(valid.out, StartsWith(statusLine(0)));
    EXPECT_THAT(valid.out, Not(HasSubstr("revocation undetermined")));
    expectNoPassword(valid, trace);

    const RunResult revoked = orvval(verifyBound("revoked.pem", "reader.pw", trace));
    EXPECT_EQ(revoked.status, 1) << revoked.out << revoked.err;
    EXPECT_THAT(revoked.out, StartsWith(statusLine(orvval::CERTIFICATE_REVOKED)));
    expectNoPassword(revoked, trace);
}

TEST_F(LdapBind, AnonymousReaderFindsNoIntermediate) {
    const RunResult r = orvval(verify("server.pem", {"--ldap", s_slapd->url(), "--no-cdp-urls"}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, Not(StartsWith(statusLine(0))));
}

TEST_F(LdapBind, WrongPasswordFailsTheValidationWithoutShowingAnyPassword) {
    const std::string trace = s_dir->path() + "/wrong.trace";
    const RunResult r = orvval(verifyBound("server.pem", "wrong.pw", trace));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, Not(StartsWith(statusLine(0))));
    expectNoPassword(r, trace);
}

// LDAP distribution points that name another server are read only with --ldap-follow-urls.
TEST(LdapFollowUrls, AnotherServersCrlIsReadOnlyWhenAllowed) {
    orvtest::Slapd own(exampleDirectory(true));
    orvtest::SlapdOptions otherOptions;
    otherOptions.suffixes = {"c=ZZ"};
    orvtest::Slapd other(otherOptions);

    // The URL's DN, escaped as a URL path (RFC 4516): the spaces, commas and equals signs.
    std::string path;
    for (char c : orvtest::ldapDn(orvtest::dn({{"C", "ZZ"}, {"CN", "Published CRLs"}}))) {
        static const char* hex = "0123456789ABCDEF";
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')
            path += c;
        else
            path += std::string("%") + hex[(c >> 4) & 0xF] + hex[c & 0xF];
    }
    const FixturePki pki({}, {other.url() + "/" + path + "?certificateRevocationList;binary"});
    other.add(orvtest::ldapDn(orvtest::dn({{"C", "ZZ"}, {"CN", "Published CRLs"}})),
              {{"certificateRevocationList;binary", {pki.interCrlDer}}});

    const std::vector<std::string> base = {"--ldap", own.url(), "--crls", pki.file("root.crl")};
    const RunResult notFollowed = orvval(pki.verify("revoked.pem", base));
    EXPECT_EQ(notFollowed.status, 0) << notFollowed.out << notFollowed.err;
    EXPECT_THAT(notFollowed.out, HasSubstr("\n  CN=revoked.revocation.test, serial "));

    const RunResult followed =
        orvval(pki.verify("revoked.pem", concat(base, {"--ldap-follow-urls"})));
    EXPECT_EQ(followed.status, 1) << followed.out << followed.err;
    EXPECT_THAT(followed.out, StartsWith(statusLine(orvval::CERTIFICATE_REVOKED)));
}

} // namespace
