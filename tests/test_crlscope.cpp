// Which CRLs may settle a certificate's revocation status: CRLs that their issuing distribution
// point scopes to another kind of certificate, CRLs that cover only some revocation reasons,
// and delta CRLs. A root issues the certificate under test (a CA or an end entity) and the
// CRLs, signed with OpenSSL's own X.509 API. Every case runs twice: in process, the plug-in
// loaded through the library manager, and end to end through orvval --revocation-required.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "asncontainer.h"
#include "asnx509.h"
#include "orvcmsglobal.h"
#include "orvfixtures.h"
#include "orvlibmanager.h"
#include "orvmemds.h"
#include "orvplugintest.h"
#include "orvspawn.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace {

using namespace orvtest;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t kDay = 86400;

const Name kRootName = dn({{"O", "Scope Test"}, {"CN", "Scope Root"}});
const Name kSubjectName = dn({{"O", "Scope Test"}, {"CN", "Subject"}});
const Bytes kSubjectSerial = {0x5C, 0x01};

const Key& rootKey() {
    return pooledEc(0);
}
const Key& subjectKey() {
    return pooledEc(1);
}

// The reasons after keyCompromise, as the details name them when only keyCompromise is covered.
const char* const kAllButKeyCompromise = "cACompromise,affiliationChanged,superseded,"
                                         "cessationOfOperation,certificateHold,"
                                         "privilegeWithdrawn,aACompromise";

// One CRL of the root's: its issuing distribution point flags and whether it lists the subject.
struct CrlShape {
    IssuingDistPoint scope; // fullName is filled in for CRLs fetched through a URL
    bool listsSubject = false;
    bool nonCriticalDelta = false;
};

CrlShape listing(IssuingDistPoint scope = {}) {
    return {scope, true, false};
}
CrlShape notListing(IssuingDistPoint scope = {}) {
    return {scope, false, false};
}
IssuingDistPoint userCertsOnly() {
    IssuingDistPoint idp;
    idp.onlyContainsUserCerts = true;
    return idp;
}
IssuingDistPoint caCertsOnly() {
    IssuingDistPoint idp;
    idp.onlyContainsCaCerts = true;
    return idp;
}
IssuingDistPoint attributeCertsOnly() {
    IssuingDistPoint idp;
    idp.onlyContainsAttributeCerts = true;
    return idp;
}
IssuingDistPoint reasons(unsigned mask) {
    IssuingDistPoint idp;
    idp.onlySomeReasons = mask;
    return idp;
}

constexpr unsigned kEveryReasonButKeyCompromise =
    rfCaCompromise | rfAffiliationChanged | rfSuperseded | rfCessationOfOperation |
    rfCertificateHold | rfPrivilegeWithdrawn | rfAaCompromise;

enum class Verdict { Revoked, Good, Undetermined };

// How the CRLs reach the plug-in: each from a file URL that the subject's distribution points
// name (and the CRL's issuing distribution point names back), or from a CRL source under the
// root's name.
enum class Delivery { FileUrls, IssuerName };

struct ScopeCase {
    const char* name;
    bool subjectIsCA;
    Delivery delivery;
    std::vector<CrlShape> crls;
    Verdict verdict;
    std::vector<int32_t> rejections = {}; // the "Reason: " of each "Rejected CRL" record, in order
    std::string uncovered = {};           // the reasons the details name as not covered
};

void PrintTo(const ScopeCase& c, std::ostream* os) {
    *os << c.name;
}

// The certificates and CRL files of one case.
class ScopePki {
public:
    explicit ScopePki(const ScopeCase& c) {
        CertTemplate root = caCert(kRootName, rootKey());
        root.serial = {0x01};
        CertTemplate subject =
            c.subjectIsCA ? caCert(kSubjectName, subjectKey(), &rootKey(), kRootName)
                          : endEntityCert(kSubjectName, subjectKey(), rootKey(), kRootName);
        subject.serial = kSubjectSerial;

        std::vector<DistPoint> points;
        for (size_t i = 0; i < c.crls.size(); ++i) {
            CrlShape shape = c.crls[i];
            const std::string file = "crls/root-" + std::to_string(i) + ".crl";
            const std::string url = "file://" + m_dir.path() + "/" + file;
            if (c.delivery == Delivery::FileUrls) {
                shape.scope.fullName = {GeneralName::uri(url)};
                DistPoint point;
                point.fullName = {GeneralName::uri(url)};
                points.push_back(point);
            }
            crls.push_back(makeCrl(crlTemplate(shape)));
            m_dir.write(file, crls.back());
        }
        if (!points.empty())
            subject.add(ext::crlDistributionPoints(points));
        rootDer = makeCert(root);
        subjectDer = makeCert(subject);
        m_dir.write("root.pem", pemEncode(rootDer, "CERTIFICATE"));
        m_dir.write("subject.pem", pemEncode(subjectDer, "CERTIFICATE"));
    }

    std::string file(const std::string& name) const { return m_dir.path() + "/" + name; }

    Bytes rootDer, subjectDer;
    std::vector<Bytes> crls;

private:
    static CrlTemplate crlTemplate(const CrlShape& shape) {
        CrlTemplate crl;
        crl.issuer = kRootName;
        crl.issuerKey = &rootKey();
        crl.thisUpdate = kNow - kDay;
        crl.nextUpdate = kNow + 7 * kDay;
        if (shape.listsSubject) {
            RevokedEntry entry;
            entry.serial = kSubjectSerial;
            entry.revocationDate = kNow - 2 * kDay;
            // Not one of the reasons a partitioned CRL is for: the listing counts regardless.
            entry.reason = crSuperseded;
            crl.revoked.push_back(entry);
        }
        const IssuingDistPoint& s = shape.scope;
        if (!s.fullName.empty() || s.onlyContainsUserCerts || s.onlyContainsCaCerts ||
            s.onlyContainsAttributeCerts || s.onlySomeReasons != 0)
            crl.add(ext::issuingDistributionPoint(s, true));
        crl.add(ext::crlNumber(7));
        if (shape.nonCriticalDelta) {
            Extension delta = ext::deltaCrlIndicator(6);
            delta.critical = false;
            crl.add(delta);
        }
        return crl;
    }

    TempDir m_dir;
};

std::vector<int32_t> rejectionReasons(const std::vector<std::string>& trace) {
    // The codes a case can expect, looked for by their texts.
    const int32_t known[] = {orvval::CRL_ONLY_USER_CERTS,
                             orvval::CRL_ONLY_CA_CERTS,
                             orvval::CRL_ONLY_ATTRIBUTE_CERTS,
                             orvval::CRL_DELTA,
                             orvval::CRL_DISTRIBUTION_POINT_MISMATCH,
                             orvval::CRL_DISTRIBUTION_POINT_UNNAMED,
                             orvval::UNKNOWN_CRITICAL_EXTENSION};
    std::vector<int32_t> out;
    for (const std::string& t : trace) {
        if (t.find("\nRejected CRL\n") == std::string::npos)
            continue;
        int32_t code = -1;
        for (int32_t k : known)
            if (t.find("  Reason: " + ORVUtility::getErrorString(k).str() + "\n") !=
                std::string::npos)
                code = k;
        out.push_back(code);
    }
    return out;
}

class CrlScope : public PinnedClockTest<::testing::TestWithParam<ScopeCase>> {};

TEST_P(CrlScope, InProcess) {
    const ScopeCase& c = GetParam();
    const ScopePki pki(c);
    ORVVALMethod::X509 method;
    method.getTrustPointList().insert(certStore({&pki.rootDer}));
    // File URLs are read only where some CRL source is configured; an empty one will do.
    method.getCrlDSList().insert(
        crlStore(c.delivery == Delivery::IssuerName ? pki.crls : std::vector<Bytes>{}));
    std::unique_ptr<ORVValidator> validator = makeValidator(peltrixEntry(), method);
    ASSERT_NE(validator, nullptr);

    ORVASNCertificateContainer chain = certChain({&pki.rootDer, &pki.subjectDer});
    TraceCapture capture(ORVTrace::LEVEL_FAILURE | ORVTrace::LEVEL_PROGRESS,
                         ORVTrace::COMPONENT_VALIDATOR);
    const int32_t status = validator->validateCertificateChain(chain);
    const std::vector<std::string> trace = capture.texts();
    const bool undetermined = validator->getValidationMethod().isRevocationUndetermined();
    const std::string details =
        validator->getValidationMethod().getRevocationUndeterminedDetails().str();

    EXPECT_EQ(status, c.verdict == Verdict::Revoked ? orvval::CERTIFICATE_REVOKED : 0)
        << codeText(status) << "\n"
        << joined(trace);
    EXPECT_EQ(undetermined, c.verdict == Verdict::Undetermined) << details;
    EXPECT_EQ(rejectionReasons(trace), c.rejections) << joined(trace);
    if (c.uncovered.empty()) {
        EXPECT_THAT(details, Not(HasSubstr("[UncoveredReasons=]")));
    } else {
        EXPECT_THAT(details, HasSubstr("[SubjectName=]CN=Subject,O=Scope Test[UncoveredReasons=]" +
                                       c.uncovered));
    }
}

std::string isoTime(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

TEST_P(CrlScope, ThroughOrvvalWithRevocationRequired) {
    const ScopeCase& c = GetParam();
    const ScopePki pki(c);
    std::vector<std::string> args = {
        "verify",      pki.file("subject.pem"), "--trust", pki.file("root.pem"), "--at",
        isoTime(kNow), "--revocation-required", "--json"};
    if (c.delivery == Delivery::IssuerName) {
        args.push_back("--crls");
        args.push_back(pki.file("crls"));
    }
    const RunResult r = runProgram(kOrvval, args);
    EXPECT_THAT(r.err, AllOf(Not(HasSubstr("Sanitizer")), Not(HasSubstr("runtime error:"))));

    const int32_t expected = c.verdict == Verdict::Revoked ? orvval::CERTIFICATE_REVOKED
                             : c.verdict == Verdict::Undetermined
                                 ? orvval::REVOCATIONSTATUS_UNDETERMINED
                                 : 0;
    EXPECT_EQ(r.status, expected == 0 ? 0 : 1) << r.out << r.err;
    // Appended, since g++ 12 at -O3 wrongly warns about "literal" + std::to_string(...).
    std::string pair("(");
    pair += std::to_string(expected) + ", " +
            (c.verdict == Verdict::Undetermined ? "True" : "False") + ")";
    EXPECT_EQ(jsonQuery(r.out, "d['status'], d['revocationUndetermined']"), pair) << r.out;
    if (!c.uncovered.empty()) {
        EXPECT_THAT(jsonQuery(r.out, "d['revocationUndeterminedDetails']"),
                    HasSubstr("[UncoveredReasons=]" + c.uncovered));
    }
}

std::string caseName(const ::testing::TestParamInfo<ScopeCase>& info) {
    return info.param.name;
}

constexpr bool kCA = true;
constexpr bool kEndEntity = false;
constexpr auto kUrls = Delivery::FileUrls;
constexpr auto kByName = Delivery::IssuerName;
using V = Verdict;

const ScopeCase kScopeCases[] = {
    // onlyContainsUserCerts: no answer for a CA, whether it lists it or not.
    {"UserCertsOnlyListingACa",
     kCA,
     kUrls,
     {listing(userCertsOnly())},
     V::Undetermined,
     {orvval::CRL_ONLY_USER_CERTS}},
    {"UserCertsOnlyNotListingACa",
     kCA,
     kUrls,
     {notListing(userCertsOnly())},
     V::Undetermined,
     {orvval::CRL_ONLY_USER_CERTS}},
    {"UserCertsOnlyListingAnEndEntity", kEndEntity, kUrls, {listing(userCertsOnly())}, V::Revoked},
    {"UserCertsOnlyNotListingAnEndEntity",
     kEndEntity,
     kUrls,
     {notListing(userCertsOnly())},
     V::Good},
    // The root's user-only CRL that the CA lookup falls back to when the source holds no ARL.
    {"UserCertsOnlyFoundForACaUnderTheIssuerName",
     kCA,
     kByName,
     {notListing(userCertsOnly())},
     V::Undetermined,
     {orvval::CRL_ONLY_USER_CERTS}},
    // onlyContainsCACerts: no answer for an end entity.
    {"CaCertsOnlyListingACa", kCA, kUrls, {listing(caCertsOnly())}, V::Revoked},
    {"CaCertsOnlyNotListingACa", kCA, kUrls, {notListing(caCertsOnly())}, V::Good},
    {"CaCertsOnlyListingAnEndEntity",
     kEndEntity,
     kUrls,
     {listing(caCertsOnly())},
     V::Undetermined,
     {orvval::CRL_ONLY_CA_CERTS}},
    {"CaCertsOnlyNotListingAnEndEntity",
     kEndEntity,
     kUrls,
     {notListing(caCertsOnly())},
     V::Undetermined,
     {orvval::CRL_ONLY_CA_CERTS}},
    // onlyContainsAttributeCerts: no answer for any public-key certificate.
    {"AttributeCertsOnlyListingACa",
     kCA,
     kUrls,
     {listing(attributeCertsOnly())},
     V::Undetermined,
     {orvval::CRL_ONLY_ATTRIBUTE_CERTS}},
    {"AttributeCertsOnlyNotListingACa",
     kCA,
     kUrls,
     {notListing(attributeCertsOnly())},
     V::Undetermined,
     {orvval::CRL_ONLY_ATTRIBUTE_CERTS}},
    {"AttributeCertsOnlyListingAnEndEntity",
     kEndEntity,
     kUrls,
     {listing(attributeCertsOnly())},
     V::Undetermined,
     {orvval::CRL_ONLY_ATTRIBUTE_CERTS}},
    {"AttributeCertsOnlyNotListingAnEndEntity",
     kEndEntity,
     kUrls,
     {notListing(attributeCertsOnly())},
     V::Undetermined,
     {orvval::CRL_ONLY_ATTRIBUTE_CERTS}},
    // A rejected scoped CRL leaves the search to the next one.
    {"UserCertsOnlyThenAFullCrlForACa",
     kCA,
     kUrls,
     {notListing(userCertsOnly()), listing()},
     V::Revoked,
     {orvval::CRL_ONLY_USER_CERTS}},
    // onlySomeReasons: "not revoked" only once the CRLs together cover every reason.
    {"KeyCompromiseOnlyNotListing",
     kEndEntity,
     kUrls,
     {notListing(reasons(rfKeyCompromise))},
     V::Undetermined,
     {},
     kAllButKeyCompromise},
    {"KeyCompromiseOnlyListing",
     kEndEntity,
     kUrls,
     {listing(reasons(rfKeyCompromise))},
     V::Revoked},
    {"TwoPartitionsCoveringEveryReason",
     kEndEntity,
     kUrls,
     {notListing(reasons(rfKeyCompromise)), notListing(reasons(kEveryReasonButKeyCompromise))},
     V::Good},
    {"TwoPartitionsTheSecondListing",
     kEndEntity,
     kUrls,
     {notListing(reasons(rfKeyCompromise)), listing(reasons(kEveryReasonButKeyCompromise))},
     V::Revoked},
    {"TwoPartitionsLeavingReasonsOut",
     kCA,
     kUrls,
     {notListing(reasons(rfKeyCompromise)), notListing(reasons(rfCaCompromise | rfSuperseded))},
     V::Undetermined,
     {},
     "affiliationChanged,cessationOfOperation,certificateHold,privilegeWithdrawn,aACompromise"},
    {"TwoPartitionsUnderTheIssuerName",
     kEndEntity,
     kByName,
     {notListing(reasons(kEveryReasonButKeyCompromise)), notListing(reasons(rfKeyCompromise))},
     V::Good},
    {"PartitionAndAFullCrl",
     kEndEntity,
     kUrls,
     {notListing(reasons(rfKeyCompromise)), notListing()},
     V::Good},
    // A delta CRL is never a complete answer, its indicator critical or not.
    {"NonCriticalDeltaNotListing",
     kEndEntity,
     kUrls,
     {{{}, false, true}},
     V::Undetermined,
     {orvval::CRL_DELTA}},
    {"NonCriticalDeltaListing",
     kCA,
     kUrls,
     {{{}, true, true}},
     V::Undetermined,
     {orvval::CRL_DELTA}},
    {"NonCriticalDeltaUnderTheIssuerName",
     kEndEntity,
     kByName,
     {{{}, false, true}},
     V::Undetermined,
     {orvval::CRL_DELTA}},
};
INSTANTIATE_TEST_SUITE_P(Cases, CrlScope, ::testing::ValuesIn(kScopeCases), caseName);

} // namespace
