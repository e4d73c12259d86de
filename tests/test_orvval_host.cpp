// End-to-end tests of orvval as a dependable host: several files in one run, verdicts that say
// which certificate failed which check, and care with the user's files (only regular files
// read and replaced, failed writes reported, bounded traces). The program is run as a user
// runs it, on a test PKI made with OpenSSL's own X.509 API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orvasntest.h"
#include "orvfixtures.h"
#include "orvspawn.h"

namespace {

using orvtest::Bytes;
using orvtest::jsonQuery;
using orvtest::RunResult;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Given to orvval through --at by verifyArgs, so verdicts do not depend on the day the tests run.
// The two constants below are the same kind of time in seconds since the epoch, chosen to lie on
// either side of it.
const std::string kNow = "2026-06-01T00:00:00Z";
constexpr int64_t kPast = 1735689600;   // 2025-01-01, before kNow
constexpr int64_t kFuture = 1830297600; // 2028-01-01, after kNow

// Each run made through here also checks stderr for sanitizer reports, whatever the test itself is
// about. EXPECT rather than ASSERT lets the result still reach the caller. The helpers further
// down that redirect stdout or limit file sizes call runProgram themselves and so do not make this
// check.
RunResult orvval(const std::vector<std::string>& args) {
    RunResult r = orvtest::runProgram(orvtest::kOrvval, args);
    EXPECT_THAT(r.err, AllOf(Not(HasSubstr("Sanitizer")), Not(HasSubstr("runtime error:"))));
    return r;
}

// A root, an intermediate and end entities, with the faults the tests look for.
class HostPki {
public:
    // Built on first use and shared by all tests, since making keys, certificates and CRLs for
    // each test would be wasteful. Tests get it const, but they do put traces and output files
    // into its directory, so each needs a file name of its own there.
    static const HostPki& get() {
        static const HostPki pki;
        return pki;
    }
    // Only joins the path and does not ask whether the file exists; a test relies on this to name
    // a missing file.
    std::string file(const std::string& name) const { return m_dir.path() + "/" + name; }
    const std::string& dir() const { return m_dir.path(); }
    // The serial as orvval prints it.
    std::string serial(const std::string& name) const { return m_serials.at(name); }

    const orvtest::Name rootName = orvtest::dn({{"CN", "Host Root"}});
    const orvtest::Name interName = orvtest::dn({{"CN", "Host Intermediate"}});

private:
    HostPki() {
        const auto& rootKey = orvtest::pooledRsa(0);
        const auto& interKey = orvtest::pooledEc(0);
        // The template's serial is not set here, so the text "01" has to agree with the serial
        // that caCert gives by default. The other certificates set theirs explicitly.
        add("root.pem", orvtest::caCert(rootName, rootKey), "01");
        auto inter = orvtest::caCert(interName, interKey, &rootKey, rootName);
        inter.serial = {0x10};
        add("intermediate.pem", inter, "10");

        // All these end entities share one key and the intermediate as issuer, and differ only in
        // name and serial. Callers can still change the returned template, as the expired one
        // does, before add signs it.
        auto leaf = [&](const char* cn, Bytes serial) {
            auto t = orvtest::endEntityCert(orvtest::dn({{"CN", cn}}), orvtest::pooledEc(1),
                                            interKey, interName);
            t.serial = std::move(serial);
            return t;
        };
        add("server.pem", leaf("server.host.test", {0x20}), "20");
        auto expired = leaf("expired.host.test", {0x21});
        expired.notAfter = kPast;
        add("expired.pem", expired, "21");
        add("revoked.pem", leaf("revoked.host.test", {0x22}), "22");
        add("under-bad.pem", leaf("under-bad.host.test", {0x23}), "23");

        // The intermediate with one bit of its signature flipped.
        Bytes bad = orvtest::makeCert(inter);
        // A certificate's DER ends with its signature value, so the last octet belongs to the
        // signature. The signed part stays as it was: the name still matches what the end entity
        // looks for and the serial is still 10, so only the signature check can fail.
        bad.back() ^= 0x01;
        m_dir.write("bad-intermediate.pem", orvtest::pemEncode(bad, "CERTIFICATE"));

        // Two intermediates of the same name and key, one expired and one not yet valid: every
        // path fails, the second after backtracking.
        auto old = inter;
        // Copying the template keeps name and key, so the end entities' signatures verify under
        // either certificate. The serial must differ, because it is all that tells the tests which
        // of the two a verdict names.
        old.serial = {0x11};
        old.notAfter = kPast;
        add("old-intermediate.pem", old, "11");
        auto young = inter;
        young.serial = {0x12};
        young.notBefore = kFuture;
        add("young-intermediate.pem", young, "12");

        // A second intermediate of the same name and key, a sub-CA in two certificates (the
        // first expired) and an end entity below it: the paths through the expired sub-CA fail
        // after the intermediates' (undetermined) revocation steps and are abandoned.
        auto twin = inter;
        // Valid in the same way as intermediate.pem, so a path through either may be the one
        // returned, and tests must accept both serials.
        twin.serial = {0x13};
        add("twin-intermediate.pem", twin, "13");
        const auto subName = orvtest::dn({{"CN", "Host Sub CA"}});
        const auto& subKey = orvtest::pooledEc(2);
        auto sub = orvtest::caCert(subName, subKey, &interKey, interName);
        sub.serial = {0x14};
        add("sub.pem", sub, "14");
        auto subOld = sub;
        subOld.serial = {0x15};
        subOld.notAfter = kPast;
        add("old-sub.pem", subOld, "15");
        auto deep = orvtest::endEntityCert(orvtest::dn({{"CN", "deep.host.test"}}),
                                           orvtest::pooledEc(3), subKey, subName);
        deep.serial = {0x24};
        add("deep.pem", deep, "24");
        // pemOf hands back the text stored by add, so this line has to come after the add calls
        // for all four certificates.
        m_dir.write("abandoning.pem", pemOf("old-sub.pem") + pemOf("sub.pem") +
                                          pemOf("twin-intermediate.pem") +
                                          pemOf("intermediate.pem"));
        // The end entity comes first and its issuer after it, as a server would send them. Given
        // as the target file, it needs no --certs.
        m_dir.write("served-chain.pem", pemOf("server.pem") + pemOf("intermediate.pem"));

        // Signed with the intermediate's key and current at kNow, since kNow lies between kPast
        // and kFuture. It lists serial 22 alone, so server.pem (20) and sub.pem (14) count as not
        // revoked. It says nothing about the intermediates, which the root issued, nor about
        // deep.pem, which the sub-CA issued.
        orvtest::CrlTemplate crl;
        crl.issuer = interName;
        crl.issuerKey = &interKey;
        crl.thisUpdate = kPast;
        crl.nextUpdate = kFuture;
        crl.revoked.push_back(orvtest::RevokedEntry{{0x22}, kPast, 1, {}, {}, {}});
        m_dir.write("intermediate.crl", orvtest::pemEncode(orvtest::makeCrl(crl), "X509 CRL"));

        // A certificate whose version field holds the largest INTEGER of eight octets.
        auto huge = leaf("huge-version.host.test", {0x25});
        // Field 0 of the signed part is the version, an INTEGER inside an explicit tag 0. The
        // eight octets 7F FF ... FF are 2^63 - 1, or 9223372036854775807. Versions are shown as
        // the value plus one, so printing this one needs a number that no longer fits a signed
        // 64-bit integer.
        huge.patchTbs = orvtest::replaceTbsField(
            0, orvtest::explicitTag(
                   0, orvtest::derIntegerRaw({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})));
        add("huge-version.pem", huge, "25");
    }

    // Signs the template, writes it as PEM and remembers both the PEM text and the serial. The
    // serial text is given by hand and must be the hexadecimal form of t.serial, for example "20"
    // for {0x20}; nothing here compares the two.
    void add(const std::string& name, const orvtest::CertTemplate& t, const std::string& serial) {
        m_pem[name] = orvtest::pemEncode(orvtest::makeCert(t), "CERTIFICATE");
        m_dir.write(name, m_pem[name]);
        m_serials[name] = serial;
    }
    // Throws for a name that did not go through add. The same holds for serial(), so
    // bad-intermediate.pem, which is written directly, has to be looked up under intermediate.pem.
    std::string pemOf(const std::string& name) const { return m_pem.at(name); }

    orvtest::TempDir m_dir;
    std::map<std::string, std::string> m_pem;
    std::map<std::string, std::string> m_serials;
};

std::string f(const std::string& name) {
    return HostPki::get().file(name);
}

// verify TARGET against the root, with the given further options.
std::vector<std::string> verifyArgs(std::vector<std::string> targets,
                                    std::vector<std::string> more = {}) {
    // The subcommand must stay the first element: tests turn the list into a build command by
    // overwriting a[0].
    std::vector<std::string> a = {"verify"};
    a.insert(a.end(), targets.begin(), targets.end());
    // For server.pem this gives: verify server.pem --trust root.pem --at 2026-06-01T00:00:00Z
    // --no-cdp-urls. The first two options take a value, which has to follow directly; the last
    // takes none.
    for (const char* o : {"--trust", "--at", "--no-cdp-urls"}) {
        a.push_back(o);
        if (std::string(o) == "--trust")
            a.push_back(f("root.pem"));
        else if (std::string(o) == "--at")
            a.push_back(kNow);
    }
    // Further options come last, so a test can append them without disturbing the pairs above.
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// Works on a copy, so the caller can run the same arguments once for text and once for JSON. The
// exit status is dropped; callers that care about it check it in the text run.
std::string jsonOf(const std::vector<std::string>& args) {
    std::vector<std::string> a = args;
    a.push_back("--json");
    return orvval(a).out;
}

// --- verdicts that explain themselves ---------------------------------------------------------

struct FailureCase {
    // Becomes part of the test's name, so it must be unique within the table and consist of
    // letters and digits.
    const char* title;
    std::vector<std::string> args;
    // The status number in the verdict, not the exit status of the program, which is 1 for every
    // row.
    int status;
    // The failing certificate, its position, the check, and its issuer.
    std::string subject;
    std::string serialOf; // file whose serial the failing certificate has
    // Counted from 1 at the root: in these chains of three the root is 1, the intermediate 2 and
    // the end entity 3.
    int position;
    const char* check;
    std::string issuerSubject;
    std::string issuerSerialOf;
    int pathsTried;
};

std::vector<FailureCase> failureCases() {
    const auto& p = HostPki::get();
    (void)p;
    // Each row has one fault and one possible path, hence one path tried. In the first the end
    // entity itself is sound and the verdict must point above it, at position 2 with the root as
    // issuer. In the other two the end entity fails at position 3 with the intermediate as issuer.
    // The revoked one needs the CRL, since without it nothing would show the revocation.
    return {
        {"BadSignatureOnTheIntermediate",
         verifyArgs({f("under-bad.pem")}, {"--certs", f("bad-intermediate.pem")}), 575012,
         "CN=Host Intermediate", "intermediate.pem", 2, "signature", "CN=Host Root", "root.pem", 1},
        {"ExpiredEndEntity", verifyArgs({f("expired.pem")}, {"--certs", f("intermediate.pem")}),
         575018, "CN=expired.host.test", "expired.pem", 3, "validity period",
         "CN=Host Intermediate", "intermediate.pem", 1},
        {"Revoked",
         verifyArgs({f("revoked.pem")},
                    {"--certs", f("intermediate.pem"), "--crls", f("intermediate.crl")}),
         575032, "CN=revoked.host.test", "revoked.pem", 3, "revocation", "CN=Host Intermediate",
         "intermediate.pem", 1},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing test would print the struct as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.title;
}

class Failures : public ::testing::TestWithParam<FailureCase> {};

// Runs each case twice, as text and as JSON, and holds both to the same expected values so that
// the two forms cannot drift apart.
TEST_P(Failures, NameTheCertificateTheCheckAndTheIssuer) {
    const FailureCase& c = GetParam();
    const RunResult text = orvval(c.args);
    EXPECT_EQ(text.status, 1) << text.err;
    const std::string position = std::to_string(c.position);
    // For the first row the lines are "failed: the signature check of certificate 2 of 3: CN=Host
    // Intermediate, serial 10" and "  issuer: CN=Host Root, serial 01". The leading newline in
    // each pattern pins the text to the start of a line, and the space after the status number
    // keeps a longer number from matching.
    EXPECT_THAT(text.out,
                AllOf(StartsWith("status: " + std::to_string(c.status) + " "),
                      HasSubstr("\nfailed: the " + std::string(c.check) + " check of certificate " +
                                position + " of 3: " + c.subject + ", serial " +
                                HostPki::get().serial(c.serialOf) + "\n"),
                      HasSubstr("\n  issuer: " + c.issuerSubject + ", serial " +
                                HostPki::get().serial(c.issuerSerialOf) + "\n"),
                      HasSubstr("\n  paths tried: " + std::to_string(c.pathsTried) + "\n")));

    const std::string json = jsonOf(c.args);
    // Several expressions in one query come back as a tuple, with strings in single quotes. The
    // first row gives (2, 'CN=Host Intermediate', '10', 'signature', 575012, 'CN=Host Root', 1).
    EXPECT_EQ(jsonQuery(json, "d['failure']['position'], d['failure']['subject'], "
                              "d['failure']['serial'], d['failure']['check'], "
                              "d['failure']['status'], d['failure']['issuer']['subject'], "
                              "d['pathsTried']"),
              "(" + position + ", '" + c.subject + "', '" + HostPki::get().serial(c.serialOf) +
                  "', '" + c.check + "', " + std::to_string(c.status) + ", '" + c.issuerSubject +
                  "', " + std::to_string(c.pathsTried) + ")");
}

INSTANTIATE_TEST_SUITE_P(Cases, Failures, ::testing::ValuesIn(failureCases()),
                         [](const auto& info) { return std::string(info.param.title); });

// A plain TEST can use this suite name beside the fixture class because the parameterised tests
// are registered as Cases/Failures.
TEST(Failures, AfterBacktrackingTheLastPathIsExplained) {
    const auto args = verifyArgs({f("server.pem")}, {"--certs", f("old-intermediate.pem"),
                                                     "--certs", f("young-intermediate.pem")});
    const RunResult r = orvval(args);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // output begins with the text.
    ASSERT_EQ(r.status, 1) << r.err;
    // Whichever intermediate was tried last, the verdict is its status and the failure names it.
    const bool expiredLast = r.out.rfind("status: 575018 ", 0) == 0;
    // Must be an ASSERT: the choice of file below treats anything that is not "expired" as "not
    // yet valid", which holds only once other statuses are ruled out.
    ASSERT_TRUE(expiredLast || r.out.rfind("status: 575017 ", 0) == 0) << r.out;
    const std::string last = expiredLast ? "old-intermediate.pem" : "young-intermediate.pem";
    EXPECT_THAT(r.out, AllOf(HasSubstr("failed: the validity period check of certificate 2 of 3: "
                                       "CN=Host Intermediate, serial " +
                                       HostPki::get().serial(last) + "\n"),
                             HasSubstr("  paths tried: 2\n")));
    // This is a second run of the program, so the test also requires that the intermediates are
    // tried in the same order each time.
    EXPECT_EQ(jsonQuery(jsonOf(args), "d['pathsTried'], d['failure']['serial']"),
              "(2, '" + HostPki::get().serial(last) + "')");
}

TEST(Failures, NoIssuerNamesTheCertificateAndTheNameLookedFor) {
    // Without --certs the only other certificate is the root, which did not issue the server's. No
    // path is ever completed, so the count of paths tried is 0 and the check named is path
    // building.
    const auto args = verifyArgs({f("server.pem")});
    const RunResult r = orvval(args);
    ASSERT_EQ(r.status, 1);
    EXPECT_THAT(r.out,
                AllOf(StartsWith("status: 575010 "),
                      HasSubstr("failed: no issuer found for CN=server.host.test, serial 20\n"
                                "  looked for: CN=Host Intermediate\n"),
                      HasSubstr("  paths tried: 0\n")));
    EXPECT_EQ(jsonQuery(jsonOf(args), "d['failure']['issuerNotFound'], d['failure']['check']"),
              "('CN=Host Intermediate', 'path building')");
}

TEST(Failures, AValidVerdictHasNoFailure) {
    const auto args = verifyArgs({f("server.pem")}, {"--certs", f("intermediate.pem")});
    const RunResult r = orvval(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, Not(AnyOf(HasSubstr("failed:"), HasSubstr("paths tried"))));
    // The failure member has to be absent, not null or empty. The path count is in the JSON even
    // for a valid verdict, although the text leaves it out.
    EXPECT_EQ(jsonQuery(jsonOf(args), "'failure' in d, d['pathsTried']"), "(False, 1)");
}

TEST(DataSources, AFailedSourceIsNamedInTheVerdict) {
    // Nothing listens on port 1 of the loopback interface.
    const auto args = verifyArgs({f("server.pem")}, {"--ldap", "ldap://127.0.0.1:1/"});
    const RunResult r = orvval(args);
    // An unreachable source still leads to a verdict, so the exit status is 1 and not the 2 used
    // for errors.
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("\ndata source failed: ORVDIRException: "));
    EXPECT_THAT(r.out, HasSubstr("ldap://127.0.0.1:1/"));
    // The message is meant for users and must not carry the source file and line where the
    // exception arose.
    EXPECT_THAT(r.out, Not(HasSubstr(".cpp:")));
    EXPECT_EQ(jsonQuery(jsonOf(args), "len(d['dataSourceProblems']) == 1 and "
                                      "'LDAP' in d['dataSourceProblems'][0]"),
              "True");
}

TEST(Revocation, UndeterminedEntriesOfAbandonedPathsAreLeftOut) {
    // The CRL covers what the intermediate issued; the intermediates and the end entity stay
    // undetermined.
    const auto args = verifyArgs({f("deep.pem")},
                                 {"--certs", f("abandoning.pem"), "--crls", f("intermediate.crl")});
    const std::string json = jsonOf(args);
    // The chain is root, intermediate, sub-CA, end entity. An undetermined revocation status does
    // not spoil the verdict, which is still 0. More than one path must have been tried, or there
    // would be no abandoned entries to leave out.
    ASSERT_EQ(jsonQuery(json, "d['status'], len(d['chain']), d['pathsTried'] > 1"), "(0, 4, True)");
    // The intermediate on the returned path, and its twin, only on abandoned paths.
    const std::string used = jsonQuery(json, "d['chain'][1]['serial']");
    // The chain in the JSON starts with the root, so index 1 is the intermediate. Either twin is
    // right, and the expectations below are worked out from the one that was used.
    ASSERT_TRUE(used == "10" || used == "13") << used;
    const std::string other = used == "10" ? "13" : "10";
    const std::string usedEntry = "[Serial#=]" + used + "[SubjectName=]CN=Host Intermediate";
    const std::string otherEntry = "[Serial#=]" + other + "[SubjectName=]CN=Host Intermediate";
    // The 1 is the twin that is not on the returned path. It is only counted, while the
    // intermediate in use is listed in the details.
    EXPECT_EQ(jsonQuery(json, "d['revocationUndeterminedOffPath'], '" + usedEntry +
                                  "' in d['revocationUndeterminedDetails'], '" + otherEntry +
                                  "' in d['revocationUndeterminedDetails']"),
              "(1, True, False)");
    const RunResult r = orvval(args);
    EXPECT_THAT(r.out, AllOf(HasSubstr("revocation undetermined:\n"),
                             HasSubstr("  CN=Host Intermediate, serial " + used + "\n"),
                             Not(HasSubstr("  CN=Host Intermediate, serial " + other + "\n")),
                             HasSubstr("(and 1 certificates of abandoned paths; the trace lists "
                                       "them)")));
    const std::string trace = HostPki::get().dir() + "/abandoned.trace";
    std::vector<std::string> traced = args;
    traced.insert(traced.end(), {"--trace", trace, "--trace-level", "progress"});
    ASSERT_EQ(orvval(traced).status, 0);
    // The trace still has a record for every undetermined certificate, abandoned paths too.
    const std::string text = orvtest::readFileText(trace);
    size_t records = 0;
    // Moving on by one character after each match lets the next search find the following record
    // instead of the same one again.
    for (size_t at = 0;
         (at = text.find("Failed to determined revocation status", at)) != std::string::npos; ++at)
        ++records;
    // The three are the two intermediates and the end entity. More are accepted, because a
    // certificate may be examined again on another path.
    EXPECT_GE(records, 3u) << text;
}

// --- several files in one run ------------------------------------------------------------------

TEST(SeveralFiles, EachVerdictInTurnAndTheWorstExitStatus) {
    const std::vector<std::string> certs = {"--certs", f("intermediate.pem"), "--crls",
                                            f("intermediate.crl")};
    const RunResult allValid = orvval(verifyArgs({f("server.pem"), f("server.pem")}, certs));
    EXPECT_EQ(allValid.status, 0) << allValid.err;
    // Position 0 means that the output begins with the file line, directly followed by its
    // verdict.
    EXPECT_EQ(allValid.out.find("file: " + f("server.pem") + "\nstatus: 0 "), 0u) << allValid.out;

    const RunResult oneRevoked = orvval(verifyArgs({f("server.pem"), f("revoked.pem")}, certs));
    // The valid file alone would give 0 and the revoked one gives 1; the higher value wins
    // wherever the file stands in the list.
    EXPECT_EQ(oneRevoked.status, 1);
    const size_t first = oneRevoked.out.find("file: " + f("server.pem") + "\nstatus: 0 ");
    const size_t second = oneRevoked.out.find("file: " + f("revoked.pem") + "\nstatus: 575032 ");
    EXPECT_NE(first, std::string::npos) << oneRevoked.out;
    EXPECT_NE(second, std::string::npos) << oneRevoked.out;
    EXPECT_LT(first, second);

    // A file that cannot be read is named; the others are still validated; exit status 2.
    const RunResult missing =
        orvval(verifyArgs({f("revoked.pem"), f("nothing-here.pem"), f("server.pem")}, certs));
    // An unreadable file gives 2, which outranks the 1 of the revoked certificate. It stands in
    // the middle, so the verdict for server.pem shows that the run went on after it.
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err, HasSubstr(f("nothing-here.pem") + ": cannot open"));
    EXPECT_THAT(missing.out, AllOf(HasSubstr("file: " + f("revoked.pem") + "\nstatus: 575032 "),
                                   HasSubstr("file: " + f("server.pem") + "\nstatus: 0 ")));
}

// The further certificates of a CERT file are candidates for that file's target alone: the
// next file does not find its issuer among them.
TEST(SeveralFiles, EachFileKeepsItsOwnIssuers) {
    // No CRL is given on purpose. If the intermediate from the first file were still a candidate,
    // revoked.pem would build a path and, its revocation being merely undetermined, get status 0.
    // The third file shows that its own issuers are found again.
    const RunResult r =
        orvval(verifyArgs({f("served-chain.pem"), f("revoked.pem"), f("served-chain.pem")}));
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string valid = "file: " + f("served-chain.pem") + "\nstatus: 0 ";
    const size_t first = r.out.find(valid);
    const size_t lone = r.out.find("file: " + f("revoked.pem") + "\nstatus: ");
    // The last valid verdict has to lie after the lone file, so it cannot be the same occurrence
    // as the first one.
    const size_t last = r.out.rfind(valid);
    ASSERT_NE(first, std::string::npos) << r.out;
    ASSERT_NE(lone, std::string::npos) << r.out;
    EXPECT_LT(first, lone);
    EXPECT_GT(last, lone) << r.out;
    // Cuts out the lone file's verdict up to the next file line. If there is none, the length
    // becomes huge and substr stops at the end of the text.
    const std::string loneVerdict = r.out.substr(lone, r.out.find("\nfile: ", lone) - lone);
    EXPECT_THAT(loneVerdict, Not(HasSubstr("status: 0 "))) << loneVerdict;
}

TEST(SeveralFiles, JsonIsOneObjectPerLine) {
    std::vector<std::string> args = verifyArgs({f("server.pem"), f("expired.pem")},
                                               {"--certs", f("intermediate.pem"), "--json"});
    const RunResult r = orvval(args);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines;
    size_t start = 0;
    // Counts only lines closed by a newline, so an object missing its final newline would make the
    // size check fail.
    for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(r.out.substr(start, nl - start));
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(jsonQuery(lines[0], "d['file'], d['status']"), "('" + f("server.pem") + "', 0)");
    EXPECT_EQ(jsonQuery(lines[1], "d['file'], d['status'], d['failure']['position']"),
              "('" + f("expired.pem") + "', 575018, 3)");
}

TEST(SeveralFiles, ShowTakesSeveralFiles) {
    const RunResult text = orvval({"show", f("root.pem"), f("intermediate.crl")});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, AllOf(StartsWith("file: " + f("root.pem") + "\ncertificate ("),
                                HasSubstr("\nfile: " + f("intermediate.crl") + "\nCRL (")));
    const RunResult json = orvval({"show", f("root.pem"), f("intermediate.crl"), "--json"});
    const size_t nl = json.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(jsonQuery(json.out.substr(0, nl), "d['file'], d['objects'][0]['type']"),
              "('" + f("root.pem") + "', 'certificate')");
    // Everything after the first newline must parse as one object, so the test also fails if more
    // output follows the second.
    EXPECT_EQ(jsonQuery(json.out.substr(nl + 1), "d['file'], d['objects'][0]['type']"),
              "('" + f("intermediate.crl") + "', 'crl')");
}

// --- care with the user's files ------------------------------------------------------------------

// Special files made once in a directory of their own.
class SpecialFiles {
public:
    static const SpecialFiles& get() {
        static const SpecialFiles s;
        return s;
    }
    std::string path(const std::string& name) const { return m_dir.path() + "/" + name; }

private:
    SpecialFiles() {
        // EXPECT is used because ASSERT returns from the function, which does not compile in a
        // constructor.
        EXPECT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
        EXPECT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
        m_dir.write("target.pem", std::string("precious\n"));
        // The link leads to a regular file with known content, so a program that followed it and
        // wrote would be caught by the changed text.
        EXPECT_EQ(::symlink(path("target.pem").c_str(), path("link").c_str()), 0);
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string s = path("socket");
        // sun_path is a short fixed array. The length must be strictly smaller so that a
        // terminating zero remains, which the zero-initialised address supplies.
        EXPECT_LT(s.size(), sizeof addr.sun_path);
        s.copy(addr.sun_path, sizeof addr.sun_path - 1);
        // It is bind that creates the socket's entry in the directory; socket alone leaves nothing
        // there to find.
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    orvtest::TempDir m_dir;
    int m_socket = -1;
};

std::string special(const std::string& name) {
    return SpecialFiles::get().path(name);
}

struct CarelessCase {
    const char* title;
    // Arguments and message are functions so that the special files and the PKI are needed only
    // when a case runs, not while the table is built.
    std::function<std::vector<std::string>()> args;
    int exit;
    std::function<std::string()> message; // expected on stderr
};

std::vector<CarelessCase> carelessCases() {
    // The lambda is copied into the cases by [=], because they are called long after this function
    // has returned.
    auto build = [](const std::string& out) {
        std::vector<std::string> a =
            verifyArgs({f("server.pem")}, {"--certs", f("intermediate.pem"), "--out", out});
        a[0] = "build";
        return a;
    };
    // Reading these carelessly would not just give wrong results: opening a FIFO waits for a
    // partner that never comes, and /dev/zero has no end. A case that is not refused may therefore
    // show up as a hanging test.
    return {
        {"OutIsAFifo", [=] { return build(special("fifo")); }, 2,
         [] { return special("fifo") + ": not replaced: it is a FIFO, not a regular file"; }},
        {"OutIsASymbolicLink", [=] { return build(special("link")); }, 2,
         [] { return special("link") + ": not replaced: it is a symbolic link"; }},
        {"OutIsADirectory", [=] { return build(special("dir")); }, 2,
         [] { return special("dir") + ": not replaced: it is a directory"; }},
        {"OutIsASocket", [=] { return build(special("socket")); }, 2,
         [] { return special("socket") + ": not replaced: it is a socket"; }},
        {"CertificateIsAFifo", [] { return verifyArgs({special("fifo")}); }, 2,
         [] { return special("fifo") + ": is a FIFO, not a regular file"; }},
        {"CertificateIsADevice", [] { return verifyArgs({"/dev/zero"}); }, 2,
         [] { return std::string("/dev/zero: is a character device, not a regular file"); }},
        {"ExtraIsAFifo",
         [] {
             return verifyArgs({f("server.pem")}, {"--extra", special("fifo")});
         },
         2, [] { return special("fifo") + ": is a FIFO, not a regular file"; }},
        {"PasswordFileIsAFifo",
         [] {
             return verifyArgs({f("server.pem")},
                               {"--ldap", "ldap://127.0.0.1:1/", "--ldap-bind-dn", "cn=reader",
                                "--ldap-password-file", special("fifo")});
         },
         2, [] { return "password file " + special("fifo") + ": is not a regular file"; }},
        {"TraceIsAFifo",
         [] {
             return verifyArgs({f("server.pem")}, {"--trace", special("fifo")});
         },
         2, [] { return special("fifo") + ": cannot use it as the trace file: it is a FIFO"; }},
        {"TraceIsADevice",
         [] {
             return verifyArgs({f("server.pem")}, {"--trace", "/dev/null"});
         },
         2,
         [] {
             return std::string("/dev/null: cannot use it as the trace file: it is a character "
                                "device");
         }},
        {"AtPastTheYear9999",
         [] {
             auto a = verifyArgs({f("server.pem")});
             // This is 10000-01-01T00:00:00Z, one second past the last accepted time. It follows
             // the --at that verifyArgs has already added, so the later value must be looked at
             // too.
             a.insert(a.end(), {"--at", "253402300800"});
             return a;
         },
         2, [] { return std::string("outside the years 1 to 9999"); }},
    };
}

void PrintTo(const CarelessCase& c, std::ostream* os) {
    *os << c.title;
}

class Careless : public ::testing::TestWithParam<CarelessCase> {};

TEST_P(Careless, RefusedWithAMessage) {
    const CarelessCase& c = GetParam();
    const RunResult r = orvval(c.args());
    EXPECT_EQ(r.status, c.exit) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message()));
    // Nothing the refusal touched was changed.
    struct stat st {};
    // lstat looks at the entry itself. With stat the link would be reported as the regular file it
    // leads to. These checks run after every case, including those that name none of the special
    // files.
    EXPECT_EQ(::lstat(special("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(::lstat(special("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(orvtest::readFileText(special("target.pem")), "precious\n");
    // Matters when the tests run with rights over /dev, where replacing the trace file would turn
    // the device into an ordinary file.
    EXPECT_EQ(::lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Cases, Careless, ::testing::ValuesIn(carelessCases()),
                         [](const auto& info) { return std::string(info.param.title); });

// Runs orvval with its stdout on path.
RunResult orvvalTo(const std::string& stdoutPath, const std::vector<std::string>& args) {
    // After -c and the script, sh takes the next argument as $0, here the program, and the rest as
    // $@, so the arguments need no quoting. Because of exec the exit status is orvval's own. The
    // path goes into the script as it stands and must hold no characters special to the shell.
    const std::string script = "exec \"$0\" \"$@\" > " + stdoutPath;
    std::vector<std::string> a = {"-c", script, orvtest::kOrvval};
    a.insert(a.end(), args.begin(), args.end());
    return orvtest::runProgram("sh", a);
}

TEST(Writes, AFullDiskForTheVerdictIsAnError) {
    // Writes to /dev/full fail with ENOSPC. The certificate is valid, so the run would otherwise
    // end with 0, and the 2 can come only from the lost output.
    const RunResult r =
        orvvalTo("/dev/full", verifyArgs({f("server.pem")}, {"--certs", f("intermediate.pem")}));
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("orvval: cannot write the output: No space left on device"));
    std::vector<std::string> build =
        verifyArgs({f("server.pem")}, {"--certs", f("intermediate.pem")});
    // Without --out the built path goes to stdout, so this covers the PEM output as well as the
    // verdict.
    build[0] = "build";
    const RunResult pem = orvvalTo("/dev/full", build);
    EXPECT_EQ(pem.status, 2);
    EXPECT_THAT(pem.err, HasSubstr("cannot write the output"));
}

// Runs orvval with a file-size limit: writes past it fail with EFBIG, as on a full disk.
RunResult orvvalWithFileSizeLimit(rlim_t bytes, const std::vector<std::string>& args) {
    rlimit old{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights.
    limited.rlim_cur = bytes;
    // Without this the limit would kill the program instead of failing its write.
    struct sigaction ignore {
    }, previous{};
    // An ignored signal stays ignored across exec, whereas a handler would be reset to the
    // default. That is how the setting reaches the program.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit also applies to the test process until it is restored. The limit goes back first
    // and the signal second, so that SIGXFSZ is never deadly while the small limit is in force.
    RunResult r = orvtest::runProgram(orvtest::kOrvval, args);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    return r;
}

TEST(Writes, AFailedTraceWriteIsAnError) {
    const std::string trace = HostPki::get().dir() + "/limited.trace";
    // The limit must be smaller than the trace of this run at level all, or no write would fail.
    const RunResult r = orvvalWithFileSizeLimit(
        16384, verifyArgs({f("server.pem")}, {"--certs", f("intermediate.pem"), "--trace", trace,
                                              "--trace-level", "all"}));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(trace + ": cannot write the trace: File too large"));
}

TEST(Writes, AFailedOutFileWriteLeavesNoFileBehind) {
    // A directory used by this test alone, so that the listing at the end shows anything the
    // failed write left behind, under whatever name.
    const std::string out = HostPki::get().dir() + "/limited-out/path.pem";
    ::mkdir((HostPki::get().dir() + "/limited-out").c_str(), 0700);
    std::vector<std::string> build =
        verifyArgs({f("server.pem")}, {"--certs", f("intermediate.pem"), "--out", out});
    build[0] = "build";
    // A hundred bytes are less than one certificate in PEM, so the write is bound to fail.
    const RunResult r = orvvalWithFileSizeLimit(100, build);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(out + ": cannot write"));
    EXPECT_EQ(::access(out.c_str(), F_OK), -1);
    // With -A the listing includes names that start with a dot, which a temporary file might have,
    // but not the entries for the directory itself and its parent.
    const RunResult listing =
        orvtest::runProgram("ls", {"-A", HostPki::get().dir() + "/limited-out"});
    EXPECT_EQ(listing.out, "");
}

TEST(Trace, MaxBytesBoundsTheTraceFile) {
    const std::string trace = HostPki::get().dir() + "/bounded.trace";
    const RunResult r = orvval(
        verifyArgs({f("server.pem")}, {"--certs", f("intermediate.pem"), "--trace", trace,
                                       "--trace-level", "all", "--trace-max-bytes", "1000"}));
    // Reaching the bound is not an error, unlike a failed trace write: the verdict and its exit
    // status stand.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = orvtest::readFileText(trace);
    const std::string last = "trace cut: --trace-max-bytes 1000 reached; later records are not "
                             "written\n";
    EXPECT_THAT(text, EndsWith(last));
    // The closing note is not counted against the bound. It is 73 characters long, so the file may
    // reach 1073 bytes.
    EXPECT_LE(text.size(), 1000 + last.size());
    // Without the bound the same run writes far more.
    const std::string whole = HostPki::get().dir() + "/whole.trace";
    ASSERT_EQ(orvval(verifyArgs({f("server.pem")}, {"--certs", f("intermediate.pem"), "--trace",
                                                    whole, "--trace-level", "all"}))
                  .status,
              0);
    // Shows that the bound really cut something; otherwise a short trace could meet the size check
    // by itself.
    EXPECT_GT(orvtest::readFileText(whole).size(), 10 * text.size());
}

TEST(Trace, MaxBytesNeedsATrace) {
    const RunResult r = orvval(verifyArgs({f("server.pem")}, {"--trace-max-bytes", "10"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("--trace-max-bytes needs --trace"));
}

TEST(Show, TheLargestVersionIsShownWithoutOverflow) {
    const RunResult r = orvval({"show", f("huge-version.pem"), "--json"});
    // The value 2^63 - 1 plus one is 2^63. Signed 64-bit arithmetic would overflow here and could
    // show a negative version. A query for a single string gives it without quotes.
    EXPECT_EQ(jsonQuery(r.out, "d['objects'][0]['version']"), "v9223372036854775808") << r.err;
}

} // namespace
