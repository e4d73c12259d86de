// End-to-end tests of what orvval tells about its inputs and verdicts, run as a user runs it:
// the reason of every undetermined revocation status (a stale CRL, a missing one, a
// distribution point answering 404 on a loopback HTTP server), --out never replacing an input,
// nothing of one file's verdict in the next one's, trust files holding certificates that cannot
// be anchors, standard input, OpenSSL's hashed directories, --check-eku under both methods,
// certificate fingerprints against `openssl x509 -fingerprint`, and the input size limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "orvfixtures.h"
#include "orvhttpserver.h"
#include "orvloopback.h"
#include "orvspawn.h"
#include "orvutility.h"
#include "orvvalerrors.h"

namespace {

using orvtest::Bytes;
using orvtest::jsonQuery;
using orvtest::RunResult;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The time of the verdicts, given as --at. It has to stay after kPastMonth and before kFuture, so
// that one of the intermediate's CRLs is stale and the other current.
const std::string kNow = "2026-06-01T00:00:00Z";
// These are seconds since 1970 in UTC, used for the CRLs' update times and the revocation date.
constexpr int64_t kPast = 1735689600;      // 2025-01-01
constexpr int64_t kPastMonth = 1738368000; // 2025-02-01: a CRL's next update, long gone
constexpr int64_t kFuture = 1830297600;    // 2028-01-01

RunResult orvval(const std::vector<std::string>& args) {
    return orvtest::runOrvval(args);
}

// orvval with standard input read from a file.
RunResult orvvalWithInput(const std::string& input, const std::vector<std::string>& args) {
    // With sh -c, the word after the script becomes $0, so "sh" fills that place and the input
    // file is $1. After the shift, "$@" holds the program and its arguments. exec replaces the
    // shell, so the exit status is orvval's own, and the quotes keep paths with spaces whole.
    std::vector<std::string> all = {"-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", input,
                                    orvtest::kOrvval};
    all.insert(all.end(), args.begin(), args.end());
    return orvtest::runProgram("sh", all);
}

std::string statusLine(int32_t code) {
    return orvtest::orvvalStatusLine(code);
}

// A root, an intermediate and end entities that differ in their extended key usage, CRLs of
// both CAs (the intermediate's also stale), and a loopback HTTP server whose distribution point
// for the end entities' "missing.crl" answers 404.
class InputsPki {
public:
    // Built once, on first use, together with its HTTP server, which then serves the tests of this
    // process.
    static const InputsPki& get() {
        static const InputsPki pki;
        return pki;
    }
    std::string file(const std::string& name) const { return m_dir.path() + "/" + name; }
    const std::string& dir() const { return m_dir.path(); }

    const orvtest::Name rootName = orvtest::dn({{"CN", "Inputs Root"}});
    const orvtest::Name interName = orvtest::dn({{"CN", "Inputs Intermediate"}});
    // Set in the constructor's body, because the URL comes from the server once that is running.
    // The end entities are made after it, since they carry it.
    std::string cdpUrl;

    // verify CERT with the root as anchor, the intermediate as a certificate source, at kNow.
    std::vector<std::string> verify(const std::string& cert,
                                    const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {"verify",         file(cert), "--trust",
                                         file("root.pem"), "--certs",  file("intermediate.pem"),
                                         "--at",           kNow};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

private:
    // Only the server needs the initializer list. It gets the path of m_files, which is declared
    // before it and therefore already exists.
    InputsPki()
        : m_server(std::make_unique<orvtest::HttpTestServer>(
              "http", std::vector<std::string>{"--files", m_files.path()})) {
        // No file of this name is ever put into the served folder, which is what makes the server
        // answer 404.
        cdpUrl = m_server->url("/files/missing.crl");
        const auto& rootKey = orvtest::pooledRsa(0);
        const auto& interKey = orvtest::pooledEc(0);
        add("root.pem", orvtest::caCert(rootName, rootKey));
        // The root was made without an issuer key and name and so is its own issuer. Here both are
        // given, which makes a CA certificate signed by the root.
        auto inter = orvtest::caCert(interName, interKey, &rootKey, rootName);
        // Serials are printed in hex: 0x10 shows up as "serial 10" in the texts the tests look
        // for.
        inter.serial = {0x10};
        add("intermediate.pem", inter);

        // Makes an end entity under the intermediate. They all share one key and differ in name,
        // serial and extended key usage. The serials must be distinct, because a CRL names a
        // certificate by its issuer and serial.
        auto leaf = [&](const char* cn, Bytes serial, std::vector<std::string> eku) {
            auto t = orvtest::endEntityCert(orvtest::dn({{"CN", cn}}), orvtest::pooledEc(1),
                                            interKey, interName);
            t.serial = std::move(serial);
            // An empty list means no extension at all, which is not the same as an extension
            // without purposes. plain.pem relies on it.
            if (!eku.empty())
                t.add(orvtest::ext::extendedKeyUsage(eku));
            // Each end entity points at the URL that answers 404, so a test whose CRLs are to come
            // from files alone passes --no-cdp-urls.
            orvtest::DistPoint point;
            point.fullName.push_back(orvtest::GeneralName::uri(cdpUrl));
            t.add(orvtest::ext::crlDistributionPoints({point}));
            return t;
        };
        // The OIDs are serverAuth for server.pem and revoked.pem, clientAuth for client.pem and
        // anyExtendedKeyUsage for any.pem.
        add("server.pem", leaf("server.inputs.test", {0x20}, {"1.3.6.1.5.5.7.3.1"}));
        add("client.pem", leaf("client.inputs.test", {0x21}, {"1.3.6.1.5.5.7.3.2"}));
        add("any.pem", leaf("any.inputs.test", {0x22}, {"2.5.29.37.0"}));
        add("plain.pem", leaf("plain.inputs.test", {0x23}, {}));
        // Its serial 0x24 is the one listed in the intermediate's CRLs below. Change both
        // together.
        add("revoked.pem", leaf("revoked.inputs.test", {0x24}, {"1.3.6.1.5.5.7.3.1"}));

        // A current CRL without entries: it settles the intermediate as not revoked. CRLs are
        // written as DER while certificates are PEM, and opensslHash() depends on that.
        orvtest::CrlTemplate rootCrl;
        rootCrl.issuer = rootName;
        rootCrl.issuerKey = &rootKey;
        rootCrl.thisUpdate = kPast;
        rootCrl.nextUpdate = kFuture;
        m_dir.write("root.crl", orvtest::makeCrl(rootCrl));
        // The copy keeps the root CRL's dates. Issuer name and key must both be replaced, or the
        // signature wouldn't fit the issuer named.
        orvtest::CrlTemplate interCrl = rootCrl;
        interCrl.issuer = interName;
        interCrl.issuerKey = &interKey;
        interCrl.revoked.push_back(orvtest::RevokedEntry{{0x24}, kPast, 1, {}, {}, {}});
        m_dir.write("intermediate.crl", orvtest::makeCrl(interCrl));
        // Differs from the current CRL in its next update alone, so a different verdict can only
        // be due to staleness. 2025-02-01 is sixteen months before kNow.
        orvtest::CrlTemplate stale = interCrl;
        stale.nextUpdate = kPastMonth;
        m_dir.write("intermediate-stale.crl", orvtest::makeCrl(stale));
        m_dir.write("notes.txt", std::string("these are not certificates\n"));
    }

    void add(const std::string& name, const orvtest::CertTemplate& t) {
        m_dir.write(name, orvtest::pemEncode(orvtest::makeCert(t), "CERTIFICATE"));
    }

    orvtest::TempDir m_dir;
    orvtest::TempDir m_files; // what the HTTP server serves: nothing, so every CRL is a 404
    // Keep this after m_files: members are built in order of declaration and destroyed in reverse,
    // so the served folder outlives the server.
    std::unique_ptr<orvtest::HttpTestServer> m_server;
};

const InputsPki& pki() {
    return InputsPki::get();
}

// --- reasons of undetermined revocation ------------------------------------------------------

struct ReasonCase {
    // reason and tried are pasted into single-quoted Python strings by the test, so they must hold
    // no apostrophe or backslash.
    const char* title;
    std::vector<std::string> options; // revocation options after the common ones
    std::string reason;               // in the server's entry, text and JSON alike
    std::string tried;                // one of the sources tried
};
void PrintTo(const ReasonCase& c, std::ostream* os) {
    *os << c.title;
}

class UndeterminedReasons : public ::testing::TestWithParam<ReasonCase> {};

// "@name" stands for the fixture's file, "@CDP" for its distribution point (the fixture is
// made when the tests run, not when they are listed).
std::string resolve(const std::string& text) {
    if (text == "@CDP")
        return pki().cdpUrl;
    // rfind with position 0 tests only the start of the text. "@root.crl" becomes the path of
    // root.crl in the fixture's folder, and "--crls" comes back unchanged.
    return text.rfind('@', 0) == 0 ? pki().file(text.substr(1)) : text;
}

TEST_P(UndeterminedReasons, EachCertificateWithItsReasonInTextAndJson) {
    // Taken by value, because the placeholders are replaced in it before the runs.
    ReasonCase c = GetParam();
    for (auto& o : c.options)
        o = resolve(o);
    // Here the placeholder stands for a whole phrase of the output and not just the URL, so
    // resolve() can't be used.
    if (c.tried.rfind("@CDP", 0) == 0)
        c.tried = "CRL distribution point " + pki().cdpUrl;
    const RunResult text = orvval(pki().verify("server.pem", c.options));
    // Revocation that can't be determined doesn't fail the verdict: the run ends with 0 and lists
    // the certificate with its reason.
    ASSERT_EQ(text.status, 0) << text.out << text.err;
    EXPECT_THAT(text.out, AllOf(StartsWith(statusLine(0)),
                                HasSubstr("revocation undetermined:\n"
                                          "  CN=server.inputs.test, serial 20\n"
                                          "    issuer: CN=Inputs Intermediate\n"),
                                HasSubstr("    reason: "), HasSubstr(c.reason),
                                HasSubstr("    tried: " + c.tried)))
        << text.out;
    // The intermediate's status is settled by the root's CRL: it is not listed.
    EXPECT_THAT(text.out, Not(HasSubstr("  CN=Inputs Intermediate, serial 10\n")));

    // The same options run again as JSON, so that both forms are held to the same reason and
    // source.
    std::vector<std::string> json = pki().verify("server.pem", c.options);
    json.push_back("--json");
    const RunResult j = orvval(json);
    ASSERT_EQ(j.status, 0) << j.out << j.err;
    // Comparing the whole list also shows that the intermediate isn't in it.
    EXPECT_EQ(jsonQuery(j.out, "[(e['subject'], e['serial'], e['issuer']) for e in "
                               "d['revocationUndeterminedCertificates']]"),
              "[('CN=server.inputs.test', '20', 'CN=Inputs Intermediate')]");
    // The expression evaluates to a Python bool, so the answer is the word True. Only a part of
    // the reason has to match.
    EXPECT_EQ(jsonQuery(j.out, "repr('" + c.reason +
                                   "' in "
                                   "d['revocationUndeterminedCertificates'][0]['reason'])"),
              "True")
        << j.out;
    // The sources are compared by their start, so details after the name or URL may vary. One
    // fitting source is enough.
    EXPECT_EQ(jsonQuery(j.out, "any(t.startswith('" + c.tried +
                                   "') for t in "
                                   "d['revocationUndeterminedCertificates'][0]['sourcesTried'])"),
              "True")
        << j.out;
}

// The root's CRL is given in each case, which leaves only the server's status open. The last case
// omits --no-cdp-urls, so the distribution point is really asked and its 404 becomes the reason.
INSTANTIATE_TEST_SUITE_P(
    Crls, UndeterminedReasons,
    ::testing::Values(
        ReasonCase{"stale CRL",
                   {"--crls", "@root.crl", "--crls", "@intermediate-stale.crl", "--no-cdp-urls"},
                   "past their next update (stale)",
                   "CRL source: memory data source"},
        ReasonCase{"missing CRL",
                   {"--crls", "@root.crl", "--no-cdp-urls"},
                   "no CRL issued by CN=Inputs Intermediate was found in the CRL sources "
                   "(distribution points are not fetched: --no-cdp-urls)",
                   "CRL source: memory data source"},
        ReasonCase{
            "distribution point answering 404", {"--crls", "@root.crl"}, "HTTP 404", "@CDP"}));

// The counterpart of the cases above: with both current CRLs at hand, serial 24 is found in the
// intermediate's list and the verdict is a refusal instead of an open status.
TEST(UndeterminedReasons, RevokedStaysRevokedWithTheCurrentCrl) {
    // The fixture's current CRL answers: the reasons above come from what is missing or stale.
    const RunResult r =
        orvval(pki().verify("revoked.pem", {"--crls", pki().file("root.crl"), "--crls",
                                            pki().file("intermediate.crl"), "--no-cdp-urls"}));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, StartsWith(statusLine(orvval::CERTIFICATE_REVOKED)));
}

// --- --out never replaces an input ---------------------------------------------------------

struct OutCase {
    // The names here are relative because the work folder is made anew for each case, when it
    // runs.
    const char* title;
    std::string out;               // the file --out names, relative to the work folder
    std::vector<std::string> more; // further options naming inputs in the work folder
};
void PrintTo(const OutCase& c, std::ostream* os) {
    *os << c.title;
}

class OutOntoInput : public ::testing::TestWithParam<OutCase> {};

// Names an input as the output file and expects a refusal before anything is written: exit 2, a
// message on stderr, empty stdout and an unchanged file.
TEST_P(OutOntoInput, RefusedWithExitTwoAndTheInputByteIdentical) {
    const OutCase& c = GetParam();
    // The inputs are copied into a folder of this case's own, so that a run that did overwrite one
    // couldn't spoil the shared fixture for later tests.
    orvtest::TempDir work;
    for (const char* name : {"server.pem", "root.pem", "intermediate.pem", "root.crl"})
        work.write(name, orvtest::readFileText(pki().file(name)));
    // The link has another name than root.pem but leads to the same file, so comparing path
    // strings wouldn't be enough to notice it.
    ASSERT_EQ(::symlink((work.path() + "/root.pem").c_str(), (work.path() + "/link.pem").c_str()),
              0);
    auto at = [&](const std::string& name) { return work.path() + "/" + name; };
    std::vector<std::string> args = {"build",   at("server.pem"),
                                     "--trust", at("root.pem"),
                                     "--certs", at("intermediate.pem"),
                                     "--at",    kNow,
                                     "--out",   at(c.out)};
    // Words that start with "--" pass as they are; anything else is taken as a file in the work
    // folder. An option with a plain value, such as a number, would therefore not work here.
    for (const auto& m : c.more)
        args.push_back(m.rfind("--", 0) == 0 ? m : at(m));
    // Read before the run for the comparison at the end. For link.pem this reads through the link
    // and so covers root.pem itself.
    const std::string before = orvtest::readFileText(at(c.out));
    const RunResult r = orvval(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("is an input")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(orvtest::readFileText(at(c.out)), before);
}

// The certificate, the trust file and the certificate source are inputs through the common
// arguments. root.crl becomes one only through the --crls in its case.
INSTANTIATE_TEST_SUITE_P(
    Inputs, OutOntoInput,
    ::testing::Values(OutCase{"the certificate", "server.pem", {}},
                      OutCase{"the trust file", "root.pem", {}},
                      OutCase{"the certificate source", "intermediate.pem", {}},
                      OutCase{"a CRL file", "root.crl", {"--crls", "root.crl"}},
                      OutCase{
                          "an --extra file", "intermediate.pem", {"--extra", "intermediate.pem"}},
                      OutCase{"a link to the trust file", "link.pem", {}}));

// The same kind of build with an unused path succeeds, so the refusals above come from the file
// being an input and not from --out itself.
TEST(OutOntoInput, ANewFileIsWritten) {
    orvtest::TempDir work;
    const std::string out = work.path() + "/path.pem";
    const RunResult r =
        orvval({"build", pki().file("server.pem"), "--trust", pki().file("root.pem"), "--certs",
                pki().file("intermediate.pem"), "--at", kNow, "--out", out});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(orvtest::readFileText(out), StartsWith("-----BEGIN CERTIFICATE-----"));
}

// --- several files in one run ----------------------------------------------------------------

TEST(SeveralFiles, AnOcspOutcomeOfTheFirstIsNotShownForTheSecond) {
    // The responder is down: the server's exchange fails; the root, its own anchor, is asked
    // nothing, so its verdict says no exchange was made.
    const RunResult r =
        orvval({"verify", pki().file("server.pem"), pki().file("root.pem"), "--trust",
                pki().file("root.pem"), "--certs", pki().file("intermediate.pem"), "--at", kNow,
                "--ocsp-url", orvtest::refusedLoopbackUrl(), "--no-cdp-urls"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The output is cut at the second file's heading. The "file: " before the path and the line
    // break after it keep another mention of root.pem from being taken for the heading.
    const size_t second = r.out.find("file: " + pki().file("root.pem") + "\n");
    ASSERT_NE(second, std::string::npos) << r.out;
    const std::string first = r.out.substr(0, second), rest = r.out.substr(second);
    // The server's exchange was tried and the connection refused, so its ocsp line carries some
    // other code than the one that stands for no exchange.
    EXPECT_THAT(first,
                Not(HasSubstr("ocsp: " + std::to_string(orvval::REVOCATIONSTATUS_UNDETERMINED))))
        << first;
    EXPECT_THAT(first, HasSubstr("revocation undetermined:")) << first;
    // If the first file's outcome were carried over, its code would appear here instead.
    EXPECT_THAT(rest,
                HasSubstr("ocsp: " + std::to_string(orvval::REVOCATIONSTATUS_UNDETERMINED) + " "))
        << rest;
    EXPECT_THAT(rest, Not(HasSubstr("revocation undetermined:"))) << rest;
}

// One file that can't be read must not disturb the verdict of the other, nor shift the output
// lines.
TEST(SeveralFiles, AnUnreadableFileHasItsOwnJsonObject) {
    const std::string missing = pki().dir() + "/does-not-exist.pem";
    const RunResult r =
        orvval({"verify", pki().file("server.pem"), missing, "--trust", pki().file("root.pem"),
                "--certs", pki().file("intermediate.pem"), "--at", kNow, "--json"});
    // The first file is valid, yet the run ends with 2, because a file that couldn't be read
    // counts for the whole run.
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    // One object per line, one line per file, in order.
    const std::string lines = orvtest::writeTempFile("lines.json", r.out);
    const RunResult q = orvtest::runProgram(
        "python3", {"-c",
                    "import json, sys\n"
                    "objs = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]\n"
                    "print([(o['file'].rsplit('/', 1)[1], o.get('status'), 'error' in o) "
                    "for o in objs])\n"
                    "print(objs[1]['error'])",
                    lines});
    // The object of the missing file has an error and no status, which get() turns into None. The
    // last line is the error text itself, with the system's reason at its end.
    EXPECT_EQ(q.out, "[('server.pem', 0, False), ('does-not-exist.pem', None, True)]\n" + missing +
                         ": cannot open: No such file or directory\n")
        << r.out << q.err;
}

// --- trust files, standard input, hashed directories ----------------------------------------

TEST(TrustFile, ACertificateThatIsNotSelfIssuedIsNamedAsNoAnchor) {
    // The intermediate is given as the trust file, with no other certificate source. It can't be
    // an anchor, so the verdict is a refusal, and stderr has to tell the user why.
    const RunResult r = orvval({"verify", pki().file("server.pem"), "--trust",
                                pki().file("intermediate.pem"), "--at", kNow});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr("--trust " + pki().file("intermediate.pem") +
                                 ": CN=Inputs Intermediate (serial 10) is not self-issued "
                                 "(its issuer is another name), so it cannot be a trust anchor: "
                                 "give it with --certs"))
        << r.err;
    // A root in the trust file draws no such message.
    const RunResult good = orvval(pki().verify("server.pem"));
    EXPECT_EQ(good.status, 0) << good.out;
    // The good run is searched for just "trust anchor", so any wording of that message would be
    // noticed.
    EXPECT_THAT(good.err, Not(HasSubstr("trust anchor"))) << good.err;
}

TEST(StandardInput, DashReadsTheCertificateOnceOnly) {
    const RunResult r = orvvalWithInput(pki().file("server.pem"),
                                        {"verify", "-", "--trust", pki().file("root.pem"),
                                         "--certs", pki().file("intermediate.pem"), "--at", kNow});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, AllOf(StartsWith(statusLine(0)), HasSubstr("CN=server.inputs.test")));

    // The CRL file is binary DER, so this also shows that bytes pass through standard input
    // unchanged and that the kind of input is recognized without a file name.
    const RunResult show = orvvalWithInput(pki().file("root.crl"), {"show", "-"});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_THAT(show.out, AllOf(StartsWith("CRL (DER):\n"), HasSubstr("CN=Inputs Root")));

    // Standard input can be read only once, so a second "-" is refused as bad usage instead of
    // giving an empty file.
    const RunResult twice =
        orvvalWithInput(pki().file("server.pem"), {"verify", "-", "--extra", "-", "--trust",
                                                   pki().file("root.pem"), "--at", kNow});
    EXPECT_EQ(twice.status, 2);
    EXPECT_THAT(twice.err, HasSubstr("'-' (standard input) is given more than once"));
}

// Returns the name hash openssl uses for file names: of the subject for "x509", of the issuer for
// "crl". The suffix decides the format, since the fixture writes its CRLs as DER and its
// certificates as PEM. The size test keeps size() - 4 from wrapping around on a very short name.
std::string opensslHash(const char* kind, const std::string& file) {
    const RunResult r = orvtest::runProgram(
        "openssl", {kind, "-hash", "-noout", "-in", file, "-inform",
                    file.size() > 4 && file.substr(file.size() - 4) == ".crl" ? "DER" : "PEM"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Drops the line break, which would otherwise end up in a file name.
    return r.out.substr(0, r.out.find('\n'));
}

// In this layout a certificate is named by its hash and ".0", a CRL by its hash and ".r0", where
// the number counts files of equal hash. The two CRLs have different issuers and so different
// hashes, which is why both can end in ".r0" in one folder.
TEST(HashedDirectories, TrustCertificatesAndCrlsInTheOpenSslLayout) {
    orvtest::TempDir trust, certs, crls;
    trust.write(opensslHash("x509", pki().file("root.pem")) + ".0",
                orvtest::readFileText(pki().file("root.pem")));
    certs.write(opensslHash("x509", pki().file("intermediate.pem")) + ".0",
                orvtest::readFileText(pki().file("intermediate.pem")));
    crls.write(opensslHash("crl", pki().file("root.crl")) + ".r0",
               orvtest::readFileText(pki().file("root.crl")));
    crls.write(opensslHash("crl", pki().file("intermediate.crl")) + ".r0",
               orvtest::readFileText(pki().file("intermediate.crl")));
    auto args = [&](const char* cert) {
        return std::vector<std::string>{
            "verify", pki().file(cert), "--trust", trust.path(), "--certs",      certs.path(),
            "--crls", crls.path(),      "--at",    kNow,         "--no-cdp-urls"};
    };
    const RunResult good = orvval(args("server.pem"));
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    // No open status means that both CRLs were found by their hashed names. The revoked
    // certificate below shows that the intermediate's was read as well.
    EXPECT_THAT(good.out, Not(HasSubstr("revocation undetermined"))) << good.out;
    const RunResult revoked = orvval(args("revoked.pem"));
    EXPECT_EQ(revoked.status, 1) << revoked.out << revoked.err;
    EXPECT_THAT(revoked.out, StartsWith(statusLine(orvval::CERTIFICATE_REVOKED)));
}

// --- --check-eku under both methods ----------------------------------------------------------

struct EkuCase {
    // status is the verdict's code, where 0 means accepted. pkix selects the method; without it
    // the run keeps the default.
    const char* cert;
    const char* role;
    bool pkix;
    int32_t status;
};
void PrintTo(const EkuCase& c, std::ostream* os) {
    *os << c.cert << " " << c.role << (c.pkix ? " pkix" : " x509");
}

class CheckEku : public ::testing::TestWithParam<EkuCase> {};

// Runs one certificate against one role and compares the code. Any code other than 0 becomes exit
// status 1.
TEST_P(CheckEku, TheEndEntitysPurposeUnderBothMethods) {
    const EkuCase& c = GetParam();
    std::vector<std::string> more = {"--check-eku", c.role};
    if (c.pkix)
        more.insert(more.end(), {"--method", "pkix"});
    const RunResult r = orvval(pki().verify(c.cert, more));
    EXPECT_EQ(r.status, c.status == 0 ? 0 : 1) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(statusLine(c.status))) << r.out;
    // Under the default method the purpose is checked after the plug-in has accepted the path, so
    // a refusal shows both answers and no path. With pkix these lines aren't asked for.
    if (!c.pkix && c.status != 0) {
        // The host refused it: the plug-in's own answer stays on record.
        EXPECT_THAT(r.out, HasSubstr("plug-in status: 0 ")) << r.out;
        EXPECT_THAT(r.out, HasSubstr("extended key usage: --check-eku " + std::string(c.role) +
                                     ": not allowed"))
            << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("path:"))) << r.out;
    }
}

// any.pem lists anyExtendedKeyUsage and plain.pem has no such extension, so neither limits the
// role. server.pem and client.pem each name one purpose and are refused for the other, with the
// same code under both methods.
INSTANTIATE_TEST_SUITE_P(
    Roles, CheckEku,
    ::testing::Values(EkuCase{"server.pem", "server", false, 0},
                      EkuCase{"server.pem", "client", false, orvval::EXTENDED_KEY_USAGE},
                      EkuCase{"client.pem", "client", false, 0},
                      EkuCase{"client.pem", "server", false, orvval::EXTENDED_KEY_USAGE},
                      EkuCase{"any.pem", "server", false, 0},
                      EkuCase{"plain.pem", "client", false, 0},
                      EkuCase{"server.pem", "server", true, 0},
                      EkuCase{"server.pem", "client", true, orvval::EXTENDED_KEY_USAGE},
                      EkuCase{"client.pem", "server", true, orvval::EXTENDED_KEY_USAGE},
                      EkuCase{"plain.pem", "server", true, 0}));

TEST(CheckEku, JsonRecordsTheHostsCheck) {
    const RunResult r = orvval(pki().verify("client.pem", {"--check-eku", "server", "--json"}));
    EXPECT_EQ(r.status, 1);
    // 575063 is the code of EXTENDED_KEY_USAGE. pluginStatus stays 0 next to it, and purposes
    // lists what the certificate allows instead of the role asked for.
    EXPECT_EQ(jsonQuery(r.out, "d['status'], d['pluginStatus'], d['extKeyUsage']['allowed'], "
                               "d['extKeyUsage']['purposes']"),
              "(575063, 0, False, ['clientAuth'])");
}

// --- show: fingerprints --------------------------------------------------------------------

TEST(ShowFingerprints, EqualToOpenSsl) {
    // The two certificates cover an RSA key and an EC key, each with both digests.
    for (const char* cert : {"root.pem", "server.pem"}) {
        const RunResult show = orvval({"show", pki().file(cert)});
        ASSERT_EQ(show.status, 0) << show.err;
        for (const char* digest : {"sha256", "sha1"}) {
            const RunResult openssl =
                orvtest::runProgram("openssl", {"x509", "-in", pki().file(cert), "-noout",
                                                "-fingerprint", std::string("-") + digest});
            ASSERT_EQ(openssl.status, 0) << openssl.err;
            // openssl prints a label, "=", the value and a line break. The value's length is the
            // distance between the two marks minus one: for "sha256 Fingerprint=AB:CD" the "=" is
            // at 18 and the line break at 24, which gives 5 characters. The label's own spelling
            // doesn't matter.
            const std::string value = openssl.out.substr(
                openssl.out.find('=') + 1, openssl.out.find('\n') - openssl.out.find('=') - 1);
            EXPECT_THAT(show.out, HasSubstr(std::string(digest) + "Fingerprint: " + value + "\n"))
                << cert;
        }
    }
}

// --- files that are not what they should be -------------------------------------------------

TEST(InputFiles, TheSizeLimitIsSetByMaxInputBytes) {
    const std::string cert = pki().file("server.pem");
    // The size is measured and not written down, because the DER length of an ECDSA signature can
    // change from one run to the next.
    const size_t size = orvtest::readFileText(cert).size();
    // One byte below the file's size is the largest limit that still has to refuse it. Together
    // with the run at the exact size below, this fixes the limit as inclusive.
    const RunResult small =
        orvval(pki().verify("server.pem", {"--max-input-bytes", std::to_string(size - 1)}));
    EXPECT_EQ(small.status, 2);
    EXPECT_THAT(small.err, HasSubstr(cert + ": file too large: " + std::to_string(size) +
                                     " bytes, the limit is " + std::to_string(size - 1) +
                                     " bytes (--max-input-bytes)"));
    // The data sources' files are held to it as well.
    const RunResult trust = orvval(pki().verify("server.pem", {"--max-input-bytes", "100"}));
    EXPECT_EQ(trust.status, 2);
    EXPECT_THAT(trust.err, HasSubstr("file too large"));
    // These are the three files that verify() names. A limit equal to the largest of them has to
    // let the whole run through.
    size_t largest = 0;
    for (const char* name : {"server.pem", "root.pem", "intermediate.pem"})
        largest = std::max(largest, orvtest::readFileText(pki().file(name)).size());
    const RunResult enough =
        orvval(pki().verify("server.pem", {"--max-input-bytes", std::to_string(largest)}));
    EXPECT_EQ(enough.status, 0) << enough.err;
}

// A file that isn't a certificate is an input error with exit 2, not a refused certificate with
// exit 1, and the message says what was found.
TEST(InputFiles, ATextFileIsNamedAsNeitherPemNorDer) {
    const RunResult r = orvval(pki().verify("notes.txt"));
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("neither PEM nor DER: the file is text")) << r.err;
}

// chain takes its certificates from the root down to the end entity. Given the other way round it
// refuses them, and the hint tells the user the likely cause.
TEST(ChainOrder, EndEntityFirstIsNamedAsTheWrongOrder) {
    const RunResult wrong =
        orvval({"chain", pki().file("server.pem"), pki().file("intermediate.pem"),
                pki().file("root.pem"), "--trust", pki().file("root.pem"), "--at", kNow});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_THAT(wrong.out, HasSubstr("hint: the certificates seem to be in the reverse order"))
        << wrong.out;
    // The same three files in the right order pass without the hint, so the order alone made the
    // difference.
    const RunResult right =
        orvval({"chain", pki().file("root.pem"), pki().file("intermediate.pem"),
                pki().file("server.pem"), "--trust", pki().file("root.pem"), "--at", kNow});
    EXPECT_EQ(right.status, 0) << right.out;
    EXPECT_THAT(right.out, Not(HasSubstr("hint:")));
}

} // namespace
