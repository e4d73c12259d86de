// How one CRL is judged before it is used for revocation, seen from the host: the plug-in is
// loaded through the library manager, a root (the one trust point) issues the target
// certificate and a CRL, the CRL is found in an in-memory CRL source, and the outcome shows as
// the chain's status (575032 when a usable CRL lists the target), the method's
// revocation-undetermined flag (set when the only CRL was rejected) and the trace ("Rejected
// CRL" with the reason).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "asncontainer.h"
#include "asnsignedmemo.h"
#include "asnx509.h"
#include "orvasntest.h"
#include "orvcmsglobal.h"
#include "orvfixtures.h"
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

// Every test follows one path: it starts from a default Scenario, changes part of it, passes it to
// validate() and compares the Outcome with what is expected. The default CRL is current, correctly
// signed and lists the leaf, so an unchanged scenario ends in revocation, and a different result
// comes from the change the case made. The tables feed a single parameterized test that checks
// status, flag and trace together, while the CrlTrace tests look closer at the trace texts. Dates
// are offsets from kNow, so the fixtures must hold the clock still for the cases that sit exactly
// on a boundary.
constexpr int64_t kDay = 86400;

// Subject of the root and issuer of both the leaf and the CRL; the distribution point cases also
// compare against it.
const Name kRootName = dn({{"O", "Test"}, {"CN", "Root"}});
const Name kLeafName = dn({{"O", "Test"}, {"CN", "Leaf"}});
// The leaf certificate and the default CRL entry must both carry this value, or no case could end
// as Revoked.
const Bytes kLeafSerial = {0x42};

// Returned by reference because Scenario keeps the address in crl.issuerKey. The three key
// functions use different pool indexes, since the mismatch cases need otherKey() to differ from
// this one.
const Key& rootKey() {
    return pooledEc(0);
}
const Key& leafKey() {
    return pooledEc(1);
}
const Key& otherKey() {
    return pooledEc(2);
}

// The line breaks on both sides of the heading make it match only as a line of its own. The whole
// trace text is returned, so callers can go on to check the issuer, time and reason in it.
std::vector<std::string> rejectedBlocks(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& t : texts)
        if (t.find("\nRejected CRL\n") != std::string::npos)
            out.push_back(t);
    return out;
}

// The two certificates and the CRL under test, each adjustable by a case.
struct Scenario {
    CertTemplate root = caCert(kRootName, rootKey());
    CertTemplate leaf = endEntityCert(kLeafName, leafKey(), rootKey(), kRootName);
    CrlTemplate crl;
    // A last change to the signed CRL's bytes.
    std::function<Bytes(Bytes)> rewriteCrl;

    // Sets the defaults the tables build on: the CRL was issued a day ago and stays current for
    // seven more days, and the leaf was revoked two days ago. Cases reach the target's entry as
    // crl.revoked.front(), so it has to stay the first one pushed.
    Scenario() {
        root.serial = {0x01};
        leaf.serial = kLeafSerial;
        crl.issuer = kRootName;
        crl.issuerKey = &rootKey();
        crl.thisUpdate = kNow - kDay;
        crl.nextUpdate = kNow + 7 * kDay;
        RevokedEntry entry;
        entry.serial = kLeafSerial;
        entry.revocationDate = kNow - 2 * kDay;
        crl.revoked.push_back(entry);
    }
};

struct Outcome {
    // Stays -1 when no validator could be created. That is neither 0 nor 575032, so the status
    // check fails for every verdict instead of passing by accident.
    int32_t status = -1;
    bool undetermined = false;
    std::vector<std::string> trace;
};

// Validates the chain through one validator over one CRL source: untracedRuns times with the
// trace off first (each outcome appended to untraced, without a trace), then once with it
// captured.
Outcome validate(const Scenario& s, size_t untracedRuns = 0,
                 std::vector<Outcome>* untraced = nullptr) {
    const Bytes rootDer = makeCert(s.root);
    const Bytes leafDer = makeCert(s.leaf);
    Bytes crlDer = makeCrl(s.crl);
    if (s.rewriteCrl)
        crlDer = s.rewriteCrl(crlDer);

    ORVVALMethod::X509 method;
    method.getTrustPointList().insert(certStore({&rootDer}));
    method.getCrlDSList().insert(crlStore({crlDer}));

    Outcome out;
    std::unique_ptr<ORVValidator> validator = makeValidator(peltrixEntry(), method);
    if (!validator)
        return out;
    ORVASNCertificateContainer chain = certChain({&rootDer, &leafDer});
    for (size_t i = 0; i < untracedRuns; ++i) {
        Outcome quiet;
        quiet.status = validator->validateCertificateChain(chain);
        quiet.undetermined = validator->getValidationMethod().isRevocationUndetermined();
        if (untraced)
            untraced->push_back(quiet);
    }
    TraceCapture capture(ORVTrace::LEVEL_FAILURE | ORVTrace::LEVEL_PROGRESS,
                         ORVTrace::COMPONENT_VALIDATOR);
    out.status = validator->validateCertificateChain(chain);
    out.undetermined = validator->getValidationMethod().isRevocationUndetermined();
    out.trace = capture.texts();
    return out;
}

// ---------------------------------------------------------------------------------------------
// Ways to change a CRL

// Field positions of a tbsCertList whose version field is present.
enum TbsListField : size_t { kVersionField = 0, kSignatureField = 1 };

// Both algorithm identifiers set to one the issuer's (EC) key cannot verify.
Bytes claimRsaSignature(Bytes der) {
    const Bytes rsaSha256 = seq({derOid("1.2.840.113549.1.1.11"), derNull()});
    // The outer sequence holds the tbsCertList, the signature algorithm and the signature value,
    // in that order.
    std::vector<Bytes> parts = splitSequence(der);
    std::vector<Bytes> tbs = splitSequence(parts.at(0));
    // The inner and outer identifiers have to change together. With only one of them changed, the
    // CRL would fail as SIGNATURE_ALGORITHM_MISMATCH, and the key would not be what decides the
    // case.
    tbs.at(kSignatureField) = rsaSha256;
    parts.at(0) = seq(tbs);
    parts.at(1) = rsaSha256;
    return seq(parts);
}

// The critical flag of the CRL's one critical extension rewritten from 0xFF to 0x01: the
// bytes as received no longer match the signature, their canonical re-encoding still does.
Bytes nonCanonicalCriticalFlag(Bytes der) {
    std::vector<Bytes> parts = splitSequence(der);
    // A reference into parts, so the edit below is picked up when seq(parts) wraps the pieces
    // again.
    Bytes& tbs = parts.at(0);
    const Bytes flag = {0x01, 0x01, 0xFF, 0x04}; // BOOLEAN TRUE, then the extnValue
    auto at = std::search(tbs.begin(), tbs.end(), flag.begin(), flag.end());
    if (at == tbs.end())
        throw FixtureError("no critical extension flag in the CRL");
    // DER demands 0xFF for TRUE, while BER takes any non-zero value, so the flag still reads as
    // true. One byte replaces another, so none of the enclosing lengths need adjusting.
    at[2] = 0x01;
    return seq(parts);
}

// Leaves the revocation date at the template's default. That is enough for filler entries, whose
// serials differ from the target's and whose dates therefore do not affect the result.
RevokedEntry entryFor(Bytes serial) {
    RevokedEntry e;
    e.serial = std::move(serial);
    return e;
}

Extension criticalIdp(IssuingDistPoint idp) {
    return ext::issuingDistributionPoint(idp, true);
}

// Restricts the CRL's scope without naming a distribution point. The leaf is an end-entity
// certificate and so falls within that scope.
IssuingDistPoint userCertsOnly() {
    IssuingDistPoint idp;
    idp.onlyContainsUserCerts = true;
    return idp;
}

// Gives the target a single distribution point that holds one directory name.
Extension leafCdpDirName(const Name& name) {
    DistPoint point;
    point.fullName = {GeneralName::dir(name)};
    return ext::crlDistributionPoints({point});
}

// ---------------------------------------------------------------------------------------------
// The table

enum class Verdict {
    Revoked,   // usable and listing the target: the chain fails with 575032
    NotListed, // usable and not listing it: the chain is valid, the status determined
    Rejected,  // not usable: the chain is valid, the status undetermined, the reason traced
};

// One table row. The change may be null, as in ListsTheTarget, and is then skipped, leaving the
// default scenario.
struct CrlCase {
    std::string name;
    std::function<void(Scenario&)> change;
    Verdict verdict;
    int32_t rejection = 0; // the reason, for Rejected
};

// GoogleTest finds this through the argument's namespace. Without it, a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const CrlCase& c, std::ostream* os) {
    *os << c.name;
}

class CrlJudgement : public PinnedClockTest<::testing::TestWithParam<CrlCase>> {};

TEST_P(CrlJudgement, OutcomeShowsInTheChainStatus) {
    const CrlCase& c = GetParam();
    Scenario s;
    if (c.change)
        c.change(s);
    const Outcome out = validate(s);
    const std::vector<std::string> rejected = rejectedBlocks(out.trace);
    switch (c.verdict) {
    case Verdict::Revoked:
        EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED) << "got " << codeText(out.status);
        EXPECT_EQ(countContaining(out.trace, "Certificate Found"), 1u);
        // front() is safe on this line: the message is evaluated only when the expectation fails,
        // and then the vector has at least one element.
        EXPECT_TRUE(rejected.empty()) << rejected.front();
        EXPECT_FALSE(out.undetermined);
        break;
    case Verdict::NotListed:
        EXPECT_EQ(out.status, 0) << "got " << codeText(out.status);
        EXPECT_TRUE(rejected.empty()) << rejected.front();
        EXPECT_FALSE(out.undetermined);
        break;
    case Verdict::Rejected:
        EXPECT_EQ(out.status, 0) << "got " << codeText(out.status);
        EXPECT_TRUE(out.undetermined);
        // Has to be an ASSERT, because it leaves the test before front() is called on an empty
        // vector. One CRL gives one rejection record, even where its signature was tried twice.
        ASSERT_EQ(rejected.size(), 1u);
        // The reason is compared as text, with its indentation and closing line break, so a
        // message that merely starts with the expected words does not match.
        EXPECT_THAT(rejected.front(),
                    HasSubstr("  Reason: " + ORVUtility::getErrorString(c.rejection).str() + "\n"))
            << "expected " << codeText(c.rejection);
        // The default CRL lists the target, so a count of zero shows that the entries of a
        // rejected CRL were not used.
        EXPECT_EQ(countContaining(out.trace, "Certificate Found"), 0u);
        break;
    }
}

// The same CRL judged again through the same source, with the trace off (what the CRL alone
// decides then comes from its memo), and then with the trace on: the outcome of a first sight
// each time, and its trace.
TEST_P(CrlJudgement, JudgedAgainTheSameOutcomeAndTrace) {
    const CrlCase& c = GetParam();
    Scenario s;
    if (c.change)
        c.change(s);
    const Outcome first = validate(s);
    std::vector<Outcome> untraced;
    const Outcome again = validate(s, 2, &untraced);
    ASSERT_EQ(untraced.size(), 2u);
    for (const Outcome& quiet : untraced) {
        EXPECT_EQ(quiet.status, first.status) << "got " << codeText(quiet.status);
        EXPECT_EQ(quiet.undetermined, first.undetermined);
    }
    EXPECT_EQ(again.status, first.status) << "got " << codeText(again.status);
    EXPECT_EQ(again.undetermined, first.undetermined);
    EXPECT_EQ(again.trace, first.trace);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique within a suite, so new rows must keep to that.
std::string caseName(const ::testing::TestParamInfo<CrlCase>& info) {
    return info.param.name;
}

// An entry counts only when its revocation date lies before the current time: kNow - 1 revokes,
// while kNow itself and kNow + 3600 do not.
const CrlCase kEntryCases[] = {
    {"ListsTheTarget", nullptr, Verdict::Revoked},
    {"ListsOtherSerials",
     [](Scenario& s) {
         s.crl.revoked.front().serial = {0x43};
         // Ends in the same byte as the target's serial 0x42, so a comparison of the last byte
         // alone would wrongly match.
         s.crl.revoked.push_back(entryFor({0x01, 0x42}));
     },
     Verdict::NotListed},
    {"HasNoRevokedCertificates", [](Scenario& s) { s.crl.revoked.clear(); }, Verdict::NotListed},
    {"RevocationTakesEffectInAnHour",
     [](Scenario& s) { s.crl.revoked.front().revocationDate = kNow + 3600; }, Verdict::NotListed},
    {"RevocationTakesEffectNow", [](Scenario& s) { s.crl.revoked.front().revocationDate = kNow; },
     Verdict::NotListed},
    {"RevokedOneSecondAgo", [](Scenario& s) { s.crl.revoked.front().revocationDate = kNow - 1; },
     Verdict::Revoked},
    {"EntryAmongMany",
     [](Scenario& s) {
         // Adds 39 entries, with serials 10 01 to 10 27 in hex, behind the target's own entry.
         for (unsigned char i = 1; i < 40; ++i)
             s.crl.revoked.push_back(entryFor({0x10, i}));
     },
     Verdict::Revoked},
};
INSTANTIATE_TEST_SUITE_P(Entries, CrlJudgement, ::testing::ValuesIn(kEntryCases), caseName);

// Both ends of the validity period are inclusive: a thisUpdate or nextUpdate equal to kNow leaves
// the CRL usable. Versions are encoded counting from zero, so derInteger(2) in the Version3 case
// claims version 3.
const CrlCase kFrameCases[] = {
    {"Version1WithoutExtensions", [](Scenario& s) { s.crl.version = 1; }, Verdict::Revoked},
    {"Version1WithCriticalExtension",
     [](Scenario& s) {
         s.crl.version = 1;
         s.crl.add(criticalIdp(userCertsOnly()));
     },
     Verdict::Rejected, orvval::CRL_V1_CRITICAL_EXTENSION},
    {"Version1WithNonCriticalExtension",
     [](Scenario& s) {
         s.crl.version = 1;
         s.crl.add(ext::crlNumber(7));
     },
     Verdict::Revoked},
    {"Version3",
     [](Scenario& s) { s.crl.patchTbs = replaceTbsField(kVersionField, derInteger(2)); },
     Verdict::Rejected, orvval::UNSUPPORTED_VERSION},
    {"InnerAlgorithmDiffersFromOuter",
     [](Scenario& s) {
         // Replaces only the identifier inside the signed part, naming SHA-384 there.
         s.crl.patchTbs =
             replaceTbsField(kSignatureField, signatureAlgorithm(rootKey(), Digest::SHA384, false));
     },
     Verdict::Rejected, orvval::SIGNATURE_ALGORITHM_MISMATCH},
    {"NextUpdateBeforeThisUpdate",
     [](Scenario& s) {
         // This CRL is also not yet valid, starting two days ahead and ending one day ahead. The
         // expected reason shows that the inverted period is reported in preference to the future
         // start.
         s.crl.thisUpdate = kNow + 2 * kDay;
         s.crl.nextUpdate = kNow + kDay;
     },
     Verdict::Rejected, orvval::VALIDITY_PERIOD_INVERTED},
    {"ThisUpdateTomorrow",
     [](Scenario& s) {
         s.crl.thisUpdate = kNow + kDay;
         s.crl.nextUpdate = kNow + 8 * kDay;
     },
     Verdict::Rejected, orvval::CRL_NOT_YET_VALID},
    {"ThisUpdateNow", [](Scenario& s) { s.crl.thisUpdate = kNow; }, Verdict::Revoked},
    {"NextUpdateNow", [](Scenario& s) { s.crl.nextUpdate = kNow; }, Verdict::Revoked},
    {"WithoutNextUpdate", [](Scenario& s) { s.crl.nextUpdate = std::nullopt; }, Verdict::Revoked},
    {"SignedByAnotherKey", [](Scenario& s) { s.crl.issuerKey = &otherKey(); }, Verdict::Rejected,
     orvval::SIGNATURE_MISMATCH},
    {"SignatureOverTheCanonicalEncoding",
     [](Scenario& s) {
         // Supplies the critical flag that the rewrite searches for; without this extension
         // nonCanonicalCriticalFlag() throws.
         s.crl.add(criticalIdp(userCertsOnly()));
         s.rewriteCrl = nonCanonicalCriticalFlag;
     },
     Verdict::Revoked},
    {"SignatureAlgorithmUnusableWithTheIssuerKey",
     [](Scenario& s) { s.rewriteCrl = claimRsaSignature; }, Verdict::Rejected,
     orvval::UNEXPECTED_EXCEPTION},
    {"IssuerKeyUsageWithoutCrlSignUnderTheX509Method",
     [](Scenario& s) {
         for (Extension& e : s.root.extensions)
             if (e.oid == "2.5.29.15")
                 e = ext::keyUsage(kuKeyCertSign);
     },
     Verdict::Revoked},
};
INSTANTIATE_TEST_SUITE_P(Frame, CrlJudgement, ::testing::ValuesIn(kFrameCases), caseName);

// Criticality decides whether an unknown extension or an unsupported name form leads to rejection.
// It does not help an extension the validator has to decode: a NULL in place of the issuer
// alternative name or authority key identifier is rejected even when non-critical.
const CrlCase kExtensionCases[] = {
    {"AuthorityKeyIdMatchesTheIssuer",
     [](Scenario& s) { s.crl.add(ext::authorityKeyIdentifier(rootKey())); }, Verdict::Revoked},
    {"AuthorityKeyIdNamesAnotherKey",
     [](Scenario& s) { s.crl.add(ext::authorityKeyIdentifier(otherKey())); }, Verdict::Rejected,
     orvval::AUTHORITY_KEY_ID_MISMATCH},
    {"AuthorityKeyIdByIssuerAndSerialOnly",
     [](Scenario& s) {
         // Carries no key identifier, and the serial 0x77 differs from the root's 0x01. The CRL is
         // still used, so a differing serial does not reject it here.
         s.crl.add(
             ext::authorityKeyIdentifier(std::nullopt, {GeneralName::dir(kRootName)}, Bytes{0x77}));
     },
     Verdict::Revoked},
    {"AuthorityKeyIdWhileTheIssuerHasNoSubjectKeyId",
     [](Scenario& s) {
         std::erase_if(s.root.extensions, [](const Extension& e) { return e.oid == "2.5.29.14"; });
         s.crl.add(ext::authorityKeyIdentifier(otherKey()));
     },
     Verdict::Revoked},
    {"ExtensionTwice", [](Scenario& s) { s.crl.add(ext::crlNumber(1)).add(ext::crlNumber(2)); },
     Verdict::Rejected, orvval::DUPLICATE_EXTENSION},
    {"UnknownCriticalExtension",
     [](Scenario& s) { s.crl.add(ext::unknown("1.3.6.1.4.1.55555.9", true, derNull())); },
     Verdict::Rejected, orvval::UNKNOWN_CRITICAL_EXTENSION},
    {"UnknownNonCriticalExtension",
     [](Scenario& s) { s.crl.add(ext::unknown("1.3.6.1.4.1.55555.9", false, derNull())); },
     Verdict::Revoked},
    {"DeltaCrlIndicatorIsUnknownAndCritical",
     [](Scenario& s) { s.crl.add(ext::deltaCrlIndicator(3)); }, Verdict::Rejected,
     orvval::UNKNOWN_CRITICAL_EXTENSION},
    {"CriticalIssuerAltNameWithoutSupportedForm",
     [](Scenario& s) { s.crl.add(ext::issuerAltName({GeneralName::rid("1.2.3.4")}, true)); },
     Verdict::Rejected, orvval::ISSUER_ALT_NAME_UNSUPPORTED},
    {"CriticalIssuerAltNameWithDnsName",
     [](Scenario& s) {
         // One supported form is enough: the DNS name makes the critical extension acceptable
         // although the registered ID beside it is not supported.
         s.crl.add(ext::issuerAltName({GeneralName::rid("1.2.3.4"), GeneralName::dns("ca.example")},
                                      true));
     },
     Verdict::Revoked},
    {"NonCriticalIssuerAltNameWithoutSupportedForm",
     [](Scenario& s) { s.crl.add(ext::issuerAltName({GeneralName::rid("1.2.3.4")}, false)); },
     Verdict::Revoked},
    {"UndecodableIssuerAltName",
     [](Scenario& s) { s.crl.add(ext::unknown("2.5.29.18", false, derNull())); }, Verdict::Rejected,
     orvval::ASN_EXCEPTION},
    {"UndecodableAuthorityKeyId",
     [](Scenario& s) { s.crl.add(ext::unknown("2.5.29.35", false, derNull())); }, Verdict::Rejected,
     orvval::ASN_EXCEPTION},
};
INSTANTIATE_TEST_SUITE_P(Extensions, CrlJudgement, ::testing::ValuesIn(kExtensionCases), caseName);

// The CRL is found under the target's issuer name, so that is the directory name it is
// judged against; the target names a distribution point only where a case says so.
const CrlCase kDistributionPointCases[] = {
    {"IndirectCrl",
     [](Scenario& s) {
         IssuingDistPoint idp;
         // The name matches on purpose, so that the indirect flag alone is the cause of the
         // rejection.
         idp.fullName = {GeneralName::dir(kRootName)};
         idp.indirectCrl = true;
         s.crl.add(criticalIdp(idp));
     },
     Verdict::Rejected, orvval::CRL_INDIRECT},
    {"UnnamedWhileTheTargetNamesNoDistributionPoint",
     [](Scenario& s) { s.crl.add(criticalIdp(userCertsOnly())); }, Verdict::Revoked},
    {"UnnamedWhileTheTargetNamesDistributionPoints",
     [](Scenario& s) {
         // The same CRL extension is accepted in the case above; what differs is that the target
         // now names a distribution point, which the CRL leaves unanswered.
         s.leaf.add(leafCdpDirName(dn({{"O", "Test"}, {"CN", "Elsewhere"}})));
         s.crl.add(criticalIdp(userCertsOnly()));
     },
     Verdict::Rejected, orvval::CRL_DISTRIBUTION_POINT_UNNAMED},
    {"FullNameHoldsTheDirectoryNameUsed",
     [](Scenario& s) {
         IssuingDistPoint idp;
         // A single matching name is enough, so the URI beside it does no harm.
         idp.fullName = {GeneralName::uri("http://crl.example/root.crl"),
                         GeneralName::dir(kRootName)};
         s.crl.add(criticalIdp(idp));
     },
     Verdict::Revoked},
    {"FullNameHoldsOnlyAUri",
     [](Scenario& s) {
         IssuingDistPoint idp;
         // The CRL was looked up by directory name, and a URI cannot match that.
         idp.fullName = {GeneralName::uri("http://crl.example/root.crl")};
         s.crl.add(criticalIdp(idp));
     },
     Verdict::Rejected, orvval::CRL_DISTRIBUTION_POINT_MISMATCH},
    {"FullNameHoldsAnotherDirectoryName",
     [](Scenario& s) {
         IssuingDistPoint idp;
         idp.fullName = {GeneralName::dir(dn({{"O", "Test"}, {"CN", "Partition 2"}}))};
         s.crl.add(criticalIdp(idp));
     },
     Verdict::Rejected, orvval::CRL_DISTRIBUTION_POINT_MISMATCH},
    {"NameRelativeToTheIssuer",
     [](Scenario& s) {
         IssuingDistPoint idp;
         // A relative name is appended to the issuer's name, which gives an entry below the root's
         // name and not the root's name itself.
         idp.nameRelativeToCrlIssuer = Rdn{{"CN", "Partition 1"}};
         s.crl.add(criticalIdp(idp));
     },
     Verdict::Rejected, orvval::CRL_DISTRIBUTION_POINT_MISMATCH},
};
INSTANTIATE_TEST_SUITE_P(DistributionPoint, CrlJudgement,
                         ::testing::ValuesIn(kDistributionPointCases), caseName);

// ---------------------------------------------------------------------------------------------
// What the trace says about a judgement

class CrlTrace : public PinnedClockTest<> {};

TEST_F(CrlTrace, RejectedCrlRecordNamesIssuerIssueTimeAndReason) {
    Scenario s;
    s.crl.add(ext::authorityKeyIdentifier(otherKey()));
    const Outcome out = validate(s);
    const std::vector<std::string> rejected = rejectedBlocks(out.trace);
    ASSERT_EQ(rejected.size(), 1u);
    // Compares the whole record. The issuer is printed in the reverse of the order given to dn(),
    // and the issue time is the CRL's thisUpdate, one day before kNow.
    EXPECT_EQ(
        rejected.front(),
        "\nRejected CRL\n  Issuer: CN=Root,O=Test\n  Issued: " + orv_ctime(kNow - kDay).str() +
            "\n  Reason: " + ORVUtility::getErrorString(orvval::AUTHORITY_KEY_ID_MISMATCH).str() +
            "\n");
}

TEST_F(CrlTrace, SignatureMismatchIsReportedForEachAttempt) {
    Scenario s;
    s.crl.issuerKey = &otherKey();
    const Outcome out = validate(s);
    // One mismatch is for the bytes as received and one for their canonical re-encoding; the wrong
    // key fails both.
    EXPECT_EQ(countContaining(out.trace, "ORVVAL_ERR_SIGNATURE_MISMATCH"), 2u);
}

TEST_F(CrlTrace, CanonicalEncodingPassesAfterOneMismatch) {
    Scenario s;
    s.crl.add(criticalIdp(userCertsOnly()));
    s.rewriteCrl = nonCanonicalCriticalFlag;
    const Outcome out = validate(s);
    EXPECT_EQ(out.status, orvval::CERTIFICATE_REVOKED);
    // The received bytes fail, then the re-encoding, with the flag back at 0xFF, verifies. A count
    // of 0 would mean that the rewrite had not touched the signed bytes.
    EXPECT_EQ(countContaining(out.trace, "ORVVAL_ERR_SIGNATURE_MISMATCH"), 1u);
}

TEST_F(CrlTrace, DecodingFailureIsTracedAsTheToolkitException) {
    Scenario s;
    s.crl.add(ext::unknown("2.5.29.18", false, derNull()));
    const Outcome out = validate(s);
    // The exception costs the CRL its use but does not become the status of the chain.
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(countContaining(out.trace, "ORVASNException"), 1u);
}

TEST_F(CrlTrace, ValidCrlTracesNoRejection) {
    Scenario s;
    // With no entries left the chain itself is valid, so status 0 can be expected together with a
    // quiet trace.
    s.crl.revoked.clear();
    const Outcome out = validate(s);
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(rejectedBlocks(out.trace).empty());
    EXPECT_EQ(countContaining(out.trace, "ORVVAL_ERR_SIGNATURE_MISMATCH"), 0u);
    // nextUpdate lies seven days ahead, so the expiry warning must not appear.
    EXPECT_EQ(countContaining(out.trace, "Warning: using CRL which expired on"), 0u);
}

// ---------------------------------------------------------------------------------------------
// What a CRL's remembered judgement must not answer

// One validation of a sequence through one CRL source, the trace off: the clock, a change of
// the path (the root or the target) and the method, and the outcome.
struct Step {
    int64_t at = kNow;
    std::function<void(Scenario&)> path;
    bool pkix = false;
    int32_t status = 0;
    bool undetermined = false;
};

struct Sequence {
    std::string name;
    std::function<void(Scenario&)> crl; // changes the CRL, kept in the source for every step
    std::vector<Step> steps;
};

void PrintTo(const Sequence& c, std::ostream* os) {
    *os << c.name;
}

// The root and the target signed with another key, names and serials unchanged.
void anotherRootKey(Scenario& s) {
    s.root = caCert(kRootName, otherKey());
    s.root.serial = {0x01};
    s.leaf = endEntityCert(kLeafName, leafKey(), otherKey(), kRootName);
    s.leaf.serial = kLeafSerial;
}

// The target a CA certificate, same name, key and serial.
void caTarget(Scenario& s) {
    s.leaf = caCert(kLeafName, leafKey(), &rootKey(), kRootName);
    s.leaf.serial = kLeafSerial;
}

void rootWithoutCrlSign(Scenario& s) {
    for (Extension& e : s.root.extensions)
        if (e.oid == "2.5.29.15")
            e = ext::keyUsage(kuKeyCertSign);
}

class CrlJudgedAgain : public PinnedClockTest<::testing::TestWithParam<Sequence>> {};

// Every step after the first finds the CRL's judgement remembered from the ones before; what
// depends on the time, the issuer, the target or the method is judged anew.
TEST_P(CrlJudgedAgain, EachStepSeesWhatChanged) {
    const Sequence& c = GetParam();
    Scenario base;
    if (c.crl)
        c.crl(base);
    const std::unique_ptr<ORVMemoryDataSource> source = crlStore({makeCrl(base.crl)});
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        Scenario s = base;
        if (step.path)
            step.path(s);
        const Bytes rootDer = makeCert(s.root);
        const Bytes leafDer = makeCert(s.leaf);
        ORVVALMethod::X509 x509;
        ORVVALMethod::PKIX pkix;
        ORVVALMethod::OBJECT& method = step.pkix ? static_cast<ORVVALMethod::OBJECT&>(pkix) : x509;
        method.getTrustPointList().insert(certStore({&rootDer}));
        method.getCrlDSList().insert(source->copy());
        std::unique_ptr<ORVValidator> validator = makeValidator(peltrixEntry(), method);
        ASSERT_NE(validator, nullptr);
        ORVASNCertificateContainer chain = certChain({&rootDer, &leafDer});
        ORVCMSGlobal::instance().pinClock(step.at);
        const int32_t status = validator->validateCertificateChain(chain);
        EXPECT_EQ(status, step.status) << "step " << i << ": got " << codeText(status);
        EXPECT_EQ(validator->getValidationMethod().isRevocationUndetermined(), step.undetermined)
            << "step " << i;
    }
}

constexpr int32_t kRevoked = orvval::CERTIFICATE_REVOKED;

const Sequence kSequences[] = {
    {"PastItsNextUpdate",
     [](Scenario& s) { s.crl.revoked.front().serial = {0x43}; },
     {{kNow, nullptr, false, 0, false},
      {kNow + 8 * kDay, nullptr, false, 0, true},
      {kNow, nullptr, false, 0, false}}},
    {"BeforeItsThisUpdate",
     nullptr,
     {{kNow, nullptr, false, kRevoked, false}, {kNow - 2 * kDay, nullptr, false, 0, true}}},
    {"RevocationTakesEffectLater",
     [](Scenario& s) { s.crl.revoked.front().revocationDate = kNow + 3600; },
     {{kNow, nullptr, false, 0, false}, {kNow + 7200, nullptr, false, kRevoked, false}}},
    {"AnotherIssuerKey",
     nullptr,
     {{kNow, nullptr, false, kRevoked, false},
      {kNow, anotherRootKey, false, 0, true},
      {kNow, nullptr, false, kRevoked, false}}},
    {"AnotherTargetSerial",
     nullptr,
     {{kNow, nullptr, false, kRevoked, false},
      {kNow, [](Scenario& s) { s.leaf.serial = {0x43}; }, false, 0, false},
      {kNow, nullptr, false, kRevoked, false}}},
    {"ScopedToUserCertificatesThenACaTarget",
     [](Scenario& s) { s.crl.add(criticalIdp(userCertsOnly())); },
     {{kNow, nullptr, false, kRevoked, false}, {kNow, caTarget, false, 0, true}}},
    {"IssuerWithoutCrlSignThenThePkixMethod",
     nullptr,
     {{kNow, rootWithoutCrlSign, false, kRevoked, false},
      {kNow, rootWithoutCrlSign, true, 0, true}}},
};

std::string sequenceName(const ::testing::TestParamInfo<Sequence>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Sequences, CrlJudgedAgain, ::testing::ValuesIn(kSequences), sequenceName);

// ---------------------------------------------------------------------------------------------
// What a remembered "not revoked" of one certificate must not answer

// The method of one validation: the root as its trust point, copies of the CRL sources, and
// the factory settings of factory, whose caches it shares (so that what one validation
// remembers is there for the next).
void setUpMethod(ORVVALMethod::OBJECT& method, const Bytes& rootDer,
                 const std::vector<const ORVMemoryDataSource*>& sources,
                 const ORVKRYAlgorithmFactory& factory) {
    method.getTrustPointList().insert(certStore({&rootDer}));
    for (const ORVMemoryDataSource* source : sources)
        method.getCrlDSList().insert(source->copy());
    method.getKryAlgFactory() = factory;
}

// A later CRL of the root that lists the target.
Bytes listingCrl() {
    Scenario s;
    s.crl.thisUpdate = kNow - 3600;
    return makeCrl(s.crl);
}

// The target decoded once and validated again and again (its memo keeps what the searches
// found), three times a step by a new validator over copies of the CRL sources, with one
// factory's caches.
struct Revisit {
    int64_t at = kNow;
    bool pkix = false;
    std::function<void(Scenario&)> root; // the trust point, the target unchanged
    // A change, kept for the later steps, made before this one: to the CRL source, or a
    // second source added, or to the factory's settings.
    std::function<void(ORVMemoryDataSource&, std::unique_ptr<ORVMemoryDataSource>&,
                       ORVKRYAlgorithmFactory&)>
        change;
    int32_t status = 0;
    bool undetermined = false;
};

struct RevisitCase {
    std::string name;
    std::function<void(Scenario&)> crl;     // the CRL of the source (not listing the target)
    std::vector<Bytes> (*more)() = nullptr; // more CRLs stored with it
    std::vector<Revisit> steps;
};

void PrintTo(const RevisitCase& c, std::ostream* os) {
    *os << c.name;
}

void notListingTheTarget(Scenario& s) {
    s.crl.revoked.front().serial = {0x43};
}

// The same root, re-issued with another serial and without cRLSign.
void reissuedWithoutCrlSign(Scenario& s) {
    s.root.serial = {0x02};
    rootWithoutCrlSign(s);
}

// A stale CRL of the root, current from 10 to 1 days ago, listing the target.
std::vector<Bytes> staleListing() {
    Scenario s;
    s.crl.thisUpdate = kNow - 10 * kDay;
    s.crl.nextUpdate = kNow - kDay;
    s.crl.revoked.front().revocationDate = kNow - 20 * kDay;
    return {makeCrl(s.crl)};
}

// A CRL of the root current from tomorrow, listing the target.
std::vector<Bytes> laterListing() {
    Scenario s;
    s.crl.thisUpdate = kNow + kDay;
    s.crl.nextUpdate = kNow + 10 * kDay;
    return {makeCrl(s.crl)};
}

class CrlOutcomeRevisited : public PinnedClockTest<::testing::TestWithParam<RevisitCase>> {};

TEST_P(CrlOutcomeRevisited, EachStepSeesWhatChanged) {
    const RevisitCase& c = GetParam();
    Scenario base;
    notListingTheTarget(base);
    if (c.crl)
        c.crl(base);
    std::vector<Bytes> stored = {makeCrl(base.crl)};
    if (c.more)
        for (Bytes& crl : c.more())
            stored.push_back(std::move(crl));
    const std::unique_ptr<ORVMemoryDataSource> source = crlStore(stored);
    std::unique_ptr<ORVMemoryDataSource> second;
    ORVKRYAlgorithmFactory factory;
    factory.setSignatureCacheEnabled(true); // what is remembered rests on it
    const std::unique_ptr<ORVASNx509Certificate> target = decodeCert(makeCert(base.leaf));
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Revisit& step = c.steps[i];
        if (step.change)
            step.change(*source, second, factory);
        Scenario s = base;
        if (step.root)
            step.root(s);
        const Bytes rootDer = makeCert(s.root);
        ORVVALMethod::X509 x509;
        ORVVALMethod::PKIX pkix;
        ORVVALMethod::OBJECT& method = step.pkix ? static_cast<ORVVALMethod::OBJECT&>(pkix) : x509;
        std::vector<const ORVMemoryDataSource*> sources = {source.get()};
        if (second)
            sources.push_back(second.get());
        setUpMethod(method, rootDer, sources, factory);
        const std::unique_ptr<ORVValidator> validator = makeValidator(peltrixEntry(), method);
        ASSERT_NE(validator, nullptr);
        ORVCMSGlobal::instance().pinClock(step.at);
        // The first run of a step judges in full what changed, the second remembers what it
        // found, the third is answered by that.
        for (int run = 0; run < 3; ++run) {
            const int32_t status = validator->validateCertificate(*target, nullptr);
            EXPECT_EQ(status, step.status)
                << "step " << i << ", run " << run << ": got " << codeText(status);
            EXPECT_EQ(validator->getValidationMethod().isRevocationUndetermined(),
                      step.undetermined)
                << "step " << i << ", run " << run;
        }
    }
}

const RevisitCase kRevisits[] = {
    {"TheSourceGainsAListingCrl",
     nullptr,
     nullptr,
     {{kNow, false, nullptr, nullptr, 0, false},
      {kNow, false, nullptr, nullptr, 0, false},
      {kNow, false, nullptr,
       [](ORVMemoryDataSource& s, auto&, auto&) {
           ASSERT_TRUE(s.addCRL(ORVASNCBuffer(listingCrl())));
       },
       kRevoked, false}}},
    {"ASecondSourceListsIt",
     nullptr,
     nullptr,
     {{kNow, false, nullptr, nullptr, 0, false},
      {kNow, false, nullptr, [](auto&, auto& second, auto&) { second = crlStore({listingCrl()}); },
       kRevoked, false}}},
    {"PastItsNextUpdate",
     nullptr,
     nullptr,
     {{kNow, false, nullptr, nullptr, 0, false},
      {kNow + 8 * kDay, false, nullptr, nullptr, 0, true},
      {kNow, false, nullptr, nullptr, 0, false}}},
    {"BeforeItsThisUpdate",
     nullptr,
     nullptr,
     {{kNow, false, nullptr, nullptr, 0, false},
      {kNow - 2 * kDay, false, nullptr, nullptr, 0, true}}},
    {"AStaleListIsCurrentAgainEarlier",
     [](Scenario& s) { s.crl.thisUpdate = kNow - 5 * kDay; }, // current for both
     staleListing,
     {{kNow, false, nullptr, nullptr, 0, false},
      {kNow - 3 * kDay, false, nullptr, nullptr, kRevoked, false}}},
    {"ALaterListTakesEffect",
     nullptr,
     laterListing,
     {{kNow, false, nullptr, nullptr, 0, false},
      {kNow + 2 * kDay, false, nullptr, nullptr, kRevoked, false}}},
    {"RevocationTakesEffectLater",
     [](Scenario& s) {
         s.crl.revoked.front().serial = kLeafSerial;
         s.crl.revoked.front().revocationDate = kNow + 3600;
     },
     nullptr,
     {{kNow, false, nullptr, nullptr, 0, false},
      {kNow + 7200, false, nullptr, nullptr, kRevoked, false}}},
    {"ThePkixMethodAsksForCrlSign",
     nullptr,
     nullptr,
     {{kNow, false, rootWithoutCrlSign, nullptr, 0, false},
      {kNow, true, rootWithoutCrlSign, nullptr, 0, true},
      {kNow, false, rootWithoutCrlSign, nullptr, 0, false}}},
    {"AnotherIssuerCertificate",
     nullptr,
     nullptr,
     {{kNow, true, nullptr, nullptr, 0, false},
      {kNow, true, reissuedWithoutCrlSign, nullptr, 0, true}}},
    {"ARefusedDigest",
     [](Scenario& s) { s.crl.digest = Digest::SHA384; },
     nullptr,
     {{kNow, false, nullptr, nullptr, 0, false},
      {kNow, false, nullptr,
       [](auto&, auto&, ORVKRYAlgorithmFactory& f) { f.disable(ORVKRYDigestAlg::SHA384); }, 0,
       true}}},
};

std::string revisitName(const ::testing::TestParamInfo<RevisitCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CrlOutcomeRevisited, ::testing::ValuesIn(kRevisits), revisitName);

// One target and CRL source validated by new validators sharing one factory's caches.
class CrlOutcomeAndTheCache : public PinnedClockTest<> {
protected:
    void SetUp() override {
        PinnedClockTest<>::SetUp();
        Scenario s;
        notListingTheTarget(s);
        rootDer = makeCert(s.root);
        target = decodeCert(makeCert(s.leaf));
        source = crlStore({makeCrl(s.crl)});
        factory.setSignatureCacheEnabled(true); // whatever the environment says
    }
    int32_t validate() {
        ORVVALMethod::X509 method;
        setUpMethod(method, rootDer, {source.get()}, factory);
        const std::unique_ptr<ORVValidator> validator = makeValidator(peltrixEntry(), method);
        if (!validator)
            return -1;
        const int32_t status = validator->validateCertificate(*target, nullptr);
        undetermined = validator->getValidationMethod().isRevocationUndetermined();
        return status;
    }
    // Three validations, the last answered by what the second remembered; whether each
    // found the target valid, its status determined.
    bool settled() {
        for (int run = 0; run < 3; ++run)
            if (validate() != 0 || undetermined)
                return false;
        return true;
    }

    ORVKRYAlgorithmFactory factory;
    Bytes rootDer;
    std::unique_ptr<ORVASNx509Certificate> target;
    std::unique_ptr<ORVMemoryDataSource> source;
    bool undetermined = true;
};

// The CRL's signature counts as verified only while the cache holds it: once the cache lost an
// entry, the next validation verifies the CRL again and the cache holds it again.
TEST_F(CrlOutcomeAndTheCache, AClearedCacheHasTheCrlVerifiedAgain) {
    ASSERT_TRUE(settled());
    const size_t held = factory.signatureCache().size();
    ASSERT_GE(held, 2u); // the target's signature and the CRL's
    factory.signatureCache().clear();
    EXPECT_EQ(validate(), 0);
    EXPECT_EQ(factory.signatureCache().size(), held);
    EXPECT_FALSE(undetermined);
}

// With the cache off nothing is taken from it, remembered outcomes included.
TEST_F(CrlOutcomeAndTheCache, TurnedOffNothingIsTakenFromIt) {
    ASSERT_TRUE(settled());
    factory.setSignatureCacheEnabled(false);
    const uint64_t hits = factory.signatureCache().hits();
    EXPECT_EQ(validate(), 0);
    EXPECT_EQ(validate(), 0);
    EXPECT_EQ(factory.signatureCache().hits(), hits);
    EXPECT_FALSE(undetermined);
}

// A certificate's memo keeps a bounded number of outcomes: past the bound, every change of
// the source is still seen.
TEST_F(CrlOutcomeAndTheCache, ChangesPastTheBoundOfKeptOutcomesAreSeen) {
    for (int i = 0; i < 2 * static_cast<int>(ORVASNSignedMemo::kMaxNotes); ++i) {
        Scenario other;
        other.crl.thisUpdate = kNow - kDay + i + 1;
        other.crl.revoked.front().serial = {0x50, static_cast<unsigned char>(i)};
        ASSERT_TRUE(source->addCRL(ORVASNCBuffer(makeCrl(other.crl))));
        ASSERT_TRUE(settled()) << "change " << i;
    }
    ASSERT_TRUE(source->addCRL(ORVASNCBuffer(listingCrl())));
    EXPECT_EQ(validate(), kRevoked);
}

} // namespace
