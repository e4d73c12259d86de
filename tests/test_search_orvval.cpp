// orvval's path-search and revocation-bound options end to end: the budgets, the depth limit
// and the fetch bounds set from the command line, shown in --help, checked for bad values, and
// a search cut short said so in the text and the JSON verdict.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "orvfixtures.h"
#include "orvhttpserver.h"
#include "orvsearchshapes.h"
#include "orvspawn.h"

namespace {

using orvtest::jsonQuery;
using orvtest::RunResult;
using ::testing::HasSubstr;
using ::testing::Not;

RunResult orvval(const std::vector<std::string>& args) {
    RunResult r = orvtest::runProgram(orvtest::kOrvval, args);
    EXPECT_THAT(r.err, Not(HasSubstr("Sanitizer")));
    return r;
}

// A shape as files: the anchor, a directory of the certificates, the target.
struct ShapeFiles {
    explicit ShapeFiles(const orvtest::SearchShape& shape) {
        anchor = dir.write("anchor.der", shape.anchors.at(0));
        // Numbered so that the directory's order is the shape's storage order.
        for (size_t i = 0; i < shape.certificates.size(); ++i) {
            std::string number = std::to_string(100000 + i);
            dir.write("certs/" + number + ".der", shape.certificates[i]);
        }
        certs = dir.path() + "/certs";
        target = dir.write("target.der", shape.target);
    }
    std::vector<std::string> args(std::vector<std::string> more) const {
        std::vector<std::string> all{"verify", "--trust", anchor,      "--certs",
                                     certs,    "--at",    "2030-01-01"};
        all.insert(all.end(), more.begin(), more.end());
        all.push_back(target);
        return all;
    }
    orvtest::TempDir dir;
    std::string anchor, certs, target;
};

TEST(SearchOptions, HelpListsThemAndBadValuesAreUsageErrors) {
    RunResult help = orvval({"verify", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--max-signatures", "--max-candidates", "--max-depth",
                               "--max-fetches", "--network-budget", "--max-crl-bytes"})
        EXPECT_THAT(help.out, HasSubstr(option));
    EXPECT_THAT(help.out, HasSubstr("default 100)"));
    EXPECT_THAT(help.out, HasSubstr("default 200000)"));

    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--max-signatures", "0"}, "bad --max-signatures value '0'"},
        {{"--max-candidates", "-5"}, "bad --max-candidates value '-5'"},
        {{"--max-depth", "two"}, "bad --max-depth value 'two'"},
        {{"--max-signatures", "99999999999"}, "bad --max-signatures value"},
        {{"--max-fetches", "0"}, "bad --max-fetches value '0'"},
        {{"--network-budget", "soon"}, "bad --network-budget value 'soon'"},
        {{"--max-crl-bytes", "1e6"}, "bad --max-crl-bytes value '1e6'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"verify"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("/nonexistent.pem");
        RunResult r = orvval(args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

TEST(SearchOptions, ASearchCutShortSaysWhichBound) {
    const ShapeFiles mesh(orvtest::meshShape(7, true));
    struct Case {
        const char* what;
        std::vector<std::string> options;
        int exit;
        std::string status;
        std::string bound; // JSON: the bound's name, or None
    } cases[] = {
        {"default budgets: found", {}, 0, "0", "None"},
        // The exit is tried first: one candidate is too few to reach the anchor above it.
        {"too few candidates", {"--max-candidates", "1"}, 1, "575010", "candidates"},
        {"no intermediate allowed", {"--max-depth", "0"}, 1, "575010", "depth"},
        {"one intermediate allowed", {"--max-depth", "1"}, 0, "0", "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> json = c.options;
        json.push_back("--json");
        RunResult r = orvval(mesh.args(json));
        EXPECT_EQ(r.status, c.exit) << r.err;
        EXPECT_EQ(jsonQuery(r.out, "d['status']"), c.status);
        EXPECT_EQ(jsonQuery(r.out, "d['searchBoundReached']"), c.bound);

        RunResult text = orvval(mesh.args(c.options));
        EXPECT_EQ(text.status, c.exit);
        if (c.bound == "None")
            EXPECT_THAT(text.out, Not(HasSubstr("search cut short")));
        else
            EXPECT_THAT(text.out, HasSubstr("search cut short: " + c.bound));
    }
    // The work of the search is in the JSON too.
    RunResult r = orvval(mesh.args({"--max-candidates", "1", "--json"}));
    EXPECT_EQ(jsonQuery(r.out, "d['searchWork']['candidatesExamined']"), "1");
}

// Failed verifications are allowed ten times --max-signatures: the default reaches the good
// certificate behind 150 badly signed copies, a tenth of it does not.
TEST(SearchOptions, MaxSignaturesReachesTheGoodCertificateBehindBadCopies) {
    const ShapeFiles copies(orvtest::badCopiesShape(150));
    RunResult cut = orvval(copies.args({"--max-signatures", "10", "--json"}));
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(jsonQuery(cut.out, "d['searchBoundReached']"), "signatures");
    EXPECT_EQ(jsonQuery(cut.out, "d['searchWork']['signatureVerifications']"), "100");

    RunResult found = orvval(copies.args({"--json"}));
    EXPECT_EQ(found.status, 0) << found.out;
    EXPECT_EQ(jsonQuery(found.out, "d['searchBoundReached']"), "None");
}

// 99 copies of the intermediate with garbage signatures, in front of it in the certificate
// directory: one whole verification finds the path with the default budgets, each copy costing
// one failed verification.
TEST(SearchOptions, DecoysInFrontOfTheIntermediateDoNotHideThePath) {
    const ShapeFiles decoys(orvtest::decoyShape(99));
    RunResult r = orvval(decoys.args({"--json"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(jsonQuery(r.out, "d['status']"), "0");
    EXPECT_EQ(jsonQuery(r.out, "d['searchBoundReached']"), "None");
    EXPECT_EQ(jsonQuery(r.out, "d['searchWork']['signatureVerifications']"), "101");
    EXPECT_EQ(jsonQuery(r.out, "len(d['chain'])"), "3");
}

// A silent LDAP server holds a validation no longer than --http-timeout allows per read (the
// source's own default would be 15 s per read).
TEST(SearchOptions, HttpTimeoutBoundsASilentLdapServer) {
    const ShapeFiles chain(orvtest::sameNameChainShape(1));
    orvtest::HttpTestServer silent("ldap", {"--mode", "silent"}, "ldap/orv_ldap_fake_server.py");
    const auto start = std::chrono::steady_clock::now();
    RunResult r = orvval(chain.args({"--ldap", silent.url(""), "--http-timeout", "0.5", "--json"}));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The path is found without the directory; every CRL lookup fails, so nothing settles
    // the CA's revocation status: 575044.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(jsonQuery(r.out, "d['status']"), "575044");
    EXPECT_EQ(jsonQuery(r.out, "d['revocationUndetermined']"), "True");
    EXPECT_LT(seconds, 14.0);
}

} // namespace
