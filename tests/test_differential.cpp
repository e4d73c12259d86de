// The verdict must not depend on how the validation is watched or sped up: each scenario is
// validated, three times on the same objects (so what the earlier validations remembered, such
// as a CRL's judgement and a certificate's CRL outcome, is used by the later ones), with the
// trace off, with every check recorded, and with the signature cache off.
// Status, the undetermined flag and its details, the bound that ended the search and the path
// returned must be equal in all of them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "orvasntest.h"
#include "orvdatasource.h"
#include "orvfixtures.h"
#include "orvfixtures_ocsp.h"
#include "orvhttp.h"
#include "orvmemds.h"
#include "orvplugintest.h"
#include "orvvalerrors.h"

namespace {

using orvtest::Bytes;
using orvtest::CertTemplate;
using orvtest::Key;
using orvtest::Name;

// --- a small PKI: root -> CA -> leaf, each part replaceable per scenario --------------------

const Name kRootName = orvtest::dn({{"O", "Differential"}, {"CN", "Root"}});
const Name kCaName = orvtest::dn({{"O", "Differential"}, {"CN", "CA"}});
const Name kLeafName = orvtest::dn({{"O", "Differential"}, {"CN", "leaf.example.test"}});
// The CRL and OCSP scenarios name the leaf by this same constant, so a template that changed the
// leaf's serial would turn the revoked scenarios into valid ones.
const Bytes kLeafSerial = {0x4C, 0x01};
const Bytes kCaSerial = {0x4C, 0x02};

// The three key functions take different pool indexes. The scenarios signed by "another key"
// borrow rootKey() or leafKey() where caKey() belongs, and so depend on the three keys being
// distinct.
const Key& rootKey() {
    return orvtest::pooledEc(10);
}
const Key& caKey() {
    return orvtest::pooledEc(11);
}
const Key& leafKey() {
    return orvtest::pooledEc(12);
}

CertTemplate rootTemplate() {
    CertTemplate t = orvtest::caCert(kRootName, rootKey());
    t.serial = {0x4C, 0x00};
    return t;
}
// Signed with the root's key under the root's name, which makes it the link between the anchor and
// the leaf. Its serial is what the root's CRL lists when the CA is to be revoked.
CertTemplate caTemplate() {
    CertTemplate t = orvtest::caCert(kCaName, caKey(), &rootKey(), kRootName);
    t.serial = kCaSerial;
    return t;
}
CertTemplate leafTemplate() {
    CertTemplate t = orvtest::endEntityCert(kLeafName, leafKey(), caKey(), kCaName);
    t.serial = kLeafSerial;
    // The name-constraint scenarios are decided by this DNS name: leaf.example.test lies below
    // example.test and outside other.test.
    t.add(orvtest::ext::fromConf("subjectAltName", "DNS:leaf.example.test"));
    return t;
}

// A current CRL of issuer listing the serials given.
Bytes crlOf(const Name& issuer, const Key& key, const std::vector<Bytes>& revoked,
            int64_t nextUpdate = orvtest::kNow + 86400,
            std::optional<orvtest::IssuingDistPoint> scope = std::nullopt) {
    orvtest::CrlTemplate t;
    t.issuer = issuer;
    t.issuerKey = &key;
    // The CRL starts a day before kNow. With the default nextUpdate it runs until a day after, so
    // it is current; the stale scenario passes kNow - 3600, giving a window that closed an hour
    // ago but still has its start before its end.
    t.thisUpdate = orvtest::kNow - 86400;
    t.nextUpdate = nextUpdate;
    for (const Bytes& serial : revoked) {
        orvtest::RevokedEntry e;
        e.serial = serial;
        e.revocationDate = orvtest::kNow - 3600;
        t.revoked.push_back(e);
    }
    t.add(orvtest::ext::crlNumber(1));
    // Without a scope the CRL carries no issuing distribution point and so speaks for all
    // certificates of its issuer and for every reason.
    if (scope)
        t.add(orvtest::ext::issuingDistributionPoint(*scope));
    return orvtest::makeCrl(t);
}

// An HTTP client that answers every OCSP request with one fixed response.
class CannedOcspClient : public ORVHTTPClient {
public:
    explicit CannedOcspClient(Bytes response) : m_response(std::move(response)) {}
    // The copy carries its own response bytes, so it stays usable after the client it was made
    // from is gone.
    std::unique_ptr<ORVHTTPClient> copy() const override {
        return std::make_unique<CannedOcspClient>(*this);
    }
    // Both inputs are ignored, the URL and the request alike, so each round and each mode receives
    // identical bytes. The 0 reports a successful exchange, which leaves the verdict to the
    // content of the response.
    int sendRequest(const ORVBuffer&, const ORVBuffer&, ORVBuffer& response) override {
        response.assign(reinterpret_cast<const char*>(m_response.data()), m_response.size());
        return 0;
    }

private:
    Bytes m_response;
};

// What a scenario validates: the certificates (anchor, CA, leaf), the CRLs, and how the
// method is set up.
struct World {
    // The defaults form a valid chain without revocation data. A scenario changes only the part it
    // is about, so a failure can be traced to that one change.
    CertTemplate root = rootTemplate();
    CertTemplate ca = caTemplate();
    CertTemplate leaf = leafTemplate();
    std::vector<Bytes> crls;
    // Chooses the method class in validateIn: PKIX when true, the plain X509 method otherwise.
    bool pkix = false;
    // An OCSP response the configured responder gives for every request; none: no OCSP.
    std::function<Bytes(const Bytes& caDer)> ocspResponse;
    // Runs on the finished method, after its stores and OCSP client are in place and before the
    // validator is made from it.
    std::function<void(ORVVALMethod::X509&)> configure;
};

// An OCSP response for the leaf, signed by its CA, current.
std::function<Bytes(const Bytes&)> ocspFromTheCa(orvtest::OcspSingle::Status status) {
    // The CA certificate is a parameter because it has no encoding yet when the scenario is made;
    // encode() calls this afterwards. The template holds only pointers to it, which is enough
    // since the response is built before the lambda returns.
    return [status](const Bytes& caDer) {
        orvtest::OcspResponseTemplate t;
        // Issuer and signer are the same certificate: the CA answers for itself, with no delegated
        // responder certificate in between.
        t.issuerCert = &caDer;
        t.signerCert = &caDer;
        t.signerKey = &caKey();
        orvtest::OcspSingle s;
        s.serial = kLeafSerial;
        s.status = status;
        s.thisUpdate = orvtest::kNow - 60;
        s.nextUpdate = orvtest::kNow + 86400;
        t.responses = {s};
        return orvtest::makeOcspResponse(t);
    };
}

struct Scenario {
    // Also the key by which EachGivesTheVerdictItIsNamedFor finds the scenario, compared as a
    // whole string. Renaming a scenario means changing its row there too.
    const char* name;
    std::function<void(World&)> make;
};
// GoogleTest finds this by argument-dependent lookup and prints the scenario's name as the
// parameter, where it would otherwise dump the bytes of the struct.
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

struct Outcome {
    // Starts at -1 because 0 means valid: an outcome that was never filled in cannot pass for a
    // success.
    int32_t status = -1;
    bool undetermined = false;
    std::string details;
    ORVVALMethod::SearchBound bound = ORVVALMethod::SearchBound::NONE;
    std::vector<Bytes> path;

    // Compares every member, so a field added to Outcome takes part in the differential test at
    // once. The paths are compared certificate by certificate, as encoded bytes.
    bool operator==(const Outcome&) const = default;
};
// Prints the length of the path, not its certificates. Two outcomes that differ only in which
// certificates they chose therefore look alike in a failure message.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "status " << orvtest::codeText(o.status) << ", undetermined " << o.undetermined
       << ", details '" << o.details << "', bound " << ORVVALMethod::searchBoundName(o.bound)
       << ", path of " << o.path.size();
    return os;
}

// TraceOff is the reference. Each of the others changes one thing against it, so CacheOff also
// runs without a trace.
enum class Mode { TraceOff, TraceOn, CacheOff };
const char* modeName(Mode m) {
    switch (m) {
    case Mode::TraceOff:
        return "trace off";
    case Mode::TraceOn:
        return "trace on";
    case Mode::CacheOff:
        return "signature cache off";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new mode has no name.
    return "";
}

// A scenario's world encoded once (signatures are randomised, so every mode must see the same
// bytes).
struct Encoded {
    // Kept beside the encodings because validateIn still needs the CRLs, the choice of method and
    // the configure hook.
    World world;
    Bytes rootDer, caDer, leafDer;
    Bytes ocspResponse;
};
Encoded encode(const Scenario& scenario) {
    Encoded e;
    // Must come first: the scenario edits the templates, and an edit made after makeCert would not
    // reach the encoded certificates. The OCSP response comes last because it is built from the
    // encoded CA.
    scenario.make(e.world);
    e.rootDer = orvtest::makeCert(e.world.root);
    e.caDer = orvtest::makeCert(e.world.ca);
    e.leafDer = orvtest::makeCert(e.world.leaf);
    if (e.world.ocspResponse)
        e.ocspResponse = e.world.ocspResponse(e.caDer);
    return e;
}

// Validates the scenario's leaf kRounds times in one mode: a fresh method object and validator,
// the same decoded objects for every call.
constexpr size_t kRounds = 3;
std::vector<Outcome> validateIn(Mode mode, const Encoded& encoded) {
    const World& world = encoded.world;
    const Bytes& rootDer = encoded.rootDer;
    const Bytes& caDer = encoded.caDer;
    const Bytes& leafDer = encoded.leafDer;

    // Either class is held as an X509, so the set-up below and the configure hook are the same for
    // both.
    std::unique_ptr<ORVVALMethod::X509> method = world.pkix
                                                     ? std::make_unique<ORVVALMethod::PKIX>()
                                                     : std::make_unique<ORVVALMethod::X509>();
    method->getTrustPointList().insert(orvtest::certStore({&rootDer}));
    method->getCertDSList().insert(orvtest::certStore({&caDer}));
    // With no CRLs the method gets no CRL source at all, which is how the scenario without
    // revocation checking comes out valid and determined. A source that merely lacks the CA's CRL
    // gives an undetermined result instead.
    if (!world.crls.empty())
        method->getCrlDSList().insert(orvtest::crlStore(world.crls));
    // The URL only switches the responder on; the canned client never looks at it and nothing goes
    // over the network.
    if (world.ocspResponse) {
        method->setOCSPResponderURL("http://ocsp.differential.test/");
        method->setOCSPHttpClient(std::make_unique<CannedOcspClient>(encoded.ocspResponse));
    }
    if (world.configure)
        world.configure(*method);
    // Set before the validator is made from the method. The other modes leave the cache at its
    // default setting.
    if (mode == Mode::CacheOff)
        method->getKryAlgFactory().setSignatureCacheEnabled(false);

    std::unique_ptr<ORVValidator> validator =
        orvtest::makeValidator(orvtest::peltrixEntry(), *method);
    // The empty vector is not a silent pass: the callers assert that they got kRounds outcomes.
    if (!validator)
        return {};
    // Decoded once, outside the loop, because a certificate's CRL outcome is remembered on the
    // object. Decoding again in each round would hide the reuse this test is after.
    const auto target = orvtest::decodeCert(leafDer);
    // Created after the validator, so it records the validations and not the set-up. Being
    // declared later it is also destroyed first, and it ends with this call, before the next mode
    // starts.
    std::unique_ptr<orvtest::TraceCapture> capture;
    if (mode == Mode::TraceOn)
        capture = std::make_unique<orvtest::TraceCapture>();

    std::vector<Outcome> outcomes;
    for (size_t round = 0; round < kRounds; ++round) {
        ORVVALMethod::OBJECT& m = validator->getValidationMethod();
        // The flag and its details are read from the validator's method after the call. Clearing
        // them first keeps an undetermined result of one round from being read as the result of
        // the next.
        m.setRevocationUndetermined(false);
        m.clearRevocationUndeterminedDetails();
        auto [chain, status] = validator->buildCertificateChain(*target, nullptr);
        // The chain comes back as a raw pointer that the caller must delete, so it is taken into
        // ownership at once.
        std::unique_ptr<ORVASNCertificateContainer> owned(chain);
        Outcome o;
        o.status = status;
        o.undetermined = m.isRevocationUndetermined();
        o.details = m.getRevocationUndeterminedDetails().str();
        o.bound = m.getSearchBoundReached();
        // A failed validation may give no chain; the path then stays empty. Encoding the
        // certificates makes paths comparable between validators, whose objects are not the same.
        for (size_t i = 0; owned && i < owned->size(); ++i)
            o.path.push_back(orvtest::encode(*(*owned)[i]));
        outcomes.push_back(std::move(o));
    }
    if (capture) {
        // Proves that the recording was really on. Without it, a capture that caught nothing would
        // make TraceOn a second run of TraceOff.
        EXPECT_FALSE(capture->records.empty()) << "the trace recorded nothing";
    }
    return outcomes;
}

// The table holds functions, not finished data: keys are fetched and CRLs signed when encode()
// runs a scenario. In most rows the root's CRL answers for the CA and the CA's CRL for the leaf.
const Scenario kScenarios[] = {
    {"valid, CRLs current and not listing",
     [](World& w) {
         w.crls = {crlOf(kRootName, rootKey(), {}), crlOf(kCaName, caKey(), {})};
     }},
    {"valid, no revocation checking", [](World&) {}},
    {"leaf revoked by its CA's CRL",
     [](World& w) {
         w.crls = {crlOf(kRootName, rootKey(), {}), crlOf(kCaName, caKey(), {kLeafSerial})};
     }},
    {"CA revoked by the root's CRL",
     [](World& w) {
         w.crls = {crlOf(kRootName, rootKey(), {kCaSerial}), crlOf(kCaName, caKey(), {})};
     }},
    {"CA's CRL stale: undetermined",
     [](World& w) {
         // The root's CRL is current, so only the leaf's status is in doubt.
         w.crls = {crlOf(kRootName, rootKey(), {}),
                   crlOf(kCaName, caKey(), {}, orvtest::kNow - 3600)};
     }},
    {"no CRL for the CA: undetermined",
     [](World& w) { w.crls = {crlOf(kRootName, rootKey(), {})}; }},
    {"CA's CRL signed by another key",
     [](World& w) {
         // The CRL bears the CA's name but is signed with the leaf's key, and it lists the leaf.
         // If it were accepted the result would be revoked, so the expected undetermined result
         // shows that it was refused.
         w.crls = {crlOf(kRootName, rootKey(), {}), crlOf(kCaName, leafKey(), {kLeafSerial})};
     }},
    {"expired CA", [](World& w) { w.ca.notAfter = orvtest::kNow - 86400; }},
    {"leaf not yet valid", [](World& w) { w.leaf.notBefore = orvtest::kNow + 86400; }},
    {"leaf signed by another key under the CA's name",
     [](World& w) {
         // The issuer name matches the CA, the signing key is the root's. Building the leaf anew
         // loses the changes of leafTemplate(), so the serial is set again; the alternative name
         // plays no part here.
         w.leaf = orvtest::endEntityCert(kLeafName, leafKey(), rootKey(), kCaName);
         w.leaf.serial = kLeafSerial;
     }},
    {"PKIX valid inside the CA's permitted subtree",
     [](World& w) {
         w.pkix = true;
         // The first list holds the permitted subtrees, the second the excluded ones. The leaf's
         // DNS name is below example.test and passes.
         w.ca.add(orvtest::ext::nameConstraints({orvtest::GeneralName::dns("example.test")}, {}));
     }},
    {"PKIX leaf outside the CA's permitted subtree",
     [](World& w) {
         w.pkix = true;
         w.ca.add(orvtest::ext::nameConstraints({orvtest::GeneralName::dns("other.test")}, {}));
     }},
    {"PKIX policy required and missing",
     [](World& w) {
         w.pkix = true;
         // A requirement for an explicit policy with a skip count of 0 takes effect at once, and
         // neither this CA nor the leaf asserts a policy.
         w.ca.add(orvtest::ext::policyConstraints(0, std::nullopt));
     }},
    {"PKIX valid with CRLs, remembered outcome reused",
     [](World& w) {
         w.pkix = true;
         w.crls = {crlOf(kRootName, rootKey(), {}), crlOf(kCaName, caKey(), {})};
     }},
    {"OCSP good from the CA",
     [](World& w) {
         // Only the CA is answered for by a CRL. The leaf's status can come from the OCSP response
         // alone, and the determined verdict shows that it was used.
         w.crls = {crlOf(kRootName, rootKey(), {})};
         w.ocspResponse = ocspFromTheCa(orvtest::OcspSingle::Status::Good);
     }},
    {"OCSP revoked from the CA",
     [](World& w) {
         w.crls = {crlOf(kRootName, rootKey(), {})};
         w.ocspResponse = ocspFromTheCa(orvtest::OcspSingle::Status::Revoked);
     }},
    {"search bound: one signature allowed",
     [](World& w) { w.configure = [](ORVVALMethod::X509& m) { m.setMaxSignatures(1); }; }},
    {"CA's CRL scoped to user certificates",
     [](World& w) {
         orvtest::IssuingDistPoint users;
         // The leaf is an end-entity certificate and so within the scope: the CRL settles its
         // status.
         users.onlyContainsUserCerts = true;
         w.crls = {crlOf(kRootName, rootKey(), {}),
                   crlOf(kCaName, caKey(), {}, orvtest::kNow + 86400, users)};
     }},
    {"CA's CRL scoped to CA certificates: undetermined",
     [](World& w) {
         orvtest::IssuingDistPoint cas;
         // The leaf is outside this scope, so the CRL says nothing about it, as if the CA had
         // issued none.
         cas.onlyContainsCaCerts = true;
         w.crls = {crlOf(kRootName, rootKey(), {}),
                   crlOf(kCaName, caKey(), {}, orvtest::kNow + 86400, cas)};
     }},
    {"CA's CRL covering some reasons: undetermined",
     [](World& w) {
         orvtest::IssuingDistPoint some;
         // Not being listed here rules out key compromise only. The other reasons remain open,
         // hence undetermined instead of good.
         some.onlySomeReasons = orvtest::rfKeyCompromise;
         w.crls = {crlOf(kRootName, rootKey(), {}),
                   crlOf(kCaName, caKey(), {}, orvtest::kNow + 86400, some)};
     }},
    {"leaf revoked, the CRL's entry remembered",
     [](World& w) {
         // The leaf's entry is second, behind another serial. The first entry has the CA's own
         // serial but does not revoke the CA: a serial counts under the CRL's issuer, and the CA
         // was issued by the root.
         w.crls = {crlOf(kRootName, rootKey(), {}),
                   crlOf(kCaName, caKey(), {kCaSerial, kLeafSerial})};
     }},
    {"PKIX CA without cRLSign: its CRL refused, undetermined",
     [](World& w) {
         w.pkix = true;
         // A throwaway extension is built just to learn the OID, which saves writing it out here.
         // The loop then replaces the CA's key usage in place, since a certificate must not carry
         // the same extension twice.
         const std::string keyUsage = orvtest::ext::keyUsage(0).oid;
         for (orvtest::Extension& e : w.ca.extensions)
             if (e.oid == keyUsage)
                 e = orvtest::ext::keyUsage(orvtest::kuKeyCertSign);
         // Both CRLs are current and correctly signed, so the missing cRLSign bit is the only
         // ground for refusing the CA's.
         w.crls = {crlOf(kRootName, rootKey(), {}), crlOf(kCaName, caKey(), {})};
     }},
    {"native CA without cRLSign: its CRL used",
     [](World& w) {
         const std::string keyUsage = orvtest::ext::keyUsage(0).oid;
         for (orvtest::Extension& e : w.ca.extensions)
             if (e.oid == keyUsage)
                 e = orvtest::ext::keyUsage(orvtest::kuKeyCertSign);
         // Listing the leaf makes the use of the CRL visible: the verdict is revoked if it is used
         // and undetermined if it is refused.
         w.crls = {crlOf(kRootName, rootKey(), {}), crlOf(kCaName, caKey(), {kLeafSerial})};
     }},
    {"PKIX explicit policy required and asserted along the path",
     [](World& w) {
         w.pkix = true;
         const std::string policy = "1.3.6.1.4.1.55555.1";
         // The same policy is asserted by root, CA and leaf. The CA's explicit-policy requirement
         // is the one that fails the scenario without policies; here it is met.
         w.root.add(orvtest::ext::certificatePolicies(std::vector<std::string>{policy}));
         w.ca.add(orvtest::ext::certificatePolicies(std::vector<std::string>{policy}));
         w.ca.add(orvtest::ext::policyConstraints(0, std::nullopt));
         w.leaf.add(orvtest::ext::certificatePolicies(std::vector<std::string>{policy}));
     }},
    {"PKIX leaf inside the CA's excluded subtree",
     [](World& w) {
         w.pkix = true;
         // The permitted list is empty and the excluded one covers the leaf's name. This must fail
         // with NAME_EXCLUDED, a different status from a name outside the permitted subtrees.
         w.ca.add(orvtest::ext::nameConstraints(
             orvtest::GeneralNames{},
             orvtest::GeneralNames{orvtest::GeneralName::dns("example.test")}));
     }},
    {"PKIX valid with CRLs on both CAs and a name-constrained CA",
     [](World& w) {
         w.pkix = true;
         w.ca.add(orvtest::ext::nameConstraints({orvtest::GeneralName::dns("example.test")}, {}));
         w.crls = {crlOf(kRootName, rootKey(), {}), crlOf(kCaName, caKey(), {})};
     }},
};

// All dates in the templates are offsets from orvtest::kNow, so the clock has to be pinned or the
// verdicts would change with the day the test is run.
class Differential : public orvtest::PinnedClockTest<::testing::TestWithParam<Scenario>> {};

TEST_P(Differential, SameVerdictWithTraceOnOffAndCacheOff) {
    const Scenario& scenario = GetParam();
    const Encoded encoded = encode(scenario);
    const std::vector<Outcome> reference = validateIn(Mode::TraceOff, encoded);
    ASSERT_EQ(reference.size(), kRounds);
    // First the reference must agree with itself: rounds two and three, which can use what round
    // one left behind, have to give the verdict of round one.
    for (size_t round = 1; round < kRounds; ++round)
        EXPECT_EQ(reference[round], reference[0])
            << "validation " << round + 1 << " differs from the first";
    // Each round is compared with the same round of the reference, so a difference that shows only
    // once something is remembered is reported with its round.
    for (Mode mode : {Mode::TraceOn, Mode::CacheOff}) {
        SCOPED_TRACE(modeName(mode));
        const std::vector<Outcome> got = validateIn(mode, encoded);
        ASSERT_EQ(got.size(), kRounds);
        for (size_t round = 0; round < kRounds; ++round)
            EXPECT_EQ(got[round], reference[round]) << "validation " << round + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Differential, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and requires them to be unique. "expired CA" becomes
                             // "expired_CA"; two scenarios that differ only in punctuation would
                             // collide. The cast is needed because isalnum is undefined for
                             // negative values.
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The scenarios above must each show what they are named for (a differential test over
// scenarios that all failed the same way would prove little).
TEST(DifferentialScenarios, EachGivesTheVerdictItIsNamedFor) {
    orvtest::PinnedClock clock;
    struct Expect {
        const char* name;
        int32_t status;
        bool undetermined;
        // Only the search-bound row sets this. The leaf's and the CA's signatures both need
        // checking, so a limit of one ends the search with NO_CHAIN and the bound SIGNATURES.
        ORVVALMethod::SearchBound bound = ORVVALMethod::SearchBound::NONE;
    };
    // Rows are matched by name, so their order is free. The loop runs over this table and not over
    // kScenarios: a new scenario without a row here is not checked for its verdict.
    const Expect expected[] = {
        {"valid, CRLs current and not listing", 0, false},
        {"valid, no revocation checking", 0, false},
        {"leaf revoked by its CA's CRL", orvval::CERTIFICATE_REVOKED, false},
        {"CA revoked by the root's CRL", orvval::CERTIFICATE_REVOKED, false},
        {"CA's CRL stale: undetermined", 0, true},
        {"no CRL for the CA: undetermined", 0, true},
        {"expired CA", orvval::EXPIRED, false},
        {"leaf not yet valid", orvval::NOT_YET_VALID, false},
        // The search finds no issuer whose key verifies it.
        {"leaf signed by another key under the CA's name", orvval::NO_CHAIN, false},
        {"PKIX valid inside the CA's permitted subtree", 0, false},
        {"PKIX leaf outside the CA's permitted subtree", orvval::NAME_NOT_PERMITTED, false},
        {"PKIX valid with CRLs, remembered outcome reused", 0, false},
        {"OCSP good from the CA", 0, false},
        {"OCSP revoked from the CA", orvval::CERTIFICATE_REVOKED, false},
        {"CA's CRL signed by another key", 0, true},
        {"PKIX policy required and missing", orvval::EXPLICIT_POLICY_REQUIRED, false},
        {"search bound: one signature allowed", orvval::NO_CHAIN, false,
         ORVVALMethod::SearchBound::SIGNATURES},
        {"CA's CRL scoped to user certificates", 0, false},
        {"CA's CRL scoped to CA certificates: undetermined", 0, true},
        {"CA's CRL covering some reasons: undetermined", 0, true},
        {"leaf revoked, the CRL's entry remembered", orvval::CERTIFICATE_REVOKED, false},
        {"PKIX CA without cRLSign: its CRL refused, undetermined", 0, true},
        {"native CA without cRLSign: its CRL used", orvval::CERTIFICATE_REVOKED, false},
        {"PKIX explicit policy required and asserted along the path", 0, false},
        {"PKIX leaf inside the CA's excluded subtree", orvval::NAME_EXCLUDED, false},
        {"PKIX valid with CRLs on both CAs and a name-constrained CA", 0, false},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        const Scenario* scenario = nullptr;
        for (const Scenario& s : kScenarios)
            if (std::string(s.name) == e.name)
                scenario = &s;
        ASSERT_NE(scenario, nullptr);
        // One mode is enough, and below one round, because the differential test holds the other
        // modes and rounds equal to these.
        const std::vector<Outcome> got = validateIn(Mode::TraceOff, encode(*scenario));
        ASSERT_EQ(got.size(), kRounds);
        EXPECT_EQ(got[0].status, e.status) << got[0];
        EXPECT_EQ(got[0].undetermined, e.undetermined) << got[0];
        EXPECT_EQ(got[0].bound, e.bound) << got[0];
        // A path is returned exactly when the status is 0. An undetermined result still has one; a
        // revoked or expired certificate does not.
        EXPECT_EQ(got[0].path.empty(), e.status != 0) << got[0];
    }
}

// A CRL source that counts the lookups of every copy made of it (a validator copies its sources).
class CountingCrlSource : public ORVDataSource {
public:
    CountingCrlSource(std::shared_ptr<ORVMemoryDataSource> inner, std::shared_ptr<int> lookups)
        : m_inner(std::move(inner)), m_lookups(std::move(lookups)) {}
    // The copy shares the inner store and the counter with the original, so the lookups made by
    // the validator's copies are visible to the test.
    std::unique_ptr<ORVDataSource> copy() const override {
        return std::make_unique<CountingCrlSource>(m_inner, m_lookups);
    }
    // Certificate lookups are passed on uncounted; the test is about CRL lookups alone.
    std::unique_ptr<ORVASNCertificateContainer> lookupBySubject(const ORVASNx500Name& n) override {
        return m_inner->lookupBySubject(n);
    }
    std::unique_ptr<ORVASNCertificateContainer>
    lookupByIssuerAndSerial(const ORVASNx500Name& issuer, const ORVASNInteger& serial) override {
        return m_inner->lookupByIssuerAndSerial(issuer, serial);
    }
    // All five ways of asking for CRLs count, whichever the validation takes. Each calls the inner
    // source directly and not another method of this class, so one request is counted once.
    std::unique_ptr<ORVASNCRLContainer> lookupARLs(const ORVASNx500Name& n) override {
        ++*m_lookups;
        return m_inner->lookupARLs(n);
    }
    std::unique_ptr<ORVASNCRLContainer> lookupCRLs(const ORVASNx500Name& n) override {
        ++*m_lookups;
        return m_inner->lookupCRLs(n);
    }
    std::unique_ptr<ORVASNCRLContainer> lookupCRLsByURL(const ORVString& url) override {
        ++*m_lookups;
        return m_inner->lookupCRLsByURL(url);
    }
    std::shared_ptr<const ORVASNCRLContainer> sharedARLs(const ORVASNx500Name& n) override {
        ++*m_lookups;
        return m_inner->sharedARLs(n);
    }
    std::shared_ptr<const ORVASNCRLContainer> sharedCRLs(const ORVASNx500Name& n) override {
        ++*m_lookups;
        return m_inner->sharedCRLs(n);
    }
    ORVString describe() const override { return m_inner->describe(); }
    uint64_t contentStamp() const override { return m_inner->contentStamp(); }

private:
    std::shared_ptr<ORVMemoryDataSource> m_inner;
    std::shared_ptr<int> m_lookups;
};

// The shortcuts are taken on the path a host with the trace off takes: validated again, a
// certificate whose CRL outcome is remembered is answered without asking the CRL source (the
// verdict equal to a full search, as the table above shows). A call that records every check
// searches each time.
TEST(DifferentialShortcuts, RememberedCrlOutcomesAnswerUnlessEveryCheckIsRecorded) {
    orvtest::PinnedClock clock;
    const Bytes rootDer = orvtest::makeCert(rootTemplate());
    const Bytes caDer = orvtest::makeCert(caTemplate());
    const auto target = orvtest::decodeCert(orvtest::makeCert(leafTemplate()));
    // Shared by both passes, while the counter, method and validator are made anew in each. The
    // second pass thus starts without the first one's lookups.
    const std::shared_ptr<ORVMemoryDataSource> crls(
        orvtest::crlStore({crlOf(kRootName, rootKey(), {}), crlOf(kCaName, caKey(), {})}));
    for (const bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "trace on" : "trace off");
        auto lookups = std::make_shared<int>(0);
        ORVVALMethod::X509 method;
        method.getTrustPointList().insert(orvtest::certStore({&rootDer}));
        method.getCertDSList().insert(orvtest::certStore({&caDer}));
        method.getCrlDSList().insert(std::make_unique<CountingCrlSource>(crls, lookups));
        // Remembered outcomes rest on the signature cache: on, whatever the environment says.
        method.getKryAlgFactory().setSignatureCacheEnabled(true);
        std::unique_ptr<ORVValidator> validator =
            orvtest::makeValidator(orvtest::peltrixEntry(), method);
        ASSERT_TRUE(validator);
        std::unique_ptr<orvtest::TraceCapture> capture;
        if (recording)
            capture = std::make_unique<orvtest::TraceCapture>();
        std::vector<int> perRound;
        for (size_t round = 0; round < kRounds; ++round) {
            // The counter keeps growing, so a round's own lookups are the difference before and
            // after it.
            const int before = *lookups;
            EXPECT_EQ(validator->validateCertificate(*target, nullptr), 0);
            // A remembered outcome must still count as determined; skipping the lookup may not
            // turn into an unknown status.
            EXPECT_FALSE(validator->getValidationMethod().isRevocationUndetermined());
            perRound.push_back(*lookups - before);
        }
        // Without this, a source that was never asked would also satisfy the check for 0 lookups
        // in the last round.
        EXPECT_GT(perRound.front(), 0) << "the first validation asked no CRL source";
        // If the first round makes n lookups, the last must make n again while recording and 0
        // otherwise.
        if (recording)
            EXPECT_EQ(perRound.back(), perRound.front()) << "a recorded validation was shortened";
        else
            EXPECT_EQ(perRound.back(), 0) << "the remembered outcomes were not used";
    }
}

} // namespace
