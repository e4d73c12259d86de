// Revocation checking by CRL, seen from the host: the plug-in is loaded through the library
// manager, a validator is made from an X509 method object whose trust point and CRL sources are
// in-memory data sources, and certificates from the fixture builder are validated. CRLs come
// from the CRL sources (under the issuer's name, a distribution point's directory name or an
// LDAP URL), from files named by file URLs, and from a real HTTP(S) server on loopback
// (tests/support/http/orv_http_test_server.py) fetched with the method's CRL HTTP client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "asncontainer.h"
#include "asnx509.h"
#include "orvcmsglobal.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvhttp.h"
#include "orvhttpserver.h"
#include "orvkry.h"
#include "orvlibmanager.h"
#include "orvmemds.h"
#include "orvplugintest.h"
#include "orvsys.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace {

using namespace orvtest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Seconds in a day. CRL dates are built as kNow plus or minus multiples of it, so a CRL that runs
// for a week has 7 * 86400 = 604800 seconds between its two dates.
constexpr int64_t kDay = 86400;

// The attributes are written O first here, while the validator's details print them CN first: this
// name shows up there as "CN=Root,O=Test". Expected strings have to follow the printed order.
const Name kRootName = dn({{"O", "Test"}, {"CN", "Root"}});
const Name kCaName = dn({{"O", "Test"}, {"CN", "Issuing CA"}});
const Name kLeafName = dn({{"O", "Test"}, {"CN", "Leaf"}});
const Name kOtherName = dn({{"O", "Test"}, {"CN", "Other CA"}});
// The two serials must differ from each other and from 0x43, which the tests use as a serial that
// no certificate of the path has. In the details they appear as plain hex, "21" and "42".
const Bytes kCaSerial = {0x21};
const Bytes kLeafSerial = {0x42};

// The four key accessors use different pool indexes, because tests that expect a bad signature or
// a foreign issuer need keys that really differ. They return references since templates such as
// CrlTemplate keep a pointer to the key, which must not point at a temporary.
const Key& rootKey() {
    return pooledEc(0);
}
const Key& caKey() {
    return pooledEc(1);
}
const Key& leafKey() {
    return pooledEc(2);
}
const Key& otherKey() {
    return pooledEc(3);
}

// ---------------------------------------------------------------------------------------------
// Certificates and CRLs

// root -> leaf, the root being the one trust point.
std::vector<CertTemplate> pathOfTwo() {
    // The order matters to the callers: Validation takes the first element as the trust point, and
    // target() takes the last as the certificate under test.
    CertTemplate root = caCert(kRootName, rootKey());
    root.serial = {0x01};
    CertTemplate leaf = endEntityCert(kLeafName, leafKey(), rootKey(), kRootName);
    leaf.serial = kLeafSerial;
    return {root, leaf};
}

// root -> CA -> leaf.
std::vector<CertTemplate> pathOfThree() {
    CertTemplate root = caCert(kRootName, rootKey());
    root.serial = {0x01};
    // The CA gets its own serial, so a CRL of the root can revoke it without touching the leaf.
    // The leaf below is issued by the CA, so its status hangs on a CRL issued under kCaName, not
    // under kRootName.
    CertTemplate ca = caCert(kCaName, caKey(), &rootKey(), kRootName);
    ca.serial = kCaSerial;
    CertTemplate leaf = endEntityCert(kLeafName, leafKey(), caKey(), kCaName);
    leaf.serial = kLeafSerial;
    return {root, ca, leaf};
}

CertTemplate& target(std::vector<CertTemplate>& path) {
    // The reference lets a test add extensions in place before Validation encodes the path. The
    // path must not be empty, and growing the vector afterwards would leave the reference
    // dangling.
    return path.back();
}

// A current CRL of the root (by default) listing the given serials.
CrlTemplate crlOf(std::vector<Bytes> serials, const Name& issuer = kRootName,
                  const Key& key = rootKey()) {
    // The list is valid from one day ago until seven days ahead, and each entry was revoked two
    // days ago, before thisUpdate. An empty serials list gives a CRL that revokes nothing, which
    // still counts as an answer. The template stores the key's address, so the key has to outlive
    // it.
    CrlTemplate c;
    c.issuer = issuer;
    c.issuerKey = &key;
    c.thisUpdate = kNow - kDay;
    c.nextUpdate = kNow + 7 * kDay;
    for (Bytes& serial : serials) {
        RevokedEntry e;
        e.serial = std::move(serial);
        e.revocationDate = kNow - 2 * kDay;
        c.revoked.push_back(e);
    }
    return c;
}

// The same, expired: its nextUpdate lies daysAgo days in the past.
CrlTemplate expiredCrlOf(std::vector<Bytes> serials, int64_t daysAgo) {
    // Keeps the seven-day span and shifts it back. With daysAgo 1 the CRL runs from eight days ago
    // to one day ago, with daysAgo 5 from twelve to five days ago. A smaller daysAgo therefore
    // means a newer CRL by both dates.
    CrlTemplate c = crlOf(std::move(serials));
    c.thisUpdate = kNow - (daysAgo + 7) * kDay;
    c.nextUpdate = kNow - daysAgo * kDay;
    return c;
}

DistPoint pointNamed(GeneralNames names) {
    DistPoint p;
    p.fullName = std::move(names);
    return p;
}

// Makes one distribution point per URI, in the given order, instead of one point with several
// names. Tests with two URLs depend on that order, because the first point that answers ends the
// URL search.
Extension cdpUris(const std::vector<std::string>& uris, bool critical = false) {
    std::vector<DistPoint> points;
    for (const std::string& u : uris)
        points.push_back(pointNamed({GeneralName::uri(u)}));
    return ext::crlDistributionPoints(points, critical);
}

// Ties a CRL to the names of a distribution point. The validator compares them with the way it
// reached the CRL, so the same CRL can be usable through a certificate's distribution point and
// rejected when found by the issuer name.
Extension idpNaming(GeneralNames names, bool caCertsOnly = false) {
    IssuingDistPoint idp;
    idp.fullName = std::move(names);
    idp.onlyContainsCaCerts = caCertsOnly;
    return ext::issuingDistributionPoint(idp, true);
}

// The text is copied into a string because the buffer behind the view is destroyed on return.
// Callers append their own line ending, which the validator's base64 retry has to tolerate.
std::string base64Text(const Bytes& der) {
    ORVBuffer out;
    ORVKRYUtility::encodeData_BASE64(ORVASNCBuffer(der), out);
    return std::string(out.get().view());
}

// A CRL source whose every CRL lookup fails, as an unreachable directory would.
class FailingCrlSource : public ORVDataSource {
public:
    // The class has no state, so a new object is a full copy.
    std::unique_ptr<ORVDataSource> copy() const override {
        return std::make_unique<FailingCrlSource>();
    }
    // The certificate lookups return empty containers instead of throwing, so that a test using
    // this source sees the effect of failed CRL lookups alone.
    std::unique_ptr<ORVASNCertificateContainer> lookupBySubject(const ORVASNx500Name&) override {
        return std::make_unique<ORVASNCertificateContainer>();
    }
    std::unique_ptr<ORVASNCertificateContainer>
    lookupByIssuerAndSerial(const ORVASNx500Name&, const ORVASNInteger&) override {
        return std::make_unique<ORVASNCertificateContainer>();
    }
    // These functions need no return statement because fail() is declared noreturn. Were fail()
    // ever to return, control would run off the end of a function that must give a value.
    std::unique_ptr<ORVASNCRLContainer> lookupARLs(const ORVASNx500Name&) override { fail(); }
    std::unique_ptr<ORVASNCRLContainer> lookupCRLs(const ORVASNx500Name&) override { fail(); }
    std::unique_ptr<ORVASNCRLContainer> lookupCRLsByURL(const ORVString&) override { fail(); }
    ORVString describe() const override { return "failing CRL source"; }

private:
    // The message text is part of the contract with the tests: one of them counts the trace
    // records that contain it.
    [[noreturn]] static void fail() {
        throw ORVDBException(__FILE__, __LINE__, orvval::DB_EXCEPTION, "CRL store unavailable");
    }
};

// ---------------------------------------------------------------------------------------------
// Running a validation

struct Outcome {
    // Starts at -1 because 0 stands for a valid certificate, so an outcome that was never filled
    // in cannot pass as success.
    int32_t status = -1;
    // Independent of status. A certificate can be reported revoked and still be undetermined, as
    // when an expired CRL revokes it, and status 0 with this flag set means that nothing settled
    // the question.
    bool undetermined = false;
    std::string details;
    std::vector<std::string> trace;
};

using Configure = std::function<void(ORVVALMethod::X509&)>;

// One memory CRL source per inner list, in order.
using CrlSources = std::vector<std::vector<Bytes>>;

// Holds one validator together with the encoded path, so a test can run several validations
// against the same method object. The constructor does the whole set-up, and the run functions
// decode the certificates afresh for each call. Results are read back through the validator's own
// method object, since the local one ends with the constructor.
class Validation {
public:
    Validation(const std::vector<CertTemplate>& path, const CrlSources& crlSources,
               const Configure& configure = {}) {
        for (const CertTemplate& c : path)
            m_ders.push_back(makeCert(c));
        ORVVALMethod::X509 method;
        // The first certificate becomes the single trust point, so the path must hold at least one
        // certificate.
        method.getTrustPointList().insert(certStore({&m_ders.front()}));
        // An empty inner list still adds a source, one without CRLs. {{}} therefore means that
        // revocation is checked and nothing is found, while {} means that there is no source at
        // all, which the validator treats differently.
        for (const std::vector<Bytes>& crls : crlSources)
            method.getCrlDSList().insert(crlStore(crls));
        // Runs after the given sources are in place and before the validator is made. Sources
        // added by the callback thus come after those from crlSources, and any client or switch it
        // sets is known to the validator from the start.
        if (configure)
            configure(method);
        m_validator = makeValidator(peltrixEntry(), method);
        if (!m_validator)
            throw std::runtime_error("the plug-in registered no entry function");
    }

    // The given path, anchor first.
    Outcome runChain() {
        // The chain is decoded before the capture begins, so the trace holds what the validation
        // itself records.
        ORVASNCertificateContainer chain = certChain(m_ders);
        TraceCapture capture = validatorTrace();
        Outcome out;
        out.status = m_validator->validateCertificateChain(chain);
        return finish(out, capture);
    }

    // The target alone, its issuers found among the other certificates of the path.
    Outcome runTarget() {
        // Hands the validator just the last certificate, leaving it to build the path, so this run
        // also covers checks on a path that the caller did not supply.
        std::unique_ptr<ORVASNx509Certificate> target = decodeCert(m_ders.back());
        // Drops the anchor and the target. For root, CA and leaf just the CA is left, and for root
        // and leaf the range is empty. The size test is needed because with a single certificate
        // begin() + 1 would lie beyond end() - 1.
        const std::vector<Bytes> between =
            m_ders.size() < 2 ? std::vector<Bytes>{}
                              : std::vector<Bytes>(m_ders.begin() + 1, m_ders.end() - 1);
        ORVASNCertificateContainer extra = certChain(between);
        TraceCapture capture = validatorTrace();
        Outcome out;
        out.status = m_validator->validateCertificate(*target, &extra);
        return finish(out, capture);
    }

private:
    // The validator's failure and progress records.
    static TraceCapture validatorTrace() {
        // Returned as a temporary, so the capture is constructed directly in the caller's variable
        // and lives until the caller returns. The tests count records, so widening the levels or
        // components here could change those counts.
        return TraceCapture(ORVTrace::LEVEL_FAILURE | ORVTrace::LEVEL_PROGRESS,
                            ORVTrace::COMPONENT_VALIDATOR);
    }
    // Must be called after the validation, while the capture is still alive. The flag and details
    // come from the method object, which keeps its details across runs, so a second run on the
    // same object reports the earlier entries too.
    Outcome finish(Outcome& out, const TraceCapture& capture) {
        out.undetermined = m_validator->getValidationMethod().isRevocationUndetermined();
        out.details = m_validator->getValidationMethod().getRevocationUndeterminedDetails().str();
        out.trace = capture.texts();
        return out;
    }

    // Encoded certificates, anchor first, in the order of the templates. Both run functions depend
    // on that order.
    std::vector<Bytes> m_ders;
    std::unique_ptr<ORVValidator> m_validator;
};

// Makes a new validator for each call, so details never carry over from an earlier call. Tests
// that need two runs on one method object, or a path built by the validator, use Validation
// directly.
Outcome validate(const std::vector<CertTemplate>& path, const CrlSources& crlSources,
                 const Configure& configure = {}) {
    return Validation(path, crlSources, configure).runChain();
}

// What the method's details say about one undetermined certificate.
std::string undeterminedEntry(const std::string& issuer, const std::string& serialHex,
                              const std::string& subject) {
    // Entries follow each other without a separator, so the details for several certificates are
    // just these strings joined. The leaf under the root gives
    // "[IssuerName=]CN=Root,O=Test[Serial#=]42[SubjectName=]CN=Leaf,O=Test".
    return "[IssuerName=]" + issuer + "[Serial#=]" + serialHex + "[SubjectName=]" + subject;
}
const std::string kLeafUnderRoot = undeterminedEntry("CN=Root,O=Test", "42", "CN=Leaf,O=Test");

// Compared literally with the validator's record, in some tests as the whole text. Any change of
// wording has to be made on both sides at once.
const char* const kUndeterminedTrace = "Failed to determined revocation status";

// The aliases below, such as CrlFromSources, give each group of tests its own suite name in the
// output while sharing this one fixture class.
class RevocationTest : public PinnedClockTest<> {};

// ---------------------------------------------------------------------------------------------
// CRLs from the CRL sources

using CrlFromSources = RevocationTest;

// A revocation is a definite answer, so the certificate must not be recorded as undetermined as
// well.
TEST_F(CrlFromSources, CurrentCrlListingTheCertificateRevokesIt) {
    const Outcome out = validate(pathOfTwo(), {{makeCrl(crlOf({kLeafSerial}))}});
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
    EXPECT_FALSE(out.undetermined);
    EXPECT_EQ(out.details, "");
}

TEST_F(CrlFromSources, CurrentCrlNotListingTheCertificateDeterminesItValid) {
    // The CRL lists another serial instead of being empty, which shows that entries are matched by
    // serial and that a non-empty list does not revoke by itself.
    const Outcome out = validate(pathOfTwo(), {{makeCrl(crlOf({{0x43}}))}});
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_FALSE(out.undetermined);
    EXPECT_EQ(out.details, "");
    EXPECT_EQ(countContaining(out.trace, kUndeterminedTrace), 0u);
}

TEST_F(CrlFromSources, PathBuiltByTheValidatorIsCheckedToo) {
    // Two CRLs are needed here: the CA's, which lists the leaf, and the root's empty one, which
    // settles the CA. Both sit in one source and are told apart by issuer name.
    std::vector<CertTemplate> path = pathOfThree();
    const Outcome out =
        Validation(path, {{makeCrl(crlOf({kLeafSerial}, kCaName, caKey())), makeCrl(crlOf({}))}})
            .runTarget();
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
}

// An answer from the first CRL does not end the search: a later one may still revoke.
TEST_F(CrlFromSources, SecondOfTwoCurrentCrlsListingTheCertificateRevokesIt) {
    CrlTemplate first = crlOf({{0x43}});
    CrlTemplate second = crlOf({kLeafSerial});
    // Makes the listing CRL the older of the two, two days against one. A search that took just
    // the newest current CRL would miss the revocation, whether the CRLs share a source or not.
    second.thisUpdate = kNow - 2 * kDay;
    const Outcome inTwoSources = validate(pathOfTwo(), {{makeCrl(first)}, {makeCrl(second)}});
    EXPECT_EQ(inTwoSources.status, orvval::CERTIFICATE_REVOKED) << codeText(inTwoSources.status);
    const Outcome inOneSource = validate(pathOfTwo(), {{makeCrl(first), makeCrl(second)}});
    EXPECT_EQ(inOneSource.status, orvval::CERTIFICATE_REVOKED) << codeText(inOneSource.status);
}

TEST_F(CrlFromSources, CrlOfAnotherIssuerIsNotUsed) {
    std::vector<CertTemplate> path = pathOfTwo();
    const Name partition = dn({{"O", "Test"}, {"CN", "Partition"}});
    target(path).add(ext::crlDistributionPoints({pointNamed({GeneralName::dir(partition)})}));
    // Found under the distribution point's name, but issued by someone else.
    CrlTemplate foreign = crlOf({kLeafSerial}, kOtherName, otherKey());
    // The CRL names the right partition, so the issuer is what rules it out. It is skipped without
    // a rejection record, and because nothing else answers, the status stays undetermined although
    // the CRL lists the leaf's serial.
    foreign.add(idpNaming({GeneralName::dir(partition)}));
    const Outcome out = validate(path, {{makeCrl(foreign)}});
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_EQ(countContaining(out.trace, "Rejected CRL"), 0u) << joined(out.trace);
    EXPECT_TRUE(out.undetermined);
}

TEST_F(CrlFromSources, DirectoryNameDistributionPointFindsItsPartition) {
    std::vector<CertTemplate> path = pathOfTwo();
    const Name partition = dn({{"O", "Test"}, {"CN", "Partition 7"}});
    target(path).add(ext::crlDistributionPoints({pointNamed({GeneralName::dir(partition)})}));
    // Issued by the root itself and lacking any unrestricted companion, so a revoked status shows
    // that the source was asked for the partition's name.
    CrlTemplate crl = crlOf({kLeafSerial});
    crl.add(idpNaming({GeneralName::dir(partition)}));
    const Outcome out = validate(path, {{makeCrl(crl)}});
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
    // Judged as the partition's CRL only: never against the issuer name.
    EXPECT_EQ(countContaining(out.trace, "Rejected CRL"), 0u) << joined(out.trace);
}

TEST_F(CrlFromSources, PartitionCrlIsRejectedWhenReachedByTheIssuerName) {
    CrlTemplate crl = crlOf({kLeafSerial});
    // The certificate has no distribution points, so the issuer name is the one way to this CRL,
    // and the partition it names does not match that. Though it lists the leaf, a rejected CRL
    // counts neither as a revocation nor as an answer.
    crl.add(idpNaming({GeneralName::dir(dn({{"O", "Test"}, {"CN", "Partition 7"}}))}));
    const Outcome out = validate(pathOfTwo(), {{makeCrl(crl)}});
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_EQ(countContaining(
                  out.trace,
                  "  Reason: " +
                      ORVUtility::getErrorString(orvval::CRL_DISTRIBUTION_POINT_MISMATCH).str()),
              1u)
        << joined(out.trace);
    EXPECT_TRUE(out.undetermined);
    EXPECT_EQ(out.details, kLeafUnderRoot);
}

TEST_F(CrlFromSources, LdapUrlIsResolvedByTheSources) {
    const std::string url = "ldap://ldap.example/cn=Root,o=Test?certificateRevocationList";
    std::vector<CertTemplate> path = pathOfTwo();
    target(path).add(cdpUris({url}));
    CrlTemplate crl = crlOf({kLeafSerial});
    // The CRL names the same URL string as the certificate does, so the distribution point check
    // passes as well as the lookup.
    crl.add(idpNaming({GeneralName::uri(url)}));
    const Outcome out = validate(path, {{makeCrl(crl)}});
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
    EXPECT_EQ(countContaining(out.trace, "Rejected CRL"), 0u) << joined(out.trace);
    // LDAP URLs are the sources' business: nothing is fetched.
    EXPECT_EQ(countContaining(out.trace, " CDP trying URL: "), 0u);
}

// A CA certificate is checked against authority revocation lists, an end entity against the
// lists that are not restricted to CA certificates.
TEST_F(CrlFromSources, CaCertificateIsCheckedAgainstTheAuthorityRevocationList) {
    // Just the restricted list holds the CA's serial, while the plain one is empty. A revoked
    // status therefore shows that the authority list was consulted, even with an unrestricted CRL
    // of the same issuer beside it.
    CrlTemplate arl = crlOf({kCaSerial});
    IssuingDistPoint caOnly;
    caOnly.onlyContainsCaCerts = true;
    arl.add(ext::issuingDistributionPoint(caOnly, true));
    const Bytes plain = makeCrl(crlOf({}));
    const Outcome out = validate(pathOfThree(), {{makeCrl(arl), plain}});
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
}

TEST_F(CrlFromSources, EndEntityIsNotCheckedAgainstTheAuthorityRevocationList) {
    // The CRL lists the leaf's serial, so using it would revoke the leaf. Status 0 with the
    // undetermined flag shows that it was left aside, not read as an answer that clears the
    // certificate.
    CrlTemplate arl = crlOf({kLeafSerial});
    IssuingDistPoint caOnly;
    caOnly.onlyContainsCaCerts = true;
    arl.add(ext::issuingDistributionPoint(caOnly, true));
    const Outcome out = validate(pathOfTwo(), {{makeCrl(arl)}});
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_TRUE(out.undetermined);
}

TEST_F(CrlFromSources, TargetThatIsACaIsCheckedAgainstTheAuthorityRevocationList) {
    std::vector<CertTemplate> path = pathOfTwo();
    // Takes over the leaf's name, key and serial, so the difference from the previous test is that
    // the target is now a CA. What matters is the kind of certificate, not its place at the end of
    // the path.
    CertTemplate subCa = caCert(kLeafName, leafKey(), &rootKey(), kRootName);
    subCa.serial = kLeafSerial;
    target(path) = subCa;
    CrlTemplate arl = crlOf({kLeafSerial});
    IssuingDistPoint caOnly;
    caOnly.onlyContainsCaCerts = true;
    arl.add(ext::issuingDistributionPoint(caOnly, true));
    const Outcome out = validate(path, {{makeCrl(arl)}});
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
}

// ---------------------------------------------------------------------------------------------
// Expired CRLs, the last resort

using ExpiredCrls = RevocationTest;

TEST_F(ExpiredCrls, NewestListingTheCertificateRevokesIt) {
    const CrlTemplate newest = expiredCrlOf({kLeafSerial}, 1);
    const CrlTemplate older = expiredCrlOf({}, 5);
    // The older CRL is placed first in the source, so the choice of the newest has to come from
    // the dates and not from the order of insertion.
    const Outcome out = validate(pathOfTwo(), {{makeCrl(older), makeCrl(newest)}});
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
    EXPECT_EQ(countEqual(out.trace, "Trying Old CRL's"), 1u) << joined(out.trace);
    EXPECT_EQ(countEqual(out.trace, "Revoked by Old CRL"), 1u);
    // The date in the warning is the CRL's nextUpdate, which expiredCrlOf sets to kNow - kDay for
    // daysAgo 1.
    EXPECT_EQ(countEqual(out.trace,
                         "Warning: using CRL which expired on: " + orv_ctime(kNow - kDay).str()),
              1u)
        << joined(out.trace);
    // No current CRL answered.
    EXPECT_TRUE(out.undetermined);
}

TEST_F(ExpiredCrls, NewestNotListingTheCertificateEndsTheSearchUndetermined) {
    const CrlTemplate newest = expiredCrlOf({}, 1);
    // The older CRL would revoke the leaf. The single "Trying Old CRL's" record below shows that
    // it is not reached: once the newest expired CRL has been accepted, its silence ends the
    // search.
    const CrlTemplate older = expiredCrlOf({kLeafSerial}, 5);
    const Outcome out = validate(pathOfTwo(), {{makeCrl(older), makeCrl(newest)}});
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_EQ(countEqual(out.trace, "Trying Old CRL's"), 1u) << joined(out.trace);
    EXPECT_EQ(countEqual(out.trace, "Revoked by Old CRL"), 0u);
    EXPECT_TRUE(out.undetermined);
    EXPECT_EQ(out.details, kLeafUnderRoot);
}

TEST_F(ExpiredCrls, RejectedNewestIsPassedOver) {
    CrlTemplate newest = expiredCrlOf({}, 1);
    newest.issuerKey = &otherKey(); // its signature does not verify
    const CrlTemplate older = expiredCrlOf({kLeafSerial}, 5);
    const Outcome out = validate(pathOfTwo(), {{makeCrl(newest)}, {makeCrl(older)}});
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
    // Two attempts: the newest CRL, whose signature fails, and then the older one, which revokes.
    // Rejection, unlike a CRL that merely does not list the certificate, lets the search go on.
    EXPECT_EQ(countEqual(out.trace, "Trying Old CRL's"), 2u) << joined(out.trace);
}

TEST_F(ExpiredCrls, CurrentCrlIsPreferred) {
    const Outcome out =
        validate(pathOfTwo(), {{makeCrl(expiredCrlOf({kLeafSerial}, 1)), makeCrl(crlOf({}))}});
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_FALSE(out.undetermined);
    EXPECT_EQ(countEqual(out.trace, "Trying Old CRL's"), 0u);
}

// ---------------------------------------------------------------------------------------------
// Nothing settles the status

using Undetermined = RevocationTest;

TEST_F(Undetermined, NoCrlFoundLeavesTheCertificateValidButRecorded) {
    // One source without any CRL: revocation is checked, nothing is found, and the validation
    // still succeeds. A caller who wants to be strict has to look at the undetermined flag, not at
    // the status alone.
    const Outcome out = validate(pathOfTwo(), {{}});
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_TRUE(out.undetermined);
    EXPECT_EQ(out.details, kLeafUnderRoot);
    EXPECT_EQ(countEqual(out.trace, kUndeterminedTrace), 1u);
}

TEST_F(Undetermined, EveryLookupFailingIsNoCrlFound) {
    // No sources are passed in, so the failing one added by the callback is the only one. The
    // result is NO_CRL_FOUND, whereas a source that works but holds nothing gives status 0.
    const Outcome out = validate(pathOfTwo(), {}, [](ORVVALMethod::X509& m) {
        m.getCrlDSList().insert(std::make_unique<FailingCrlSource>());
    });
    EXPECT_EQ(out.status, orvval::NO_CRL_FOUND) << codeText(out.status);
    EXPECT_TRUE(out.undetermined);
    EXPECT_EQ(out.details, kLeafUnderRoot);
    EXPECT_EQ(countContaining(out.trace, "CRL store unavailable"), 1u) << joined(out.trace);
}

TEST_F(Undetermined, FailingSourceIsPassedOverForTheNextOne) {
    const Outcome out = Validation(pathOfTwo(), {}, [](ORVVALMethod::X509& m) {
                            // Inserted before the good source, so the revocation can be found only
                            // if the exception from the first does not end the search.
                            m.getCrlDSList().insert(std::make_unique<FailingCrlSource>());
                            auto good = std::make_unique<ORVMemoryDataSource>();
                            (void)good->addCRL(ORVASNCBuffer(makeCrl(crlOf({kLeafSerial}))));
                            m.getCrlDSList().insert(std::move(good));
                        }).runChain();
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
}

TEST_F(Undetermined, DetailsHoldEveryUndeterminedCertificateInOrder) {
    // The object is kept because the second run has to go through the same method object. The CA
    // is recorded before the leaf, and after two runs the details hold four entries, the first
    // pair followed by the same pair again.
    Validation validation(pathOfThree(), {{}});
    const Outcome first = validation.runChain();
    EXPECT_EQ(first.status, 0) << codeText(first.status);
    const std::string caEntry = undeterminedEntry("CN=Root,O=Test", "21", "CN=Issuing CA,O=Test");
    const std::string leafEntry = undeterminedEntry("CN=Issuing CA,O=Test", "42", "CN=Leaf,O=Test");
    EXPECT_EQ(first.details, caEntry + leafEntry);
    // The method object keeps what earlier validations recorded.
    const Outcome second = validation.runChain();
    EXPECT_EQ(second.details, caEntry + leafEntry + caEntry + leafEntry);
}

// ---------------------------------------------------------------------------------------------
// OCSP first, and the critical distribution points

using OcspAndCriticalCdp = RevocationTest;

TEST_F(OcspAndCriticalCdp, NoSourceAndNoOcspLeavesEverythingUntouched) {
    // With neither a source nor a responder revocation is not checked, so nothing is recorded as
    // undetermined. Compare the {{}} used above, where one empty source is enough to turn the
    // check on.
    const Outcome out = validate(pathOfTwo(), {});
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_FALSE(out.undetermined);
    EXPECT_EQ(out.details, "");
    EXPECT_EQ(countContaining(out.trace, kUndeterminedTrace), 0u);
    EXPECT_EQ(countContaining(out.trace, "validateNotRevokedOCSP"), 0u);
}

TEST_F(OcspAndCriticalCdp, InconclusiveOcspWithoutSourcesIsUndetermined) {
    // Setting a responder URL turns the check on even without CRL sources, so the lack of an
    // answer is now recorded. The test depends on getting no conclusive reply from this loopback
    // address.
    const Outcome out = validate(pathOfTwo(), {}, [](ORVVALMethod::X509& m) {
        m.setOCSPResponderURL("http://127.0.0.1:9/ocsp");
    });
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_EQ(
        countEqual(out.trace,
                   "validateNotRevokedOCSP - " +
                       ORVUtility::getErrorString(orvval::REVOCATIONSTATUS_UNDETERMINED).str()),
        1u)
        << joined(out.trace);
    EXPECT_EQ(countEqual(out.trace, kUndeterminedTrace), 1u);
    EXPECT_TRUE(out.undetermined);
    EXPECT_EQ(out.details, kLeafUnderRoot);
}

TEST_F(OcspAndCriticalCdp, AuthorityInfoAccessAsksOcspBeforeTheCrls) {
    std::vector<CertTemplate> path = pathOfTwo();
    // The responder address comes from the certificate here, not from the method object, which is
    // why setOCSPUseAIA(false) in the second half is enough to keep OCSP out.
    target(path).add(ext::authorityInfoAccess({"http://127.0.0.1:9/ocsp"}, {}));
    const Outcome asked = validate(path, {{makeCrl(crlOf({kLeafSerial}))}});
    EXPECT_EQ(countContaining(asked.trace, "validateNotRevokedOCSP - "), 1u);
    // The inconclusive answer leaves the decision to the CRL.
    EXPECT_EQ(asked.status, orvval::CERTIFICATE_REVOKED) << codeText(asked.status);

    const Outcome notAsked = validate(path, {{makeCrl(crlOf({kLeafSerial}))}},
                                      [](ORVVALMethod::X509& m) { m.setOCSPUseAIA(false); });
    EXPECT_EQ(countContaining(notAsked.trace, "validateNotRevokedOCSP - "), 0u);
}

TEST_F(OcspAndCriticalCdp, CriticalDistributionPointsNeverAskOcsp) {
    std::vector<CertTemplate> path = pathOfTwo();
    // The critical point names the root's own directory name, so the root's plain CRL in the
    // source answers for it. The responder configured below is left unasked, even though its URL
    // is set.
    target(path).add(ext::crlDistributionPoints({pointNamed({GeneralName::dir(kRootName)})}, true));
    const Outcome out = validate(path, {{makeCrl(crlOf({}))}}, [](ORVVALMethod::X509& m) {
        m.setOCSPResponderURL("http://127.0.0.1:9/ocsp");
    });
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_EQ(countContaining(out.trace, "validateNotRevokedOCSP"), 0u) << joined(out.trace);
    EXPECT_FALSE(out.undetermined);
}

TEST_F(OcspAndCriticalCdp, CriticalDistributionPointsWithoutSourcesFail) {
    std::vector<CertTemplate> path = pathOfTwo();
    // Without the critical extension an empty source list would mean no check and status 0. Being
    // critical, the points must be processed, and having no source is an error of its own.
    target(path).add(cdpUris({"http://crl.example/root.crl"}, true));
    EXPECT_EQ(validate(path, {}).status, orvval::CRITICAL_CDP_NO_CRL_SOURCE);
}

TEST_F(OcspAndCriticalCdp, CriticalDistributionPointsWithoutUsableNameFail) {
    std::vector<CertTemplate> path = pathOfTwo();
    // Neither name can be used for a lookup: the scheme is ftp, and the other is a DNS name. The
    // last check confirms that the ftp URL is not even tried.
    target(path).add(
        ext::crlDistributionPoints({pointNamed({GeneralName::uri("ftp://crl.example/root.crl"),
                                                GeneralName::dns("crl.example")})},
                                   true));
    // A CRL under the issuer name does not help: the named points could not be consulted.
    const Outcome out = validate(path, {{makeCrl(crlOf({}))}});
    EXPECT_EQ(out.status, orvval::CRITICAL_CDP_NOT_CONSULTED) << codeText(out.status);
    EXPECT_EQ(countContaining(out.trace, " CDP trying URL: "), 0u);
}

TEST_F(OcspAndCriticalCdp, UnusableNonCriticalNamesFallBackToTheIssuerName) {
    std::vector<CertTemplate> path = pathOfTwo();
    target(path).add(cdpUris({"ftp://crl.example/root.crl"}));
    const Outcome out = validate(path, {{makeCrl(crlOf({kLeafSerial}))}});
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
    // The URL is dropped before the attempt is traced, so it leaves no record. Since the extension
    // is not critical, the CRL under the issuer name may decide.
    EXPECT_EQ(countContaining(out.trace, "ftp://"), 0u) << joined(out.trace);
}

// ---------------------------------------------------------------------------------------------
// File URLs

// The outcome of one file URL: the CRL there lists the target; the CRL source is empty, so
// the target is revoked exactly when the file was read.
struct FileUrlCase {
    // Also becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores, as GoogleTest demands.
    std::string name;
    // Lays out the file system under dir and returns the URL the certificate names.
    std::function<std::string(const TempDir& dir, const Bytes& crl)> layout;
    // False means that no usable CRL came out of the URL. That includes a file whose bytes are
    // read but are neither DER nor base64.
    bool read;
    std::string refusal;       // in the trace when not read
    size_t maxBytes = 0;       // the CRL HTTP client's response cap; 0: no client
    bool capIsCrlSize = false; // maxBytes is the CRL's size plus maxBytes - 1
};

// GoogleTest finds this function by the argument's type and prints the case by name. Without it a
// failure message would show the raw bytes of the struct.
void PrintTo(const FileUrlCase& c, std::ostream* os) {
    *os << c.name;
}

class FileUrl : public RevocationTest, public ::testing::WithParamInterface<FileUrlCase> {};

// Watches a validation that may read a FIFO: if it is still blocked after a generous wait,
// opening the FIFO's other end releases it, and the test records that it had hung.
class HangGuard {
public:
    // The thread starts at once and uses the other members, so m_thread has to be initialised
    // last. That order comes from the declarations, not from this list.
    explicit HangGuard(std::string fifo) : m_fifo(std::move(fifo)), m_thread([this] { watch(); }) {}
    // Joins the thread even when a test leaves early, since destroying a thread that is still
    // joinable ends the program.
    ~HangGuard() { finish(); }
    // The thread holds a pointer to this object, so a copy would leave it watching the wrong one.
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

    // True when the validation had to be released.
    bool finish() {
        {
            // The flag is set under the mutex so that the change cannot fall between the watcher's
            // test of it and its going to sleep, which would lose the wake-up and cost the full
            // wait.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        // Makes a second call harmless: the test calls finish() itself and the destructor calls it
        // again. After the join the watcher can no longer change m_released, so the value returned
        // is final.
        if (m_thread.joinable())
            m_thread.join();
        return m_released;
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns true as soon as finish() has set the flag, so a normal run does not wait. False
        // means that 60 seconds passed with the validation still running.
        if (m_wake.wait_for(lock, std::chrono::seconds(60), [this] { return m_done; }))
            return;
        // With O_NONBLOCK, opening a FIFO for writing fails when nobody has it open for reading,
        // and it also fails if the path does not exist. A valid descriptor therefore means that a
        // reader was waiting, and closing it gives that reader end of file.
        const int fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            m_released = true;
            ::close(fd);
        }
    }

    std::string m_fifo;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Guarded by m_mutex, unlike m_released.
    bool m_done = false;
    std::atomic<bool> m_released{false};
    // Must stay the last member: the thread starts while the object is being built and needs the
    // mutex, condition variable and flags to exist already.
    std::thread m_thread;
};

TEST_P(FileUrl, OnlyRegularFilesWithinTheCapAreRead) {
    const FileUrlCase& c = GetParam();
    TempDir dir;
    const Bytes crl = makeCrl(crlOf({kLeafSerial}));
    // The layout runs inside the test, so files are created in this test's own directory and not
    // while the table of cases is built.
    const std::string url = c.layout(dir, crl);
    std::vector<CertTemplate> path = pathOfTwo();
    target(path).add(cdpUris({url}));
    size_t cap = c.maxBytes;
    // For a CRL of 400 bytes, maxBytes 1 gives a cap of 400, which just fits, and maxBytes 0 gives
    // 399, which is one byte too small. The size has to be worked out here because the CRL is made
    // at run time.
    if (c.capIsCrlSize)
        cap = crl.size() + c.maxBytes - 1;
    Configure configure;
    // A cap of 0 leaves configure empty, so no HTTP client is set. The cases that succeed this way
    // show that file URLs are read without one.
    if (cap != 0)
        configure = [cap](ORVVALMethod::X509& m) {
            ORVHTTPSettings settings;
            settings.maxResponseBytes = cap;
            m.setCRLHttpClient(std::make_unique<ORVHTTPClient>(settings));
        };

    // Has to be the path that the "Fifo" layout creates. In the other cases nothing exists there,
    // so the watcher's open would fail and report no release.
    const std::string fifo = dir.path() + "/fifo";
    // Started before the validation, since a blocked read would keep the test from doing anything
    // afterwards.
    HangGuard guard(fifo);
    const Outcome out = validate(path, {{}}, configure);
    EXPECT_FALSE(guard.finish()) << "the validation blocked on " << url;

    // The attempt is recorded once in refused cases too, because there is one URL and one source.
    EXPECT_EQ(countEqual(out.trace, "\n CDP trying URL: " + url + "\n"), 1u) << joined(out.trace);
    if (c.read) {
        EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
        EXPECT_FALSE(out.undetermined);
    } else {
        EXPECT_EQ(out.status, 0) << codeText(out.status);
        EXPECT_TRUE(out.undetermined);
        EXPECT_EQ(countContaining(out.trace, c.refusal), 1u) << joined(out.trace);
    }
}

std::string fileUrlCaseName(const ::testing::TestParamInfo<FileUrlCase>& info) {
    return info.param.name;
}

// The CRL as root.crl under dir, named by its absolute path.
std::string rootCrlUrl(const TempDir& d, const Bytes& crl) {
    return "file://" + d.write("root.crl", crl);
}

// Each row gives the name, the layout, whether the CRL is expected to be read and the refusal
// text. The two size cases add maxBytes and capIsCrlSize.
const FileUrlCase kFileUrlCases[] = {
    {"AbsolutePath", rootCrlUrl, true, ""},
    {"UpperCaseScheme",
     [](const TempDir& d, const Bytes& crl) { return "FILE://" + d.write("root.crl", crl); }, true,
     ""},
    {"LocalhostAuthority",
     [](const TempDir& d, const Bytes& crl) {
         return "file://localhost" + d.write("root.crl", crl);
     },
     true, ""},
    {"PercentEscapes",
     [](const TempDir& d, const Bytes& crl) {
         // The file name really contains a space and a percent sign. The URL spells them %20 and
         // %25, so the file is found only if both escapes are decoded, and decoded just once.
         d.write("with space/root%.crl", crl);
         return "file://" + d.path() + "/with%20space/root%25.crl";
     },
     true, ""},
    {"Base64Content",
     [](const TempDir& d, const Bytes& crl) {
         return "file://" + d.write("root.b64", base64Text(crl) + "\n");
     },
     true, ""},
    {"SymlinkToARegularFile",
     [](const TempDir& d, const Bytes& crl) {
         // The link is followed and the type of the file behind it is what counts, so a link to a
         // regular file is accepted.
         const std::string real = d.write("real.crl", crl);
         std::filesystem::create_symlink(real, d.path() + "/link.crl");
         return "file://" + d.path() + "/link.crl";
     },
     true, ""},
    {"SizeEqualToTheCap", rootCrlUrl, true, "", 1, true},
    {"LargerThanTheCap", rootCrlUrl, false, "larger than", 0, true},
    {"OtherHost",
     [](const TempDir& d, const Bytes& crl) {
         return "file://crl.example" + d.write("root.crl", crl);
     },
     false, "host 'crl.example' is not the local host"},
    {"Directory",
     [](const TempDir& d, const Bytes& crl) {
         // Writing a file below it makes "sub" a real directory, which the URL then names.
         d.write("sub/root.crl", crl);
         return "file://" + d.path() + "/sub";
     },
     false, "not a regular file"},
    {"Fifo",
     [](const TempDir& d, const Bytes&) {
         // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
         // This is the case that HangGuard exists for.
         const std::string fifo = d.path() + "/fifo";
         if (::mkfifo(fifo.c_str(), 0600) != 0)
             throw std::runtime_error("mkfifo failed");
         return "file://" + fifo;
     },
     false, "not a regular file"},
    {"DeviceFile", [](const TempDir&, const Bytes&) { return std::string("file:///dev/zero"); },
     false, "not a regular file"},
    {"Missing",
     [](const TempDir& d, const Bytes&) { return "file://" + d.path() + "/missing.crl"; }, false,
     "No such file"},
    {"Empty",
     [](const TempDir& d, const Bytes&) { return "file://" + d.write("empty.crl", Bytes{}); },
     false, "empty file"},
    {"EmptyPath", [](const TempDir&, const Bytes&) { return std::string("file://"); }, false,
     "empty path"},
    {"BadEscape",
     [](const TempDir& d, const Bytes& crl) {
         // The file is there, so the refusal is due to the URL: after "%2" comes a dot where a
         // second hex digit is needed.
         d.write("root.crl", crl);
         return "file://" + d.path() + "/root%2.crl";
     },
     false, "bad percent escape"},
    {"EscapedNul",
     [](const TempDir& d, const Bytes& crl) {
         // The file exists under the name without the escape. If the decoded NUL were passed on to
         // a C string, the name would end there and root.crl would be opened, so the URL must be
         // refused instead.
         return "file://" + d.write("root.crl", crl) + "%00";
     },
     false, "NUL character"},
    {"NeitherDerNorBase64",
     [](const TempDir& d, const Bytes&) {
         return "file://" + d.write("junk.crl", std::string("this is no CRL"));
     },
     false, "CRL not base64 on retry"},
};
INSTANTIATE_TEST_SUITE_P(Files, FileUrl, ::testing::ValuesIn(kFileUrlCases), fileUrlCaseName);

TEST_F(RevocationTest, DisabledDistributionPointUrlsAreNotRead) {
    TempDir dir;
    std::vector<CertTemplate> path = pathOfTwo();
    // The file exists and lists the leaf, so reading it would change the status to revoked.
    target(path).add(cdpUris({"file://" + dir.write("root.crl", makeCrl(crlOf({kLeafSerial})))}));
    const Outcome out =
        validate(path, {{}}, [](ORVVALMethod::X509& m) { m.setCDPURLDisabled(true); });
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_EQ(countContaining(out.trace, " CDP trying URL: "), 0u);
    EXPECT_TRUE(out.undetermined);
}

// ---------------------------------------------------------------------------------------------
// HTTP and HTTPS distribution points, against the loopback test server

// One http and one https server for the suite, both serving the same directory; the https
// server's certificate is issued by a CA of its own, which the clients are given as caFile.
class HttpDistributionPoint : public RevocationTest {
protected:
    // Runs once before the first test of the suite. The directories come first because the servers
    // are started with paths inside them. Since all tests share them, published files remain until
    // the suite ends.
    static void SetUpTestSuite() {
        s_files = std::make_unique<TempDir>();
        s_tls = std::make_unique<TempDir>();
        const TlsServerFiles tls =
            makeTlsServerFiles(*s_tls, "CRL Server Test CA", pooledEc(10), pooledEc(11));
        s_caFile = tls.caFile;

        s_http = std::make_unique<HttpTestServer>(
            "http", std::vector<std::string>{"--files", s_files->path()});
        std::vector<std::string> httpsArgs = tls.serverArgs();
        // The directory option goes in front of the TLS options, so that https serves the same
        // files as http.
        httpsArgs.insert(httpsArgs.begin(), {"--files", s_files->path()});
        s_https = std::make_unique<HttpTestServer>("https", httpsArgs);
    }
    static void TearDownTestSuite() {
        // Servers are stopped before the directories they read from are removed.
        s_https.reset();
        s_http.reset();
        s_tls.reset();
        s_files.reset();
    }

    // Publishes bytes under name and returns its http (or https) URL.
    static std::string publish(const std::string& name, const Bytes& bytes, bool https = false) {
        // Both servers read this directory, so the flag changes just the URL. Each test should use
        // a file name of its own, because a second publish under one name replaces the first.
        s_files->write(name, bytes);
        return (https ? s_https : s_http)->url("/files/" + name);
    }
    static std::string publish(const std::string& name, const std::string& text) {
        return publish(name, Bytes(text.begin(), text.end()));
    }

    // Gives each validation its own client. The caFile setting lets the https test accept the
    // server's certificate, whose issuer is a CA made for this suite. s_caFile is read when the
    // callback runs, so it must have been set by SetUpTestSuite.
    static Configure withClient() {
        return [](ORVVALMethod::X509& m) {
            ORVHTTPSettings settings;
            settings.caFile = s_caFile;
            m.setCRLHttpClient(std::make_unique<ORVHTTPClient>(settings));
        };
    }

    static std::unique_ptr<TempDir> s_files;
    static std::unique_ptr<TempDir> s_tls;
    static std::unique_ptr<HttpTestServer> s_http;
    static std::unique_ptr<HttpTestServer> s_https;
    static std::string s_caFile;
};
std::unique_ptr<TempDir> HttpDistributionPoint::s_files;
std::unique_ptr<TempDir> HttpDistributionPoint::s_tls;
std::unique_ptr<HttpTestServer> HttpDistributionPoint::s_http;
std::unique_ptr<HttpTestServer> HttpDistributionPoint::s_https;
std::string HttpDistributionPoint::s_caFile;

TEST_F(HttpDistributionPoint, FetchedCrlListingTheCertificateRevokesIt) {
    const std::string url = publish("listing.crl", makeCrl(crlOf({kLeafSerial})));
    std::vector<CertTemplate> path = pathOfTwo();
    target(path).add(cdpUris({url}));
    // The single source is empty, so the CRL can come from the URL alone. The source is still
    // needed, because the URLs are worked through once for each source.
    const Outcome out = validate(path, {{}}, withClient());
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
    EXPECT_EQ(countEqual(out.trace, "\n CDP trying URL: " + url + "\n"), 1u) << joined(out.trace);
}

// Credentials in a distribution point's URL are used for the fetch but never shown.
TEST_F(HttpDistributionPoint, CredentialsInUrlsAreMaskedInTheTrace) {
    const std::string secret = "s3cretpw";
    // One file serves both cases: the http URL reaches it through the server, the file URL through
    // its path on disk.
    const std::string crlFile = s_files->write("masked.crl", makeCrl(crlOf({kLeafSerial})));
    const std::string port = std::to_string(s_http->port());
    struct Case {
        std::string url;
        int32_t status;
        std::string record; // a record the trace holds
    } cases[] = {
        {"http://reader:" + secret + "@127.0.0.1:" + port + "/files/masked.crl",
         orvval::CERTIFICATE_REVOKED,
         "\n CDP trying URL: http://***@127.0.0.1:" + port + "/files/masked.crl\n"},
        {"file://reader:" + secret + "@localhost" + crlFile, 0,
         "CRL file not read: file://***@localhost" + crlFile +
             ": host '***@localhost' is not the local host"},
    };
    // The http case needs the fetch to succeed, so its status is revoked. In the file case the
    // user part makes the host differ from plain "localhost", so the file is refused and the
    // status stays 0, while the refusal text has to mask the credentials as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        std::vector<CertTemplate> path = pathOfTwo();
        target(path).add(cdpUris({c.url}));
        const Outcome out = validate(path, {{}}, withClient());
        EXPECT_EQ(out.status, c.status) << codeText(out.status);
        EXPECT_EQ(countEqual(out.trace, c.record), 1u) << joined(out.trace);
        // Looks at all captured records, not just the expected one, so a leak into any other
        // failure or progress message is caught too.
        EXPECT_EQ(countContaining(out.trace, secret), 0u) << joined(out.trace);
    }
}

TEST_F(HttpDistributionPoint, FetchedCrlNotListingTheCertificateDeterminesIt) {
    const std::string url = publish("clean.crl", makeCrl(crlOf({})));
    std::vector<CertTemplate> path = pathOfTwo();
    target(path).add(cdpUris({url}));
    // A CRL under the issuer name would revoke: the distribution point has answered first.
    const Outcome out = validate(path, {{makeCrl(crlOf({kLeafSerial}))}}, withClient());
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_FALSE(out.undetermined);
}

TEST_F(HttpDistributionPoint, HttpsUrlIsFetchedLikeHttp) {
    const std::string url = publish("tls.crl", makeCrl(crlOf({kLeafSerial})), true);
    // Guards the test itself: with an http URL the rest would pass without touching TLS.
    ASSERT_THAT(url, StartsWith("https://"));
    std::vector<CertTemplate> path = pathOfTwo();
    target(path).add(cdpUris({url}));
    const Outcome out = validate(path, {{}}, withClient());
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
}

TEST_F(HttpDistributionPoint, FtpUrlIsDroppedAndTheNextOneFetched) {
    const std::string url = publish("after-ftp.crl", makeCrl(crlOf({kLeafSerial})));
    std::vector<CertTemplate> path = pathOfTwo();
    target(path).add(cdpUris({"ftp://127.0.0.1/root.crl", url}));
    const Outcome out = validate(path, {{}}, withClient());
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
    // Just the http URL is recorded as tried. The ftp URL comes first in the certificate, so
    // dropping it must not end the search.
    EXPECT_EQ(countContaining(out.trace, " CDP trying URL: "), 1u) << joined(out.trace);
    EXPECT_EQ(countContaining(out.trace, "ftp://"), 0u);
}

TEST_F(HttpDistributionPoint, Base64CrlIsAcceptedOnRetry) {
    const std::string url =
        publish("base64.crl", base64Text(makeCrl(crlOf({kLeafSerial}))) + "\r\n");
    std::vector<CertTemplate> path = pathOfTwo();
    target(path).add(cdpUris({url}));
    const Outcome out = validate(path, {{}}, withClient());
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
    EXPECT_EQ(countContaining(out.trace, "CRL not base64 on retry"), 0u);
    // The DER attempt failed first.
    EXPECT_EQ(countContaining(out.trace, "ORVASNException"), 1u) << joined(out.trace);
}

TEST_F(HttpDistributionPoint, CrlNamingItsOwnUrlIsUsable) {
    // The URL is needed before the CRL can be encoded, as the CRL carries it. The assertion below
    // checks that publishing gives that same URL, without which the test would turn into the
    // mismatch case.
    const std::string url = s_http->url("/files/self-named.crl");
    CrlTemplate crl = crlOf({kLeafSerial});
    crl.add(idpNaming({GeneralName::uri(url)}));
    ASSERT_EQ(publish("self-named.crl", makeCrl(crl)), url);
    std::vector<CertTemplate> path = pathOfTwo();
    target(path).add(cdpUris({url}));
    const Outcome out = validate(path, {{}}, withClient());
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
}

TEST_F(HttpDistributionPoint, CrlNamingAnotherUrlIsRejected) {
    CrlTemplate crl = crlOf({kLeafSerial});
    // The CRL is fetched without trouble and lists the leaf, yet it names a different point. It is
    // rejected, so the status stays 0 and undetermined.
    crl.add(idpNaming({GeneralName::uri("http://crl.example/elsewhere.crl")}));
    const std::string url = publish("misnamed.crl", makeCrl(crl));
    std::vector<CertTemplate> path = pathOfTwo();
    target(path).add(cdpUris({url}));
    const Outcome out = validate(path, {{}}, withClient());
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_EQ(countContaining(
                  out.trace,
                  "  Reason: " +
                      ORVUtility::getErrorString(orvval::CRL_DISTRIBUTION_POINT_MISMATCH).str()),
              1u)
        << joined(out.trace);
    EXPECT_TRUE(out.undetermined);
}

TEST_F(HttpDistributionPoint, MissingHttpClientIsReportedAndPassedOver) {
    const std::string url = publish("unreached.crl", makeCrl(crlOf({kLeafSerial})));
    std::vector<CertTemplate> path = pathOfTwo();
    target(path).add(cdpUris({url}));
    // No configure callback, so the method has no CRL HTTP client. The server does hold a listing
    // CRL, which would revoke the leaf if it were fetched. The lack of a client is reported in the
    // trace and does not fail the validation.
    const Outcome out = validate(path, {{}});
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_EQ(countContaining(out.trace, std::to_string(orvval::NO_HTTP_CLIENT)), 1u)
        << joined(out.trace);
    EXPECT_EQ(countEqual(out.trace, "Check if a HTTP Client has been added to validator"), 1u);
    EXPECT_TRUE(out.undetermined);
}

TEST_F(HttpDistributionPoint, FetchIsRepeatedForEachSource) {
    const std::string url = publish("twice.crl", makeCrl(crlOf({})));
    std::vector<CertTemplate> path = pathOfTwo();
    target(path).add(cdpUris({url}));
    // Two sources, both empty, so the URL is fetched twice. An answer that does not list the
    // certificate ends the search within one source, but the next source starts over with the
    // URLs.
    const Outcome out = validate(path, {{}, {}}, withClient());
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_EQ(countEqual(out.trace, "\n CDP trying URL: " + url + "\n"), 2u) << joined(out.trace);
}

TEST_F(HttpDistributionPoint, AnsweredDistributionPointEndsTheUrlSearch) {
    const std::string clean = publish("first-clean.crl", makeCrl(crlOf({})));
    const std::string listing = publish("second-listing.crl", makeCrl(crlOf({kLeafSerial})));
    std::vector<CertTemplate> path = pathOfTwo();
    // The second CRL would revoke the leaf. Status 0 and the absence of its URL from the trace
    // show that it is not fetched. This differs from several CRLs held by the sources, where a
    // later one can still revoke.
    target(path).add(cdpUris({clean, listing}));
    const Outcome out = validate(path, {{}}, withClient());
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_EQ(countContaining(out.trace, listing), 0u) << joined(out.trace);
}

TEST_F(HttpDistributionPoint, UnreachableUrlFallsBackToTheIssuerName) {
    std::vector<CertTemplate> path = pathOfTwo();
    // No test publishes this name, so the fetch yields no CRL, and the listing CRL under the
    // issuer name decides instead.
    target(path).add(cdpUris({s_http->url("/files/no-such.crl")}));
    const Outcome out = validate(path, {{makeCrl(crlOf({kLeafSerial}))}}, withClient());
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << codeText(out.status);
}

TEST_F(HttpDistributionPoint, CriticalUnreachableUrlFails) {
    std::vector<CertTemplate> path = pathOfTwo();
    target(path).add(cdpUris({s_http->url("/files/no-such.crl")}, true));
    // The source holds a current, empty CRL of the root, which would settle the status if falling
    // back were allowed. For a critical extension it is not, so the validation fails, and the
    // certificate is recorded as undetermined too.
    const Outcome out = validate(path, {{makeCrl(crlOf({}))}}, withClient());
    EXPECT_EQ(out.status, orvval::CRITICAL_CDP_NOT_CONSULTED) << codeText(out.status);
    EXPECT_TRUE(out.undetermined);
}

TEST_F(HttpDistributionPoint, ResponseOverTheCapIsRefused) {
    const Bytes crl = makeCrl(crlOf({kLeafSerial}));
    const std::string url = publish("big.crl", crl);
    std::vector<CertTemplate> path = pathOfTwo();
    target(path).add(cdpUris({url}));
    const Outcome out = validate(path, {{}}, [&crl](ORVVALMethod::X509& m) {
        ORVHTTPSettings settings;
        // One byte less than the CRL needs. Capturing crl by reference is fine because the
        // callback runs inside the validate call, while crl is still in scope.
        settings.maxResponseBytes = crl.size() - 1;
        m.setCRLHttpClient(std::make_unique<ORVHTTPClient>(settings));
    });
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    EXPECT_TRUE(out.undetermined);
}

} // namespace
