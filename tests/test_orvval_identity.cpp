// End-to-end tests of orvval's --dns-name, --ip and --email: the built program run on a small
// PKI made with OpenSSL's X.509 API, checking the verdict, the exit status, and what the text
// and JSON say about the name asked for and the names the certificate holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "orvfixtures.h"
#include "orvspawn.h"

namespace {

using orvtest::GeneralName;
using orvtest::jsonQuery;
using orvtest::RunResult;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Passed as --at by the verify and build runs, so their verdicts don't depend on the day the tests
// run. It must lie inside the validity of the certificates made below, or the cases that expect
// exit 0 would fail.
const std::string kNow = "2030-01-01T00:00:00Z";

// Each run goes through here, so each is also checked for sanitizer reports on stderr. EXPECT
// rather than ASSERT lets the result go back to the test, whose own checks then still run.
RunResult orvval(const std::vector<std::string>& args) {
    RunResult r = orvtest::runProgram(orvtest::kOrvval, args);
    EXPECT_THAT(r.err, AllOf(Not(HasSubstr("Sanitizer")), Not(HasSubstr("runtime error:"))));
    return r;
}

// A root, a server with names of every form, a server with only a common name, and one
// issued by a CA nobody trusts.
class IdentityPki {
public:
    // The PKI is built on the first call and then shared by the tests of this process. The
    // parameter lists hold bare file names, so listing the tests creates no keys or files.
    static const IdentityPki& get() {
        static const IdentityPki pki;
        return pki;
    }
    std::string file(const std::string& name) const { return m_dir.path() + "/" + name; }

private:
    IdentityPki() {
        const auto rootName = orvtest::dn({{"CN", "Identity Root"}});
        const auto& rootKey = orvtest::pooledEc(0);
        write("root.pem", orvtest::caCert(rootName, rootKey));

        // The arguments are the subject, its key, the issuer's key and the issuer's name. The last
        // two must belong together, or no path to root.pem can be built.
        auto server = orvtest::endEntityCert(orvtest::dn({{"CN", "www.example.com"}}),
                                             orvtest::pooledEc(1), rootKey, rootName);
        // The order matters: the tests compare the presented names as a list, in the order given
        // here. Two DNS names, two addresses and one mailbox let a test see that only names of the
        // type asked for are shown.
        server.add(orvtest::ext::subjectAltName(
            {GeneralName::dns("www.example.com"), GeneralName::dns("*.shop.example.com"),
             GeneralName::ip("192.0.2.1"), GeneralName::ip("2001:db8::1"),
             GeneralName::email("alice@example.com")}));
        write("server.pem", server);

        // Its common name equals the name asked for and it has no subjectAltName, so a match could
        // come only from falling back to the common name. The cases expect a mismatch.
        write("cn-only.pem", orvtest::endEntityCert(orvtest::dn({{"CN", "www.example.com"}}),
                                                    orvtest::pooledEc(2), rootKey, rootName));

        // Signed with a key whose CA certificate is never written to the folder, so no path can be
        // found whatever options a test adds.
        auto orphan =
            orvtest::endEntityCert(orvtest::dn({{"CN", "www.example.com"}}), orvtest::pooledEc(3),
                                   orvtest::pooledEc(4), orvtest::dn({{"CN", "Unknown CA"}}));
        orphan.add(orvtest::ext::subjectAltName({GeneralName::dns("www.example.com")}));
        write("orphan.pem", orphan);
    }
    void write(const std::string& name, const orvtest::CertTemplate& tmpl) {
        m_dir.write(name, orvtest::pemEncode(orvtest::makeCert(tmpl), "CERTIFICATE"));
    }
    orvtest::TempDir m_dir;
};

// Turns a bare file name into its full path. The first call builds the PKI, so call it from a test
// body and not from a parameter list.
std::string f(const std::string& name) {
    return IdentityPki::get().file(name);
}

// Builds the arguments of a verify run with root.pem as the trust file. The test's own options
// come last, after the common ones.
std::vector<std::string> verify(const std::string& cert, std::vector<std::string> more) {
    std::vector<std::string> args = {"verify", f(cert), "--trust", f("root.pem"), "--at", kNow};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// One run and what it must show. The certificate is a bare name that verify() resolves, and
// statusLine is only the start of the first output line, so the message after the code may change
// freely.
struct IdentityCase {
    const char* title;
    std::string cert;
    std::vector<std::string> options;
    int exitStatus;
    std::string statusLine;
    std::vector<std::string> texts; // further lines the output holds
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// IdentityCase. It makes a failure show the title instead of a dump of the struct.
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.title;
}

class IdentityVerdicts : public ::testing::TestWithParam<IdentityCase> {};

// Runs verify once for each case and checks, in turn, the exit status, the first line, the further
// texts and whether a path is shown.
TEST_P(IdentityVerdicts, StatusAndWhatWasCompared) {
    const IdentityCase& c = GetParam();
    const RunResult r = orvval(verify(c.cert, c.options));
    EXPECT_EQ(r.status, c.exitStatus) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(c.statusLine)) << r.err;
    for (const auto& text : c.texts)
        EXPECT_THAT(r.out, HasSubstr(text));
    // Only a valid verdict, the name matched, shows a path.
    EXPECT_EQ(r.out.find("\npath:\n") != std::string::npos, c.exitStatus == 0) << r.out;
}

// These prefixes end after the colon and space, which ties the tests to the code and its name but
// not to the wording that follows.
const std::string kMatched = "status: 0 ORV_SUCCESS: ";
const std::string kMismatch = "status: 571051 ORV_ERR_IDENTITY_MISMATCH: ";
// One name per line, indented by two spaces, in the order of the certificate's subjectAltName.
const std::string kServerDnsNames = "presented DNS names:\n  www.example.com\n"
                                    "  *.shop.example.com\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityVerdicts,
    ::testing::Values(
        IdentityCase{"DNS name matches",
                     "server.pem",
                     {"--dns-name", "WWW.example.com."},
                     0,
                     kMatched,
                     {"identity: --dns-name WWW.example.com.: matches\n", kServerDnsNames}},
        IdentityCase{"DNS name under the wildcard",
                     "server.pem",
                     {"--dns-name", "cart.shop.example.com"},
                     0,
                     kMatched,
                     {"identity: --dns-name cart.shop.example.com: matches\n"}},
        IdentityCase{"another host's name",
                     "server.pem",
                     {"--dns-name", "bank.example"},
                     1,
                     kMismatch,
                     {"plug-in status: 0 ORV_SUCCESS", "(the certificate is not for the --dns-name",
                      "identity: --dns-name bank.example: does not match\n", kServerDnsNames}},
        IdentityCase{"the wildcard covers one label only",
                     "server.pem",
                     {"--dns-name", "a.b.shop.example.com"},
                     1,
                     kMismatch,
                     {}},
        IdentityCase{"common name only",
                     "cn-only.pem",
                     {"--dns-name", "www.example.com"},
                     1,
                     kMismatch,
                     {"presented DNS names: none (no readable subjectAltName)\n"}},
        IdentityCase{"IPv4 address",
                     "server.pem",
                     {"--ip", "192.0.2.1"},
                     0,
                     kMatched,
                     {"identity: --ip 192.0.2.1: matches\n",
                      "presented IP addresses:\n  192.0.2.1\n  2001:db8::1\n"}},
        IdentityCase{"IPv6 address uncompressed",
                     "server.pem",
                     {"--ip", "2001:0DB8:0:0:0:0:0:0001"},
                     0,
                     kMatched,
                     {}},
        IdentityCase{"another IP address",
                     "server.pem",
                     {"--ip", "192.0.2.2"},
                     1,
                     kMismatch,
                     {"identity: --ip 192.0.2.2: does not match\n"}},
        IdentityCase{"e-mail address, domain in capitals",
                     "server.pem",
                     {"--email", "alice@EXAMPLE.COM"},
                     0,
                     kMatched,
                     {"presented e-mail addresses:\n  alice@example.com\n"}},
        IdentityCase{"e-mail address, local part in capitals",
                     "server.pem",
                     {"--email", "Alice@example.com"},
                     1,
                     kMismatch,
                     {}},
        IdentityCase{"no valid path: the name is not checked",
                     "orphan.pem",
                     {"--dns-name", "bank.example"},
                     1,
                     "status: 575010 ORVVAL_ERR_NO_CHAIN: ",
                     {"identity: --dns-name bank.example: not checked (no valid path)\n"}}));

// Covers the three states of the identity object: checked without a match, checked with a match,
// and not checked at all.
TEST(IdentityJson, SaysWhatWasAskedAndWhatTheCertificateHolds) {
    RunResult r = orvval(verify("server.pem", {"--dns-name", "bank.example", "--json"}));
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    // The query is a Python expression over d, the parsed output, so the expected text is in
    // Python's notation. A refused name leaves pluginStatus at 0 and the chain key out altogether.
    EXPECT_EQ(jsonQuery(r.out, "d['status'], d['name'], d['pluginStatus'], 'chain' in d"),
              "(571051, 'ORV_ERR_IDENTITY_MISMATCH', 0, False)");
    EXPECT_EQ(jsonQuery(r.out, "[d['identity'][k] for k in ('option', 'type', 'reference', "
                               "'checked', 'matched', 'subjectAltName', 'presented')]"),
              "['--dns-name', 'DNS name', 'bank.example', True, False, True, "
              "['www.example.com', '*.shop.example.com']]");

    r = orvval(verify("server.pem", {"--ip", "2001:db8::1", "--json"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Asking for an address lists both addresses and none of the DNS names. The chain of 2 is the
    // server and the root.
    EXPECT_EQ(jsonQuery(r.out, "d['identity']['matched'], d['identity']['presented'], "
                               "len(d['chain'])"),
              "(True, ['192.0.2.1', '2001:db8::1'], 2)");

    // Without a path the matched key is absent rather than false, so a reader must look at checked
    // first.
    r = orvval(verify("orphan.pem", {"--email", "a@example.com", "--json"}));
    EXPECT_EQ(jsonQuery(r.out, "d['identity']['checked'], 'matched' in d['identity']"),
              "(False, False)");
}

// Several targets in one run: each is matched against the name on its own.
TEST(IdentitySeveralTargets, EachTargetIsMatched) {
    const RunResult r =
        orvval({"verify", f("server.pem"), f("cn-only.pem"), "--trust", f("root.pem"), "--at", kNow,
                "--dns-name", "www.example.com", "--json"});
    // The first target passes and the second is refused: one refusal is enough for exit status 1.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // One JSON object per line, in the order of the targets.
    const size_t end = r.out.find('\n');
    // This must stop the test: with npos, end + 1 wraps to 0 and the second part would be the
    // whole output.
    ASSERT_NE(end, std::string::npos) << r.out;
    const std::string first = r.out.substr(0, end);
    const std::string second = r.out.substr(end + 1);
    EXPECT_EQ(
        jsonQuery(first, "d['status'], d['identity']['matched'], d['file'].endswith('server.pem')"),
        "(0, True, True)");
    // This certificate has just a common name, hence the mismatch code, while the first target's
    // match stands.
    EXPECT_EQ(jsonQuery(second,
                        "d['status'], d['identity']['matched'], d['file'].endswith('cn-only.pem')"),
              "(571051, False, True)");
}

TEST(IdentityBuild, MismatchWritesNoPath) {
    orvtest::TempDir dir;
    // The folder is new, so a file found at this path after the run can only have come from the
    // run.
    const std::string out = dir.path() + "/path.pem";
    RunResult r = orvval({"build", f("server.pem"), "--trust", f("root.pem"), "--at", kNow,
                          "--dns-name", "bank.example", "--out", out});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(kMismatch));
    struct stat st;
    // stat fails when nothing exists at the path. A refused name must leave no file behind that a
    // script could pick up as a good path.
    EXPECT_NE(stat(out.c_str(), &st), 0) << "the path was written";

    // Without --out the PEM goes to standard output, next to the line about the name.
    r = orvval({"build", f("server.pem"), "--trust", f("root.pem"), "--at", kNow, "--dns-name",
                "www.example.com"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("-----BEGIN CERTIFICATE-----"));
    EXPECT_THAT(r.out, HasSubstr("identity: --dns-name www.example.com: matches\n"));
}

struct UsageCase {
    std::vector<std::string> options;
    std::string message;
};
// A usage case has no title, so its options identify it in a failure message.
void PrintTo(const UsageCase& c, std::ostream* os) {
    for (const auto& o : c.options)
        *os << o << " ";
}

class IdentityUsage : public ::testing::TestWithParam<UsageCase> {};

// Bad usage must be told apart from a refused certificate: exit 2 instead of 1, the reason on
// stderr, and nothing on stdout that could be taken for a verdict.
TEST_P(IdentityUsage, ExitTwoNamingTheProblem) {
    const RunResult r = orvval(verify("server.pem", GetParam().options));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityUsage,
    ::testing::Values(UsageCase{{"--dns-name", "www.example.com", "--ip", "192.0.2.1"},
                                "--dns-name and --ip exclude each other"},
                      UsageCase{{"--ip", "192.0.2.1", "--email", "alice@example.com"},
                                "--ip and --email exclude each other"},
                      UsageCase{{"--dns-name", "a.example", "--dns-name", "b.example"},
                                "'--dns-name' is given more than once"},
                      UsageCase{{"--ip", "010.0.0.1"}, "bad --ip value: IP address '010.0.0.1': "},
                      UsageCase{{"--ip", "0xC0.0.2.1"}, "bad --ip value"},
                      UsageCase{{"--dns-name", "192.0.2.1"}, "bad --dns-name value"},
                      UsageCase{{"--dns-name", "*.example.com"}, "bad --dns-name value"},
                      UsageCase{{"--dns-name", "b\xc3\xbc"
                                               "cher.example"},
                                "xn--"},
                      UsageCase{{"--email", "alice"}, "bad --email value"}));

// TEST derives from the plain ::testing::Test, not from the class of the same name. The
// parameterized cases run under the prefix Cases/, so the two don't clash.
TEST(IdentityUsage, ChainTakesNoName) {
    const RunResult r = orvval({"chain", f("root.pem"), f("server.pem"), "--no-trust-store",
                                "--dns-name", "www.example.com"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("--dns-name"));
}

TEST(IdentityHelp, DocumentsTheOptionsAndTheKeyLimits) {
    // Both commands that take a name have to document it, so each help text is searched for the
    // same strings, among them the mismatch code 571051.
    for (const char* command : {"verify", "build"}) {
        const RunResult r = orvval({command, "--help"});
        EXPECT_EQ(r.status, 0);
        for (const char* text : {"--dns-name NAME", "--ip ADDRESS", "--email ADDRESS", "571051",
                                 "572010", "explicit curve parameters", "2^33", "16384"})
            EXPECT_THAT(r.out, HasSubstr(text)) << command;
    }
}

} // namespace
