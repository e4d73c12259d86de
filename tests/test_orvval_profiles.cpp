// End-to-end tests of orvval --profile: the built program run as a user runs it on the shipped
// examples and on a small PKI made with OpenSSL's own X.509 API whose end entities each break
// one profile rule; the text and the JSON verdict name the profile and the rule that refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "orvfixtures.h"
#include "orvspawn.h"
#include "orvvalerrors.h"

namespace {

using orvtest::Bytes;
using orvtest::GeneralName;
using orvtest::RunResult;
using orvtest::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace ext = orvtest::ext;

// The anonymous namespace gives this file its own kAt, pki() and verify(), separate from those of
// other test sources.
const std::string kAt = "2030-01-01T00:00:00Z";
const std::string kServerAuth = "1.3.6.1.5.5.7.3.1";

// A root, an intermediate, and end entities: good.pem meets both profiles, cn.pem's common
// name is not among its SANs (webpki), noaki.pem lacks an authority key identifier (rfc5280).
class ProfilePki {
public:
    // The root and intermediate use keys 40 and 41, and the end entities 43 to 45. rootName and
    // interName are already set, since member initializers run before this body.
    ProfilePki() {
        const auto& rootKey = orvtest::pooledEc(40);
        const auto& interKey = orvtest::pooledEc(41);
        add("root.pem", orvtest::caCert(rootName, rootKey));
        add("intermediate.pem", orvtest::caCert(interName, interKey, &rootKey, rootName, 0));
        // Returns the template unsigned, so that a caller can still change it before add() signs
        // it. The common name and the DNS name are separate parameters because their mismatch is
        // what cn.pem is for.
        auto leaf = [&](unsigned char serial, const std::string& cn, const std::string& dns) {
            auto c = orvtest::endEntityCert(orvtest::dn({{"O", "Profile Test"}, {"CN", cn}}),
                                            orvtest::pooledEc(42 + serial), interKey, interName);
            c.serial = {0x71, serial};
            c.add(ext::subjectAltName({GeneralName::dns(dns)}));
            c.add(ext::extendedKeyUsage({kServerAuth}));
            return c;
        };
        add("good.pem", leaf(1, "www.profile.test", "www.profile.test"));
        add("cn.pem", leaf(2, "cn.profile.test", "www.profile.test"));
        auto noAki = leaf(3, "noaki.profile.test", "noaki.profile.test");
        std::erase_if(noAki.extensions, [](const auto& e) { return e.oid == "2.5.29.35"; });
        add("noaki.pem", noAki);
    }

    // "@name" is this PKI's file of that name.
    std::vector<std::string> args(const std::vector<std::string>& given) const {
        std::vector<std::string> out;
        for (const auto& a : given)
            out.push_back(a[0] == '@' ? m_dir.path() + "/" + a.substr(1) : a);
        // Placed after the given arguments, so these runs are judged at kAt whatever today's date
        // is.
        out.insert(out.end(), {"--at", kAt});
        return out;
    }

private:
    void add(const std::string& name, const orvtest::CertTemplate& tmpl) {
        m_dir.write(name, orvtest::pemEncode(orvtest::makeCert(tmpl), "CERTIFICATE"));
    }
    const orvtest::Name rootName = orvtest::dn({{"O", "Profile Test"}, {"CN", "Profile Root"}});
    const orvtest::Name interName =
        orvtest::dn({{"O", "Profile Test"}, {"CN", "Profile Intermediate"}});
    // The files are read by the orvval runs, so the directory has to last as long as they do; the
    // static object in pki() sees to that.
    TempDir m_dir;
};

const ProfilePki& pki() {
    static const ProfilePki p;
    return p;
}

struct ProfileCase {
    const char* title;
    std::vector<std::string> args; // "@name" is the test PKI's file of that name
    // Zero for a valid path, otherwise the error code expected in the status line and in the JSON.
    // The exit status is only ever compared with 0 or 1.
    int32_t status;
    std::string profile; // the profile named in the output; "" for none
    std::string rule;    // the rule named; "" for none
    // The document and section behind the rule, shown in parentheses in the text output. It is
    // compared only when a rule is named.
    std::string source;
};
void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.title;
}

// The intermediate is offered through --certs rather than trusted, so the path has to run up to
// the root.
std::vector<std::string> verify(const std::string& cert, const std::vector<std::string>& more) {
    std::vector<std::string> a = {"verify",    "@" + cert, "--trust",
                                  "@root.pem", "--certs",  "@intermediate.pem"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

class OrvvalProfile : public ::testing::TestWithParam<ProfileCase> {};

// The leading newline in the expected strings ties them to the start of a line. "profile rule:"
// does not contain "profile:", so the two lines are checked independently: good.pem under webpki
// must show the first and not the second.
TEST_P(OrvvalProfile, TextNamesTheProfileAndTheRule) {
    const ProfileCase& c = GetParam();
    const RunResult r = orvtest::runOrvval(pki().args(c.args));
    EXPECT_EQ(r.status, c.status == 0 ? 0 : 1) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith(orvtest::orvvalStatusLine(c.status))) << r.err;
    if (c.profile.empty())
        EXPECT_THAT(r.out, Not(HasSubstr("profile:"))) << r.out;
    else
        EXPECT_THAT(r.out, HasSubstr("\nprofile: " + c.profile + "\n")) << r.out;
    if (c.rule.empty())
        EXPECT_THAT(r.out, Not(HasSubstr("profile rule:"))) << r.out;
    else
        EXPECT_THAT(r.out, HasSubstr("\nprofile rule: " + c.rule + " (" + c.source + ")\n"))
            << r.out;
}

TEST_P(OrvvalProfile, JsonNamesTheProfileAndTheRule) {
    const ProfileCase& c = GetParam();
    // The parameter is const and shared with the text test, so --json is added to a copy.
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const RunResult r = orvtest::runOrvval(pki().args(args));
    EXPECT_EQ(r.status, c.status == 0 ? 0 : 1) << r.out << r.err;
    EXPECT_EQ(orvtest::jsonQuery(r.out, "d['status']"), std::to_string(c.status));
    // A JSON null comes back as Python's None, which is how an absent profile or rule shows up
    // here.
    EXPECT_EQ(orvtest::jsonQuery(r.out, "d['profile']"), c.profile.empty() ? "None" : c.profile);
    // Without a rule there is no object to look into, so name and source are queried only when one
    // is expected.
    if (c.rule.empty()) {
        EXPECT_EQ(orvtest::jsonQuery(r.out, "d['profileRule']"), "None");
    } else {
        EXPECT_EQ(orvtest::jsonQuery(r.out, "d['profileRule']['name']"), c.rule);
        EXPECT_EQ(orvtest::jsonQuery(r.out, "d['profileRule']['source']"), c.source);
    }
}

// No --method goes with these options, yet the cases expect verdicts and not the usage error that
// an explicit x509 brings.
const std::vector<std::string> kWeb = {"--profile", "webpki"};
const std::vector<std::string> kRfc = {"--profile", "rfc5280"};

// The same certificate is tried under different settings to show that the refusal comes from the
// profile: cn.pem is valid under plain PKIX and under rfc5280, and refused only under webpki. The
// build and chain cases repeat a refusal through the other two commands. Titles become test names
// and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrvvalProfile,
    ::testing::Values(
        ProfileCase{"GoodWithoutProfile", verify("good.pem", {}), 0, "", "", ""},
        ProfileCase{"GoodUnderWebPki", verify("good.pem", kWeb), 0, "webpki", "", ""},
        ProfileCase{"GoodUnderRfc5280", verify("good.pem", kRfc), 0, "rfc5280", "", ""},
        // Without a profile the PKIX method accepts what the profiles refuse.
        ProfileCase{"CommonNameWithoutProfile", verify("cn.pem", {"--method", "pkix"}), 0, "", "",
                    ""},
        ProfileCase{"CommonNameUnderWebPki", verify("cn.pem", kWeb), orvval::PROFILE_CN_NOT_IN_SAN,
                    "webpki", "webpki.cn-in-san", "BR 7.1.4.3"},
        ProfileCase{"CommonNameUnderRfc5280", verify("cn.pem", kRfc), 0, "rfc5280", "", ""},
        ProfileCase{"NoAuthorityKeyIdUnderRfc5280", verify("noaki.pem", kRfc),
                    orvval::PROFILE_AKI_MISSING, "rfc5280", "rfc5280.aki-present",
                    "RFC 5280 4.2.1.1"},
        ProfileCase{"BuildUnderRfc5280",
                    {"build", "@noaki.pem", "--trust", "@root.pem", "--certs", "@intermediate.pem",
                     "--profile", "rfc5280"},
                    orvval::PROFILE_AKI_MISSING,
                    "rfc5280",
                    "rfc5280.aki-present",
                    "RFC 5280 4.2.1.1"},
        ProfileCase{"ChainUnderWebPki",
                    {"chain", "@root.pem", "@intermediate.pem", "@cn.pem", "--trust", "@root.pem",
                     "--profile", "webpki"},
                    orvval::PROFILE_CN_NOT_IN_SAN,
                    "webpki",
                    "webpki.cn-in-san",
                    "BR 7.1.4.3"},
        ProfileCase{"ChainGoodUnderWebPki",
                    {"chain", "@root.pem", "@intermediate.pem", "@good.pem", "--trust", "@root.pem",
                     "--profile", "webpki"},
                    0,
                    "webpki",
                    "",
                    ""}),
    [](const auto& info) { return std::string(info.param.title); });

// The shipped example chain meets both profiles.
TEST(OrvvalProfileExamples, ShippedServerMeetsBothProfiles) {
    const std::string e = orvtest::kExamples;
    for (const char* profile : {"rfc5280", "webpki"}) {
        // Both CRLs are given, one for the server and one for the intermediate, and --no-cdp-urls
        // keeps the run from fetching any over the network. The fixed date must lie within the
        // validity of the shipped files.
        const RunResult r = orvtest::runOrvval(
            {"verify", e + "/server.pem", "--trust", e + "/root.pem", "--certs",
             e + "/intermediate.pem", "--crls", e + "/intermediate.crl", "--crls", e + "/root.crl",
             "--no-cdp-urls", "--at", "2027-01-01T00:00:00Z", "--profile", profile});
        EXPECT_EQ(r.status, 0) << profile << "\n" << r.out << r.err;
        EXPECT_THAT(r.out, StartsWith(orvtest::orvvalStatusLine(0))) << profile;
    }
}

// Under a profile a trusted intermediate is an anchor: no note says it cannot be one.
TEST(OrvvalProfileExamples, TrustedIntermediateIsAnAnchor) {
    const std::string e = orvtest::kExamples;
    // Only the intermediate is trusted and the root is not supplied at all. Both runs below start
    // from this list, so the profile is the single difference between them.
    const std::vector<std::string> args = {"verify",
                                           e + "/server.pem",
                                           "--trust",
                                           e + "/intermediate.pem",
                                           "--crls",
                                           e + "/intermediate.crl",
                                           "--no-cdp-urls",
                                           "--at",
                                           "2027-01-01T00:00:00Z"};
    std::vector<std::string> profiled = args;
    profiled.insert(profiled.end(), {"--profile", "rfc5280"});
    // With the profile the path may end at the intermediate, so the server is valid without a
    // root.
    const RunResult r = orvtest::runOrvval(profiled);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("cannot be a trust anchor"))) << r.err;
    // Without the profile the same command fails: the intermediate is not accepted as an anchor,
    // the verdict is a name chaining error, and the note on standard error gives the reason.
    const RunResult plain = orvtest::runOrvval(args);
    EXPECT_EQ(plain.status, 1) << plain.out << plain.err;
    EXPECT_THAT(plain.out, StartsWith(orvtest::orvvalStatusLine(orvval::NAME_CHAINING)));
    EXPECT_THAT(plain.err, HasSubstr("cannot be a trust anchor"));
}

TEST(OrvvalProfileUsage, UnknownProfileAndX509MethodAreUsageErrors) {
    // A bad profile name is caught as a usage error, with exit status 2 instead of the 1 of a
    // refused certificate, and the message lists the accepted names.
    const RunResult unknown =
        orvtest::runOrvval(pki().args(verify("good.pem", {"--profile", "x"})));
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.err, HasSubstr("unknown profile 'x' (rfc5280 or webpki)"));
    // Here the profile name is good; it is the explicit x509 method that conflicts with it.
    const RunResult x509 = orvtest::runOrvval(
        pki().args(verify("good.pem", {"--profile", "webpki", "--method", "x509"})));
    EXPECT_EQ(x509.status, 2);
    EXPECT_THAT(x509.err, HasSubstr("--profile belongs to the PKIX method"));
}

} // namespace
