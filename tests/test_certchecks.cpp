// The per-certificate checks of the X509 method (names, algorithms, signature, version,
// validity, extensions, and revocation without any CRL source), seen from the host: the
// plug-in is loaded through the library manager, a validator is made from an X509 method
// object, and real certificates from the fixture builder are validated as a given chain,
// trust anchor first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "asncontainer.h"
#include "asnx509.h"
#include "orvasntest.h"
#include "orvcmsglobal.h"
#include "orvfixtures.h"
#include "orvlibmanager.h"
#include "orvmemds.h"
#include "orvplugintest.h"
#include "orvtestpath.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace {

using namespace orvtest;

// Extension OIDs as the fixture builder writes them.
const std::string kKeyUsage = "2.5.29.15";
const std::string kSubjectKeyId = "2.5.29.14";
// Serves two purposes below: naming the extension to strip from a certificate, and planting a
// value under the right OID that is not valid basic constraints.
const std::string kBasicConstraints = "2.5.29.19";
// No check recognises this OID, so the critical flag alone decides whether the extension is fatal
// or ignored.
const std::string kUnknownOid = "1.3.6.1.4.1.55555.1";

// The tables use key(7) as the wrong signer: it must stay different from the real issuer's key in
// a path of three, or the signature cases would validate.
const Key& key(int i) {
    return pathKey(i);
}

// Does not pin the clock itself. Callers must have it pinned first, through the fixture or a
// PinnedClock, because the validity cases sit within a second of kNow.
Outcome validate(const TestPath& path) {
    return validatePathAs<ORVVALMethod::X509>(path);
}

// Field positions of a tbsCertificate whose version field is present (v2, v3).
enum TbsField : size_t { kVersionField = 0, kSignatureField = 2 };

// An extensions field that is present and holds no extension.
TbsPatch appendEmptyExtensionsField() {
    // Use it only after clearing the certificate's own extensions. The patch appends a field
    // without looking for an existing one, so a certificate that kept its extensions would end up
    // with two such fields.
    return [](Bytes& tbs) {
        // Splitting, appending and re-encoding is enough because the extensions, tagged [3], are
        // the last field of a tbsCertificate. The empty vector gives a SEQUENCE of length zero
        // inside the tag.
        std::vector<Bytes> f = splitSequence(tbs);
        f.push_back(explicitTag(3, seq(std::vector<Bytes>{})));
        tbs = seq(f);
    };
}

// The value is a plain NULL, which is harmless as nothing knows how to decode this extension.
Extension unknownExtension(bool critical) {
    return ext::unknown(kUnknownOid, critical, derNull());
}

// ---------------------------------------------------------------------------------------------
// The table

struct ChainCase {
    // Becomes part of the googletest name through caseName, so it may hold only letters, digits
    // and underscores and must be unique within its table.
    std::string name;
    size_t length;                        // certificates in the path, anchor and target included
    std::function<void(TestPath&)> spoil; // how the path differs from a valid one
    // Zero for a path that validates, otherwise the code of the first check expected to fail. Many
    // cases plant two defects to fix the order of the checks.
    int32_t expected;
};

// Found by googletest through argument-dependent lookup. Without it a failing case would be
// described by a dump of the struct's raw bytes.
void PrintTo(const ChainCase& c, std::ostream* os) {
    *os << c.name;
}

// One fixture serves every table in this file; the prefix of each instantiation keeps their names
// apart. The pinned clock makes the cases at the edges of validity repeatable.
class ChainCheck : public PinnedClockTest<::testing::TestWithParam<ChainCase>> {};

// Each case starts from a newly made valid path, so one case's changes cannot leak into another.
TEST_P(ChainCheck, StatusOfTheFirstFailingCheck) {
    const ChainCase& c = GetParam();
    TestPath path = validPath(c.length);
    // Cases that need no change pass nullptr, and calling an empty std::function would throw
    // std::bad_function_call.
    if (c.spoil)
        c.spoil(path);
    const Outcome out = validate(path);
    EXPECT_EQ(out.status, c.expected)
        << "got " << codeText(out.status) << ", expected " << codeText(c.expected);
}

std::string caseName(const ::testing::TestParamInfo<ChainCase>& info) {
    return info.param.name;
}

// Name chaining, algorithms, signature, version and validity.
const ChainCase kFrameCases[] = {
    {"ValidPath", 3, nullptr, 0},
    {"AnchorAloneIsItsOwnIssuer", 1, nullptr, 0},
    {"AnchorSignatureIsNotVerified", 3, [](TestPath& p) { root(p).issuerKey = &key(7); }, 0},
    {"AnchorNotSelfIssued", 3,
     [](TestPath& p) {
         // The anchor has no certificate above it, so its issuer is compared with its own subject,
         // which is CN=Root,O=Test. A different issuer therefore counts as broken chaining.
         root(p).issuer = dn({{"O", "Test"}, {"CN", "Someone Else"}});
     },
     orvval::NAME_CHAINING},
    {"IssuerNameDiffers", 3,
     [](TestPath& p) {
         // The certificate above has the subject CN \"CA 1\", so one changed character in the
         // issuer is enough to break the chain.
         leaf(p).issuer = dn({{"O", "Test"}, {"CN", "CA 9"}});
     },
     orvval::NAME_CHAINING},
    {"IssuerNameComparedAfterCaseFolding", 3,
     [](TestPath& p) {
         // \"TEST\" and \"ca  1\" with two spaces must match \"Test\" and \"CA 1\": besides
         // folding case, the comparison treats a run of spaces as one.
         leaf(p).issuer = dn({{"O", "TEST"}, {"CN", "ca  1"}});
     },
     0},
    {"IssuerNameEmpty", 3, [](TestPath& p) { leaf(p).issuer = Name{}; }, orvval::EMPTY_ISSUER_NAME},
    {"IssuerSubjectEmpty", 3,
     [](TestPath& p) {
         // The anchor's own issuer is its (empty) subject: the very first check fails.
         root(p).subject = Name{};
         // Keeps the link between the two certificates consistent, so the empty name is the only
         // defect in the path.
         ca(p).issuer = Name{};
     },
     orvval::EMPTY_ISSUER_NAME},
    {"NameChainingBeforeSignature", 3,
     [](TestPath& p) {
         // Both the name and the signing key are wrong. Getting the chaining status shows that
         // names are compared before the signature is verified.
         leaf(p).issuer = dn({{"CN", "Elsewhere"}});
         leaf(p).issuerKey = &key(7);
     },
     orvval::NAME_CHAINING},
    {"InnerAlgorithmDiffersFromOuter", 3,
     [](TestPath& p) {
         // The inner field now names an RSA algorithm while the outer one stays ecdsa-with-SHA256.
         // Only the OIDs are compared, as AlgorithmParametersNotCompared shows; that case also
         // needs the signature to be made over the patched body, or it could not end in 0.
         leaf(p).patchTbs =
             replaceTbsField(kSignatureField, seq({derOid("1.2.840.113549.1.1.5"), derNull()}));
     },
     orvval::SIGNATURE_ALGORITHM_MISMATCH},
    {"AlgorithmMismatchBeforeSignature", 3,
     [](TestPath& p) {
         // The wrong key would give SIGNATURE_MISMATCH if the signature were verified first.
         leaf(p).issuerKey = &key(7);
         leaf(p).patchTbs =
             replaceTbsField(kSignatureField, seq({derOid("1.2.840.113549.1.1.4"), derNull()}));
     },
     orvval::SIGNATURE_ALGORITHM_MISMATCH},
    {"AlgorithmParametersNotCompared", 3,
     [](TestPath& p) {
         // ecdsa-with-SHA256 with a NULL parameter inside, none outside.
         leaf(p).patchTbs =
             replaceTbsField(kSignatureField, seq({derOid("1.2.840.10045.4.3.2"), derNull()}));
     },
     0},
    {"SignedByAnotherKey", 3, [](TestPath& p) { leaf(p).issuerKey = &key(7); },
     orvval::SIGNATURE_MISMATCH},
    {"IntermediateSignedByAnotherKey", 3, [](TestPath& p) { ca(p).issuerKey = &key(7); },
     orvval::SIGNATURE_MISMATCH},
    {"V1WithSubjectUniqueId", 3,
     [](TestPath& p) {
         // The extensions have to go as well: a version 1 certificate that keeps them is reported
         // as EXTENSIONS_NOT_ALLOWED before its unique identifiers are considered.
         leaf(p).version = 1;
         leaf(p).extensions.clear();
         leaf(p).subjectUniqueId = Bytes{0x5A};
     },
     orvval::V1_UNIQUE_IDENTIFIER},
    {"V1WithIssuerUniqueId", 3,
     [](TestPath& p) {
         leaf(p).version = 1;
         leaf(p).extensions.clear();
         leaf(p).issuerUniqueId = Bytes{0xA5};
     },
     orvval::V1_UNIQUE_IDENTIFIER},
    {"V1WithUniqueIdsAndExtensions", 3,
     [](TestPath& p) {
         // The target keeps the extensions it has in a valid path, so two version rules are broken
         // at once and the one about extensions wins.
         leaf(p).version = 1;
         leaf(p).issuerUniqueId = Bytes{0xA5};
         leaf(p).subjectUniqueId = Bytes{0x5A};
     },
     orvval::EXTENSIONS_NOT_ALLOWED},
    {"V1WithEmptyExtensionsField", 3,
     [](TestPath& p) {
         // The presence of the field is what counts for version 1, not whether it holds an entry.
         leaf(p).version = 1;
         leaf(p).extensions.clear();
         leaf(p).patchTbs = appendEmptyExtensionsField();
     },
     orvval::EXTENSIONS_NOT_ALLOWED},
    {"V1WithoutExtensions", 3,
     [](TestPath& p) {
         leaf(p).version = 1;
         leaf(p).extensions.clear();
     },
     0},
    {"V2WithExtensions", 3, [](TestPath& p) { leaf(p).version = 2; },
     orvval::EXTENSIONS_NOT_ALLOWED},
    {"V2WithUniqueIdsNoExtensions", 3,
     [](TestPath& p) {
         // Version 2 allows unique identifiers but not extensions, so clearing the latter makes
         // this path valid.
         leaf(p).version = 2;
         leaf(p).extensions.clear();
         leaf(p).subjectUniqueId = Bytes{0x5A};
     },
     0},
    {"VersionAboveV3", 3,
     [](TestPath& p) {
         // The encoded number is one less than the version it stands for: 2 means v3, so 3 is the
         // first value that must be refused.
         leaf(p).patchTbs = replaceTbsField(kVersionField, explicitTag(0, derInteger(3)));
     },
     orvval::UNSUPPORTED_VERSION},
    {"AnchorVersionAboveV3", 3,
     [](TestPath& p) {
         // The anchor is exempt from signature verification but not from the version check.
         root(p).patchTbs = replaceTbsField(kVersionField, explicitTag(0, derInteger(7)));
     },
     orvval::UNSUPPORTED_VERSION},
    {"ValidityInvertedWhateverTheTime", 3,
     [](TestPath& p) {
         // The period starts at kNow - 10 and ends at kNow - 20, so the certificate has also
         // expired. The inversion must be noticed before either end is compared with the current
         // time.
         leaf(p).notBefore = kNow - 10;
         leaf(p).notAfter = kNow - 20;
     },
     orvval::VALIDITY_PERIOD_INVERTED},
    {"NotYetValid", 3, [](TestPath& p) { leaf(p).notBefore = kNow + 1; }, orvval::NOT_YET_VALID},
    {"ValidFromThisSecond", 3, [](TestPath& p) { leaf(p).notBefore = kNow; }, 0},
    {"ValidUntilThisSecond", 3, [](TestPath& p) { leaf(p).notAfter = kNow; }, 0},
    {"ExpiredASecondAgo", 3, [](TestPath& p) { leaf(p).notAfter = kNow - 1; }, orvval::EXPIRED},
    {"ExpiredInGeneralizedTime", 3,
     [](TestPath& p) {
         // The same instant as in ExpiredASecondAgo in the other ASN.1 time form: the outcome must
         // not depend on the encoding.
         leaf(p).notAfter = kNow - 1;
         leaf(p).notAfterForm = TimeForm::Generalized;
     },
     orvval::EXPIRED},
    {"ExpiredAnchor", 3, [](TestPath& p) { root(p).notAfter = kNow - 1; }, orvval::EXPIRED},
    {"VersionBeforeValidity", 3,
     [](TestPath& p) {
         // A version 2 certificate with extensions that has also expired: the version rule is
         // reported first.
         leaf(p).version = 2;
         leaf(p).notAfter = kNow - 1;
     },
     orvval::EXTENSIONS_NOT_ALLOWED},
    {"ValidityBeforeExtensions", 3,
     [](TestPath& p) {
         // Expiry must win over the critical extension added next, which would be fatal on its
         // own.
         leaf(p).notAfter = kNow - 1;
         leaf(p).add(unknownExtension(true));
     },
     orvval::EXPIRED},
    {"HigherCertificateFailsFirst", 3,
     [](TestPath& p) {
         // Within one certificate the signature is checked before validity, yet the expired CA is
         // reported rather than the target's bad signature. A certificate goes through its whole
         // series of checks before the one below it is looked at.
         ca(p).notAfter = kNow - 1;
         leaf(p).issuerKey = &key(7);
     },
     orvval::EXPIRED},
};
// The names combine prefix and case, as in
// Frame/ChainCheck.StatusOfTheFirstFailingCheck/ValidPath, which is the form to use in a test
// filter.
INSTANTIATE_TEST_SUITE_P(Frame, ChainCheck, ::testing::ValuesIn(kFrameCases), caseName);

// Unrecognised and repeated extensions; lazily decoded values.
const ChainCase kExtensionCacheCases[] = {
    {"UnknownCriticalExtension", 3, [](TestPath& p) { leaf(p).add(unknownExtension(true)); },
     orvval::UNKNOWN_CRITICAL_EXTENSION},
    {"UnknownCriticalExtensionOnAnchor", 3,
     [](TestPath& p) { root(p).add(unknownExtension(true)); }, orvval::UNKNOWN_CRITICAL_EXTENSION},
    {"UnknownNonCriticalExtensionIgnored", 3,
     [](TestPath& p) { leaf(p).add(unknownExtension(false)); }, 0},
    {"DuplicateRecognisedExtension", 3,
     [](TestPath& p) {
         // The target of a valid path already has this extension, so add() makes a second one. The
         // different value does not matter: the repeated OID is the fault.
         leaf(p).add(ext::subjectKeyIdentifier(Bytes{1, 2, 3}));
     },
     orvval::DUPLICATE_EXTENSION},
    {"DuplicateUnrecognisedNonCriticalExtension", 3,
     [](TestPath& p) {
         // One such extension is ignored, as the case above shows, but ignoring it does not exempt
         // it from the rule against repeats.
         leaf(p).add(unknownExtension(false));
         leaf(p).add(unknownExtension(false));
     },
     orvval::DUPLICATE_EXTENSION},
    {"UnknownCriticalBeforeDuplicate", 3,
     [](TestPath& p) {
         // The repeat is added first, yet the unknown critical extension is reported, so the order
         // follows the checks and not the position in the list.
         leaf(p).add(ext::subjectKeyIdentifier(Bytes{1, 2, 3}));
         leaf(p).add(unknownExtension(true));
     },
     orvval::UNKNOWN_CRITICAL_EXTENSION},
    {"DuplicateBeforeAltNames", 3,
     [](TestPath& p) {
         // A critical alternative name holding just a registered ID is unsupported and would fail
         // by itself, but repeats are looked for earlier.
         leaf(p).add(ext::subjectAltName({GeneralName::rid("1.2.3.4")}, true));
         leaf(p).add(ext::subjectKeyIdentifier(Bytes{1, 2, 3}));
     },
     orvval::DUPLICATE_EXTENSION},
    {"CriticalRecognisedExtensionsAccepted", 3,
     [](TestPath& p) {
         // Extensions no check examines must still be recognised when critical.
         leaf(p).add(withCritical(ext::privateKeyUsagePeriod(kNow - 100, kNow + 100), true));
         // add() suits extensions the target does not have yet. The subject key identifier below
         // goes through putExtension, which replaces the existing one; adding it would trigger
         // DUPLICATE_EXTENSION.
         leaf(p).add(ext::extendedKeyUsage({"serverAuth"}, true));
         leaf(p).add(withCritical(ext::authorityInfoAccess({"http://ocsp.test/"}, {}), true));
         putExtension(leaf(p), withCritical(ext::subjectKeyIdentifier(key(2)), true));
     },
     0},
    {"EmptyExtensionsFieldOnTarget", 3,
     [](TestPath& p) {
         // In version 3 an empty field is accepted on the target, unlike in
         // V1WithEmptyExtensionsField.
         leaf(p).extensions.clear();
         leaf(p).patchTbs = appendEmptyExtensionsField();
     },
     0},
    {"MalformedValueNoCheckReads", 3,
     [](TestPath& p) {
         // The target's key usage is never examined, so its value is never decoded.
         putExtension(leaf(p), ext::unknown(kKeyUsage, true, derNull()));
     },
     0},
    {"MalformedKeyUsageOnCA", 3,
     [](TestPath& p) { putExtension(ca(p), ext::unknown(kKeyUsage, true, derNull())); },
     orvval::ASN_EXCEPTION},
    {"MalformedBasicConstraintsOnTarget", 3,
     [](TestPath& p) { leaf(p).add(ext::unknown(kBasicConstraints, true, derOctetString({1}))); },
     orvval::ASN_EXCEPTION},
};
INSTANTIATE_TEST_SUITE_P(ExtensionCache, ChainCheck, ::testing::ValuesIn(kExtensionCacheCases),
                         caseName);

// Alternative names: a critical extension must hold at least one supported name form.
std::vector<ChainCase> altNameCases() {
    // One row per general name form; supported selects the expected status for both the subject
    // and the issuer variant.
    struct Form {
        const char* name;
        GeneralName value;
        bool supported;
    };
    const Form forms[] = {
        {"Email", GeneralName::email("a@test.example"), true},
        {"Dns", GeneralName::dns("www.test.example"), true},
        {"DirName", GeneralName::dir(dn({{"CN", "Alt"}})), true},
        {"Uri", GeneralName::uri("http://test.example/"), true},
        {"Ip", GeneralName::ip("10.0.0.1"), true},
        {"OtherName", GeneralName::otherUtf8("1.3.6.1.4.1.55555.2", "x"), false},
        {"RegisteredId", GeneralName::rid("1.3.6.1.4.1.55555.3"), false},
    };
    // Filled with two cases for each of the seven forms, then six more written out below, twenty
    // in all.
    std::vector<ChainCase> cases;
    for (const Form& f : forms) {
        // The lambdas capture this list by value, since they run long after this function has
        // returned and its locals are gone.
        const GeneralNames names{f.value};
        // Form names are appended to a fixed stem, giving for example CriticalSubjectAltNameEmail,
        // so they must be legal in a test name too.
        cases.push_back({std::string("CriticalSubjectAltName") + f.name, 3,
                         [names](TestPath& p) { leaf(p).add(ext::subjectAltName(names, true)); },
                         f.supported ? 0 : orvval::SUBJECT_ALT_NAME_UNSUPPORTED});
        // The issuer variant has its own status code, which lets the ordering case below tell the
        // two checks apart.
        cases.push_back({std::string("CriticalIssuerAltName") + f.name, 3,
                         [names](TestPath& p) { leaf(p).add(ext::issuerAltName(names, true)); },
                         f.supported ? 0 : orvval::ISSUER_ALT_NAME_UNSUPPORTED});
    }
    const GeneralNames otherOnly{GeneralName::otherUtf8("1.3.6.1.4.1.55555.2", "x")};
    // The unsupported form comes first, so a check that stopped at the first entry would wrongly
    // refuse this list.
    const GeneralNames otherThenDns{GeneralName::otherUtf8("1.3.6.1.4.1.55555.2", "x"),
                                    GeneralName::dns("www.test.example")};
    const GeneralNames ridOnly{GeneralName::rid("1.3.6.1.4.1.55555.3")};
    cases.push_back(
        {"NonCriticalSubjectAltNameNotExamined", 3,
         [otherOnly](TestPath& p) { leaf(p).add(ext::subjectAltName(otherOnly, false)); }, 0});
    cases.push_back({"NonCriticalIssuerAltNameNotExamined", 3,
                     [ridOnly](TestPath& p) { leaf(p).add(ext::issuerAltName(ridOnly, false)); },
                     0});
    cases.push_back(
        {"OneSupportedFormSuffices", 3,
         [otherThenDns](TestPath& p) { leaf(p).add(ext::subjectAltName(otherThenDns, true)); }, 0});
    // The anchor's extensions are examined like those of the certificates below it, although its
    // signature is not.
    cases.push_back(
        {"CriticalSubjectAltNameOnAnchor", 3,
         [otherOnly](TestPath& p) { root(p).add(ext::subjectAltName(otherOnly, true)); },
         orvval::SUBJECT_ALT_NAME_UNSUPPORTED});
    cases.push_back({"IssuerAltNameBeforeSubjectAltName", 3,
                     [otherOnly, ridOnly](TestPath& p) {
                         // Added in the opposite order to the checks: the issuer name is still the
                         // one reported.
                         leaf(p).add(ext::subjectAltName(otherOnly, true));
                         leaf(p).add(ext::issuerAltName(ridOnly, true));
                     },
                     orvval::ISSUER_ALT_NAME_UNSUPPORTED});
    cases.push_back({"SubjectAltNameBeforeKeyUsage", 3,
                     [otherOnly](TestPath& p) {
                         // This key usage lacks keyCertSign and would give KEY_USAGE_NOT_PERMITTED
                         // on a CA, so the result shows that alternative names are checked before
                         // it.
                         putExtension(ca(p), ext::keyUsage(kuDigitalSignature));
                         ca(p).add(ext::subjectAltName(otherOnly, true));
                     },
                     orvval::SUBJECT_ALT_NAME_UNSUPPORTED});
    return cases;
}
// ValuesIn copies the elements, so passing the temporary vector is fine.
INSTANTIATE_TEST_SUITE_P(AltNames, ChainCheck, ::testing::ValuesIn(altNameCases()), caseName);

// Key usage of the certificates above the target.
const ChainCase kKeyUsageCases[] = {
    {"CAKeyUsageWithoutKeyCertSign", 3,
     [](TestPath& p) { putExtension(ca(p), ext::keyUsage(kuDigitalSignature | kuCrlSign)); },
     orvval::KEY_USAGE_NOT_PERMITTED},
    {"CAKeyUsageKeyCertSignOnly", 3,
     [](TestPath& p) { putExtension(ca(p), ext::keyUsage(kuKeyCertSign)); }, 0},
    {"CAKeyUsageEveryBitButKeyCertSign", 3,
     [](TestPath& p) { putExtension(ca(p), ext::keyUsage(0x1FFu & ~unsigned(kuKeyCertSign))); },
     orvval::KEY_USAGE_NOT_PERMITTED},
    {"NonCriticalKeyUsageNotExamined", 3,
     [](TestPath& p) { putExtension(ca(p), ext::keyUsage(kuDigitalSignature, false)); }, 0},
    {"AnchorKeyUsageExamined", 3,
     [](TestPath& p) { putExtension(root(p), ext::keyUsage(kuDigitalSignature)); },
     orvval::KEY_USAGE_NOT_PERMITTED},
    {"TargetKeyUsageNotExamined", 3,
     [](TestPath& p) { putExtension(leaf(p), ext::keyUsage(kuDataEncipherment)); }, 0},
    {"LoneAnchorIsTheTarget", 1,
     [](TestPath& p) { putExtension(root(p), ext::keyUsage(kuDigitalSignature)); }, 0},
    {"NonCAWithCrlSignOnly", 3,
     [](TestPath& p) {
         // The key usage also lacks keyCertSign, which alone would be KEY_USAGE_NOT_PERMITTED. The
         // conflict between a CA-type usage and a false CA flag is reported first.
         putExtension(ca(p), ext::basicConstraints(false));
         putExtension(ca(p), ext::keyUsage(kuCrlSign));
     },
     orvval::KEY_USAGE_CA_CONFLICT},
    {"NonCAWithKeyCertSign", 3,
     [](TestPath& p) {
         // Here the usage would be permitted for an issuer; just the CA flag contradicts it.
         putExtension(ca(p), ext::basicConstraints(false));
         putExtension(ca(p), ext::keyUsage(kuKeyCertSign));
     },
     orvval::KEY_USAGE_CA_CONFLICT},
    {"NonCAWithDigitalSignatureOnly", 3,
     [](TestPath& p) {
         // Digital signature is no CA usage, so there is no conflict, and the missing keyCertSign
         // is what remains.
         putExtension(ca(p), ext::basicConstraints(false));
         putExtension(ca(p), ext::keyUsage(kuDigitalSignature));
     },
     orvval::KEY_USAGE_NOT_PERMITTED},
    {"NonCAWithNonCriticalKeyUsage", 3,
     [](TestPath& p) {
         // A non-critical key usage is skipped along with its conflict test, which leaves the
         // false CA flag to the basic constraints check.
         putExtension(ca(p), ext::basicConstraints(false));
         putExtension(ca(p), ext::keyUsage(kuKeyCertSign, false));
     },
     orvval::NOT_A_CA},
};
INSTANTIATE_TEST_SUITE_P(KeyUsage, ChainCheck, ::testing::ValuesIn(kKeyUsageCases), caseName);

// Basic constraints: the CA flag, the method setting and path lengths.
const ChainCase kBasicConstraintsCases[] = {
    {"NonCAIntermediate", 3,
     [](TestPath& p) {
         // The key usage must be removed too. With keyCertSign still present the case would end
         // earlier in KEY_USAGE_CA_CONFLICT, as the anchor case below does.
         putExtension(ca(p), ext::basicConstraints(false));
         removeExtension(ca(p), kKeyUsage);
     },
     orvval::NOT_A_CA},
    {"NonCAAnchorWithCASigningKeyUsage", 3,
     [](TestPath& p) { putExtension(root(p), ext::basicConstraints(false)); },
     orvval::KEY_USAGE_CA_CONFLICT},
    {"NonCATargetIsFine", 3, [](TestPath& p) { leaf(p).add(ext::basicConstraints(false)); }, 0},
    {"NonCATargetWithPathLength", 3,
     [](TestPath& p) { leaf(p).add(ext::basicConstraints(false, 3)); }, 0},
    {"NonCriticalBasicConstraintsAccepted", 3,
     [](TestPath& p) { putExtension(ca(p), ext::basicConstraints(true, std::nullopt, false)); }, 0},
    {"CAWithOnlyNonCriticalExtensions", 3,
     [](TestPath& p) {
         // Key usage is then skipped, but the CA flag is still read: basic constraints count
         // whether critical or not.
         for (Extension& e : ca(p).extensions)
             e.critical = false;
     },
     0},
    {"IntermediateWithoutBasicConstraints", 3,
     [](TestPath& p) { removeExtension(ca(p), kBasicConstraints); }, orvval::NOT_A_CA},
    {"IntermediateWithoutBasicConstraintsNotRequired", 3,
     [](TestPath& p) {
         // The requirement is a setting of the whole validation, carried by the path, not a
         // property of one certificate. Turning it off excuses the missing extension.
         removeExtension(ca(p), kBasicConstraints);
         p.basicConstraintsRequired = false;
     },
     0},
    {"IntermediateWithoutExtensions", 3, [](TestPath& p) { ca(p).extensions.clear(); },
     orvval::NOT_A_CA},
    {"IntermediateWithoutExtensionsNotRequired", 3,
     [](TestPath& p) {
         ca(p).extensions.clear();
         p.basicConstraintsRequired = false;
     },
     0},
    {"IntermediateWithEmptyExtensionsField", 3,
     [](TestPath& p) {
         // An extensions field without entries gives the same result as no field at all.
         ca(p).extensions.clear();
         ca(p).patchTbs = appendEmptyExtensionsField();
     },
     orvval::NOT_A_CA},
    {"V1IntermediateWithoutExtensions", 3,
     [](TestPath& p) {
         // The allowance for old versions covers the anchor alone; an intermediate of version 1
         // has no way to show that it is a CA and is refused.
         ca(p).version = 1;
         ca(p).extensions.clear();
     },
     orvval::NOT_A_CA},
    {"V1AnchorWithoutExtensions", 3,
     [](TestPath& p) {
         // Versions 1 and 2 cannot carry extensions, so such an anchor is accepted even while
         // basic constraints are required.
         root(p).version = 1;
         root(p).extensions.clear();
     },
     0},
    {"V1AnchorWithoutExtensionsNotRequired", 3,
     [](TestPath& p) {
         root(p).version = 1;
         root(p).extensions.clear();
         p.basicConstraintsRequired = false;
     },
     0},
    {"V2AnchorWithoutExtensions", 3,
     [](TestPath& p) {
         root(p).version = 2;
         root(p).extensions.clear();
     },
     0},
    {"V3AnchorWithoutExtensions", 3, [](TestPath& p) { root(p).extensions.clear(); },
     orvval::NOT_A_CA},
    {"V3AnchorWithoutExtensionsNotRequired", 3,
     [](TestPath& p) {
         // A version 3 anchor could have carried the extension, so it passes here just because the
         // requirement is off.
         root(p).extensions.clear();
         p.basicConstraintsRequired = false;
     },
     0},
    {"AnchorWithExtensionsButNoBasicConstraints", 3,
     [](TestPath& p) { removeExtension(root(p), kBasicConstraints); }, orvval::NOT_A_CA},
    {"TargetWithoutExtensions", 3, [](TestPath& p) { leaf(p).extensions.clear(); }, 0},
    // Path lengths in a path of four: anchor, CA 1, CA 2, target.
    {"AnchorPathLengthOneTooShort", 4,
     [](TestPath& p) { putExtension(root(p), ext::basicConstraints(true, 1)); },
     orvval::PATH_LENGTH_EXCEEDED},
    {"AnchorPathLengthTwoSuffices", 4,
     [](TestPath& p) { putExtension(root(p), ext::basicConstraints(true, 2)); }, 0},
    {"PathLengthZeroRightAboveTarget", 4,
     [](TestPath& p) { putExtension(p.certs[2], ext::basicConstraints(true, 0)); }, 0},
    {"PathLengthZeroWithOneCABelow", 4,
     [](TestPath& p) { putExtension(p.certs[1], ext::basicConstraints(true, 0)); },
     orvval::PATH_LENGTH_EXCEEDED},
    {"PathLengthOnTargetCAIgnored", 3,
     [](TestPath& p) { leaf(p).add(ext::basicConstraints(true, 0)); }, 0},
    {"NegativePathLengthPermitsNothingBelow", 4,
     [](TestPath& p) {
         // Encoded by hand with the value -1. The CA right above the target has no CA below it,
         // and 0 is more than -1, so even that is too many; with a limit of 0 the same certificate
         // passes.
         putExtension(p.certs[2],
                      ext::unknown(kBasicConstraints, true, seq({derBool(true), derInteger(-1)})));
     },
     orvval::PATH_LENGTH_EXCEEDED},
    {"KeyUsageBeforeBasicConstraints", 4,
     [](TestPath& p) {
         // Two CAs lie between this anchor and the target, so a limit of 0 would be exceeded, just
         // as a limit of 1 is and a limit of 2 is not. The key usage is reported first.
         putExtension(root(p), ext::basicConstraints(true, 0));
         putExtension(root(p), ext::keyUsage(kuDigitalSignature));
     },
     orvval::KEY_USAGE_NOT_PERMITTED},
};
INSTANTIATE_TEST_SUITE_P(BasicConstraints, ChainCheck, ::testing::ValuesIn(kBasicConstraintsCases),
                         caseName);

// Revocation with no CRL data source and no OCSP responder.
Extension criticalCdp() {
    // The cases vary the critical flag, not this content: withCritical() turns the same extension
    // into one that is tolerated.
    DistPoint dp;
    dp.fullName = {GeneralName::uri("http://crl.test.example/ca.crl")};
    return ext::crlDistributionPoints({dp}, true);
}

// With nowhere to get a CRL from, a critical extension about CRLs cannot be honoured and is fatal.
// Without it a missing source is no error.
const ChainCase kRevocationCases[] = {
    {"CriticalDistributionPointsWithoutCrlSource", 3,
     [](TestPath& p) { leaf(p).add(criticalCdp()); }, orvval::CRITICAL_CDP_NO_CRL_SOURCE},
    {"CriticalDistributionPointsOnIntermediate", 3, [](TestPath& p) { ca(p).add(criticalCdp()); },
     orvval::CRITICAL_CDP_NO_CRL_SOURCE},
    {"NonCriticalDistributionPoints", 3,
     [](TestPath& p) { leaf(p).add(withCritical(criticalCdp(), false)); }, 0},
    {"AnchorRevocationNotChecked", 3, [](TestPath& p) { root(p).add(criticalCdp()); }, 0},
    {"ExtensionsBeforeRevocation", 3,
     [](TestPath& p) {
         // The distribution points are added first, but the extension checks finish before
         // revocation is considered.
         leaf(p).add(criticalCdp());
         leaf(p).add(unknownExtension(true));
     },
     orvval::UNKNOWN_CRITICAL_EXTENSION},
};
INSTANTIATE_TEST_SUITE_P(Revocation, ChainCheck, ::testing::ValuesIn(kRevocationCases), caseName);

// Kept out of the table because it examines the revocation fields of the outcome as well as the
// status. It is a plain TEST, so it has to pin the clock itself.
TEST(RevocationWithoutSources, LeavesTheMethodObjectUntouched) {
    TestPath path = validPath(3);
    leaf(path).add(withCritical(criticalCdp(), false));
    // The lambda bounds the pinned clock to the validation: the result is computed before the
    // clock object is destroyed, and the expectations run afterwards.
    const Outcome out = [&] {
        PinnedClock clock;
        return validate(path);
    }();
    EXPECT_EQ(out.status, 0) << codeText(out.status);
    // Having no source at all must not be reported as a revocation status that could not be
    // determined.
    EXPECT_FALSE(out.revocationUndetermined);
    EXPECT_EQ(out.revocationUndeterminedDetails, "");
}

// ---------------------------------------------------------------------------------------------
// Trace records

class CertCheckTrace : public PinnedClockTest<> {
protected:
    void SetUp() override {
        (void)peltrixEntry(); // the load-time records are not part of any test
        // Overriding SetUp hides the base version, so it has to be called explicitly, after the
        // plug-in has been loaded.
        PinnedClockTest::SetUp();
    }
};

// Compared in full by the path length test, so the plug-in's wording, including the double hyphen,
// must match exactly.
const std::string kPathLengthWarning = "Warning: Bad certificate--BasicConstraints.pathLength "
                                       "specified for non-CA certificate, ignoring error.";

TEST_F(CertCheckTrace, ValidatingRecordNamesEachCertificateAnchorFirst) {
    TestPath path = validPath(3);
    // The comma in the organisation is there to be escaped: the record must show it as \"Test\\,
    // Inc.\". The record also lists the components in reverse, CN before O.
    path.certs[1].subject = dn({{"O", "Test, Inc."}, {"CN", "CA 1"}});
    // Copied from the changed subject, otherwise name chaining would fail before the target's
    // remaining checks.
    leaf(path).issuer = path.certs[1].subject;
    // Must exist before validate() runs, as the records are taken from it afterwards.
    TraceCapture capture;
    EXPECT_EQ(validate(path).status, 0);

    std::vector<std::string> texts;
    for (const ORVTraceRecord& r : capture.withText(" Validating: ", ORVTrace::LEVEL_PROGRESS)) {
        EXPECT_EQ(r.component, ORVTrace::COMPONENT_VALIDATOR);
        texts.push_back(r.text);
    }
    // ElementsAre fixes number, order and exact text, including the line breaks around each name.
    EXPECT_THAT(texts, ::testing::ElementsAre("\n Validating: CN=Root,O=Test\n",
                                              "\n Validating: CN=CA 1,O=Test\\, Inc.\n",
                                              "\n Validating: CN=Leaf,O=Test\n"));
}

TEST_F(CertCheckTrace, ValidatingRecordOnlyAtProgressLevel) {
    TestPath path = validPath(3);
    // Causes one failure record. Finding it below shows that capturing works, so the absence of
    // the progress record means something.
    leaf(path).add(ext::basicConstraints(false, 3));
    // The levels are bits joined in a mask; progress is the one this test leaves out on purpose.
    TraceCapture capture(ORVTrace::LEVEL_FAILURE | ORVTrace::LEVEL_ENTRY | ORVTrace::LEVEL_EXIT);
    EXPECT_EQ(validate(path).status, 0);
    EXPECT_TRUE(capture.withText(" Validating: ", ORVTrace::LEVEL_PROGRESS).empty());
    EXPECT_EQ(capture.withText(kPathLengthWarning, ORVTrace::LEVEL_FAILURE).size(), 1u);
}

TEST_F(CertCheckTrace, PathLengthOnNonCATargetIsOnlyAWarning) {
    struct Row {
        const char* name;
        std::function<void(TestPath&)> spoil;
        int32_t status;
        // Counts the exact warning text at failure level; a warning alone must leave the status at
        // 0.
        size_t warnings;
    };
    const Row rows[] = {
        {"non-CA target with path length",
         [](TestPath& p) { leaf(p).add(ext::basicConstraints(false, 3)); }, 0, 1},
        {"non-CA target without path length",
         [](TestPath& p) { leaf(p).add(ext::basicConstraints(false)); }, 0, 0},
        {"CA target with path length",
         [](TestPath& p) { leaf(p).add(ext::basicConstraints(true, 3)); }, 0, 0},
        {"non-CA intermediate with path length",
         [](TestPath& p) {
             // Without its key usage the certificate gets as far as the basic constraints check,
             // where being no CA is a real error for an issuer, so no warning is written.
             putExtension(ca(p), ext::basicConstraints(false, 3));
             removeExtension(ca(p), kKeyUsage);
         },
         orvval::NOT_A_CA, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestPath path = validPath(3);
        row.spoil(path);
        // A new capture for each row keeps the counts from adding up across rows.
        TraceCapture capture;
        EXPECT_EQ(validate(path).status, row.status);
        const auto warnings = capture.withText(kPathLengthWarning, ORVTrace::LEVEL_FAILURE);
        ASSERT_EQ(warnings.size(), row.warnings);
        for (const ORVTraceRecord& r : warnings) {
            EXPECT_EQ(r.text, kPathLengthWarning);
            EXPECT_EQ(r.component, ORVTrace::COMPONENT_VALIDATOR);
        }
    }
}

// Every entry record of the certificate checks has its exit record, also when a decoding
// failure unwinds through them.
TEST_F(CertCheckTrace, EntryAndExitRecordsPairUpThroughExceptions) {
    // The critical alternative name makes the run go through the code that recognises name forms,
    // one of the entries required at the end.
    TestPath valid = validPath(3);
    leaf(valid).add(ext::subjectAltName({GeneralName::dns("www.test.example")}, true));
    TestPath failing = validPath(3);
    // Planted on the CA because the target's key usage is never decoded. NULL is not a bit string,
    // so decoding fails in the middle of the checks.
    putExtension(ca(failing), ext::unknown(kKeyUsage, true, derNull()));
    TraceCapture capture;
    EXPECT_EQ(validate(valid).status, 0);
    EXPECT_EQ(validate(failing).status, orvval::ASN_EXCEPTION);

    // Balance per record text: an entry adds one and an exit subtracts one. A function entered
    // three times must also leave three times to return to 0. Nesting order is not checked.
    std::map<std::string, int> open;
    std::set<std::string> entered;
    for (const ORVTraceRecord& r : capture.records) {
        if (r.level == ORVTrace::LEVEL_ENTRY && r.component == ORVTrace::COMPONENT_VALIDATOR) {
            EXPECT_FALSE(r.file.empty());
            EXPECT_GT(r.line, 0);
            ++open[r.text];
            entered.insert(r.text);
        } else if (r.level == ORVTrace::LEVEL_EXIT &&
                   r.component == ORVTrace::COMPONENT_VALIDATOR) {
            EXPECT_TRUE(r.file.empty()) << r.text;
            EXPECT_EQ(r.line, 0) << r.text;
            // An exit without an entry leaves a negative balance, which the loop below reports as
            // well.
            --open[r.text];
        }
    }
    for (const auto& [name, balance] : open)
        EXPECT_EQ(balance, 0) << "unbalanced entry/exit records of " << name;
    // Balances alone would also be 0 if nothing had been recorded. Requiring these entries proves
    // that the functions were traced at all; renaming one in the plug-in means changing it here.
    for (const char* name : {"ORVValWrapper::ctor",
                             "ORVValWrapper::dtor",
                             "ORVValCert::ctor",
                             "ORVValCert::dtor",
                             "cacheExtensions",
                             "mapExtension",
                             "getExtension",
                             "recogniseGeneralNameForm",
                             "validate",
                             "validateNameChaining",
                             "validateInnerOuterSignatureAlgorithm",
                             "validateSignature",
                             "validateVersion",
                             "validateValidityTimeFrame",
                             "validateExtensions",
                             "validateIssuerAltName",
                             "validateSubjectAltName",
                             "validateKeyUsage",
                             "validateBasicConstraints",
                             "validateNotRevoked",
                             "getValidator"})
        EXPECT_TRUE(entered.count(name)) << "no entry record for " << name;
}

} // namespace
