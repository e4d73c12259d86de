// The certificate checks of the PKIX method, seen from the host: the plug-in loaded through the
// library manager, a validator made from a PKIX method object, real certificates from the
// fixture builder validated as a given chain, trust anchor first. Each case states how a valid
// path is spoiled and which status the first failing check reports; where the two methods
// differ, the X509 method's verdict on the same path is stated too.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "asncontainer.h"
#include "orvfixtures.h"
#include "orvmemds.h"
#include "orvplugintest.h"
#include "orvtestpath.h"
#include "orvtrace.h"
#include "orvtracecapture.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace {

using namespace orvtest;

const std::string kKeyUsage = "2.5.29.15";
// Passed to removeExtension, which picks an extension by its identifier. The ext:: builders supply
// the identifier themselves when one is added.
const std::string kBasicConstraints = "2.5.29.19";
const std::string kExtKeyUsage = "2.5.29.37";
const std::string kAuthorityKeyId = "2.5.29.35";
// An identifier that neither method recognises. Marked critical, it makes both refuse the path
// with UNKNOWN_CRITICAL_EXTENSION.
const std::string kUnknownOid = "1.3.6.1.4.1.55555.1";

const std::string kServerAuth = "1.3.6.1.5.5.7.3.1";
const std::string kClientAuth = "1.3.6.1.5.5.7.3.2";
const std::string kCodeSigning = "1.3.6.1.5.5.7.3.3";
const std::string kAnyExtendedKeyUsage = "2.5.29.37.0";

// The X509 method's verdict is not stated for a case.
constexpr int32_t kNotCompared = -1;

// One row of a table: how to build a path, how to spoil it, and the status expected from each
// method, where 0 means the path is accepted. The last member has a default, so a row that ends
// after the PKIX status leaves the X509 method out.
struct PKIXCase {
    // Becomes the last part of the GoogleTest name, so it may hold only letters, digits and
    // underscores and must be unique within its instantiation.
    std::string name;
    // Counts certificates with the anchor included: 3 is root, CA and end entity, and 1 is a root
    // that is also the end entity. A length of 4 has two intermediates, one more than the path
    // length of 1 that PathLengthStillEnforced puts on the root.
    size_t length;
    // May be null for a path that stays valid. Besides the certificate templates it can change the
    // path's settings, through configure and basicConstraintsRequired.
    std::function<void(TestPath&)> spoil;
    int32_t pkix;
    int32_t x509 = kNotCompared;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PKIXCase. Without it a failing case would be printed as a dump of the object's bytes.
void PrintTo(const PKIXCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives tests a readable name in place of an index, for example
// NameChaining/PKIXCheck.StatusOfTheFirstFailingCheck/ValidPath, which can also be used in a test
// filter.
std::string caseName(const ::testing::TestParamInfo<PKIXCase>& info) {
    return info.param.name;
}

// Both fixtures put the same template around a different GoogleTest base. The parameterised one
// serves the tables; the plain one serves a TEST_F that loops over its own cases and has no
// parameter to read.
class PKIXCheck : public PinnedClockTest<::testing::TestWithParam<PKIXCase>> {};
class PKIXCheckShared : public PinnedClockTest<::testing::Test> {};

// Builds a valid path, spoils it, and compares the PKIX status with the table. The X509 status is
// compared as well when the row states one. Since validation reports a single status, a row with
// two faults shows which check runs first.
TEST_P(PKIXCheck, StatusOfTheFirstFailingCheck) {
    const PKIXCase& c = GetParam();
    // Built anew for each case, so a spoiler can change it freely without affecting another row.
    TestPath path = validPath(c.length);
    // Calling an empty std::function throws, so rows with a null spoiler have to be skipped here.
    if (c.spoil)
        c.spoil(path);
    const Outcome pkix = validatePathAs<ORVVALMethod::PKIX>(path);
    EXPECT_EQ(pkix.status, c.pkix)
        << "PKIX: got " << codeText(pkix.status) << ", expected " << codeText(c.pkix);
    // The marker has to differ from 0, because 0 is itself a verdict that many rows state for
    // X509.
    if (c.x509 != kNotCompared) {
        // The copy keeps the spoiled certificates and basicConstraintsRequired, which apply to
        // both methods. Only configure has to go: its callbacks cast the method to PKIX, which
        // would be undefined behaviour on a plain X509 object.
        TestPath x509Path = path;
        x509Path.configure = nullptr; // the PKIX settings do not exist for X509
        const Outcome x509 = validatePathAs<ORVVALMethod::X509>(x509Path);
        EXPECT_EQ(x509.status, c.x509)
            << "X509: got " << codeText(x509.status) << ", expected " << codeText(c.x509);
    }
}

// Configure callbacks take the base class, so PKIX settings are reached by a downcast. The cast is
// valid only when the object really is a PKIX method, which is why a path carrying this callback
// must not be run as X509 unchanged.
std::function<void(ORVVALMethod::X509&)> allowNonCriticalBC() {
    return [](ORVVALMethod::X509& m) {
        static_cast<ORVVALMethod::PKIX&>(m).setAllowNonCriticalBasicConstraints(true);
    };
}

// A list whose sole entry is an otherName, a form the alternative name checks report as
// unsupported. It must not become empty, because subtreeCases takes its front element as a subtree
// base.
GeneralNames otherNameOnly() {
    return {GeneralName::otherUtf8("1.3.6.1.4.1.55555.2", "x")};
}

// Name chaining: the empty subject and the unique identifiers.
const PKIXCase kNameChainingCases[] = {
    {"ValidPath", 3, nullptr, 0, 0},
    {"AnchorAlone", 1, nullptr, 0, 0},
    {"EmptySubjectWithoutAltName", 3, [](TestPath& p) { leaf(p).subject = Name{}; },
     orvval::EMPTY_SUBJECT, 0},
    {"EmptySubjectWithNonCriticalAltName", 3,
     [](TestPath& p) {
         // An alternative name does not excuse the empty subject while it is non-critical. The
         // next case differs from this one in the critical flag alone and is accepted.
         leaf(p).subject = Name{};
         leaf(p).add(ext::subjectAltName({GeneralName::dns("leaf.example")}, false));
     },
     orvval::EMPTY_SUBJECT},
    {"EmptySubjectWithCriticalAltName", 3,
     [](TestPath& p) {
         leaf(p).subject = Name{};
         leaf(p).add(ext::subjectAltName({GeneralName::dns("leaf.example")}, true));
     },
     0},
    {"IssuerUniqueIdDiffersFromIssuersSubjectUniqueId", 3,
     [](TestPath& p) {
         // The two values have equal length and differ in the last byte, 0x01 against 0x02, so the
         // refusal depends on the contents being compared and not just on presence or size.
         ca(p).subjectUniqueId = Bytes{0x5A, 0x01};
         leaf(p).issuerUniqueId = Bytes{0x5A, 0x02};
     },
     orvval::UNIQUE_IDENTIFIER_MISMATCH, 0},
    {"IssuerUniqueIdEqualsIssuersSubjectUniqueId", 3,
     [](TestPath& p) {
         ca(p).subjectUniqueId = Bytes{0x5A, 0x01};
         leaf(p).issuerUniqueId = Bytes{0x5A, 0x01};
     },
     0},
    {"UniqueIdOnOneSideOnlyNotCompared", 3,
     [](TestPath& p) { leaf(p).issuerUniqueId = Bytes{0x5A}; }, 0},
    {"AnchorUniqueIdsComparedWithThemselves", 3,
     [](TestPath& p) {
         // The root is its own issuer, so its issuer identifier 0x02 is held against its own
         // subject identifier 0x01. The CA below has no issuer identifier, and a value on one side
         // only is not compared, so the mismatch comes from the anchor itself.
         root(p).subjectUniqueId = Bytes{0x01};
         root(p).issuerUniqueId = Bytes{0x02};
     },
     orvval::UNIQUE_IDENTIFIER_MISMATCH},
    {"NameChainingBeforeEmptySubject", 3,
     [](TestPath& p) {
         // Both faults sit on the same certificate, and either alone would be refused. The status
         // therefore tells the order of the checks within one certificate, not the order of
         // certificates.
         leaf(p).subject = Name{};
         leaf(p).issuer = dn({{"CN", "Elsewhere"}});
     },
     orvval::NAME_CHAINING},
};
INSTANTIATE_TEST_SUITE_P(NameChaining, PKIXCheck, ::testing::ValuesIn(kNameChainingCases),
                         caseName);

// Key usage and basic constraints of CA certificates.
const PKIXCase kCACases[] = {
    {"NonCriticalKeyUsageWithoutKeyCertSign", 3,
     [](TestPath& p) { putExtension(ca(p), ext::keyUsage(kuDigitalSignature, false)); },
     orvval::KEY_USAGE_NOT_PERMITTED, 0},
    {"KeyUsageWithoutKeyCertSignOrCrlSign", 3,
     [](TestPath& p) { putExtension(ca(p), ext::keyUsage(kuDigitalSignature)); },
     orvval::KEY_USAGE_NOT_PERMITTED, orvval::KEY_USAGE_NOT_PERMITTED},
    {"AnchorKeyUsageExamined", 3,
     [](TestPath& p) { putExtension(root(p), ext::keyUsage(kuDigitalSignature, false)); },
     orvval::KEY_USAGE_NOT_PERMITTED},
    {"EndEntityKeyUsageNotExamined", 3,
     [](TestPath& p) { putExtension(leaf(p), ext::keyUsage(kuDataEncipherment, false)); }, 0},
    // Basic constraints are checked before key usage, so a non-CA certificate with cRLSign
    // fails as a non-CA (the X509 method, which checks key usage first, reports the conflict).
    {"NonCAWithCrlSignFailsOnBasicConstraintsFirst", 3,
     [](TestPath& p) {
         // putExtension takes the place of the extension the valid CA already has. Using add here
         // would leave two of the same kind and the path would fail as DUPLICATE_EXTENSION
         // instead.
         putExtension(ca(p), ext::basicConstraints(false));
         putExtension(ca(p), ext::keyUsage(kuCrlSign));
     },
     orvval::NOT_A_CA, orvval::KEY_USAGE_CA_CONFLICT},
    {"CAWithoutBasicConstraints", 3, [](TestPath& p) { removeExtension(ca(p), kBasicConstraints); },
     orvval::CA_BASIC_CONSTRAINTS_NOT_CRITICAL, orvval::NOT_A_CA},
    {"CAWithNonCriticalBasicConstraints", 3,
     [](TestPath& p) { putExtension(ca(p), ext::basicConstraints(true, std::nullopt, false)); },
     orvval::CA_BASIC_CONSTRAINTS_NOT_CRITICAL, 0},
    {"CAWithNonCriticalBasicConstraintsAllowed", 3,
     [](TestPath& p) {
         // The arguments are the CA flag, no path length, and not critical. The same extension
         // without the setting below is refused in the case before.
         putExtension(ca(p), ext::basicConstraints(true, std::nullopt, false));
         p.configure = allowNonCriticalBC();
     },
     0},
    {"CAWithoutBasicConstraintsAllowedButRequired", 3,
     [](TestPath& p) {
         // The setting forgives a missing critical flag, not a missing extension. Basic
         // constraints are still required by default, so the status moves from
         // CA_BASIC_CONSTRAINTS_NOT_CRITICAL to NOT_A_CA.
         removeExtension(ca(p), kBasicConstraints);
         p.configure = allowNonCriticalBC();
     },
     orvval::NOT_A_CA},
    {"CAWithoutBasicConstraintsAllowedNotRequired", 3,
     [](TestPath& p) {
         removeExtension(ca(p), kBasicConstraints);
         // Both relaxations are needed for a CA without the extension: this one drops the demand
         // that it be present, and the PKIX setting drops the demand that it be critical. With the
         // PKIX setting alone the status is NOT_A_CA, as in the case before.
         p.basicConstraintsRequired = false;
         p.configure = allowNonCriticalBC();
     },
     0},
    {"CAWithoutAnyExtensions", 3, [](TestPath& p) { ca(p).extensions.clear(); },
     orvval::CA_BASIC_CONSTRAINTS_NOT_CRITICAL, orvval::NOT_A_CA},
    {"V3AnchorWithoutBasicConstraints", 3,
     [](TestPath& p) { removeExtension(root(p), kBasicConstraints); },
     orvval::CA_BASIC_CONSTRAINTS_NOT_CRITICAL},
    {"V1AnchorWithoutExtensions", 3,
     [](TestPath& p) {
         // Extensions exist only from version 3 on, so they are cleared together with the version
         // change. The version is what excuses the anchor: a version 3 anchor without basic
         // constraints is refused in the case before.
         root(p).version = 1;
         root(p).extensions.clear();
     },
     0, 0},
    {"V1IntermediateWithoutExtensions", 3,
     [](TestPath& p) {
         // The allowance for version 1 covers the anchor only. An intermediate of that version
         // cannot show that it is a CA and is refused like one that lacks the extension.
         ca(p).version = 1;
         ca(p).extensions.clear();
         // The CA has no extensions left in which to carry a key identifier, so the end entity's
         // reference to one is removed too.
         removeExtension(leaf(p), kAuthorityKeyId);
     },
     orvval::CA_BASIC_CONSTRAINTS_NOT_CRITICAL},
    {"PathLengthStillEnforced", 4,
     [](TestPath& p) { putExtension(root(p), ext::basicConstraints(true, 1)); },
     orvval::PATH_LENGTH_EXCEEDED, orvval::PATH_LENGTH_EXCEEDED},
    {"EndEntityWithoutBasicConstraints", 3, nullptr, 0},
};
INSTANTIATE_TEST_SUITE_P(CACertificates, PKIXCheck, ::testing::ValuesIn(kCACases), caseName);

// Extended key usage of the end entity, for both roles.
enum class Role { None, Server, Client };

// Builds a row for a three-certificate path. An absent purposes value means that the end entity
// gets no extended key usage extension at all, which the check accepts for both roles. The X509
// verdict is left at its default and so not compared.
PKIXCase ekuCase(std::string name, std::optional<std::vector<std::string>> purposes, Role role,
                 int32_t expected) {
    return {std::move(name), 3,
            [purposes, role](TestPath& p) {
                // The outer lambda holds copies of purposes and role, because it is run long after
                // ekuCase has returned.
                if (purposes)
                    leaf(p).add(ext::extendedKeyUsage(*purposes));
                // Role is captured by value again, since this callback is stored in the path and
                // outlives the spoiler call that creates it.
                p.configure = [role](ORVVALMethod::X509& m) {
                    auto& pkix = static_cast<ORVVALMethod::PKIX&>(m);
                    // The role is spread over two switches: None gives false and false, Server
                    // true and false, Client true and true. Both are set explicitly, so the row
                    // does not depend on the method's defaults.
                    pkix.setCheckExtKeyUsage(role != Role::None);
                    pkix.setClientAuthUsage(role == Role::Client);
                };
            },
            expected};
}

// The rows pair each role with its own purpose, the other role's purpose, the wildcard and an
// unrelated one. One matching entry is enough wherever it stands in the list: code signing
// followed by server authentication passes for a server.
std::vector<PKIXCase> ekuCases() {
    const int32_t eku = orvval::EXTENDED_KEY_USAGE;
    return {
        ekuCase("ServerAuthForServer", std::vector{kServerAuth}, Role::Server, 0),
        ekuCase("ClientAuthForServer", std::vector{kClientAuth}, Role::Server, eku),
        ekuCase("ClientAuthForClient", std::vector{kClientAuth}, Role::Client, 0),
        ekuCase("ServerAuthForClient", std::vector{kServerAuth}, Role::Client, eku),
        ekuCase("AnyPurposeForServer", std::vector{kAnyExtendedKeyUsage}, Role::Server, 0),
        ekuCase("AnyPurposeForClient", std::vector{kAnyExtendedKeyUsage}, Role::Client, 0),
        ekuCase("RoleAfterAnotherPurpose", std::vector{kCodeSigning, kServerAuth}, Role::Server, 0),
        ekuCase("BothRolesForClient", std::vector{kServerAuth, kClientAuth}, Role::Client, 0),
        ekuCase("OtherPurposeOnlyForServer", std::vector{kCodeSigning}, Role::Server, eku),
        ekuCase("OtherPurposeUnchecked", std::vector{kCodeSigning}, Role::None, 0),
        ekuCase("NoExtensionForServer", std::nullopt, Role::Server, 0),
        ekuCase("NoExtensionForClient", std::nullopt, Role::Client, 0),
        {"CAExtendedKeyUsageNotExamined", 3,
         [](TestPath& p) {
             // Code signing fits neither role, so the path would fail if the purpose of a CA were
             // looked at. The end entity has no such extension and passes.
             ca(p).add(ext::extendedKeyUsage({kCodeSigning}));
             p.configure = [](ORVVALMethod::X509& m) {
                 static_cast<ORVVALMethod::PKIX&>(m).setCheckExtKeyUsage(true);
             };
         },
         0},
        {"LoneAnchorIsTheEndEntity", 1,
         [](TestPath& p) {
             // The same purpose as in the case before, now on a path of length 1. The root is the
             // last certificate here, so it is judged as the end entity and refused.
             root(p).add(ext::extendedKeyUsage({kCodeSigning}));
             p.configure = [](ORVVALMethod::X509& m) {
                 static_cast<ORVVALMethod::PKIX&>(m).setCheckExtKeyUsage(true);
             };
         },
         eku},
    };
}
INSTANTIATE_TEST_SUITE_P(ExtendedKeyUsage, PKIXCheck, ::testing::ValuesIn(ekuCases()), caseName);

// Which check reports first, when several fail, and which run for which certificates.
const PKIXCase kOrderCases[] = {
    {"UnknownCriticalBeforeDuplicate", 3,
     [](TestPath& p) {
         // The critical flag is what makes this a fault; the DER NULL is just a well-formed value
         // to carry.
         leaf(p).add(ext::unknown(kUnknownOid, true, derNull()));
         // The valid end entity already has a key usage extension, so adding one makes two. The
         // Duplicate case does this alone and gets DUPLICATE_EXTENSION.
         leaf(p).add(ext::keyUsage(kuDigitalSignature));
     },
     orvval::UNKNOWN_CRITICAL_EXTENSION},
    {"Duplicate", 3, [](TestPath& p) { leaf(p).add(ext::keyUsage(kuDigitalSignature)); },
     orvval::DUPLICATE_EXTENSION},
    {"SubjectAltNameBeforeBasicConstraints", 3,
     [](TestPath& p) {
         // On its own this removal is reported as CA_BASIC_CONSTRAINTS_NOT_CRITICAL, as
         // CAWithoutBasicConstraints shows. Getting the alternative name status instead proves
         // that check comes earlier.
         removeExtension(ca(p), kBasicConstraints);
         ca(p).add(ext::subjectAltName(otherNameOnly(), true));
     },
     orvval::SUBJECT_ALT_NAME_UNSUPPORTED},
    {"IssuerAltNameBeforeBasicConstraints", 3,
     [](TestPath& p) {
         removeExtension(ca(p), kBasicConstraints);
         ca(p).add(ext::issuerAltName(otherNameOnly(), true));
     },
     orvval::ISSUER_ALT_NAME_UNSUPPORTED},
    {"EndEntityIssuerAltNameNotExamined", 3,
     [](TestPath& p) { leaf(p).add(ext::issuerAltName(otherNameOnly(), true)); }, 0,
     orvval::ISSUER_ALT_NAME_UNSUPPORTED},
    {"BasicConstraintsBeforeKeyUsage", 3,
     [](TestPath& p) {
         putExtension(ca(p), ext::basicConstraints(true, std::nullopt, false));
         putExtension(ca(p), ext::keyUsage(kuDigitalSignature));
     },
     orvval::CA_BASIC_CONSTRAINTS_NOT_CRITICAL},
    {"KeyUsageBeforePolicyConstraints", 3,
     [](TestPath& p) {
         putExtension(ca(p), ext::keyUsage(kuDigitalSignature));
         // Neither of the two optional values is given, so the extension is present but empty.
         // That is the later fault here and must stay hidden behind the key usage status.
         ca(p).add(ext::policyConstraints(std::nullopt, std::nullopt));
     },
     orvval::KEY_USAGE_NOT_PERMITTED},
    {"EmptyPolicyConstraintsOnCA", 3,
     [](TestPath& p) { ca(p).add(ext::policyConstraints(std::nullopt, std::nullopt)); },
     orvval::POLICY_CONSTRAINTS_EMPTY},
    {"EmptyPolicyConstraintsOnEndEntityNotExamined", 3,
     [](TestPath& p) { leaf(p).add(ext::policyConstraints(std::nullopt, std::nullopt)); }, 0},
    {"PolicyConstraintsBeforeCertificatePolicies", 3,
     [](TestPath& p) {
         ca(p).add(ext::policyConstraints(std::nullopt, std::nullopt));
         // The non-critical inhibitAnyPolicy is the fault this table uses for the certificate
         // policies step. Alone it gives INHIBIT_ANY_POLICY_NOT_CRITICAL, on a CA and on an end
         // entity alike.
         ca(p).add(ext::inhibitAnyPolicy(0, false));
     },
     orvval::POLICY_CONSTRAINTS_EMPTY},
    {"NonCriticalInhibitAnyPolicy", 3,
     [](TestPath& p) { ca(p).add(ext::inhibitAnyPolicy(0, false)); },
     orvval::INHIBIT_ANY_POLICY_NOT_CRITICAL},
    {"NonCriticalInhibitAnyPolicyOnEndEntity", 3,
     [](TestPath& p) { leaf(p).add(ext::inhibitAnyPolicy(0, false)); },
     orvval::INHIBIT_ANY_POLICY_NOT_CRITICAL},
    {"CertificatePoliciesBeforePolicyMappings", 3,
     [](TestPath& p) {
         ca(p).add(ext::inhibitAnyPolicy(0, false));
         ca(p).add(ext::policyMappings({{"2.999.1", "2.999.2"}}, true));
     },
     orvval::INHIBIT_ANY_POLICY_NOT_CRITICAL},
    {"CriticalPolicyMappings", 3,
     [](TestPath& p) {
         // The PKIX method knows this extension and objects to the critical flag. The X509 method
         // does not recognise it, so the same flag leads to a different status there.
         ca(p).add(ext::policyMappings({{"2.999.1", "2.999.2"}}, true));
     },
     orvval::POLICY_MAPPINGS_CRITICAL, orvval::UNKNOWN_CRITICAL_EXTENSION},
    {"CriticalPolicyMappingsOnEndEntityNotExamined", 3,
     [](TestPath& p) {
         leaf(p).add(ext::policyMappings({{"2.999.1", "2.999.2"}}, true));
     },
     0},
    {"PolicyMappingsBeforeNameConstraints", 3,
     [](TestPath& p) {
         ca(p).add(ext::policyMappings({{"2.999.1", "2.999.2"}}, true));
         // Given as non-critical, which is a fault of its own, so that the name constraints step
         // would also refuse the path if it were reached first.
         ca(p).add(ext::nameConstraints({GeneralName::dns("example")}, {}, false));
     },
     orvval::POLICY_MAPPINGS_CRITICAL},
    {"NonCriticalNameConstraints", 3,
     [](TestPath& p) { ca(p).add(ext::nameConstraints({GeneralName::dns("example")}, {}, false)); },
     orvval::NAME_CONSTRAINTS_NOT_CRITICAL},
    {"NonCriticalEmptyNameConstraints", 3,
     [](TestPath& p) { ca(p).add(ext::nameConstraints(GeneralNames{}, GeneralNames{}, false)); },
     orvval::NAME_CONSTRAINTS_NOT_CRITICAL},
    {"NameConstraintsOnEndEntityNotExamined", 3,
     [](TestPath& p) {
         leaf(p).add(ext::nameConstraints({GeneralName::dns("example")}, {}, false));
     },
     0},
    {"CriticalNameConstraintsRefusedByX509", 3,
     [](TestPath& p) {
         // The critical argument is left out and defaults to true, which is what makes X509 refuse
         // the extension as unknown. PKIX applies it and still accepts the path, so the names
         // below this CA have to satisfy the O=Test subtree.
         ca(p).add(ext::nameConstraints({GeneralName::dir(dn({{"O", "Test"}}))}, {}));
     },
     0, orvval::UNKNOWN_CRITICAL_EXTENSION},
};
INSTANTIATE_TEST_SUITE_P(Order, PKIXCheck, ::testing::ValuesIn(kOrderCases), caseName);

// Critical extensions whose identifiers resemble recognised ones are not recognised: the same
// last arc under another arc, a last arc that shares its low bits with a recognised one, and
// an identifier too long to pack that shares the authority information access prefix.
std::vector<PKIXCase> lookAlikeCases() {
    // Four identifiers, each placed once on the CA and once on the end entity, make eight rows,
    // all refused by both methods.
    std::vector<PKIXCase> cases;
    // In numbers: 94 is 64 + 30 and 79 is 64 + 15, where 30 and 15 are the last arcs of name
    // constraints and key usage. A lookup that kept just the low six bits of the last arc would
    // take them for those extensions. The fourth identifier differs from authority information
    // access, 1.3.6.1.5.5.7.1.1, in its last arc alone.
    for (const auto& [name, oid] : std::vector<std::pair<std::string, std::string>>{
             {"SameLastArcAsBasicConstraints", "1.2.3.19"},
             {"LastArcSharingBitsWithNameConstraints", "2.5.29.94"},
             {"LastArcSharingBitsWithKeyUsage", "2.5.29.79"},
             {"LongIdentifierNextToAuthorityInfoAccess", "1.3.6.1.5.5.7.1.99"}}) {
        // The spoiler copies oid through an init-capture: the structured binding refers to an
        // element of a temporary vector that is gone when the test runs.
        for (bool onCA : {true, false})
            cases.push_back({name + (onCA ? "OnCA" : "OnEndEntity"), 3,
                             [oid = oid, onCA](TestPath& p) {
                                 (onCA ? ca(p) : leaf(p)).add(ext::unknown(oid, true, derNull()));
                             },
                             orvval::UNKNOWN_CRITICAL_EXTENSION,
                             orvval::UNKNOWN_CRITICAL_EXTENSION});
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(LookAlikeIdentifiers, PKIXCheck, ::testing::ValuesIn(lookAlikeCases()),
                         caseName);

// One decoded path validated again and again under both methods, which map the same
// certificates' extensions differently (each class's table is kept with the certificates and
// taken from there by the next validation of that class): every verdict is the first one, with
// the trace off and with it on.
TEST_F(PKIXCheckShared, OneDecodedPathUnderBothMethods) {
    // Unlike PKIXCase this has no default for x509, because both verdicts are compared in every
    // round.
    struct Case {
        std::string name;
        std::function<void(TestPath&)> spoil;
        int32_t pkix;
        int32_t x509;
    };
    const Case cases[] = {
        {"CriticalNameConstraints",
         [](TestPath& p) {
             ca(p).add(ext::nameConstraints({GeneralName::dir(dn({{"O", "Test"}}))}, {}));
         },
         0, orvval::UNKNOWN_CRITICAL_EXTENSION},
        {"DuplicateKeyUsage", [](TestPath& p) { leaf(p).add(ext::keyUsage(kuDigitalSignature)); },
         orvval::DUPLICATE_EXTENSION, orvval::DUPLICATE_EXTENSION},
        {"UnknownCritical",
         [](TestPath& p) { leaf(p).add(ext::unknown(kUnknownOid, true, derNull())); },
         orvval::UNKNOWN_CRITICAL_EXTENSION, orvval::UNKNOWN_CRITICAL_EXTENSION},
        {"Valid", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPath path = validPath(3);
        if (c.spoil)
            c.spoil(path);
        // Encoded once per case, anchor first. The chains below are then decoded from the same
        // bytes, so a changed verdict cannot come from a changed certificate.
        std::vector<Bytes> ders;
        for (const CertTemplate& t : path.certs)
            ders.push_back(makeCert(t));
        ORVVALMethod::PKIX pkixMethod;
        ORVVALMethod::X509 x509Method;
        // The cast gives both list elements one type, without which the braced list could not be
        // deduced. Both methods get the same settings and trust anchor before a validator is made
        // from them, so the verdicts differ only by method.
        for (ORVVALMethod::X509* method :
             {static_cast<ORVVALMethod::X509*>(&pkixMethod), &x509Method}) {
            method->setBasicConstraintsRequired(path.basicConstraintsRequired);
            method->getTrustPointList().insert(certStore({&ders.front()}));
        }
        std::unique_ptr<ORVValidator> pkix = makeValidator(peltrixEntry(), pkixMethod);
        std::unique_ptr<ORVValidator> x509 = makeValidator(peltrixEntry(), x509Method);
        // The assertion ends the test here, since both pointers are dereferenced in the rounds
        // below.
        ASSERT_TRUE(pkix && x509);
        // Each method first on a chain of its own, so that each finds the other's table kept.
        for (bool pkixFirst : {true, false}) {
            // Decoding again for each order gives certificates on which no table has been kept
            // yet. The chain then stays the same object for all three rounds.
            const ORVASNCertificateContainer chain = certChain(ders);
            // In round 0 the second method meets the table the first one left. In round 1 both
            // find their own already kept. Round 2 repeats that with tracing on.
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(std::string(pkixFirst ? "PKIX" : "X509") + " first, round " +
                             std::to_string(round));
                // Declared inside the loop so that the capture ends with the round. Left empty in
                // rounds 0 and 1, it leaves tracing off.
                std::optional<TraceCapture> traced;
                if (round == 2)
                    traced.emplace();
                // X509 runs either before or after the PKIX call, so its status is held here and
                // compared once both have run.
                int32_t x509Status = -1;
                if (!pkixFirst)
                    x509Status = x509->validateCertificateChain(chain);
                EXPECT_EQ(pkix->validateCertificateChain(chain), c.pkix);
                if (pkixFirst)
                    x509Status = x509->validateCertificateChain(chain);
                EXPECT_EQ(x509Status, c.x509);
            }
        }
    }
}

// Subtrees that use what the name state does not support.
std::vector<PKIXCase> subtreeCases() {
    // A supported form, so that in the rows using it the fault can lie only in the minimum or
    // maximum.
    const GeneralName dns = GeneralName::dns("example");
    // Returns a spoiler that owns copies of both lists, as the parameters are gone when it runs.
    // The critical flag is left at its default, because a non-critical extension would be refused
    // before its subtrees matter.
    auto withSubtrees = [](std::vector<Subtree> permitted, std::vector<Subtree> excluded) {
        return [permitted, excluded](TestPath& p) {
            ca(p).add(ext::nameConstraints(permitted, excluded));
        };
    };
    // A subtree is written as base, minimum, maximum. Minimum must be 0 and maximum absent, so a
    // maximum of 0 is still refused. With {dns, 2, 3} both are wrong and the minimum is reported.
    // In PermittedCheckedBeforeExcluded the permitted entry breaks the maximum rule and the
    // excluded one the minimum rule, so SUBTREE_MAXIMUM_PRESENT shows which list is read first.
    return {
        {"MinimumOne", 3, withSubtrees({{dns, 1, std::nullopt}}, {}),
         orvval::SUBTREE_MINIMUM_NOT_ZERO},
        {"MaximumPresent", 3, withSubtrees({{dns, 0, 5}}, {}), orvval::SUBTREE_MAXIMUM_PRESENT},
        {"MaximumZero", 3, withSubtrees({}, {{dns, 0, 0}}), orvval::SUBTREE_MAXIMUM_PRESENT},
        {"MinimumBeforeMaximum", 3, withSubtrees({{dns, 2, 3}}, {}),
         orvval::SUBTREE_MINIMUM_NOT_ZERO},
        {"OtherNameBase", 3, withSubtrees({{otherNameOnly().front(), 0, std::nullopt}}, {}),
         orvval::SUBTREE_UNSUPPORTED_FORM},
        {"RegisteredIdBase", 3,
         withSubtrees({}, {{GeneralName::rid("1.3.6.1.4.1.55555.3"), 0, std::nullopt}}),
         orvval::SUBTREE_UNSUPPORTED_FORM},
        {"SecondSubtreeUnsupported", 3,
         withSubtrees({{dns, 0, std::nullopt}, {dns, 1, std::nullopt}}, {}),
         orvval::SUBTREE_MINIMUM_NOT_ZERO},
        {"PermittedCheckedBeforeExcluded", 3, withSubtrees({{dns, 0, 1}}, {{dns, 1, std::nullopt}}),
         orvval::SUBTREE_MAXIMUM_PRESENT},
        {"EverySupportedForm", 3,
         withSubtrees({{GeneralName::dir(dn({{"O", "Test"}})), 0, std::nullopt},
                       {GeneralName::email("example"), 0, std::nullopt},
                       {GeneralName::uri("example"), 0, std::nullopt},
                       {GeneralName::ip("192.0.2.0/24"), 0, std::nullopt}},
                      {{dns, 0, std::nullopt}}),
         0},
    };
}
INSTANTIATE_TEST_SUITE_P(Subtrees, PKIXCheck, ::testing::ValuesIn(subtreeCases()), caseName);

// ---------------------------------------------------------------------------------------------
// The validator

class PKIXValidatorTest : public LoadedPluginTest {};

TEST_F(PKIXValidatorTest, PKIXMethodYieldsThePKIXValidator) {
    ORVVALMethod::PKIX method;
    auto validator = validatorFor(method);
    ASSERT_NE(validator, nullptr);
    EXPECT_EQ(validator->getClassName().str(), "ORVPKIXValidator");
    for (const char* kind : {"ORVPKIXValidator", "ORVNativeValidator", "ORVValidator"})
        EXPECT_TRUE(validator->isKindOf(kind)) << kind;
    // A leading part of the class name must not match, so the kind test has to compare whole
    // names.
    EXPECT_FALSE(validator->isKindOf("ORVPKIX"));

    // duplicate returns a plain pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<ORVValidator> copy(validator->duplicate());
    EXPECT_EQ(copy->getClassName().str(), "ORVPKIXValidator");
    // The method must keep its derived class through the copy. Reduced to its X509 base it would
    // lose the PKIX settings.
    EXPECT_EQ(copy->getValidationMethod().className().str(), "ORVVALMethod::PKIX");
}

// An intermediate whose subject key identifier differs from the end entity's authority key
// identifier: the X509 method's vertex refuses it as issuer, the PKIX method's does not.
TEST_F(PKIXValidatorTest, IssuerChosenWithoutKeyIdentifiers) {
    TestPath path = validPath(3);
    putExtension(leaf(path), ext::authorityKeyIdentifier(Bytes(20, 0xAB)));
    std::vector<Bytes> ders;
    for (const CertTemplate& c : path.certs)
        ders.push_back(makeCert(c));
    auto target = decodeCert(ders.back());

    // Takes the base class so that the same steps serve both methods. The anchor goes into the
    // trust list and the CA into the list of candidate certificates, so the builder has to choose
    // the issuer itself instead of being given a chain.
    auto run = [&](ORVVALMethod::X509& method) {
        method.getTrustPointList().insert(certStore({&ders[0]}));
        method.getCertDSList().insert(certStore({&ders[1]}));
        auto validator = validatorFor(method);
        // The chain is a plain pointer that this caller must delete, and it may be null when no
        // path is found. Its size is read first, with null counted as 0.
        auto [chain, status] = validator->buildCertificateChain(*target, nullptr);
        const size_t length = chain ? chain->size() : 0;
        delete chain;
        return std::make_pair(status, length);
    };
    // Two separate objects, because run adds certificates to the lists of the method it is given.
    ORVVALMethod::X509 x509;
    ORVVALMethod::PKIX pkix;
    EXPECT_EQ(run(x509), std::make_pair(orvval::NO_CHAIN, size_t{0}));
    // The three certificates are the target, the CA and the anchor. The explicit int32_t and
    // size_t give this pair the same type as the one run returns.
    EXPECT_EQ(run(pkix), std::make_pair(int32_t{0}, size_t{3}));
}

// A self-issued certificate is still not its own issuer under the PKIX method: a self-signed
// target that is no trust point finds no path.
TEST_F(PKIXValidatorTest, SelfSignedTargetIsNotItsOwnIssuer) {
    const Bytes anchor = makeCert(caCert(kPathRootName, pathKey(0)));
    const Bytes other = makeCert(caCert(dn({{"CN", "Unrelated"}}), pathKey(1)));
    ORVVALMethod::PKIX method;
    method.getTrustPointList().insert(certStore({&anchor}));
    // The target is itself among the candidates, and its subject equals its issuer, so by name it
    // would qualify as its own issuer. The anchor has another name and another key and offers no
    // way out, which leaves NO_CHAIN.
    method.getCertDSList().insert(certStore({&other}));
    auto validator = validatorFor(method);
    auto target = decodeCert(other);
    EXPECT_EQ(validator->validateCertificate(*target, nullptr), orvval::NO_CHAIN);
}

// Every operation of the PKIX classes writes its entry and exit record under its own name.
TEST_F(PKIXValidatorTest, OperationsWriteEntryAndExitRecords) {
    // The extensions added below are ones the PKIX method processes, in a form it accepts. A fault
    // in one would end the validation early, and later operations would leave no record.
    TestPath path = validPath(3);
    ca(path).add(ext::policyConstraints(0, 0));
    ca(path).add(ext::nameConstraints({GeneralName::dir(dn({{"O", "Test"}}))}, {}));
    ca(path).add(ext::certificatePolicies({"2.999.1"}, true));
    // Must be non-critical here, the reverse of the inhibitAnyPolicy below: the PKIX method
    // refuses critical mappings and refuses a non-critical inhibitAnyPolicy.
    ca(path).add(ext::policyMappings({{"2.999.1", "2.999.2"}}, false));
    ca(path).add(ext::inhibitAnyPolicy(0));
    leaf(path).add(ext::certificatePolicies({"2.999.1"}, true));
    leaf(path).add(ext::extendedKeyUsage({kServerAuth}));
    std::vector<Bytes> ders;
    for (const CertTemplate& c : path.certs)
        ders.push_back(makeCert(c));
    auto target = decodeCert(ders.back());

    // Started before the method and validator exist, so that the constructor records are caught as
    // well.
    TraceCapture capture(ORVTrace::LEVEL_ENTRY | ORVTrace::LEVEL_EXIT);
    {
        ORVVALMethod::PKIX method;
        method.getTrustPointList().insert(certStore({&ders[0]}));
        method.getCertDSList().insert(certStore({&ders[1]}));
        auto validator = validatorFor(method);
        // The validation runs on the duplicate, so one pass covers copying as well as building and
        // checking a path. Both validators are destroyed at the end of this block, before the
        // records are searched, because the destructor names are among those expected.
        std::unique_ptr<ORVValidator> copy(validator->duplicate());
        EXPECT_EQ(copy->validateCertificate(*target, nullptr), 0);
    }
    for (const char* name : {"ORVPKIXValidator::ctor",
                             "ORVPKIXValidator::dtor",
                             "duplicate",
                             "makeCert",
                             "makeVertex",
                             "ORVValPKIXVertex::ctor",
                             "ORVValPKIXVertex::dtor",
                             "couldBeMyIssuer",
                             "ORVValPKIXCert::ctor",
                             "ORVValPKIXCert::dtor",
                             "mapExtension",
                             "validateNameChaining",
                             "validateExtensions",
                             "validateKeyUsage",
                             "validateBasicConstraints",
                             "validateExtendedKeyUsage",
                             "enforceNameConstraints",
                             "validatePolicyConstraints",
                             "validateCertificatePolicies",
                             "validatePolicyMappings",
                             "updateNameConstraintsState",
                             "validateGeneralSubtrees",
                             "extractEmailAddresses",
                             "updateExplicitPolicyState",
                             "updatePolicyMappingState"}) {
        // Entry and exit are looked up separately, so an operation that records its start but not
        // its end fails under its own name.
        EXPECT_TRUE(capture.has(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_ENTRY, name))
            << name;
        EXPECT_TRUE(capture.has(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_EXIT, name)) << name;
    }
}

} // namespace
