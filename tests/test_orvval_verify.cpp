// End-to-end tests of orvval's validation commands (verify, build, chain): the built program
// is run as a user runs it, with the validation plug-in it finds itself, on a test PKI made
// with OpenSSL's own X.509 API. Subjects and serials expected in the output are read back
// with OpenSSL, independently of the toolkit's decoder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "orvfixtures.h"
#include "orvloopback.h"
#include "orvspawn.h"

namespace {

using orvtest::Bytes;
using orvtest::jsonQuery;
using orvtest::RunResult;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using orvtest::kExamples;
using orvtest::kOrvval;

// Every run names its instant, so no result depends on the day the tests run.
const std::string kNow = "2026-06-01T00:00:00Z";
// The expiring server certificate's notAfter: 2030-01-01T00:00:00Z.
constexpr int64_t kServerNotAfter = 1893456000;

// Exit statuses 1 and 2 come back in the result as ordinary values, so each test has to check
// r.status itself before it trusts r.out.
RunResult orvval(const std::vector<std::string>& args) {
    return orvtest::runOrvval(args);
}

// --- what OpenSSL reads ---------------------------------------------------------------------

std::vector<orvtest::X509Ptr> pemCertificates(const std::string& text) {
    // The PEM reader skips text outside BEGIN and END lines, so the whole output of a build run
    // can be passed in, status line and path listing included. Reading stops at the first null,
    // which means either the end of the input or a block that does not parse. Callers therefore
    // compare the count before they look at single certificates.
    std::vector<orvtest::X509Ptr> certs;
    // The BIO reads the string's own memory without copying it, so text must stay alive and
    // unchanged until BIO_free below.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
        certs.emplace_back(x);
    BIO_free(bio);
    return certs;
}

// The RFC 2253 form lists the name's parts in reverse of their encoded order: a name built as C,
// O, CN prints as "CN=server.test,O=Orvval Test,C=ZZ".
std::string rfc2253(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    // The memory BIO's data is not null-terminated and belongs to the BIO, so the string is built
    // from pointer and length, and before the BIO is freed.
    const long n = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(bio);
    return s;
}

// BN_bn2hex writes upper-case hex, two digits a byte and without separators, so the serial bytes
// 7B 10 00 03 become "7B100003", the form the output is compared with.
std::string serialHex(X509* x) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
    char* hex = BN_bn2hex(bn);
    // The hex digits are OpenSSL's allocation: they are copied first and then released with
    // OPENSSL_free, not with free or delete.
    std::string s(hex);
    OPENSSL_free(hex);
    BN_free(bn);
    return s;
}

// The text output's path section for these certificates, anchor first.
std::string expectedPathText(const std::vector<Bytes>& path) {
    // Builds the exact text, spaces included, because one test compares the whole output for
    // equality. The first entry for the test root reads "  1. CN=Test Root,O=Orvval Test,C=ZZ",
    // followed by an indented serial line.
    std::string text = "path:\n";
    int n = 0;
    for (const Bytes& der : path) {
        orvtest::X509Ptr x = orvtest::parseCert(der);
        // The increment comes before the conversion, so numbering starts at 1. The subject is
        // owned by x, which lives until the end of the iteration.
        text += "  " + std::to_string(++n) + ". " + rfc2253(X509_get_subject_name(x.get())) +
                "\n     serial: " + serialHex(x.get()) + "\n";
    }
    return text;
}

// --- the test PKI ---------------------------------------------------------------------------

// Shaped like the shipped example (an RSA root, an EC P-384 intermediate with pathLen 0 and an
// EC P-256 server signed with SHA-384), without the extensions only the PKIX method processes.
class TestPki {
public:
    // Built on the first call and then shared by the tests of this process, which saves making the
    // certificates again for each one. Callers get a const reference, so no test can change what
    // another one reads.
    static const TestPki& get() {
        static const TestPki pki;
        return pki;
    }

    // Joins the path without looking whether the file exists. The cases that need a missing file
    // or directory, such as "missing.pem" or "nowhere", depend on that.
    std::string file(const std::string& name) const { return m_dir.path() + "/" + name; }
    // Only names passed to add() have an entry. For a bundle such as "bundle.pem", or for
    // "server.der", at() throws std::out_of_range.
    const Bytes& der(const std::string& name) const { return m_der.at(name); }

private:
    // Certificates come before the bundles that contain them, because write() and pem() look their
    // parts up in m_der and throw for a name not yet added.
    TestPki() {
        // The order C, O, CN is the encoded order; the expected output shows it reversed, with CN
        // first.
        const auto rootName = orvtest::dn({{"C", "ZZ"}, {"O", "Orvval Test"}, {"CN", "Test Root"}});
        const auto interName =
            orvtest::dn({{"C", "ZZ"}, {"O", "Orvval Test"}, {"CN", "Test Intermediate"}});
        // The key objects are kept by reference because they serve twice: as the subject key of a
        // CA certificate and as the signing key of what that CA issues.
        const auto& rootKey = orvtest::pooledRsa(0);
        const auto& interKey = orvtest::pooledEc(0, "P-384");

        // No issuer key or name is given, so the certificate is signed with its own key. That
        // makes it usable as a target with --no-trust-store, where a self-signed certificate is
        // its own anchor.
        add("root.pem", orvtest::caCert(rootName, rootKey));
        // The last argument is the path length 0: end entities may follow this CA, but no further
        // intermediate CA.
        add("intermediate.pem", orvtest::caCert(interName, interKey, &rootKey, rootName, 0));

        auto server = orvtest::endEntityCert(
            orvtest::dn({{"C", "ZZ"}, {"O", "Orvval Test"}, {"CN", "server.test"}}),
            orvtest::pooledEc(1), interKey, interName);
        // The serial is fixed so that output can be told apart by certificate. Its first byte,
        // 0x7B, has the top bit clear, so the DER integer is positive without a leading zero byte.
        server.serial = {0x7B, 0x10, 0x00, 0x01};
        // The digest is chosen for the signature the intermediate makes over this certificate; it
        // has to be set before add(), where the signing happens.
        server.digest = orvtest::Digest::SHA384;
        add("server.pem", server);

        auto expiring = orvtest::endEntityCert(orvtest::dn({{"CN", "expiring.test"}}),
                                               orvtest::pooledEc(2), interKey, interName);
        expiring.serial = {0x7B, 0x10, 0x00, 0x02};
        // The --at cases lie on either side of this instant, some by a single second, so moving it
        // means changing the AtForms table and the VerifyExpiredTarget case as well.
        expiring.notAfter = kServerNotAfter;
        add("expiring.pem", expiring);

        // Names an OCSP responder that is down: when it is asked (--ocsp-aia), the
        // certificate's revocation status stays undetermined.
        auto aia = orvtest::endEntityCert(orvtest::dn({{"CN", "aia.test"}}), orvtest::pooledEc(7),
                                          interKey, interName);
        // This serial appears literally as "7B100003" in the expected text of the
        // RevocationUndetermined test.
        aia.serial = {0x7B, 0x10, 0x00, 0x03};
        // Without --ocsp-aia this address plays no part in the tests; the one test that uses this
        // certificate passes the option.
        aia.add(orvtest::ext::authorityInfoAccess({orvtest::refusedLoopbackUrl()}, {}));
        add("aia-server.pem", aia);

        // Issued by a CA nobody holds.
        const auto& strangerKey = orvtest::pooledEc(3);
        // The issuer name "CN=Unknown CA" is the subject of no certificate in this PKI, so the
        // search for a path ends at the target whichever of these files are offered as sources.
        add("orphan.pem",
            orvtest::endEntityCert(orvtest::dn({{"CN", "orphan.test"}}), orvtest::pooledEc(4),
                                   strangerKey, orvtest::dn({{"CN", "Unknown CA"}})));

        // An intermediate CA without basic constraints, and a certificate it issued.
        const auto bareName = orvtest::dn({{"CN", "Bare Intermediate"}});
        const auto& bareKey = orvtest::pooledEc(5);
        // A modifiable copy of an ordinary CA template, issued by the real root. No path length is
        // passed, since the extension that would carry it is removed next.
        auto bare = orvtest::caCert(bareName, bareKey, &rootKey, rootName);
        bare.extensions.erase(
            std::remove_if(bare.extensions.begin(), bare.extensions.end(),
                           [](const orvtest::Extension& e) { return e.oid == "2.5.29.19"; }),
            bare.extensions.end());
        add("bare-intermediate.pem", bare);
        // Signed with the bare CA's key and naming it as issuer, so signature and name both chain
        // correctly. Between the refused and the accepted case, only the command-line flag
        // differs.
        add("bare-server.pem", orvtest::endEntityCert(orvtest::dn({{"CN", "bare.test"}}),
                                                      orvtest::pooledEc(6), bareKey, bareName));

        // An ordinary end entity of the root (no basic constraints, as end entities may be
        // issued, and no key usage) that signs a certificate for another name: no CA unless the
        // host allows it.
        const auto forgerName = orvtest::dn({{"CN", "forger.test"}});
        const auto& forgerKey = orvtest::pooledEc(8);
        auto forger = orvtest::endEntityCert(forgerName, forgerKey, rootKey, rootName);
        forger.extensions.erase(
            std::remove_if(forger.extensions.begin(), forger.extensions.end(),
                           [](const orvtest::Extension& e) { return e.oid == "2.5.29.15"; }),
            forger.extensions.end());
        add("forger.pem", forger);
        auto bank = orvtest::endEntityCert(orvtest::dn({{"CN", "bank.example"}}),
                                           orvtest::pooledEc(9), forgerKey, forgerName);
        // The bank cases pass --dns-name bank.example, and this alternative name is what that
        // option can match.
        bank.add(orvtest::ext::fromConf("subjectAltName", "DNS:bank.example"));
        add("bank.pem", bank);

        // An end entity whose own key is a 512-bit RSA key: it verifies nothing on the path.
        static const orvtest::Key weakKey = orvtest::rsa(512);
        // Issuer, trust and sources are the same as in the successful server.pem case, so the
        // refusal with 575003 comes from this certificate's own key and not from the chain above
        // it.
        add("weak-key.pem", orvtest::endEntityCert(orvtest::dn({{"CN", "weak.test"}}), weakKey,
                                                   interKey, interName));

        // A self-signed impostor of the root (its name, another key), an intermediate it
        // issued under the real intermediate's name, and an end entity below.
        const auto& impostorKey = orvtest::pooledRsa(1);
        // Same subject as the real root but a different key. A match by name alone would take it
        // for the anchor; a check of the key or of the whole certificate does not.
        add("impostor-root.pem", orvtest::caCert(rootName, impostorKey));
        // Carries the real intermediate's name and also its real key, so server.pem verifies under
        // it just as well. The difference shows only one step higher, where its signature was made
        // by the impostor root.
        add("impostor-intermediate.pem",
            orvtest::caCert(interName, interKey, &impostorKey, rootName, 0));
        // Written with the root first, the order the chain command accepts, so the order of the
        // certificates cannot be the reason for the refusal.
        write("impostor-chain.pem",
              {"impostor-root.pem", "impostor-intermediate.pem", "server.pem"});

        // The chain command wants the anchor first. This file has that order and reversed.pem has
        // the opposite one, with the same three certificates.
        write("bundle.pem", {"root.pem", "intermediate.pem", "server.pem"});
        write("reversed.pem", {"server.pem", "intermediate.pem", "root.pem"});
        // Target first, then its issuer, and no root: the first certificate is the one verified,
        // the second serves as a source, and the anchor has to come from --trust.
        write("server-chain.pem", {"server.pem", "intermediate.pem"});
        // A directory of its own, so that "--certs @issuers" offers the intermediate and nothing
        // else. The main directory also holds the impostors, keys and broken files.
        m_dir.write("issuers/intermediate.pem", pem("intermediate.pem"));
        // The same bytes as inside server.pem without the PEM wrapping, so the DER case must reach
        // the same verdict.
        m_dir.write("server.der", der("server.pem"));
        m_dir.write("not-a-cert.txt", std::string("this is not a certificate\n"));
        m_dir.write("key.pem", orvtest::pooledEc(0).pem());
        m_dir.write("empty.pem", std::string());
    }

    void add(const std::string& name, const orvtest::CertTemplate& tmpl) {
        // The DER is stored before the file is written because pem(name) reads it back from m_der;
        // in the other order at() would throw.
        m_der[name] = orvtest::makeCert(tmpl);
        m_dir.write(name, pem(name));
    }
    std::string pem(const std::string& name) const {
        return orvtest::pemEncode(der(name), "CERTIFICATE");
    }
    // Joins certificates already added, in the order given. That order matters, since verify and
    // build take the first certificate as the target and chain takes it as the top.
    void write(const std::string& name, const std::vector<std::string>& parts) {
        std::string text;
        for (const auto& p : parts)
            text += pem(p);
        m_dir.write(name, text);
    }

    orvtest::TempDir m_dir;
    // Keyed by file name with its ".pem" ending, although the value is DER. The tests compare
    // these bytes with the certificates they read from the output.
    std::map<std::string, Bytes> m_der;
};

// The first call creates the whole PKI. The case tables therefore hold "@name" instead of calling
// this, and the paths are worked out when a test runs.
std::string f(const std::string& name) {
    return TestPki::get().file(name);
}

// Keeps the order of the names, so callers list them as the output should show them: anchor first,
// target last.
std::vector<Bytes> ders(std::initializer_list<const char*> names) {
    std::vector<Bytes> out;
    for (const char* n : names)
        out.push_back(TestPki::get().der(n));
    return out;
}

// For code 0 and ORV_SUCCESS this gives "status: 0 ORV_SUCCESS: ". The closing colon and space
// make the match cover the complete name, so a longer name with the same beginning does not pass.
std::string statusLine(int code, const std::string& name) {
    return "status: " + std::to_string(code) + " " + name + ": ";
}

// --- verdicts: exit status and status line ---------------------------------------------------

struct VerdictCase {
    // Becomes part of the test's name, so it must be unique in the table and consist of letters
    // and digits.
    const char* title;
    std::vector<std::string> args; // "@name" is the test PKI's file of that name
    // 0 for a valid result and 1 for a refused one. Exit status 2, for bad usage or unreadable
    // input, is tested by InputErrors further down.
    int exitStatus;
    int code;
    const char* name;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as the struct. Without it a failure would print the parameter as raw bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.title;
}

class Verdicts : public ::testing::TestWithParam<VerdictCase> {};

// Each case is checked three ways: the exit status, the code and name at the very start of stdout,
// and whether a path section is present.
TEST_P(Verdicts, ExitStatusAndStatusLine) {
    const VerdictCase& c = GetParam();
    std::vector<std::string> args;
    // An argument is replaced as a whole and only when it begins with "@": "@server.pem" becomes
    // the full path of server.pem, while "--trust" and "bank.example" pass unchanged.
    for (const auto& a : c.args)
        args.push_back(a[0] == '@' ? f(a.substr(1)) : a);
    // A case that brings its own --at keeps it, as VerifyExpiredTarget does with 2031-01-01. The
    // others get kNow, which lies before the expiring certificate's end.
    if (std::find(args.begin(), args.end(), "--at") == args.end()) {
        args.push_back("--at");
        args.push_back(kNow);
    }
    const RunResult r = orvval(args);
    EXPECT_EQ(r.status, c.exitStatus) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(c.code, c.name))) << r.err;
    // A path is shown exactly when the status is 0.
    EXPECT_EQ(r.out.find("\npath:\n") != std::string::npos, c.code == 0) << r.out;
}

// Many cases differ from a neighbour in one argument, which shows what decides the verdict: drop
// --certs from the first case and 0 becomes 575010. In ChainIgnoresCertSources the intermediate is
// on offer in the directory, but chain checks just the files given: the server names Test
// Intermediate as issuer, the certificate before it is Test Root, so the result is 575046. When
// adding a case, keep exit status 0 together with code 0, because the test ties the path section
// to the code.
INSTANTIATE_TEST_SUITE_P(
    Cases, Verdicts,
    ::testing::Values(
        VerdictCase{
            "VerifyWithIssuerFromCertSource",
            {"verify", "@server.pem", "--trust", "@root.pem", "--certs", "@intermediate.pem"},
            0,
            0,
            "ORV_SUCCESS"},
        VerdictCase{"VerifyWithCertSourceDirectory",
                    {"verify", "@server.pem", "--trust", "@root.pem", "--certs", "@issuers"},
                    0,
                    0,
                    "ORV_SUCCESS"},
        VerdictCase{"VerifyWithTheSignatureCacheOff",
                    {"verify", "@server.pem", "--trust", "@root.pem", "--certs", "@issuers",
                     "--no-signature-cache"},
                    0,
                    0,
                    "ORV_SUCCESS"},
        VerdictCase{
            "VerifyWithIssuerAsExtra",
            {"verify", "@server.pem", "--trust", "@root.pem", "--extra", "@intermediate.pem"},
            0,
            0,
            "ORV_SUCCESS"},
        VerdictCase{"VerifyBundleUsesItsFurtherCertificates",
                    {"verify", "@server-chain.pem", "--trust", "@root.pem"},
                    0,
                    0,
                    "ORV_SUCCESS"},
        VerdictCase{"VerifyDerTarget",
                    {"verify", "@server.der", "--trust", "@root.pem", "--certs", "@issuers"},
                    0,
                    0,
                    "ORV_SUCCESS"},
        VerdictCase{"VerifyUnknownIssuer",
                    {"verify", "@orphan.pem", "--trust", "@root.pem", "--certs", "@issuers"},
                    1,
                    575010,
                    "ORVVAL_ERR_NO_CHAIN"},
        VerdictCase{"VerifyIntermediateMissing",
                    {"verify", "@server.pem", "--trust", "@root.pem"},
                    1,
                    575010,
                    "ORVVAL_ERR_NO_CHAIN"},
        VerdictCase{"VerifyExpiredTarget",
                    {"verify", "@expiring.pem", "--trust", "@root.pem", "--certs", "@issuers",
                     "--at", "2031-01-01"},
                    1,
                    575018,
                    "ORVVAL_ERR_EXPIRED"},
        VerdictCase{"NoTrustStoreSelfSignedTarget",
                    {"verify", "@root.pem", "--no-trust-store"},
                    0,
                    0,
                    "ORV_SUCCESS"},
        VerdictCase{"NoTrustStoreIssuedTargetHasNoAnchor",
                    {"verify", "@server.pem", "--no-trust-store", "--certs", "@issuers"},
                    1,
                    575010,
                    "ORVVAL_ERR_NO_CHAIN"},
        VerdictCase{"CaWithoutBasicConstraintsRefusedByDefault",
                    {"verify", "@bare-server.pem", "--trust", "@root.pem", "--certs",
                     "@bare-intermediate.pem"},
                    1,
                    575025,
                    "ORVVAL_ERR_NOT_A_CA"},
        VerdictCase{"CaWithoutBasicConstraintsRefusedWithTheOldFlag",
                    {"verify", "@bare-server.pem", "--trust", "@root.pem", "--certs",
                     "@bare-intermediate.pem", "--basic-constraints-required"},
                    1,
                    575025,
                    "ORVVAL_ERR_NOT_A_CA"},
        VerdictCase{"CaWithoutBasicConstraintsAcceptedWhenAllowed",
                    {"verify", "@bare-server.pem", "--trust", "@root.pem", "--certs",
                     "@bare-intermediate.pem", "--allow-missing-basic-constraints"},
                    0,
                    0,
                    "ORV_SUCCESS"},
        VerdictCase{"EndEntityCannotIssueByDefault",
                    {"verify", "@bank.pem", "--trust", "@root.pem", "--certs", "@forger.pem",
                     "--dns-name", "bank.example"},
                    1,
                    575025,
                    "ORVVAL_ERR_NOT_A_CA"},
        VerdictCase{"EndEntityIssuesWhenMissingBasicConstraintsAllowed",
                    {"verify", "@bank.pem", "--trust", "@root.pem", "--certs", "@forger.pem",
                     "--dns-name", "bank.example", "--allow-missing-basic-constraints"},
                    0,
                    0,
                    "ORV_SUCCESS"},
        VerdictCase{
            "EndEntityWithA512BitKeyRefused",
            {"verify", "@weak-key.pem", "--trust", "@root.pem", "--certs", "@intermediate.pem"},
            1,
            575003,
            "ORVVAL_ERR_KRY_EXCEPTION"},
        VerdictCase{"ImpostorOfTheAnchorIsNoPathTop",
                    {"verify", "@server.pem", "--trust", "@root.pem", "--certs",
                     "@impostor-root.pem", "--certs", "@impostor-intermediate.pem"},
                    1,
                    575010,
                    "ORVVAL_ERR_NO_CHAIN"},
        VerdictCase{"ImpostorOfTheAnchorIsNoFirstCertificateOfAChain",
                    {"chain", "@impostor-chain.pem", "--trust", "@root.pem"},
                    1,
                    575009,
                    "ORVVAL_ERR_CHAIN_NOT_ANCHORED"},
        VerdictCase{
            "ChainInOrder",
            {"chain", "@root.pem", "@intermediate.pem", "@server.pem", "--trust", "@root.pem"},
            0,
            0,
            "ORV_SUCCESS"},
        VerdictCase{"ChainFromOneBundle",
                    {"chain", "@bundle.pem", "--trust", "@root.pem"},
                    0,
                    0,
                    "ORV_SUCCESS"},
        VerdictCase{"ChainReversed",
                    {"chain", "@reversed.pem", "--trust", "@root.pem"},
                    1,
                    575009,
                    "ORVVAL_ERR_CHAIN_NOT_ANCHORED"},
        VerdictCase{
            "ChainIgnoresCertSources",
            {"chain", "@root.pem", "@server.pem", "--trust", "@root.pem", "--certs", "@issuers"},
            1,
            575046,
            "ORVVAL_ERR_NAME_CHAINING"},
        VerdictCase{"BuildUnknownIssuer",
                    {"build", "@orphan.pem", "--trust", "@root.pem"},
                    1,
                    575010,
                    "ORVVAL_ERR_NO_CHAIN"}),
    [](const auto& info) { return std::string(info.param.title); });

// --at in each of its forms, either side of the target's notAfter: it pins the clock.
struct AtCase {
    // Passed to --at exactly as written, so the table covers the parsing of the forms as well as
    // the comparison with notAfter.
    const char* at;
    int code;
};
class AtForms : public ::testing::TestWithParam<AtCase> {};

TEST_P(AtForms, PinTheValidationTime) {
    const RunResult r = orvval({"verify", f("expiring.pem"), "--trust", f("root.pem"), "--certs",
                                f("issuers"), "--at", GetParam().at});
    // The exit status follows from the code: 0 stays 0, and 575018 gives 1.
    EXPECT_EQ(r.status, GetParam().code == 0 ? 0 : 1) << r.out << r.err;
    // The space after the number makes the match cover the whole code and not just its first
    // digits.
    EXPECT_THAT(r.out, StartsWith("status: " + std::to_string(GetParam().code) + " "));
}

// notAfter is 1893456000, so 1893455999 is one second before it and still valid, and 1893456001 is
// one second after it and expired. The instant itself is not in the table. Tests are named by
// index because forms such as "2030-01-01T01:00:00+02:00" contain characters a test name may not
// have.
INSTANTIATE_TEST_SUITE_P(
    Forms, AtForms,
    ::testing::Values(AtCase{"2029-12-31", 0}, AtCase{"2030-01-02", 575018},
                      AtCase{"2029-12-31T23:59:59Z", 0}, AtCase{"2030-01-01T00:00:01Z", 575018},
                      AtCase{"2029-12-31T23:59:59.999Z", 0},
                      // 01:00 at +02:00 is 23:00 UTC the day before; at -02:00, 03:00 UTC.
                      AtCase{"2030-01-01T01:00:00+02:00", 0},
                      AtCase{"2030-01-01T01:00:00-02:00", 575018}, AtCase{"1893455999", 0},
                      AtCase{"1893456001", 575018}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// --- what is shown ---------------------------------------------------------------------------

TEST(VerifyOutput, ShowsThePathAnchorFirstAsOpenSSLReadsIt) {
    const RunResult r = orvval({"verify", f("server.pem"), "--trust", f("root.pem"), "--certs",
                                f("intermediate.pem"), "--at", kNow});
    // An assertion, because after a failed run the comparisons below would only repeat the same
    // failure in a less readable form.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // Compares the complete output, so one additional line or a changed space fails here. The
    // command line names the target first, yet the path starts with the root.
    EXPECT_EQ(r.out, statusLine(0, "ORV_SUCCESS") + "The operation completed successfully.\n" +
                         expectedPathText(ders({"root.pem", "intermediate.pem", "server.pem"})));
}

TEST(ChainOutput, ShowsTheGivenChain) {
    const RunResult r = orvval({"chain", f("bundle.pem"), "--trust", f("root.pem"), "--at", kNow});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A substring match: unlike the verify test above, this one leaves the rest of the output open
    // and fixes the path section alone.
    EXPECT_THAT(r.out,
                HasSubstr(expectedPathText(ders({"root.pem", "intermediate.pem", "server.pem"}))));
}

TEST(VerifyJson, IsOneObjectWithStatusChainAndRevocationResults) {
    const RunResult r = orvval({"verify", f("server.pem"), "--trust", f("root.pem"), "--certs",
                                f("issuers"), "--at", kNow, "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The query is a Python expression over the parsed output d, and its result comes back as
    // Python prints it. That is why the expected text has single quotes, parentheses and a
    // capitalised False.
    EXPECT_EQ(jsonQuery(r.out, "d['status'], d['name'], d['text']"),
              "(0, 'ORV_SUCCESS', 'The operation completed successfully.')");
    // Builds the printed form of a Python list of pairs: "[('subject', 'serial'), ('subject',
    // 'serial')]". The closing bracket is added at the comparison.
    std::string expected = "[";
    for (const Bytes& der : ders({"root.pem", "intermediate.pem", "server.pem"})) {
        orvtest::X509Ptr x = orvtest::parseCert(der);
        // While the string is just "[" its size is 1 and no comma is written; from the second
        // certificate on, ", " comes first. The names contain no quote character, so Python prints
        // them in single quotes as well.
        expected += std::string(expected.size() > 1 ? ", " : "") + "('" +
                    rfc2253(X509_get_subject_name(x.get())) + "', '" + serialHex(x.get()) + "')";
    }
    EXPECT_EQ(jsonQuery(r.out, "[(c['subject'], c['serial']) for c in d['chain']]"),
              expected + "]");
    // No revocation option was given, so nothing is reported as undetermined. Both keys must still
    // be present, since a missing one would make the query fail.
    EXPECT_EQ(jsonQuery(r.out, "d['revocationUndetermined'], d['revocationUndeterminedDetails']"),
              "(False, '')");
}

TEST(VerifyJson, FailureHasNoChain) {
    const RunResult r =
        orvval({"verify", f("orphan.pem"), "--trust", f("root.pem"), "--at", kNow, "--json"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    // On failure the "chain" key is left out altogether and is not an empty list, so a consumer
    // has to test for it before reading it.
    EXPECT_EQ(jsonQuery(r.out, "d['status'], d['name'], 'chain' in d"),
              "(575010, 'ORVVAL_ERR_NO_CHAIN', False)");
    // Pins the type and not the value: the key must exist as a real boolean in a failed run too.
    EXPECT_EQ(jsonQuery(r.out, "type(d['revocationUndetermined']).__name__"), "bool");
}

// The method's undetermined-revocation results as the validation left them: one entry for the
// one certificate whose status is open, not one more for the path shown afterwards.
TEST(RevocationUndetermined, ReportsTheMethodsResultsOfTheValidation) {
    // The OCSP responder the certificate names is down, so nothing settles its status.
    const std::vector<std::string> args = {
        "verify", f("aia-server.pem"), "--trust", f("root.pem"), "--certs", f("issuers"), "--at",
        kNow,     "--ocsp-aia"};
    // The expected issuer text is derived from the intermediate's own certificate, so it follows
    // along if the test name changes.
    orvtest::X509Ptr issuer = orvtest::parseCert(TestPki::get().der("intermediate.pem"));
    // Comes out as "[IssuerName=]CN=Test Intermediate,O=Orvval Test,C=ZZ[Serial#=]". The serial's
    // value would follow; the text run below checks it.
    const std::string entryStart =
        "[IssuerName=]" + rfc2253(X509_get_subject_name(issuer.get())) + "[Serial#=]";

    // A copy gets --json, because the second run further down uses args again for the text output.
    std::vector<std::string> jsonArgs = args;
    jsonArgs.push_back("--json");
    const RunResult json = orvval(jsonArgs);
    // An undetermined revocation status is reported but does not refuse the certificate, so the
    // exit status is still 0.
    ASSERT_EQ(json.status, 0) << json.out << json.err;
    EXPECT_EQ(jsonQuery(json.out, "d['revocationUndetermined']"), "True");
    const std::string details = jsonQuery(json.out, "d['revocationUndeterminedDetails']");
    EXPECT_THAT(details, AllOf(StartsWith(entryStart), HasSubstr("[SubjectName=]CN=aia.test")));
    // The first entry begins at position 0, so a search from position 1 skips it. Any hit means a
    // second entry.
    EXPECT_EQ(details.find("[IssuerName=]", 1), std::string::npos) << details;

    // A second run of the program and not another view of the first, so it asks the responder
    // again and must arrive at the same single entry.
    const RunResult text = orvval(args);
    ASSERT_EQ(text.status, 0) << text.err;
    // The text lists the same certificate by subject and serial, under its issuer.
    EXPECT_THAT(text.out, HasSubstr("\nrevocation undetermined:\n  CN=aia.test, serial 7B100003\n"
                                    "    issuer: " +
                                    rfc2253(X509_get_subject_name(issuer.get())) + "\n"));
}

// --- build ------------------------------------------------------------------------------------

TEST(Build, PrintsThePathAsPemThatReparses) {
    const RunResult r = orvval({"build", f("server.pem"), "--trust", f("root.pem"), "--certs",
                                f("issuers"), "--at", kNow});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(0, "ORV_SUCCESS")));
    // stdout also holds the status line; the PEM reader passes over that text and picks up the
    // certificates.
    const auto certs = pemCertificates(r.out);
    const auto expected = ders({"root.pem", "intermediate.pem", "server.pem"});
    // Must be an assertion: the loop below uses the same index for both vectors and would read
    // past the end of expected if the output held more certificates.
    ASSERT_EQ(certs.size(), expected.size()) << r.out;
    // Compares the DER bytes, so the printed certificates have to be identical to those issued,
    // not merely show the same names.
    for (size_t i = 0; i < certs.size(); ++i)
        EXPECT_EQ(orvtest::toDer(certs[i].get()), expected[i]) << "certificate " << i + 1;
}

TEST(Build, WritesOnlyThePemToOut) {
    // A fresh directory for this test, so that the listing at the end shows exactly what the
    // program created.
    orvtest::TempDir dir;
    const std::string out = dir.path() + "/chain.pem";
    // The file supplies the server and the intermediate. The root in the expected result comes
    // from --trust, which is why two certificates go in and three come out.
    const RunResult r = orvval(
        {"build", f("server-chain.pem"), "--trust", f("root.pem"), "--out", out, "--at", kNow});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("BEGIN CERTIFICATE")));
    const std::string written = orvtest::readFileText(out);
    // The file must begin directly with the first certificate, without the status line that stdout
    // carries.
    EXPECT_THAT(written, StartsWith("-----BEGIN CERTIFICATE-----\n"));
    const auto certs = pemCertificates(written);
    // The order in the file is also anchor first, the reverse of how server-chain.pem was given.
    const auto expected = ders({"root.pem", "intermediate.pem", "server.pem"});
    ASSERT_EQ(certs.size(), expected.size()) << written;
    for (size_t i = 0; i < certs.size(); ++i)
        EXPECT_EQ(orvtest::toDer(certs[i].get()), expected[i]) << "certificate " << i + 1;
    // Nothing is left beside it.
    EXPECT_EQ(orvtest::runProgram("sh", {"-c", "ls -A " + dir.path()}).out, "chain.pem\n");
}

TEST(Build, WithoutAPathLeavesOutUntouched) {
    orvtest::TempDir dir;
    // The file exists beforehand with known content, so that emptying, replacing or deleting it
    // would show up in the last check.
    const std::string out = dir.write("chain.pem", std::string("previous content\n"));
    const RunResult r =
        orvval({"build", f("orphan.pem"), "--trust", f("root.pem"), "--out", out, "--at", kNow});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The message has to name the output file, so that a user learns which file was not written.
    EXPECT_THAT(r.err, HasSubstr(out));
    EXPECT_EQ(orvtest::readFileText(out), "previous content\n");
}

TEST(Build, JsonCarriesEachCertificatesPem) {
    const RunResult r =
        orvval({"build", f("server-chain.pem"), "--trust", f("root.pem"), "--at", kNow, "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The PEM texts of all chain entries are joined into one string, so a single pass of the
    // reader parses them together.
    const auto certs = pemCertificates(jsonQuery(r.out, "''.join(c['pem'] for c in d['chain'])"));
    // The fixed index 2 below is valid only after this check. It is the target, because the chain
    // starts with the anchor.
    ASSERT_EQ(certs.size(), 3u) << r.out;
    EXPECT_EQ(orvtest::toDer(certs[2].get()), TestPki::get().der("server.pem"));
}

// --- the system trust store -------------------------------------------------------------------

// Without --trust the system store holds the anchors, so a self-signed certificate that is not
// in it has no path; --no-trust-store makes every self-signed certificate an anchor.
TEST(TrustStore, SystemStoreIsTheDefault) {
    struct stat st {};
    // Where this bundle file is absent, the test is skipped and not failed. GTEST_SKIP returns
    // from the test at once, so the program is not started.
    if (stat("/etc/ssl/certs/ca-certificates.crt", &st) != 0)
        GTEST_SKIP() << "no system trust store on this machine";
    // Neither --trust nor --no-trust-store is given. With --no-trust-store the same file is
    // accepted, as the NoTrustStoreSelfSignedTarget case shows, so the choice of store alone makes
    // the difference.
    const RunResult r = orvval({"verify", f("root.pem"), "--at", kNow});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(575010, "ORVVAL_ERR_NO_CHAIN")));
}

// --- the shipped example ------------------------------------------------------------------

// The shipped example validates with the X509 method and shows its path, anchor first.
TEST(ShippedExample, ValidatesAndShowsThePath) {
    // Uses its own instant and not kNow. The names expected below are written out literally, so
    // they have to be changed together with the example certificates.
    const RunResult r =
        orvval({"verify", kExamples + "/server.pem", "--trust", kExamples + "/root.pem", "--certs",
                kExamples + "/intermediate.pem", "--at", "2027-01-01"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(0, "ORV_SUCCESS")));
    // Includes the heading and the number 1, so the root must be the first entry. The third entry
    // is checked next; the second is left unchecked.
    EXPECT_THAT(r.out, HasSubstr("path:\n  1. CN=Example Root CA,O=Example PKI,C=ZZ\n"));
    EXPECT_THAT(r.out, HasSubstr("  3. CN=server.example.test,O=Example PKI,C=ZZ\n"));
}

// --- trace ------------------------------------------------------------------------------------

TEST(Trace, DashWritesRecordsToStderr) {
    // With "-" the trace goes to stderr, so stdout still begins with the status line and remains
    // readable by other programs.
    const RunResult r = orvval({"verify", f("server.pem"), "--trust", f("root.pem"), "--certs",
                                f("issuers"), "--at", kNow, "--trace", "-"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(0, "ORV_SUCCESS")));
    // The plug-in's load record (component 1) and the validator's progress (component 16).
    EXPECT_THAT(r.err, AllOf(HasSubstr(" c=00000001 l=00000001 "), HasSubstr("liborv7peltrix"),
                             HasSubstr(" c=00000010 l=00000008 "),
                             HasSubstr("CN=server.test,O=Orvval Test,C=ZZ")));
    // Progress is the default: no entry or exit records.
    EXPECT_THAT(r.err, Not(HasSubstr(" l=80000000 ")));
}

TEST(Trace, LevelsSelectTheRecords) {
    // The list ends with --trace-level, and run() adds the value directly after it, so nothing may
    // be appended to it in between.
    const std::vector<std::string> base = {
        "verify", f("server.pem"), "--trust", f("root.pem"),  "--certs", f("issuers"), "--at",
        kNow,     "--trace",       "-",       "--trace-level"};
    auto run = [&](const std::string& level) {
        std::vector<std::string> args = base;
        args.push_back(level);
        const RunResult r = orvval(args);
        // Has to be EXPECT: the ASSERT macros return without a value and do not compile in a
        // lambda that returns a string.
        EXPECT_EQ(r.status, 0) << level << ": " << r.err;
        return r.err;
    };
    // Entry records carry 80000000 and exit records 40000000. The checks also show that this level
    // keeps the progress records, 00000008.
    const std::string entryExit = run("entry-exit");
    EXPECT_THAT(entryExit, AllOf(HasSubstr(" c=00000010 l=80000000 "),
                                 HasSubstr(" c=00000010 l=40000000 buildCertificateChain"),
                                 HasSubstr(" l=00000008 ")));
    // verify validates once: one search, whose chain is both the verdict and the path shown.
    size_t searches = 0;
    // The function's name can stand in records of several kinds. A hit counts only if the last
    // entry mark before it comes after the last line break before it, that is, if both stand on
    // the same line. An exit record has 40000000 on its line, so its nearest entry mark lies on an
    // earlier line and it adds 0.
    for (size_t at = entryExit.find(" buildChain\n"); at != std::string::npos;
         at = entryExit.find(" buildChain\n", at + 1))
        searches += entryExit.rfind(" l=80000000 ", at) > entryExit.rfind('\n', at) ? 1 : 0;
    EXPECT_EQ(searches, 1u);
    // A run that succeeds at this level must leave out both the entry records and the progress
    // records.
    const std::string failures = run("failures");
    EXPECT_THAT(failures, AllOf(Not(HasSubstr(" l=80000000 ")), Not(HasSubstr(" l=00000008 "))));
    // A level may also be given as a number. 0x8 selects the progress records alone, so the
    // plug-in's load record, level 00000001, is absent.
    EXPECT_THAT(run("0x8"), AllOf(HasSubstr(" l=00000008 "), Not(HasSubstr(" l=00000001 "))));
}

TEST(Trace, FileReceivesTheRecords) {
    orvtest::TempDir dir;
    const std::string trace = dir.path() + "/trace.log";
    // The orphan has no path, so the trace file has to be written for a refused certificate as
    // well, not only after a success.
    const RunResult r = orvval(
        {"verify", f("orphan.pem"), "--trust", f("root.pem"), "--at", kNow, "--trace", trace});
    EXPECT_EQ(r.status, 1) << r.err;
    // The records go to the file and not to stderr as well, and a refused certificate is reported
    // on stdout, so stderr stays empty.
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(orvtest::readFileText(trace), HasSubstr(" c=00000010 "));
}

// --- bad usage and bad input ------------------------------------------------------------------

struct ErrorCase {
    const char* title;
    std::vector<std::string> args;      // "@name": the test PKI's file
    // Fragments that must all occur in stderr, in any order. Here "@name" may be followed by
    // further text, unlike in the Verdicts table.
    std::vector<std::string> stderrHas; // "@name" likewise
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.title;
}

class InputErrors : public ::testing::TestWithParam<ErrorCase> {};

// Exit status 2 separates a run that could not be carried out from a certificate that was refused,
// which gives 1.
TEST_P(InputErrors, ExitTwoNamingTheProblem) {
    auto expand = [](const std::string& a) {
        std::string s = a;
        // Each round replaces the first "@" left in the string, searching from the start again. It
        // ends because the inserted path brings no new "@", so the test directory's path must not
        // contain one.
        for (size_t at; (at = s.find('@')) != std::string::npos;) {
            // A name ends at a space, colon or quote. In "@missing.pem: cannot open" the "@" is at
            // 0 and the colon at 12, so "missing.pem" is replaced and the rest is kept. A slash
            // does not end it, so "@nowhere/t.log" is taken whole.
            size_t end = s.find_first_of(" :'", at);
            // Without a terminator the name runs to the end of the string, as it does in most
            // arguments.
            end = end == std::string::npos ? s.size() : end;
            s.replace(at, end - at, f(s.substr(at + 1, end - at - 1)));
        }
        return s;
    };
    std::vector<std::string> args;
    for (const auto& a : GetParam().args)
        args.push_back(expand(a));
    const RunResult r = orvval(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    // Nothing may appear on stdout, not even a status line, so a caller reading it cannot mistake
    // an error for a verdict.
    EXPECT_EQ(r.out, "");
    for (const auto& s : GetParam().stderrHas)
        EXPECT_THAT(r.err, HasSubstr(expand(s)));
}

// Several cases look valid at first sight: 2030-02-30 has the right form but is no calendar day,
// 24:00:00 is refused as an hour, a time without a zone is ambiguous, and 99999999999999999999 is
// larger than a 64-bit integer can hold. When the program's messages change, the fragments here
// have to change with them.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputErrors,
    ::testing::Values(
        ErrorCase{"MissingTarget",
                  {"verify", "@missing.pem", "--trust", "@root.pem"},
                  {"@missing.pem: cannot open: No such file"}},
        ErrorCase{"MissingChainFile",
                  {"chain", "@root.pem", "@missing.pem", "--trust", "@root.pem"},
                  {"@missing.pem: cannot open"}},
        ErrorCase{"EmptyFile",
                  {"verify", "@empty.pem", "--trust", "@root.pem"},
                  {"@empty.pem: the file is empty"}},
        ErrorCase{"TextIsNotACertificate",
                  {"verify", "@not-a-cert.txt", "--trust", "@root.pem"},
                  {"@not-a-cert.txt: ", "neither PEM nor DER: the file is text"}},
        ErrorCase{"KeyIsNotACertificate",
                  {"build", "@key.pem", "--trust", "@root.pem"},
                  {"@key.pem: not a certificate", "PRIVATE KEY"}},
        ErrorCase{"CrlIsNotACertificate",
                  {"verify", ORV_SOURCE_DIR "/examples/intermediate.crl", "--trust", "@root.pem"},
                  {"intermediate.crl: not a certificate"}},
        ErrorCase{"MissingTrustFile",
                  {"verify", "@server.pem", "--trust", "@missing.pem"},
                  {"--trust", "@missing.pem"}},
        ErrorCase{"TrustFileNotACertificate",
                  {"verify", "@server.pem", "--trust", "@not-a-cert.txt"},
                  {"--trust", "@not-a-cert.txt"}},
        ErrorCase{"MissingCertsDirectory",
                  {"verify", "@server.pem", "--trust", "@root.pem", "--certs", "@nowhere"},
                  {"--certs", "@nowhere"}},
        ErrorCase{"MissingExtraFile",
                  {"verify", "@server.pem", "--trust", "@root.pem", "--extra", "@missing.pem"},
                  {"@missing.pem: cannot open"}},
        ErrorCase{"BadAtDate",
                  {"verify", "@server.pem", "--trust", "@root.pem", "--at", "2030-02-30"},
                  {"bad --at value '2030-02-30'"}},
        ErrorCase{"BadAtWord",
                  {"verify", "@server.pem", "--trust", "@root.pem", "--at", "tomorrow"},
                  {"bad --at value 'tomorrow'"}},
        ErrorCase{"AtWithoutZone",
                  {"verify", "@server.pem", "--trust", "@root.pem", "--at", "2030-01-01T00:00:00"},
                  {"bad --at value", "time zone"}},
        ErrorCase{"AtHourOutOfRange",
                  {"verify", "@server.pem", "--trust", "@root.pem", "--at", "2030-01-01T24:00:00Z"},
                  {"bad --at value"}},
        ErrorCase{"AtSecondsOutOfRange",
                  {"verify", "@server.pem", "--trust", "@root.pem", "--at", "99999999999999999999"},
                  {"bad --at value", "out of range"}},
        ErrorCase{"UnknownOption",
                  {"verify", "@server.pem", "--frobnicate"},
                  {"unknown option '--frobnicate'"}},
        ErrorCase{"UnknownMethod",
                  {"verify", "@server.pem", "--method", "rfc"},
                  {"unknown validation method 'rfc'", "x509 and pkix"}},
        ErrorCase{"AllowNonCriticalBcWithX509Method",
                  {"verify", "@server.pem", "--method", "x509", "--allow-noncritical-bc"},
                  {"--allow-noncritical-bc belongs to the PKIX method"}},
        ErrorCase{"UnknownEkuRole",
                  {"verify", "@server.pem", "--method", "pkix", "--check-eku", "email"},
                  {"bad --check-eku value 'email'"}},
        ErrorCase{"TrustAndNoTrustStore",
                  {"verify", "@server.pem", "--trust", "@root.pem", "--no-trust-store"},
                  {"exclude each other"}},
        ErrorCase{"TwoTargets", {"build", "@server.pem", "@root.pem"}, {"unexpected argument"}},
        ErrorCase{"NoTarget", {"build", "--trust", "@root.pem"}, {"missing CERT"}},
        ErrorCase{"NoChainFile", {"chain", "--trust", "@root.pem"}, {"missing FILE"}},
        ErrorCase{"UnknownTraceLevel",
                  {"verify", "@server.pem", "--trace", "-", "--trace-level", "loud"},
                  {"unknown trace level 'loud'"}},
        ErrorCase{"TraceFileCannotBeOpened",
                  {"verify", "@server.pem", "--trust", "@root.pem", "--trace", "@nowhere/t.log"},
                  {"@nowhere/t.log: cannot open the trace file"}},
        ErrorCase{"PluginMissing",
                  {"verify", "@server.pem", "--trust", "@root.pem", "--plugin", "@nowhere.so"},
                  {"cannot load the validation plug-in", "@nowhere.so"}},
        ErrorCase{"PluginNotALibrary",
                  {"verify", "@server.pem", "--trust", "@root.pem", "--plugin", "@root.pem"},
                  {"cannot load the validation plug-in", "@root.pem"}},
        ErrorCase{"OutCannotBeWritten",
                  {"build", "@server-chain.pem", "--trust", "@root.pem", "--at", kNow, "--out",
                   "@nowhere/chain.pem"},
                  {"@nowhere/chain.pem: cannot create"}}),
    [](const auto& info) { return std::string(info.param.title); });

#ifdef ORV_PELTRIX_PATH
// The plug-in named explicitly gives the verdict of the one found beside the program.
TEST(Plugin, ExplicitPathGivesTheSameVerdict) {
    // Same arguments as an ordinary successful verify run, apart from --plugin, so a different
    // result would come from how the plug-in is located or loaded.
    const RunResult r = orvval({"verify", f("server.pem"), "--trust", f("root.pem"), "--certs",
                                f("issuers"), "--at", kNow, "--plugin", ORV_PELTRIX_PATH});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(0, "ORV_SUCCESS")));
}
#endif

} // namespace
