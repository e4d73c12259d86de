// End-to-end tests of orvval with the PKIX method (--method pkix, --check-eku,
// --allow-noncritical-bc): the built program run as a user runs it, on a test PKI made with
// OpenSSL's own X.509 API whose intermediate carries critical name constraints and
// certificate policies, with revocation checked against CRLs from files and from HTTP
// distribution points served on loopback; and the shipped PKIX example.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvfixtures.h"
#include "orvhttpserver.h"
#include "orvslapd.h"
#include "orvspawn.h"
#include "orvvalerrors.h"

namespace {

using orvtest::Bytes;
using orvtest::RunResult;
using orvtest::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace ext = orvtest::ext;
using orvtest::GeneralName;

// The moment at which the generated PKIs are judged. It lies inside the 2029 to 2031 window of the
// CRLs PkixPki makes; a date outside that window would leave those CRLs expired or not yet in
// force and change the revocation verdicts.
const std::string kAt = "2030-01-01T00:00:00Z";
const std::string kPolicy = "2.999.7";
const std::string kServerAuth = "1.3.6.1.5.5.7.3.1";
const std::string kClientAuth = "1.3.6.1.5.5.7.3.2";

// Appends to its own copy of the first list, so shared constants such as kPkix can be passed
// repeatedly without growing. The result keeps the order: a's arguments, then b's.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A root; a constrained intermediate (names below pkix.test, nothing below bad.pkix.test,
// critical policy 2.999.7); end entities below it, each with its own purpose; a second
// intermediate whose basic constraints are not critical; the intermediate's CRL revoking one
// of the end entities. The end entities name cdp (when given) as their CRL distribution point.
class PkixPki {
public:
    // Certificates are made first, then the CRLs. The name members are declared further down but
    // are already set here, because default member initializers run before the constructor body.
    // The key pool indexes keep the roles apart: 20 for the root, 21 for the intermediate, 23 to
    // 27 for the end entities, 30 and 31 for the soft pair.
    explicit PkixPki(const std::string& cdp = "") {
        const auto& rootKey = orvtest::pooledEc(20);
        const auto& interKey = orvtest::pooledEc(21);
        add("root.pem", orvtest::caCert(rootName, rootKey));

        // Passing rootKey and rootName makes the root the issuer; the root's own certificate above
        // is made without them.
        auto inter = orvtest::caCert(interName, interKey, &rootKey, rootName, 0);
        inter.add(ext::nameConstraints({GeneralName::dns("pkix.test")},
                                       {GeneralName::dns("bad.pkix.test")}));
        // The flag marks the extension as critical here; the end entities assert the same OID
        // without it, so the policy holds down the whole path.
        inter.add(ext::certificatePolicies({kPolicy}, true));
        add("intermediate.pem", inter);

        // Makes one end entity signed by the constrained intermediate, with the DNS name as both
        // common name and SAN. The serial argument picks the key (22 + serial) as well as the last
        // byte of the serial number: 5 gives key 27 and serial number 61 05. A new end entity
        // needs an unused value, and 8 would already pick key 30, which belongs to the soft
        // intermediate.
        auto leaf = [&](const std::string& file, unsigned char serial, const std::string& dns,
                        const std::vector<std::string>& purposes) {
            auto c = orvtest::endEntityCert(orvtest::dn({{"O", "PKIX Test"}, {"CN", dns}}),
                                            orvtest::pooledEc(22 + serial), interKey, interName);
            c.serial = {0x61, serial};
            c.add(ext::subjectAltName({GeneralName::dns(dns)}));
            c.add(ext::extendedKeyUsage(purposes));
            c.add(ext::certificatePolicies({kPolicy}));
            // With an empty cdp the extension is left out altogether, so the shared PKI's end
            // entities name no place to fetch a CRL from.
            if (!cdp.empty()) {
                orvtest::DistPoint point;
                point.fullName.push_back(GeneralName::uri(cdp));
                c.add(ext::crlDistributionPoints({point}));
            }
            add(file, c);
        };
        leaf("server.pem", 1, "www.pkix.test", {kServerAuth});
        leaf("outside.pem", 2, "www.other.test", {kServerAuth});
        leaf("excluded.pem", 3, "db.bad.pkix.test", {kServerAuth});
        leaf("client.pem", 4, "client.pkix.test", {kClientAuth});
        // Serial 5 is the one the intermediate's CRL lists further down; the two must change
        // together.
        leaf("revoked.pem", 5, "old.pkix.test", {kServerAuth});

        // An intermediate with non-critical basic constraints, and a server below it.
        const auto softName = orvtest::dn({{"O", "PKIX Test"}, {"CN", "Soft Intermediate"}});
        const auto& softKey = orvtest::pooledEc(30);
        auto soft = orvtest::caCert(softName, softKey, &rootKey, rootName);
        for (auto& e : soft.extensions)
            if (e.oid == "2.5.29.19")
                e.critical = false;
        add("soft-intermediate.pem", soft);
        // Made without leaf() because it hangs below the soft intermediate: the name constraints
        // of the other intermediate do not reach soft.test.
        add("soft-server.pem", orvtest::endEntityCert(orvtest::dn({{"CN", "soft.test"}}),
                                                      orvtest::pooledEc(31), softKey, softName));

        // A CRL speaks for the certificates of its issuer, so this one is issued under the
        // intermediate's name and key and covers the end entities made by leaf().
        orvtest::CrlTemplate crl;
        crl.issuer = interName;
        crl.issuerKey = &interKey;
        crl.thisUpdate = 1861920000; // 2029-01-01
        crl.nextUpdate = 1924992000; // 2031-01-01
        // Only the serial number of the entry is set; 61 05 is that of revoked.pem.
        crl.revoked.push_back(orvtest::RevokedEntry{});
        crl.revoked.back().serial = {0x61, 5};
        interCrlDer = orvtest::makeCrl(crl);
        m_dir.write("intermediate.crl", interCrlDer);
        // The root's CRL lists nothing but still matters: when revocation is required, it is what
        // shows that the intermediate itself has not been revoked.
        orvtest::CrlTemplate rootCrl;
        rootCrl.issuer = rootName;
        rootCrl.issuerKey = &rootKey;
        rootCrl.thisUpdate = crl.thisUpdate;
        rootCrl.nextUpdate = crl.nextUpdate;
        rootCrlDer = orvtest::makeCrl(rootCrl);
        m_dir.write("root.crl", rootCrlDer);
        // The same two CRLs in a directory of their own, for the case that gives --crls a
        // directory instead of a file.
        m_dir.write("crls/intermediate.crl", interCrlDer);
        m_dir.write("crls/root.crl", rootCrlDer);
    }

    // The DER of one of the certificates.
    Bytes der(const std::string& name) const { return m_der.at(name); }

    std::string file(const std::string& name) const { return m_dir.path() + "/" + name; }
    // "@name" is this PKI's file of that name.
    std::vector<std::string> args(const std::vector<std::string>& given) const {
        // Turns "@server.pem" into the full path of that file and passes other arguments through,
        // even an empty one, for which a[0] reads the terminating null character. The --at option
        // goes last, so a run built here is judged at kAt.
        std::vector<std::string> out;
        for (const auto& a : given)
            out.push_back(a[0] == '@' ? file(a.substr(1)) : a);
        out.push_back("--at");
        out.push_back(kAt);
        return out;
    }

    // The LDAP test turns these names into the DNs of its directory entries. Its suffix, o=PKIX
    // Test, fits only while both names begin with that organisation.
    const orvtest::Name rootName = orvtest::dn({{"O", "PKIX Test"}, {"CN", "PKIX Root"}});
    const orvtest::Name interName =
        orvtest::dn({{"O", "PKIX Test"}, {"CN", "Constrained Intermediate"}});
    // Kept in memory as well as on disk, for the tests that publish the CRLs over HTTP and LDAP.
    Bytes interCrlDer, rootCrlDer;

private:
    // Signs the template and keeps the result twice: as DER for der(), and as PEM on disk for the
    // command line. The template must be complete when it gets here.
    void add(const std::string& name, const orvtest::CertTemplate& tmpl) {
        m_der[name] = orvtest::makeCert(tmpl);
        m_dir.write(name, orvtest::pemEncode(m_der[name], "CERTIFICATE"));
    }
    // Holds the files that args() points to, so the object has to outlive the orvval runs that
    // read them.
    TempDir m_dir;
    std::map<std::string, Bytes> m_der;
};

// Built on first use and then shared, which saves signing everything again for each case. The
// reference is const, so one test cannot alter it for the next. A test that needs a live
// distribution point builds its own PkixPki.
const PkixPki& pki() {
    static const PkixPki p;
    return p;
}

struct VerdictCase {
    const char* title;
    std::vector<std::string> args; // "@name" is the test PKI's file of that name
    // The expected verdict: 0 for a valid path, otherwise an orvval error code. It is not the exit
    // status of the process, which the test derives from it.
    int32_t status;
};
// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of VerdictCase. Failure messages then show the title instead of a dump of the object's bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.title;
}

class PkixVerdicts : public ::testing::TestWithParam<VerdictCase> {};

// The exit status only separates valid (0) from refused (1). The status line at the start of the
// output is what tells one refusal from another, such as an excluded name from one that is not
// permitted.
TEST_P(PkixVerdicts, ExitStatusAndStatusLine) {
    const VerdictCase& c = GetParam();
    const RunResult r = orvtest::runOrvval(pki().args(c.args));
    EXPECT_EQ(r.status, c.status == 0 ? 0 : 1) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(orvtest::orvvalStatusLine(c.status))) << r.err;
    // This checks both directions: a valid verdict must print a path section, and a refusal must
    // not.
    EXPECT_EQ(r.out.find("\npath:\n") != std::string::npos, c.status == 0) << r.out;
}

// verify with the root as trust anchor and the constrained intermediate from --certs.
std::vector<std::string> verify(const std::string& cert, std::vector<std::string> more = {}) {
    return concat({"verify", "@" + cert, "--trust", "@root.pem", "--certs", "@intermediate.pem"},
                  more);
}
// Needed in the cases that expect name constraints to be processed: without --method orvval
// applies the X509 method, which stops at the critical extension of the intermediate.
const std::vector<std::string> kPkix = {"--method", "pkix"};

// Titles become test names, so they must be unique and hold only letters, digits and underscores.
// client.pem carries the client purpose alone, so it passes with no role or with the client role
// and fails for the server role. Missing CRLs are tolerated unless --revocation-required is given:
// server.pem is valid without any, but undetermined once the option is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, PkixVerdicts,
    ::testing::Values(
        VerdictCase{"VerifyInsideTheConstraints", verify("server.pem", kPkix), 0},
        VerdictCase{"X509MethodRefusesTheConstrainedIntermediate", verify("server.pem"),
                    orvval::UNKNOWN_CRITICAL_EXTENSION},
        VerdictCase{"VerifyOutsideThePermittedSubtree", verify("outside.pem", kPkix),
                    orvval::NAME_NOT_PERMITTED},
        VerdictCase{"VerifyInsideTheExcludedSubtree", verify("excluded.pem", kPkix),
                    orvval::NAME_EXCLUDED},
        VerdictCase{"MethodNameInCapitals", verify("server.pem", {"--method", "PKIX"}), 0},
        VerdictCase{"BuildInsideTheConstraints",
                    {"build", "@server.pem", "--method", "pkix", "--trust", "@root.pem", "--certs",
                     "@intermediate.pem"},
                    0},
        VerdictCase{"BuildOutsideTheConstraints",
                    {"build", "@outside.pem", "--method", "pkix", "--trust", "@root.pem", "--extra",
                     "@intermediate.pem"},
                    orvval::NAME_NOT_PERMITTED},
        VerdictCase{"ChainInsideTheConstraints",
                    {"chain", "@root.pem", "@intermediate.pem", "@server.pem", "--method", "pkix",
                     "--trust", "@root.pem"},
                    0},
        VerdictCase{"ChainOutsideTheConstraints",
                    {"chain", "@root.pem", "@intermediate.pem", "@outside.pem", "--method", "pkix",
                     "--trust", "@root.pem"},
                    orvval::NAME_NOT_PERMITTED},
        // Extended key usage for both roles.
        VerdictCase{"ServerForTheServerRole",
                    verify("server.pem", concat(kPkix, {"--check-eku", "server"})), 0},
        VerdictCase{"ServerForTheClientRole",
                    verify("server.pem", concat(kPkix, {"--check-eku", "client"})),
                    orvval::EXTENDED_KEY_USAGE},
        VerdictCase{"ClientForTheServerRole",
                    verify("client.pem", concat(kPkix, {"--check-eku", "server"})),
                    orvval::EXTENDED_KEY_USAGE},
        VerdictCase{"ClientForTheClientRole",
                    verify("client.pem", concat(kPkix, {"--check-eku", "client"})), 0},
        VerdictCase{"ClientWithoutARole", verify("client.pem", kPkix), 0},
        // Basic constraints that are not critical.
        VerdictCase{"NonCriticalBasicConstraintsRefused",
                    {"verify", "@soft-server.pem", "--method", "pkix", "--trust", "@root.pem",
                     "--certs", "@soft-intermediate.pem"},
                    orvval::CA_BASIC_CONSTRAINTS_NOT_CRITICAL},
        VerdictCase{"NonCriticalBasicConstraintsAllowed",
                    {"verify", "@soft-server.pem", "--method", "pkix", "--allow-noncritical-bc",
                     "--trust", "@root.pem", "--certs", "@soft-intermediate.pem"},
                    0},
        VerdictCase{"NonCriticalBasicConstraintsUnderX509",
                    {"verify", "@soft-server.pem", "--trust", "@root.pem", "--certs",
                     "@soft-intermediate.pem"},
                    0},
        // Revocation by CRLs from files under the PKIX method.
        VerdictCase{"RevokedByTheCrlFile",
                    verify("revoked.pem", concat(kPkix, {"--crls", "@intermediate.crl", "--crls",
                                                         "@root.crl", "--no-cdp-urls"})),
                    orvval::CERTIFICATE_REVOKED},
        VerdictCase{"RevokedByACrlDirectory",
                    verify("revoked.pem", concat(kPkix, {"--crls", "@crls", "--no-cdp-urls"})),
                    orvval::CERTIFICATE_REVOKED},
        VerdictCase{"NotListedInTheCrlFile",
                    verify("server.pem",
                           concat(kPkix, {"--crls", "@intermediate.crl", "--crls", "@root.crl",
                                          "--no-cdp-urls", "--revocation-required"})),
                    0},
        VerdictCase{"NameConstraintsBeforeRevocation",
                    verify("outside.pem", concat(kPkix, {"--crls", "@intermediate.crl"})),
                    orvval::NAME_NOT_PERMITTED},
        VerdictCase{"RevocationRequiredWithoutCrls",
                    verify("server.pem", concat(kPkix, {"--revocation-required", "--no-cdp-urls"})),
                    orvval::REVOCATIONSTATUS_UNDETERMINED}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(PkixOutput, JsonNamesTheConstrainedPath) {
    const RunResult r =
        orvtest::runOrvval(pki().args(verify("server.pem", concat(kPkix, {"--json"}))));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(orvtest::jsonQuery(r.out, "d['status']"), "0");
    // The query is a Python expression over the parsed output d, and the expected text is a Python
    // list as printed, hence the single quotes. The trust anchor comes first and the end entity
    // last. Each subject shows CN before O, the reverse of the order given to dn().
    EXPECT_EQ(orvtest::jsonQuery(r.out, "[c['subject'] for c in d['chain']]"),
              "['CN=PKIX Root,O=PKIX Test', 'CN=Constrained Intermediate,O=PKIX Test', "
              "'CN=www.pkix.test,O=PKIX Test']");
}

TEST(PkixOutput, BuildWritesThePathOnlyWhenValid) {
    TempDir dir;
    // The path does not start with '@', so args() hands it on unchanged. It lies in this test's
    // own directory, which keeps the shared PKI's directory free of output.
    const std::string out = dir.path() + "/path.pem";
    const RunResult good =
        orvtest::runOrvval(pki().args({"build", "@server.pem", "--method", "pkix", "--trust",
                                       "@root.pem", "--certs", "@intermediate.pem", "--out", out}));
    // A fatal assertion, because the rest of the test reads the file that only a successful build
    // is expected to leave.
    ASSERT_EQ(good.status, 0) << good.err;
    const std::string pem = orvtest::readFileText(out);
    size_t certificates = 0;
    // Counts the BEGIN markers. Searching again from at + 1 is enough to get past the current
    // match.
    for (size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1))
        ++certificates;
    // Three stands for the root, the intermediate and the server, so the trust anchor is written
    // along with the rest of the path.
    EXPECT_EQ(certificates, 3u) << pem;
}

TEST(PkixUsage, HelpListsTheMethodAndItsOptions) {
    for (const char* command : {"verify", "build", "chain"}) {
        const RunResult r = orvtest::runOrvval({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        // The two streams are joined so that the test does not depend on which of them carries the
        // help text.
        const std::string text = r.out + r.err;
        for (const char* needle : {"--method", "pkix", "--check-eku", "--allow-noncritical-bc"})
            EXPECT_THAT(text, HasSubstr(needle)) << command;
    }
}

// The X509 method has no PKIX settings: asking for one is a usage error. (--check-eku is
// not one: under the X509 method orvval checks it itself, see test_orvval_host_inputs.cpp.)
TEST(PkixUsage, PkixOptionsWithTheX509Method) {
    // The first entry leaves the method at its default and the second names x509 outright; both
    // must be refused alike.
    for (const auto& extra : std::vector<std::vector<std::string>>{
             {"--allow-noncritical-bc"}, {"--method", "x509", "--allow-noncritical-bc"}}) {
        const RunResult r = orvtest::runOrvval(pki().args(verify("server.pem", extra)));
        // Exit status 2 is for a bad command line, as against 1 for a certificate that was judged
        // and refused. Standard output stays empty because no verdict is reached.
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_THAT(r.err, HasSubstr("belongs to the PKIX method")) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Distribution points served over HTTP on loopback, fetched under the PKIX method.
TEST(PkixHttpDistributionPoints, FetchedAndHonoured) {
    // The order of these steps matters. The server must be up before the PKI is made, since its
    // URL is written into the end entities, and the CRL can be stored only once that PKI exists.
    // Declaring the directory before the server also means it is destroyed after it.
    TempDir files;
    orvtest::HttpTestServer server("http", {"--files", files.path()});
    const PkixPki served(server.url("/files/intermediate.crl"));
    files.write("intermediate.crl", served.interCrlDer);

    // The end entities name a distribution point but the intermediate does not, so the root's CRL
    // is passed as a file. With --revocation-required, a failed download would leave server.pem
    // undetermined, so a valid verdict shows that the CRL was really fetched.
    auto run = [&](const std::string& cert) {
        return orvtest::runOrvval(served.args({"verify", "@" + cert, "--method", "pkix", "--trust",
                                               "@root.pem", "--certs", "@intermediate.pem",
                                               "--crls", "@root.crl", "--revocation-required"}));
    };
    const RunResult good = run("server.pem");
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_THAT(good.out, StartsWith(orvtest::orvvalStatusLine(0)));
    // The same options with the listed serial number: the downloaded CRL must also be able to
    // refuse a certificate.
    const RunResult revoked = run("revoked.pem");
    EXPECT_EQ(revoked.status, 1) << revoked.out << revoked.err;
    EXPECT_THAT(revoked.out, StartsWith(orvtest::orvvalStatusLine(orvval::CERTIFICATE_REVOKED)));
}

// Issuers and CRLs from a real slapd on loopback, under the PKIX method.
TEST(PkixLdapSource, IssuerAndCrlsFromTheDirectory) {
    orvtest::SlapdOptions options;
    // Both CA names lie under this organisation, so one suffix holds both entries.
    options.suffixes = {"o=PKIX Test"};
    orvtest::Slapd slapd(options);
    // Without a running directory the remaining checks would say nothing about orvval, so the test
    // stops here.
    ASSERT_TRUE(slapd.running());
    const PkixPki& p = pki();
    // Each CA's entry holds its own certificate and the CRL it issued, both as DER. The root's CRL
    // answers for the intermediate, and the intermediate's CRL for the end entities.
    slapd.add(orvtest::ldapDn(p.rootName), {{"cACertificate;binary", {p.der("root.pem")}},
                                            {"certificateRevocationList;binary", {p.rootCrlDer}}});
    slapd.add(orvtest::ldapDn(p.interName),
              {{"cACertificate;binary", {p.der("intermediate.pem")}},
               {"certificateRevocationList;binary", {p.interCrlDer}}});

    // There is no --certs or --crls here: the root is the only file given besides the certificate
    // under test, so the intermediate and both CRLs have to come from the directory.
    auto run = [&](const std::string& cert) {
        return orvtest::runOrvval(
            p.args({"verify", "@" + cert, "--method", "pkix", "--trust", "@root.pem", "--ldap",
                    slapd.url(), "--no-cdp-urls", "--revocation-required"}));
    };
    const RunResult good = run("server.pem");
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    // The second line of the printed path shows that the intermediate was found through LDAP.
    EXPECT_THAT(good.out, HasSubstr("  2. CN=Constrained Intermediate,O=PKIX Test\n"));
    const RunResult revoked = run("revoked.pem");
    EXPECT_THAT(revoked.out, StartsWith(orvtest::orvvalStatusLine(orvval::CERTIFICATE_REVOKED)));
    // Name constraints must also be applied to an intermediate that came from the directory.
    const RunResult outside = run("outside.pem");
    EXPECT_THAT(outside.out, StartsWith(orvtest::orvvalStatusLine(orvval::NAME_NOT_PERMITTED)));
}

// --- name constraints and the name a peer asks for -------------------------------------------

// A root and an intermediate permitting names at or below example.test and strictly below
// okay.test, excluding evil.example.test and everything strictly below evil.okay.test; end
// entities below it with one dNSName each.
class NameFormPki {
public:
    // The constructor is private, so this is the one instance. It is built on the first call and
    // its files stay in place for the later cases.
    static const NameFormPki& get() {
        static const NameFormPki pki;
        return pki;
    }
    std::string file(const std::string& name) const { return m_dir.path() + "/" + name; }

private:
    NameFormPki() {
        const auto rootName = orvtest::dn({{"CN", "Name Form Root"}});
        const auto interName = orvtest::dn({{"CN", "Name Form Intermediate"}});
        const auto& rootKey = orvtest::pooledEc(40);
        const auto& interKey = orvtest::pooledEc(41);
        write("root.pem", orvtest::caCert(rootName, rootKey));
        auto inter = orvtest::caCert(interName, interKey, &rootKey, rootName, 0);
        inter.add(ext::nameConstraints(
            {GeneralName::dns("example.test"), GeneralName::dns(".okay.test")},
            {GeneralName::dns("evil.example.test"), GeneralName::dns(".evil.okay.test")}));
        write("intermediate.pem", inter);
        // The serial goes up by one for each end entity, 62 01 to 62 06, because an issuer must
        // not use a serial number twice.
        unsigned char serial = 1;
        for (const auto& [file, dns] : std::vector<std::pair<std::string, std::string>>{
                 {"wildcard.pem", "*.example.test"},
                 {"wildcard-below.pem", "*.www.example.test"},
                 {"below-excluded-dot.pem", "www.evil.okay.test"},
                 {"below-permitted-dot.pem", "www.okay.test"},
                 {"permitted-dot-itself.pem", "okay.test"},
                 {"trailing-dot.pem", "x.evil.example.test."}}) {
            // All of these share one subject and one key. They differ in serial number and
            // dNSName, so a different verdict comes from the name.
            auto leaf = orvtest::endEntityCert(orvtest::dn({{"CN", "Name Form Leaf"}}),
                                               orvtest::pooledEc(42), interKey, interName);
            leaf.serial = {0x62, serial++};
            leaf.add(ext::subjectAltName({GeneralName::dns(dns)}));
            write(file, leaf);
        }
    }
    void write(const std::string& name, const orvtest::CertTemplate& tmpl) {
        m_dir.write(name, orvtest::pemEncode(orvtest::makeCert(tmpl), "CERTIFICATE"));
    }
    TempDir m_dir;
};

struct NameFormCase {
    const char* title;
    const char* cert;
    // The name passed to --dns-name, which may differ from the one in the certificate.
    const char* dnsName;
    int32_t status;
};
void PrintTo(const NameFormCase& c, std::ostream* os) {
    *os << c.title;
}

class PkixNameForms : public ::testing::TestWithParam<NameFormCase> {};

// Two checks meet here: the constraints apply to the names in the certificate, and --dns-name to
// the name the peer asks for. The files come from p.file(), so no '@' names are used and --at is
// added by hand.
TEST_P(PkixNameForms, VerifyWithTheNameAskedFor) {
    const NameFormCase& c = GetParam();
    const NameFormPki& p = NameFormPki::get();
    const RunResult r = orvtest::runOrvval(
        {"verify", p.file(c.cert), "--method", "pkix", "--trust", p.file("root.pem"), "--certs",
         p.file("intermediate.pem"), "--dns-name", c.dnsName, "--at", kAt});
    EXPECT_EQ(r.status, c.status == 0 ? 0 : 1) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(orvtest::orvvalStatusLine(c.status))) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PkixNameForms,
    ::testing::Values(
        // A wildcard that stands for an excluded name is refused, whatever name is asked for.
        NameFormCase{"WildcardCoveringTheExcludedName", "wildcard.pem", "evil.example.test",
                     orvval::NAME_EXCLUDED},
        NameFormCase{"WildcardCoveringTheExcludedNameAskedOtherwise", "wildcard.pem",
                     "www.example.test", orvval::NAME_EXCLUDED},
        NameFormCase{"WildcardInsideThePermittedDomain", "wildcard-below.pem", "a.www.example.test",
                     0},
        // A leading dot: strictly below the domain, for exclusions and permits.
        NameFormCase{"BelowAnExcludedLeadingDot", "below-excluded-dot.pem", "www.evil.okay.test",
                     orvval::NAME_EXCLUDED},
        NameFormCase{"BelowAPermittedLeadingDot", "below-permitted-dot.pem", "www.okay.test", 0},
        NameFormCase{"ThePermittedLeadingDotsDomainItself", "permitted-dot-itself.pem", "okay.test",
                     orvval::NAME_NOT_PERMITTED},
        // One trailing dot removed.
        NameFormCase{"TrailingDotBelowAnExcludedName", "trailing-dot.pem", "x.evil.example.test",
                     orvval::NAME_EXCLUDED},
        // The name asked for is still checked on a path that is valid.
        NameFormCase{"ValidPathOtherNameAskedFor", "below-permitted-dot.pem", "other.okay.test",
                     571051}),
    [](const auto& info) { return std::string(info.param.title); });

// --- the shipped PKIX example ---------------------------------------------------------------

struct ExampleCase {
    // Relative to the pkix directory of the examples.
    const char* file;
    // Options added after the common ones, such as a role for --check-eku.
    std::vector<std::string> more;
    int32_t status;
};
void PrintTo(const ExampleCase& c, std::ostream* os) {
    *os << c.file;
}

class PkixExample : public ::testing::TestWithParam<ExampleCase> {};

// The intermediate comes from the pkix directory, but the root is the one at the top of the
// examples. The date is fixed so that the verdicts do not change with the clock; it has to lie
// within the validity of the shipped certificates.
TEST_P(PkixExample, Verdict) {
    const ExampleCase& c = GetParam();
    const std::string dir = orvtest::kExamples;
    const RunResult r = orvtest::runOrvval(
        concat({"verify", dir + "/pkix/" + c.file, "--method", "pkix", "--trust", dir + "/root.pem",
                "--certs", dir + "/pkix/intermediate.pem", "--at", "2027-01-01T00:00:00Z"},
               c.more));
    EXPECT_EQ(r.status, c.status == 0 ? 0 : 1) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(orvtest::orvvalStatusLine(c.status)));
}

// No name generator is given, so the tests are numbered from 0 to 6 in this order, and inserting a
// case renumbers those after it. File names repeat and contain a dot, so they could not serve as
// test names.
INSTANTIATE_TEST_SUITE_P(
    Shipped, PkixExample,
    ::testing::Values(
        ExampleCase{"server.pem", {}, 0}, ExampleCase{"server.pem", {"--check-eku", "server"}, 0},
        ExampleCase{"outside.pem", {}, orvval::NAME_NOT_PERMITTED},
        ExampleCase{"excluded.pem", {}, orvval::NAME_EXCLUDED}, ExampleCase{"client.pem", {}, 0},
        ExampleCase{"client.pem", {"--check-eku", "client"}, 0},
        ExampleCase{"client.pem", {"--check-eku", "server"}, orvval::EXTENDED_KEY_USAGE}));

} // namespace
