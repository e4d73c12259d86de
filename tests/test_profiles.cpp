// The opt-in profiles rfc5280 and webpki, seen from the host: a path of real-world shape (an
// RSA-2048 root, an intermediate with key identifiers, authority information access,
// distribution points and policies, a server certificate with SAN, CN and serverAuth) is
// spoiled so that it breaks exactly one rule; each row states the status its profile refuses
// it with, and that without a profile the same path is accepted. Valid paths (the shipped
// examples, a PKITS-shaped path, the real-world shape itself) are accepted under both.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "asncontainer.h"
#include "orvfixtures.h"
#include "orvplugintest.h"
#include "orvprofilerules.h"
#include "orvpublicsuffix.h"
#include "orvtestpath.h"
#include "orvtrace.h"
#include "orvtracecapture.h"
#include "orvutility.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace {

using namespace orvtest;
using ORVVALMethod::Profile;

const std::string kServerAuth = "1.3.6.1.5.5.7.3.1";
const std::string kClientAuth = "1.3.6.1.5.5.7.3.2";
const std::string kAnyExtendedKeyUsage = "2.5.29.37.0";
const std::string kDvPolicy = "2.23.140.1.2.1";
const std::string kAKI = "2.5.29.35";
const std::string kSKI = "2.5.29.14";
const std::string kSAN = "2.5.29.17";
const std::string kEKU = "2.5.29.37";
const std::string kAIA = "1.3.6.1.5.5.7.1.1";

const Name kWebRootName = dn({{"C", "ZZ"}, {"O", "Web Test"}, {"CN", "Web Test Root R1"}});
const Name kWebCaName = dn({{"C", "ZZ"}, {"O", "Web Test"}, {"CN", "Web Test TLS CA 1"}});
const std::string kHost = "www.shop.example";

Name leafName(const std::string& cn) {
    return dn({{"C", "ZZ"}, {"O", "Web Test"}, {"CN", cn}});
}

DistPoint distributionPoint(const std::string& url) {
    DistPoint point;
    point.fullName = {GeneralName::uri(url)};
    return point;
}

// The path of real-world shape, anchor first.
TestPath webPath() {
    TestPath p;
    CertTemplate root = caCert(kWebRootName, pooledRsa(0));
    root.serial = fromHex("5a0e33c1d27e5b10");
    CertTemplate ca = caCert(kWebCaName, pathKey(1), &pooledRsa(0), kWebRootName, 0);
    ca.serial = fromHex("0c1d27e5b1095a0e33");
    ca.add(ext::authorityInfoAccess({"http://ocsp.web.example"},
                                    {"http://pki.web.example/root.crt"}))
        .add(ext::crlDistributionPoints({distributionPoint("http://pki.web.example/root.crl")}))
        .add(ext::certificatePolicies({kDvPolicy}));
    CertTemplate leaf = endEntityCert(leafName(kHost), pathKey(2), pathKey(1), kWebCaName);
    leaf.serial = fromHex("3b7c9a1e0d5f42a6b8c1e2f3a4b5c6d7");
    leaf.add(ext::extendedKeyUsage({kServerAuth}))
        .add(ext::subjectAltName({GeneralName::dns(kHost), GeneralName::dns("shop.example")}))
        .add(ext::authorityInfoAccess({"http://ocsp.web.example"},
                                      {"http://pki.web.example/ca1.crt"}))
        .add(ext::crlDistributionPoints({distributionPoint("http://pki.web.example/ca1.crl")}))
        .add(ext::certificatePolicies({kDvPolicy}));
    p.certs = {root, ca, leaf};
    return p;
}

// The CRL of every CA of the path (each certificate but the last), none listing anything:
// v2, with a CRL number and the issuer's key identifier, current at kNow.
// change, when given, adjusts the template of the CRL of the certificate at index i.
std::vector<Bytes> pathCrls(const TestPath& path,
                            const std::function<void(size_t, CrlTemplate&)>& change = nullptr) {
    std::vector<Bytes> crls;
    for (size_t i = 0; i + 1 < path.certs.size(); ++i) {
        CrlTemplate crl;
        crl.issuer = path.certs[i].subject;
        crl.issuerKey = path.certs[i].subjectKey;
        crl.thisUpdate = kNow - 86400;
        crl.nextUpdate = kNow + 86400;
        crl.add(ext::crlNumber(7)).add(ext::authorityKeyIdentifier(*crl.issuerKey));
        if (change)
            change(i, crl);
        crls.push_back(makeCrl(crl));
    }
    return crls;
}

// Validates path as a given chain under the method class and profile given, the anchor the one
// trust point, with crls (by default the path's own) as the one CRL source; nothing is fetched
// (distribution point URLs and the OCSP responders of AIA are left alone).
template <class Method>
int32_t statusUnder(const TestPath& path, Profile profile,
                    const std::function<void(ORVVALMethod::X509&)>& more = nullptr,
                    std::optional<std::vector<Bytes>> crls = std::nullopt) {
    std::vector<Bytes> ders;
    for (const CertTemplate& c : path.certs)
        ders.push_back(makeCert(c));
    Method method;
    method.setCDPURLDisabled(true);
    method.setOCSPUseAIA(false);
    method.setProfile(profile);
    if (more)
        more(method);
    method.getTrustPointList().insert(certStore({&ders.front()}));
    method.getCrlDSList().insert(crlStore(crls ? *crls : pathCrls(path)));
    std::unique_ptr<ORVValidator> validator = makeValidator(peltrixEntry(), method);
    if (!validator)
        return -1;
    ORVASNCertificateContainer chain = certChain(ders);
    return validator->validateCertificateChain(chain);
}

enum class MethodKind { PKIX, X509 };

struct RuleCase {
    std::string name;
    Profile profile; // the least profile that refuses it
    std::function<void(TestPath&)> spoil;
    int32_t status;
    // Under the X509 method where the PKIX method's own checks refuse the path first.
    MethodKind method = MethodKind::PKIX;
    std::function<void(ORVVALMethod::X509&)> configure = nullptr;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

std::string caseName(const ::testing::TestParamInfo<RuleCase>& info) {
    return info.param.name;
}

int32_t statusOf(const RuleCase& c, const TestPath& path, Profile profile) {
    return c.method == MethodKind::PKIX
               ? statusUnder<ORVVALMethod::PKIX>(path, profile, c.configure)
               : statusUnder<ORVVALMethod::X509>(path, profile, c.configure);
}

class ProfileRule : public PinnedClockTest<::testing::TestWithParam<RuleCase>> {};

TEST_P(ProfileRule, RefusedByItsProfileAndAcceptedWithout) {
    const RuleCase& c = GetParam();
    TestPath path = webPath();
    c.spoil(path);
    EXPECT_EQ(statusOf(c, path, Profile::NONE), 0) << "without a profile";
    if (c.profile == Profile::RFC5280) {
        const int32_t rfc = statusOf(c, path, Profile::RFC5280);
        EXPECT_EQ(rfc, c.status) << "rfc5280: got " << codeText(rfc);
    } else {
        // A Web PKI rule is no RFC 5280 rule.
        EXPECT_EQ(statusOf(c, path, Profile::RFC5280), 0) << "rfc5280";
    }
    // webpki holds every rfc5280 rule as well.
    const int32_t web = statusOf(c, path, Profile::WEBPKI);
    EXPECT_EQ(web, c.status) << "webpki: got " << codeText(web);
}

Extension critical(Extension e) {
    return withCritical(std::move(e), true);
}

const std::vector<RuleCase> kRfc5280Rules = {
    {"SerialZero", Profile::RFC5280, [](TestPath& p) { leaf(p).rawSerial = Bytes{0x00}; },
     orvval::PROFILE_SERIAL_NOT_POSITIVE},
    {"SerialNegative", Profile::RFC5280,
     [](TestPath& p) {
         leaf(p).rawSerial = Bytes{0x80, 0x01};
     },
     orvval::PROFILE_SERIAL_NOT_POSITIVE},
    {"Serial21Octets", Profile::RFC5280, [](TestPath& p) { leaf(p).serial = Bytes(21, 0x11); },
     orvval::PROFILE_SERIAL_TOO_LONG},
    {"AuthorityKeyIdMissing", Profile::RFC5280, [](TestPath& p) { removeExtension(leaf(p), kAKI); },
     orvval::PROFILE_AKI_MISSING},
    {"AuthorityKeyIdCritical", Profile::RFC5280,
     [](TestPath& p) { putExtension(leaf(p), critical(ext::authorityKeyIdentifier(pathKey(1)))); },
     orvval::PROFILE_AKI_CRITICAL},
    {"SubjectKeyIdMissingInCA", Profile::RFC5280, [](TestPath& p) { removeExtension(ca(p), kSKI); },
     orvval::PROFILE_SKI_MISSING},
    {"SubjectKeyIdCritical", Profile::RFC5280,
     [](TestPath& p) { putExtension(ca(p), critical(ext::subjectKeyIdentifier(pathKey(1)))); },
     orvval::PROFILE_SKI_CRITICAL},
    // The PKIX method refuses an empty subject without a critical SAN itself (575047).
    {"EmptySubjectWithNonCriticalSAN", Profile::RFC5280,
     [](TestPath& p) { leaf(p).subject = Name{}; }, orvval::PROFILE_SAN_NOT_CRITICAL,
     MethodKind::X509},
    {"KeyCertSignWithoutCA", Profile::RFC5280,
     [](TestPath& p) { putExtension(leaf(p), ext::keyUsage(kuDigitalSignature | kuKeyCertSign)); },
     orvval::PROFILE_KEY_CERT_SIGN_WITHOUT_CA},
    {"NameConstraintsInEndEntity", Profile::RFC5280,
     [](TestPath& p) {
         leaf(p).add(ext::nameConstraints(GeneralNames{GeneralName::dns("shop.example")}, {}));
     },
     orvval::PROFILE_NAME_CONSTRAINTS_NOT_CA},
    {"NameConstraintsWithoutSubtrees", Profile::RFC5280,
     [](TestPath& p) {
         ca(p).add(ext::unknown("2.5.29.30", true, Bytes{0x30, 0x00}));
     },
     orvval::PROFILE_NAME_CONSTRAINTS_EMPTY},
    {"PolicyConstraintsNotCritical", Profile::RFC5280,
     [](TestPath& p) { ca(p).add(ext::policyConstraints(8, std::nullopt, false)); },
     orvval::PROFILE_POLICY_CONSTRAINTS_NOT_CRITICAL},
    // Under webpki it lacks serverAuth as well; the rfc5280 rule comes first.
    {"ExtendedKeyUsageEmpty", Profile::RFC5280,
     [](TestPath& p) {
         putExtension(leaf(p), ext::unknown(kEKU, false, Bytes{0x30, 0x00}));
     },
     orvval::PROFILE_EKU_EMPTY},
    {"AuthorityInfoAccessCritical", Profile::RFC5280,
     [](TestPath& p) {
         putExtension(leaf(p), critical(ext::authorityInfoAccess({"http://ocsp.web.example"}, {})));
     },
     orvval::PROFILE_AIA_CRITICAL},
};

INSTANTIATE_TEST_SUITE_P(Rfc5280, ProfileRule, ::testing::ValuesIn(kRfc5280Rules), caseName);

const std::vector<RuleCase> kWebPkiRules = {
    {"Rsa1024", Profile::WEBPKI,
     [](TestPath& p) {
         leaf(p).subjectKey = &pooledRsa(1, 1024);
         putExtension(leaf(p), ext::subjectKeyIdentifier(pooledRsa(1, 1024)));
     },
     orvval::PROFILE_RSA_KEY_TOO_SHORT},
    {"Rsa2052NotWholeOctets", Profile::WEBPKI,
     [](TestPath& p) {
         static const Key odd = rsa(2052);
         leaf(p).subjectKey = &odd;
         putExtension(leaf(p), ext::subjectKeyIdentifier(odd));
     },
     orvval::PROFILE_RSA_MODULUS_NOT_OCTETS},
    {"DsaKey", Profile::WEBPKI,
     [](TestPath& p) {
         leaf(p).subjectKey = &pooledDsa(0);
         putExtension(leaf(p), ext::subjectKeyIdentifier(pooledDsa(0)));
     },
     orvval::PROFILE_DSA_KEY},
    {"AnchorWithExtendedKeyUsage", Profile::WEBPKI,
     [](TestPath& p) { root(p).add(ext::extendedKeyUsage({kServerAuth})); },
     orvval::PROFILE_ANCHOR_EKU},
    {"AnchorAuthorityKeyIdWithIssuerAndSerial", Profile::WEBPKI,
     [](TestPath& p) {
         root(p).add(ext::authorityKeyIdentifier(pooledRsa(0).keyId(),
                                                 {GeneralName::dir(kWebRootName)}, root(p).serial));
     },
     orvval::PROFILE_ANCHOR_AKI},
    {"AnchorAuthorityKeyIdOfAnotherKey", Profile::WEBPKI,
     [](TestPath& p) { root(p).add(ext::authorityKeyIdentifier(pooledRsa(5))); },
     orvval::PROFILE_ANCHOR_AKI},
    {"EndEntityAssertsCA", Profile::WEBPKI,
     [](TestPath& p) { leaf(p).add(ext::basicConstraints(true)); },
     orvval::PROFILE_CA_AS_END_ENTITY},
    {"ExtendedKeyUsageAny", Profile::WEBPKI,
     [](TestPath& p) {
         putExtension(leaf(p), ext::extendedKeyUsage({kServerAuth, kAnyExtendedKeyUsage}));
     },
     orvval::PROFILE_EKU_ANY},
    {"ExtendedKeyUsageWithoutServerAuth", Profile::WEBPKI,
     [](TestPath& p) { putExtension(leaf(p), ext::extendedKeyUsage({kClientAuth})); },
     orvval::PROFILE_EKU_PURPOSE_MISSING},
    {"ExtendedKeyUsageMissing", Profile::WEBPKI,
     [](TestPath& p) { removeExtension(leaf(p), kEKU); }, orvval::PROFILE_EKU_PURPOSE_MISSING},
    // The client role (--check-eku client) asks for clientAuth instead.
    {"ExtendedKeyUsageWithoutClientAuth", Profile::WEBPKI, [](TestPath&) {},
     orvval::PROFILE_EKU_PURPOSE_MISSING, MethodKind::PKIX,
     [](ORVVALMethod::X509& m) { m.setClientAuthUsage(true); }},
    {"ExtendedKeyUsageCritical", Profile::WEBPKI,
     [](TestPath& p) { putExtension(leaf(p), critical(ext::extendedKeyUsage({kServerAuth}))); },
     orvval::PROFILE_EKU_CRITICAL},
    {"SubjectAltNameCritical", Profile::WEBPKI,
     [](TestPath& p) {
         putExtension(leaf(p), critical(ext::subjectAltName({GeneralName::dns(kHost)})));
     },
     orvval::PROFILE_SAN_CRITICAL},
    {"CommonNameInOtherCase", Profile::WEBPKI,
     [](TestPath& p) { leaf(p).subject = leafName("WWW.shop.example"); },
     orvval::PROFILE_CN_NOT_IN_SAN},
    {"CommonNameWithoutSubjectAltName", Profile::WEBPKI,
     [](TestPath& p) { removeExtension(leaf(p), kSAN); }, orvval::PROFILE_CN_NOT_IN_SAN},
    {"WildcardOverPrivateSuffix", Profile::WEBPKI,
     [](TestPath& p) {
         leaf(p).subject = leafName("*.github.io");
         putExtension(leaf(p), ext::subjectAltName({GeneralName::dns("*.github.io")}));
     },
     orvval::PROFILE_WILDCARD_PUBLIC_SUFFIX},
    {"WildcardOverIcannSuffix", Profile::WEBPKI,
     [](TestPath& p) {
         leaf(p).subject = leafName("*.co.uk");
         putExtension(leaf(p), ext::subjectAltName({GeneralName::dns("*.co.uk")}));
     },
     orvval::PROFILE_WILDCARD_PUBLIC_SUFFIX},
};

INSTANTIATE_TEST_SUITE_P(WebPki, ProfileRule, ::testing::ValuesIn(kWebPkiRules), caseName);

// Paths that meet every rule of both profiles.
struct ValidCase {
    std::string name;
    std::function<TestPath()> path;
    std::function<void(ORVVALMethod::X509&)> configure = nullptr;
};

void PrintTo(const ValidCase& c, std::ostream* os) {
    *os << c.name;
}

std::string validName(const ::testing::TestParamInfo<ValidCase>& info) {
    return info.param.name;
}

class ProfileValidPath : public PinnedClockTest<::testing::TestWithParam<ValidCase>> {};

TEST_P(ProfileValidPath, AcceptedUnderEveryProfile) {
    const ValidCase& c = GetParam();
    for (Profile profile : {Profile::NONE, Profile::RFC5280, Profile::WEBPKI}) {
        const int32_t status = statusUnder<ORVVALMethod::PKIX>(c.path(), profile, c.configure);
        EXPECT_EQ(status, 0) << (profile == Profile::NONE ? "none" : profileName(profile))
                             << ": got " << codeText(status);
    }
}

// A PKITS-shaped path (trust anchor, "Good CA", end entity; the policy of the test suite's
// certificates), its end entity a TLS server so that the Web PKI takes it too.
TestPath pkitsPath() {
    const Name anchor = dn({{"C", "US"}, {"O", "Test Certificates 2011"}, {"CN", "Trust Anchor"}});
    const Name goodCa = dn({{"C", "US"}, {"O", "Test Certificates 2011"}, {"CN", "Good CA"}});
    const std::string policy = "2.16.840.1.101.3.2.1.48.1";
    TestPath p;
    p.certs.push_back(caCert(anchor, pooledRsa(2)));
    p.certs.back().add(ext::certificatePolicies({"2.5.29.32.0"}));
    p.certs.push_back(caCert(goodCa, pooledRsa(3), &pooledRsa(2), anchor));
    p.certs.back().add(ext::certificatePolicies({policy}));
    p.certs.push_back(endEntityCert(
        dn({{"C", "US"}, {"O", "Test Certificates 2011"}, {"CN", "valid.pkits.example"}}),
        pooledRsa(4), pooledRsa(3), goodCa));
    p.certs.back()
        .add(ext::certificatePolicies({policy}))
        .add(ext::extendedKeyUsage({kServerAuth}))
        .add(ext::subjectAltName({GeneralName::dns("valid.pkits.example")}));
    for (size_t i = 0; i < p.certs.size(); ++i)
        p.certs[i].serial = {static_cast<unsigned char>(1 + i)};
    return p;
}

const std::vector<ValidCase> kValidPaths = {
    {"RealWorldShape", webPath},
    {"PkitsShape", pkitsPath},
    {"WildcardUnderRegistrableDomain",
     [] {
         TestPath p = webPath();
         leaf(p).subject = leafName("*.shop.example");
         putExtension(leaf(p), ext::subjectAltName({GeneralName::dns("*.shop.example")}));
         return p;
     }},
    {"CommonNameAsAddress",
     [] {
         TestPath p = webPath();
         leaf(p).subject = leafName("192.0.2.7");
         putExtension(leaf(p),
                      ext::subjectAltName({GeneralName::dns(kHost), GeneralName::ip("192.0.2.7")}));
         return p;
     }},
    {"ClientCertificateForTheClientRole",
     [] {
         TestPath p = webPath();
         putExtension(leaf(p), ext::extendedKeyUsage({kClientAuth}));
         return p;
     },
     [](ORVVALMethod::X509& m) { m.setClientAuthUsage(true); }},
    {"AnchorAuthorityKeyIdOfItsOwnKey",
     [] {
         TestPath p = webPath();
         root(p).add(ext::authorityKeyIdentifier(pooledRsa(0)));
         return p;
     }},
};

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileValidPath, ::testing::ValuesIn(kValidPaths), validName);

// The shipped examples, as orvval's users meet them.
class ProfileExamples : public PinnedClockTest<::testing::Test> {};

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes exampleDer(const std::string& file) {
    X509* x = nullptr;
    const std::string path = std::string(ORV_SOURCE_DIR) + "/examples/" + file;
    FILE* f = fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr) << path;
    if (f) {
        x = PEM_read_X509(f, nullptr, nullptr, nullptr);
        fclose(f);
    }
    EXPECT_NE(x, nullptr) << path;
    X509Ptr cert(x);
    return cert ? toDer(cert.get()) : Bytes{};
}

int32_t exampleStatus(const std::vector<std::string>& files, Profile profile) {
    std::vector<Bytes> ders;
    for (const std::string& file : files)
        ders.push_back(exampleDer(file));
    ORVVALMethod::PKIX method;
    method.setCDPURLDisabled(true);
    method.setOCSPUseAIA(false);
    method.setProfile(profile);
    method.getTrustPointList().insert(certStore({&ders.front()}));
    // The shipped CRLs: without them a certificate naming a distribution point fails the
    // profiles (rfc5280.crl-required).
    std::vector<Bytes> crls;
    for (const char* file : {"intermediate.crl", "root.crl"})
        crls.push_back(readBytes(std::string(ORV_SOURCE_DIR) + "/examples/" + file));
    method.getCrlDSList().insert(crlStore(crls));
    std::unique_ptr<ORVValidator> validator = makeValidator(peltrixEntry(), method);
    if (!validator)
        return -1;
    ORVASNCertificateContainer chain = certChain(ders);
    return validator->validateCertificateChain(chain);
}

TEST_F(ProfileExamples, ShippedChainsMeetBothProfiles) {
    for (const auto& files : std::vector<std::vector<std::string>>{
             {"root.pem", "intermediate.pem", "server.pem"},
             {"root.pem", "pkix/intermediate.pem", "pkix/server.pem"}})
        for (Profile profile : {Profile::NONE, Profile::RFC5280, Profile::WEBPKI})
            EXPECT_EQ(exampleStatus(files, profile), 0)
                << files[1] << " under " << static_cast<int>(profile);
}

// webpki accepts name constraints that are not marked critical; the PKIX method without a
// profile, and rfc5280, refuse them.
TEST_F(ProfileExamples, WebPkiAcceptsNonCriticalNameConstraints) {
    TestPath p = webPath();
    ca(p).add(ext::nameConstraints(GeneralNames{GeneralName::dns("shop.example")}, {}, false));
    EXPECT_EQ(statusUnder<ORVVALMethod::PKIX>(p, Profile::NONE),
              orvval::NAME_CONSTRAINTS_NOT_CRITICAL);
    EXPECT_EQ(statusUnder<ORVVALMethod::PKIX>(p, Profile::RFC5280),
              orvval::NAME_CONSTRAINTS_NOT_CRITICAL);
    EXPECT_EQ(statusUnder<ORVVALMethod::PKIX>(p, Profile::WEBPKI), 0);
    // and still enforces them: a name outside the permitted subtree is refused.
    putExtension(leaf(p),
                 ext::subjectAltName({GeneralName::dns(kHost), GeneralName::dns("other.example")}));
    EXPECT_EQ(statusUnder<ORVVALMethod::PKIX>(p, Profile::WEBPKI), orvval::NAME_NOT_PERMITTED);
}

// A P-192 key never reaches the rule: the crypto layer's key limits refuse it first, with or
// without a profile.
TEST_F(ProfileExamples, P192KeyIsRefusedByTheKeyLimitsFirst) {
    TestPath p = webPath();
    static const Key p192 = ec("P-192");
    leaf(p).subjectKey = &p192;
    putExtension(leaf(p), ext::subjectKeyIdentifier(p192));
    EXPECT_EQ(statusUnder<ORVVALMethod::PKIX>(p, Profile::NONE), orvval::KRY_EXCEPTION);
    EXPECT_EQ(statusUnder<ORVVALMethod::PKIX>(p, Profile::WEBPKI), orvval::KRY_EXCEPTION);
}

// A refusal writes one failure record naming the profile, the rule and its source.
TEST_F(ProfileExamples, RefusalIsTracedWithTheRuleAndItsSource) {
    TestPath p = webPath();
    leaf(p).subject = leafName("WWW.shop.example");
    TraceCapture capture;
    EXPECT_EQ(statusUnder<ORVVALMethod::PKIX>(p, Profile::WEBPKI), orvval::PROFILE_CN_NOT_IN_SAN);
    const auto refusals = capture.withText(
        "Profile webpki rule webpki.cn-in-san (BR 7.1.4.3) refused certificate 3 of 3",
        ORVTrace::LEVEL_FAILURE);
    ASSERT_EQ(refusals.size(), 1u) << joined(capture.texts());
    EXPECT_EQ(refusals.front().component, ORVTrace::COMPONENT_VALIDATOR);
    EXPECT_NE(refusals.front().text.find("CN=WWW.shop.example"), std::string::npos)
        << refusals.front().text;
}

// Each rule has its own status, and the error table's text for it names the rule and its
// source as the rule table does, so a host names the rule from the status alone.
TEST(ProfileRuleTable, EveryRuleHasItsOwnStatusNamingIt) {
    std::set<int32_t> statuses;
    std::set<std::string> names;
    for (const ORVProfileRules::Rule& rule : ORVProfileRules::rules()) {
        EXPECT_TRUE(statuses.insert(rule.status).second) << rule.name;
        EXPECT_TRUE(names.insert(rule.name).second) << rule.name;
        EXPECT_GE(rule.status, 575100) << rule.name;
        const std::string text = ORVUtility::getErrorString(rule.status).str();
        EXPECT_NE(text.find(std::string("(profile rule ") + rule.name + ", " + rule.source + ")"),
                  std::string::npos)
            << rule.name << ": " << text;
        const std::string prefix = rule.profile == Profile::RFC5280 ? "rfc5280." : "webpki.";
        EXPECT_EQ(std::string(rule.name).rfind(prefix, 0), 0u) << rule.name;
        EXPECT_TRUE(ORVProfileRules::inProfile(rule, Profile::WEBPKI)) << rule.name;
        EXPECT_EQ(ORVProfileRules::inProfile(rule, Profile::RFC5280),
                  rule.profile == Profile::RFC5280)
            << rule.name;
        EXPECT_FALSE(ORVProfileRules::inProfile(rule, Profile::NONE)) << rule.name;
    }
}

// The revocation rules of rfc5280: a CRL that breaks one is not used, and a certificate that
// names distribution points fails when no usable CRL is left for it; without a profile the
// same CRL is used (or, refused by the method's own checks, leaves the status undetermined).
struct CrlCase {
    std::string name;
    std::function<void(TestPath&)> spoil;             // the path's certificates
    std::function<void(size_t, CrlTemplate&)> change; // the CRL of certificate i
    std::string rule;                                 // the rule the trace names
};

void PrintTo(const CrlCase& c, std::ostream* os) {
    *os << c.name;
}

class ProfileCrlRule : public PinnedClockTest<::testing::TestWithParam<CrlCase>> {};

TEST_P(ProfileCrlRule, CrlNotUsedAndTheCertificateRefused) {
    const CrlCase& c = GetParam();
    TestPath path = webPath();
    if (c.spoil)
        c.spoil(path);
    const std::vector<Bytes> crls = pathCrls(path, c.change);
    EXPECT_EQ(statusUnder<ORVVALMethod::PKIX>(path, Profile::NONE, nullptr, crls), 0);
    for (Profile profile : {Profile::RFC5280, Profile::WEBPKI}) {
        TraceCapture capture(ORVTrace::LEVEL_FAILURE);
        EXPECT_EQ(statusUnder<ORVVALMethod::PKIX>(path, profile, nullptr, crls),
                  orvval::PROFILE_CRL_REQUIRED)
            << profileName(profile);
        if (!c.rule.empty()) {
            EXPECT_TRUE(capture.hasSubstring(" rule " + c.rule + " (RFC 5280 "))
                << joined(capture.texts());
        }
        EXPECT_TRUE(capture.hasSubstring(" rule rfc5280.crl-required (RFC 5280 6.3) refused "
                                         "certificate CN=" +
                                         kHost))
            << joined(capture.texts());
    }
}

// The CRL of the intermediate, which covers the end entity.
constexpr size_t kCaCrl = 1;
const std::string kCrlNumber = "2.5.29.20";

INSTANTIATE_TEST_SUITE_P(
    Rfc5280, ProfileCrlRule,
    ::testing::Values(
        CrlCase{"CrlWithoutNumber", nullptr,
                [](size_t i, CrlTemplate& crl) {
                    if (i == kCaCrl)
                        std::erase_if(crl.extensions,
                                      [](const Extension& e) { return e.oid == kCrlNumber; });
                },
                "rfc5280.crl-number-present"},
        CrlCase{"CrlNumberCritical", nullptr,
                [](size_t i, CrlTemplate& crl) {
                    if (i == kCaCrl)
                        for (Extension& e : crl.extensions)
                            if (e.oid == kCrlNumber)
                                e.critical = true;
                },
                "rfc5280.crl-number-not-critical"},
        CrlCase{"CrlIssuerWithoutCrlSign",
                [](TestPath& p) { putExtension(ca(p), ext::keyUsage(kuKeyCertSign)); }, nullptr,
                "rfc5280.crl-issuer-crl-sign"},
        // The end entity names a distribution point, and no CRL of its issuer is found.
        CrlCase{"NoCrlOfTheIssuer", nullptr,
                [](size_t i, CrlTemplate& crl) {
                    if (i == kCaCrl)
                        crl.issuer = dn({{"CN", "Somebody Else"}});
                },
                ""}),
    [](const auto& info) { return info.param.name; });

// RFC 5280's own path processing, where the PKIX method alone answers otherwise on purpose:
// each row a path, its verdict without a profile and under both profiles.
struct ProcessingCase {
    std::string name;
    std::function<TestPath()> path;
    int32_t withoutProfile;
    int32_t underProfiles;
};

void PrintTo(const ProcessingCase& c, std::ostream* os) {
    *os << c.name;
}

class ProfileProcessing : public PinnedClockTest<::testing::TestWithParam<ProcessingCase>> {};

TEST_P(ProfileProcessing, VerdictWithAndWithoutProfile) {
    const ProcessingCase& c = GetParam();
    const TestPath path = c.path();
    const int32_t none = statusUnder<ORVVALMethod::PKIX>(path, Profile::NONE);
    EXPECT_EQ(none, c.withoutProfile) << "without a profile: got " << codeText(none);
    for (Profile profile : {Profile::RFC5280, Profile::WEBPKI}) {
        const int32_t status = statusUnder<ORVVALMethod::PKIX>(path, profile);
        EXPECT_EQ(status, c.underProfiles) << profileName(profile) << ": got " << codeText(status);
    }
}

const std::string kP1 = "2.999.5.1";
const std::string kP2 = "2.999.5.2";
const std::string kAnyPolicy = "2.5.29.32.0";
const std::string kCP = "2.5.29.32";

// The real-world path with the intermediate's key rolled over: a self-issued certificate of
// the intermediate's name for its new key, signed with the old one, issues the end entity.
TestPath rolledOverPath() {
    TestPath p = webPath();
    CertTemplate rolled = caCert(kWebCaName, pathKey(3), &pathKey(1), kWebCaName);
    rolled.serial = fromHex("0c1d27e5b1095a0e34");
    rolled.add(ext::certificatePolicies({kDvPolicy}));
    leaf(p).issuerKey = &pathKey(3);
    putExtension(leaf(p), ext::authorityKeyIdentifier(pathKey(3)));
    p.certs.insert(p.certs.begin() + 2, rolled);
    return p;
}

// The end entity without policies of its own, with its own policy constraints.
TestPath withPolicies(const std::vector<std::string>& caPolicies, bool caCritical,
                      const std::vector<std::string>& leafPolicies, bool leafCritical) {
    TestPath p = webPath();
    putExtension(ca(p), ext::certificatePolicies(caPolicies, caCritical));
    putExtension(leaf(p), ext::certificatePolicies(leafPolicies, leafCritical));
    return p;
}

const std::string kUpn = "1.3.6.1.4.1.311.20.2.3";
const std::string kRid = "2.999.7.1";
const std::string kOtherType = "2.999.7.2";

// The real-world path with the intermediate's critical name constraints, and more names in the
// end entity's subject alternative name besides its DNS names.
TestPath withNameConstraint(const GeneralNames& permitted, const GeneralNames& excluded,
                            const GeneralNames& moreNames) {
    TestPath p = webPath();
    ca(p).add(ext::nameConstraints(permitted, excluded));
    GeneralNames names = {GeneralName::dns(kHost), GeneralName::dns("shop.example")};
    names.insert(names.end(), moreNames.begin(), moreNames.end());
    putExtension(leaf(p), ext::subjectAltName(names));
    return p;
}

const std::vector<ProcessingCase> kProcessing = {
    // 6.1.1 (d): a trusted intermediate is an anchor; without a profile the anchor must be
    // self-issued.
    {"TrustedIntermediateIsAnAnchor",
     [] {
         TestPath p = webPath();
         p.certs.erase(p.certs.begin());
         return p;
     },
     orvval::NAME_CHAINING, 0},
    // 6.1.4 (l): the root allows one intermediate; the self-issued rollover is not counted.
    {"SelfIssuedIntermediateNotCounted",
     [] {
         TestPath p = rolledOverPath();
         putExtension(root(p), ext::basicConstraints(true, 1));
         return p;
     },
     orvval::PATH_LENGTH_EXCEEDED, 0},
    // Still refused when a second intermediate that is not self-issued follows.
    {"IntermediateBeyondThePathLength",
     [] {
         TestPath p = webPath();
         putExtension(root(p), ext::basicConstraints(true, 0));
         return p;
     },
     orvval::PATH_LENGTH_EXCEEDED, orvval::PATH_LENGTH_EXCEEDED},
    // 6.1.3 (b): the intermediate permits only names under OU=Servers; its self-issued
    // rollover (named as the intermediate) is not tested, the end entity is.
    {"NameConstraintsSkipSelfIssuedIntermediate",
     [] {
         TestPath p = rolledOverPath();
         putExtension(ca(p), ext::basicConstraints(true));
         const Name servers = dn({{"C", "ZZ"}, {"O", "Web Test"}, {"OU", "Servers"}});
         ca(p).add(ext::nameConstraints(GeneralNames{GeneralName::dir(servers)}, {}));
         leaf(p).subject = dn({{"C", "ZZ"}, {"O", "Web Test"}, {"OU", "Servers"}, {"CN", kHost}});
         return p;
     },
     orvval::NAME_NOT_PERMITTED, 0},
    // 4.2.1.10: a constraint of a form names are not matched in (otherName, registeredID) is
    // accepted at the CA under a profile and refuses only a certificate below that holds a
    // name of that form; without a profile the CA is refused whatever the names below.
    {"OtherNameConstraintEndEntityWithoutOne",
     [] { return withNameConstraint({GeneralName::otherUtf8(kUpn, "a@shop.example")}, {}, {}); },
     orvval::SUBTREE_UNSUPPORTED_FORM, 0},
    {"RegisteredIdConstraintEndEntityWithoutOne",
     [] { return withNameConstraint({GeneralName::rid(kRid)}, {}, {}); },
     orvval::SUBTREE_UNSUPPORTED_FORM, 0},
    {"OtherNameConstraintEndEntityWithOne",
     [] {
         return withNameConstraint({GeneralName::otherUtf8(kUpn, "a@shop.example")}, {},
                                   {GeneralName::otherUtf8(kUpn, "a@shop.example")});
     },
     orvval::SUBTREE_UNSUPPORTED_FORM, orvval::PROFILE_UNSUPPORTED_NAME_FORM},
    {"RegisteredIdConstraintEndEntityWithOne",
     [] { return withNameConstraint({GeneralName::rid(kRid)}, {}, {GeneralName::rid(kRid)}); },
     orvval::SUBTREE_UNSUPPORTED_FORM, orvval::PROFILE_UNSUPPORTED_NAME_FORM},
    // An excluded subtree of the form governs a name of it as well.
    {"ExcludedRegisteredIdEndEntityWithOne",
     [] { return withNameConstraint({}, {GeneralName::rid(kRid)}, {GeneralName::rid(kRid)}); },
     orvval::SUBTREE_UNSUPPORTED_FORM, orvval::PROFILE_UNSUPPORTED_NAME_FORM},
    // A name of another unsupported form is not governed by the constraint.
    {"RegisteredIdConstraintEndEntityWithOtherName",
     [] {
         return withNameConstraint({GeneralName::rid(kRid)}, {},
                                   {GeneralName::otherUtf8(kUpn, "a@shop.example")});
     },
     orvval::SUBTREE_UNSUPPORTED_FORM, 0},
    // An otherName constraint governs otherNames of its own type only.
    {"OtherNameConstraintEndEntityWithOtherType",
     [] {
         return withNameConstraint({GeneralName::otherUtf8(kUpn, "a@shop.example")}, {},
                                   {GeneralName::otherUtf8(kOtherType, "a@shop.example")});
     },
     orvval::SUBTREE_UNSUPPORTED_FORM, 0},
    // The forms that are matched are still enforced beside an accepted one.
    {"OtherNameConstraintBesideDnsConstraint",
     [] {
         return withNameConstraint(
             {GeneralName::otherUtf8(kUpn, "a@shop.example"), GeneralName::dns("other.example")},
             {}, {});
     },
     orvval::SUBTREE_UNSUPPORTED_FORM, orvval::NAME_NOT_PERMITTED},
    // 6.1.3 (d): non-critical policies narrow the path's like critical ones; with an explicit
    // policy required nothing acceptable is left.
    {"NonCriticalPoliciesNarrowThePath",
     [] {
         TestPath p = withPolicies({kP1}, false, {kP2}, false);
         ca(p).add(ext::policyConstraints(0, std::nullopt));
         return p;
     },
     0, orvval::EXPLICIT_POLICY_REQUIRED},
    // Without an explicit policy required, a path whose policies do not meet is valid (the
    // valid policy tree is empty), critical or not.
    {"CriticalPoliciesThatDoNotMeet", [] { return withPolicies({kP1}, true, {kP2}, true); },
     orvval::NO_COMMON_CRITICAL_POLICY, 0},
    // 6.1.5 (b): the end entity's own requireExplicitPolicy 0, and it asserts no policy.
    {"EndEntityRequiresExplicitPolicy",
     [] {
         TestPath p = webPath();
         removeExtension(leaf(p), kCP);
         leaf(p).add(ext::policyConstraints(0, std::nullopt));
         return p;
     },
     0, orvval::EXPLICIT_POLICY_REQUIRED},
    // Policy mappings are processed whether critical or not: P1 of the intermediate maps to
    // the end entity's P2.
    {"CriticalPolicyMappingsProcessed",
     [] {
         TestPath p = withPolicies({kP1}, false, {kP2}, false);
         ca(p).add(ext::policyMappings({{kP1, kP2}}, true));
         ca(p).add(ext::policyConstraints(0, std::nullopt));
         return p;
     },
     orvval::POLICY_MAPPINGS_CRITICAL, 0},
    // 6.1.4 (a): a mapping to anyPolicy is refused.
    {"MappingToAnyPolicy",
     [] {
         TestPath p = webPath();
         ca(p).add(ext::policyMappings({{kDvPolicy, kAnyPolicy}}, false));
         return p;
     },
     0, orvval::PROFILE_POLICY_MAPPING_ANY_POLICY},
};

INSTANTIATE_TEST_SUITE_P(Rfc5280, ProfileProcessing, ::testing::ValuesIn(kProcessing),
                         [](const auto& info) { return info.param.name; });

// The CRL rules and the revocation rule likewise: each its own status, named by its text.
TEST(ProfileRuleTable, EveryCrlRuleHasItsOwnStatusNamingIt) {
    std::set<int32_t> statuses;
    for (const ORVProfileRules::Rule& rule : ORVProfileRules::rules())
        statuses.insert(rule.status);
    std::vector<std::pair<std::string, std::pair<std::string, int32_t>>> named;
    for (const ORVProfileRules::CRLRule& rule : ORVProfileRules::crlRules())
        named.push_back({rule.name, {rule.source, rule.status}});
    named.push_back({ORVProfileRules::kCRLRequired.name,
                     {ORVProfileRules::kCRLRequired.source, ORVProfileRules::kCRLRequired.status}});
    for (const ORVProfileRules::Rule* rule :
         {&ORVProfileRules::kMappingAnyPolicy, &ORVProfileRules::kUnsupportedNameForm})
        named.push_back({rule->name, {rule->source, rule->status}});
    for (const auto& [name, rest] : named) {
        const auto& [source, status] = rest;
        EXPECT_TRUE(statuses.insert(status).second) << name;
        EXPECT_EQ(name.rfind("rfc5280.", 0), 0u) << name;
        const std::string text = ORVUtility::getErrorString(status).str();
        EXPECT_NE(text.find("(profile rule " + name + ", " + source + ")"), std::string::npos)
            << name << ": " << text;
    }
}

// The refusal of a name of a form the path constrains but cannot match names the rule, the
// certificate and the form.
TEST(ProfileNameForms, RefusalNamesTheRule) {
    PinnedClock clock;
    const TestPath p = withNameConstraint({GeneralName::rid(kRid)}, {}, {GeneralName::rid(kRid)});
    TraceCapture capture;
    EXPECT_EQ(statusUnder<ORVVALMethod::PKIX>(p, Profile::RFC5280),
              orvval::PROFILE_UNSUPPORTED_NAME_FORM);
    const auto refusals = capture.withText(
        "Profile rule rfc5280.unsupported-name-form (RFC 5280 4.2.1.10) refused certificate 3 "
        "of 3 CN=www.shop.example",
        ORVTrace::LEVEL_FAILURE);
    EXPECT_EQ(refusals.size(), 1u) << joined(capture.texts());
}

// The public suffix list is loaded once and shared: a second validation of a wildcard
// certificate does not load it again, and a certificate without a wildcard never loads one.
TEST(ProfileWildcards, PublicSuffixListLoadedOnce) {
    PinnedClock clock;
    const uint64_t start = ORVPublicSuffixList::loadCount();
    EXPECT_EQ(statusUnder<ORVVALMethod::PKIX>(webPath(), Profile::WEBPKI), 0);
    EXPECT_EQ(ORVPublicSuffixList::loadCount(), start);
    TestPath p = webPath();
    leaf(p).subject = leafName("*.shop.example");
    putExtension(leaf(p), ext::subjectAltName({GeneralName::dns("*.shop.example")}));
    EXPECT_EQ(statusUnder<ORVVALMethod::PKIX>(p, Profile::WEBPKI), 0);
    const uint64_t afterFirst = ORVPublicSuffixList::loadCount();
    EXPECT_LE(afterFirst - start, 1u);
    EXPECT_EQ(statusUnder<ORVVALMethod::PKIX>(p, Profile::WEBPKI), 0);
    TestPath spanning = webPath();
    leaf(spanning).subject = leafName("*.co.uk");
    putExtension(leaf(spanning), ext::subjectAltName({GeneralName::dns("*.co.uk")}));
    EXPECT_EQ(statusUnder<ORVVALMethod::PKIX>(spanning, Profile::WEBPKI),
              orvval::PROFILE_WILDCARD_PUBLIC_SUFFIX);
    EXPECT_EQ(ORVPublicSuffixList::loadCount(), afterFirst);
}

// The setting travels with every copy of the method, and a change of it is a change of the
// method's settings (what was remembered under the old one is not used under the new one).
TEST(ProfileSetting, CopiedWithTheMethodAndRevised) {
    {
        ORVVALMethod::PKIX method;
        const uint64_t before = method.revision();
        method.setProfile(Profile::RFC5280);
        EXPECT_NE(method.revision(), before);
    }
    ORVVALMethod::PKIX method;
    EXPECT_EQ(method.getProfile(), Profile::NONE);
    method.setProfile(Profile::WEBPKI);
    std::unique_ptr<ORVVALMethod::OBJECT> copy = method.clone();
    EXPECT_EQ(copy->getProfile(), Profile::WEBPKI);
    method.setProfile(Profile::RFC5280);
    EXPECT_EQ(copy->getProfile(), Profile::WEBPKI);
}

} // namespace
