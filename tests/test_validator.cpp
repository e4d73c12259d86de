// The plug-in's entry and the native validator's frame, through the library manager and the
// validator's public operations: registration and withdrawal, the entry function's refusals,
// class names, configuration copies, the three operations and how failures become statuses.
#include <openssl/x509v3.h> // before the fixtures, which use GENERAL_NAME

#include "asnutility.h"
#include "asnx509.h"
#include "orvasntest.h"
#include "orvcmsglobal.h"
#include "orvdatasource.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvforwardingds.h"
#include "orvlibmanager.h"
#include "orvmemds.h"
#include "orvplugintest.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace orvtest;
using ::testing::HasSubstr;

// The string form lists the name's parts in reverse: a name built as O, then CN reads
// "CN=Root,O=Validator Tests", which is what the chain tests compare with.
std::string subjectOf(const ORVASNx509Certificate& cert) {
    return ORVASNUtility::getRFC2253String(cert.tbsCertificate.subject, false, 5).str();
}

// A data source that counts its lookups and may fail them; copies share the counter, so the
// validator's private copy reports to the test.
class ProbeDataSource : public ForwardingDataSource {
public:
    // Each fault raises a different exception type from lookupBySubject: the toolkit's general
    // one, its directory one, or a standard one that the toolkit does not define.
    enum class Fault { None, Toolkit, Directory, Foreign };

    // The default argument is evaluated at each call, so a probe built without a counter starts a
    // fresh one at zero. Only copy() hands on an existing counter.
    ProbeDataSource(std::unique_ptr<ORVDataSource> inner, Fault fault,
                    std::shared_ptr<int> lookups = std::make_shared<int>(0))
        : ForwardingDataSource(std::move(inner)), m_fault(fault), m_lookups(std::move(lookups)) {}

    std::unique_ptr<ORVDataSource> copy() const override {
        // The inner source is copied too, so only the counter is shared with the original. The
        // fault travels along, or the validator's copy would stop failing.
        return std::make_unique<ProbeDataSource>(inner().copy(), m_fault, m_lookups);
    }
    std::unique_ptr<ORVASNCertificateContainer> lookupBySubject(const ORVASNx500Name& n) override {
        // Counted before the fault is raised, so a lookup that fails is counted as well. Lookups
        // of other kinds do not touch the counter.
        ++*m_lookups;
        switch (m_fault) {
        case Fault::Toolkit:
            ORV_THROW(ORVException, orverr::FILE_ERROR, "probe source fails");
        case Fault::Directory:
            ORV_THROW(ORVDIRException, orverr::FILE_ERROR, "probe directory fails");
        case Fault::Foreign:
            throw std::runtime_error("probe source fails outside the toolkit");
        case Fault::None:
            break;
        }
        return inner().lookupBySubject(n);
    }
    ORVString describe() const override { return "probe data source"; }

    const std::shared_ptr<int>& lookups() const { return m_lookups; }

private:
    Fault m_fault;
    std::shared_ptr<int> m_lookups;
};

// A small hierarchy: root, intermediate CA, end entity, all on Ed25519 keys.
struct Pki {
    // Members are initialised in the order they are declared, and the certificates below read the
    // names and keys, so those must stay above them.
    Name rootName = dn({{"O", "Validator Tests"}, {"CN", "Root"}});
    Name caName = dn({{"O", "Validator Tests"}, {"CN", "CA"}});
    Name eeName = dn({{"O", "Validator Tests"}, {"CN", "Leaf"}});
    Key& rootKey = pooledEd25519(10);
    Key& caKey = pooledEd25519(11);
    Key& eeKey = pooledEd25519(12);
    Bytes root = makeCert(caCert(rootName, rootKey));
    Bytes ca = makeCert(caCert(caName, caKey, &rootKey, rootName));
    Bytes ee = makeCert(endEntityCert(eeName, eeKey, caKey, caName));
    // Has the same name, key and issuer as the valid CA, so the leaf's issuer name and signature
    // still fit it. Only the serial and an end of validity one day before kNow differ, which
    // leaves expiry as the reason for a failure.
    Bytes expiredCa = [this] {
        CertTemplate expired = caCert(caName, caKey, &rootKey, rootName);
        expired.serial = {0x2a};
        expired.notAfter = kNow - 86400;
        return makeCert(expired);
    }();
};

// Loads the plug-in for each test (and unloads it after), as a host does.
class PluginTest : public LoadedPluginTest {
protected:
    // The usual configuration: the root as trust point, the CA in a certificate source.
    std::unique_ptr<ORVValidator> standardValidator(const Pki& pki) {
        // The method ends with this function. The validator can still be returned because it works
        // from its own copy of the configuration, a property that
        // ValidatorKeepsItsOwnCopyOfTheMethod checks.
        ORVVALMethod::X509 method;
        method.getTrustPointList().insert(certStore({&pki.root}));
        method.getCertDSList().insert(certStore({&pki.ca}));
        return validatorFor(method);
    }

    Pki pki;
};

// --- registration ---

// What the host owns and the validator read (its sources' kept certificates and lists with
// what was decoded from them, the target) keeps no code of the plug-in's: it is used and
// destroyed after the plug-in is unloaded.
TEST(PluginRegistration, WhatTheHostKeepsOutlivesThePlugin) {
    // This test loads the library itself instead of using the fixture, so it must also pin the
    // clock to the time the certificates are made for, and release it at the end.
    ORVCMSGlobal::instance().pinClock(kNow);
    Pki pki;
    auto trust = certStore({&pki.root});
    auto certs = certStore({&pki.ca});
    auto crls = std::make_unique<ORVMemoryDataSource>();
    // Both issuers need a list: the CA's covers the leaf and the root's covers the CA. Without
    // either, the revocation check below could not come out as determined for the whole path.
    for (const auto& [issuer, key] : {std::pair<const Name*, const Key*>{&pki.caName, &pki.caKey},
                                      {&pki.rootName, &pki.rootKey}}) {
        CrlTemplate crl;
        crl.issuer = *issuer;
        crl.issuerKey = key;
        crl.nextUpdate = std::nullopt;
        crl.add(ext::authorityKeyIdentifier(*key)).add(ext::crlNumber(7));
        ASSERT_TRUE(crls->addCRL(ORVASNCBuffer(makeCrl(crl))));
    }
    auto leaf = decodeCert(pki.ee);
    {
        ORVLibHandle handle = ORVLibraryManager::loadLibrary(ORV_PELTRIX_PATH);
        ORVLibEntry entry = ORVLibraryManager::findLibEntry("orv7peltrix");
        ASSERT_NE(entry, nullptr);
        // Both kinds of method run against copies of the same sources. The validator and method of
        // each round are destroyed at the end of that round, before the library is unloaded, since
        // their code must still be loaded when they go.
        for (bool pkix : {false, true}) {
            std::unique_ptr<ORVVALMethod::OBJECT> method;
            if (pkix)
                method = std::make_unique<ORVVALMethod::PKIX>();
            else
                method = std::make_unique<ORVVALMethod::X509>();
            method->getTrustPointList().insert(trust->copy());
            method->getCertDSList().insert(certs->copy());
            method->getCrlDSList().insert(crls->copy());
            auto validator = makeValidator(entry, *method);
            ASSERT_NE(validator, nullptr);
            EXPECT_EQ(validator->validateCertificate(*leaf, nullptr), 0);
            EXPECT_FALSE(validator->getValidationMethod().isRevocationUndetermined());
        }
        ORVLibraryManager::unloadLibrary(handle);
    }
    ASSERT_EQ(ORVLibraryManager::findLibEntry("orv7peltrix"), nullptr);
    // The leaf's issuer is the CA, so each store must find exactly one entry, its certificate here
    // and its revocation list on the next line.
    EXPECT_EQ(certs->sharedBySubject(leaf->tbsCertificate.issuer)->size(), 1u);
    EXPECT_EQ(crls->sharedCRLs(leaf->tbsCertificate.issuer)->size(), 1u);
    // Destroyed explicitly while the library is already gone: a destructor or deleter that lived
    // in the plug-in would have no code left to run.
    leaf.reset();
    crls.reset();
    certs.reset();
    trust.reset();
    ORVCMSGlobal::instance().unpinClock();
}

TEST(PluginRegistration, EntryIsRegisteredWhileLoadedAndWithdrawnAtUnload) {
    // Relies on the library not being loaded at this point, so a test that loads it must also
    // unload it.
    ASSERT_EQ(ORVLibraryManager::findLibEntry("orv7peltrix"), nullptr);
    std::string expectedPath;
    {
        char resolved[PATH_MAX];
        // The trace is compared with the resolved path, because the configured one may be relative
        // or go through links.
        ASSERT_NE(realpath(ORV_PELTRIX_PATH, resolved), nullptr);
        expectedPath = resolved;
    }

    std::vector<ORVTraceRecord> loadRecords;
    {
        // The capture opens before the load and its records are copied after the unload, so it
        // spans both start-up and shutdown. The copy is needed because the capture ends with this
        // block.
        TraceCapture capture;
        ORVLibHandle handle = ORVLibraryManager::loadLibrary(ORV_PELTRIX_PATH);
        EXPECT_NE(ORVLibraryManager::findLibEntry("orv7peltrix"), nullptr);
        ORVLibraryManager::unloadLibrary(handle);
        loadRecords = capture.records;
    }
    EXPECT_EQ(ORVLibraryManager::findLibEntry("orv7peltrix"), nullptr);

    // The loaded file is named to the administrator, and the load and unload are traced.
    auto seen = [&](uint32_t component, uint32_t level, const std::string& text) {
        // Component, level and the whole text must match. The order of the records is not checked.
        for (const auto& r : loadRecords)
            if (r.component == component && r.level == level && r.text == text)
                return true;
        return false;
    };
    // The path is expected at the failure level although the load succeeds.
    EXPECT_TRUE(seen(ORVTrace::COMPONENT_LOADER, ORVTrace::LEVEL_FAILURE, expectedPath));
    for (const char* name : {"PeltrixGlobal::ctor", "init", "PeltrixGlobal::dtor", "fini"}) {
        EXPECT_TRUE(seen(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_ENTRY, name)) << name;
        EXPECT_TRUE(seen(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_EXIT, name)) << name;
    }

    // A second load registers again.
    ORVLibHandle again = ORVLibraryManager::loadLibrary(ORV_PELTRIX_PATH);
    EXPECT_NE(ORVLibraryManager::findLibEntry("orv7peltrix"), nullptr);
    ORVLibraryManager::unloadLibrary(again);
    EXPECT_EQ(ORVLibraryManager::findLibEntry("orv7peltrix"), nullptr);
}

// --- the entry function ---

TEST_F(PluginTest, EntryRefusesWhatIsNotAValidationMethod) {
    // The entry function takes a void pointer, so the compiler cannot reject a wrong argument and
    // the check has to happen at run time. The base object is a method, but neither of the
    // concrete kinds used elsewhere here.
    ORVVALMethod::OBJECT bare;
    struct Case {
        const char* what;
        void* args;
        const char* message;
    } cases[] = {
        {"null", nullptr, "args cannot be NULL"},
        {"a bare method object", &bare, "Invalid object passed through args"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            void* made = entry(c.args);
            // Reached only when the entry function wrongly accepts the argument. Deleting the
            // result keeps that failure from also being a leak, and deleting null does nothing.
            delete static_cast<ORVValidator*>(made);
            ADD_FAILURE() << "no exception";
        } catch (const ORVVALException& e) {
            // Both refusals carry the same code, so only the message tells them apart.
            EXPECT_EQ(e.getError(), orverr::INVALID_ARGUMENT);
            EXPECT_EQ(e.getMessage(), c.message);
        }
    }
}

TEST_F(PluginTest, X509MethodYieldsTheNativeValidator) {
    ORVVALMethod::X509 method;
    auto validator = validatorFor(method);
    ASSERT_NE(validator, nullptr);
    EXPECT_EQ(validator->getClassName().str(), "ORVNativeValidator");

    // A validator answers to its own class name and to its base's, compared whole: a longer name,
    // a leading part and the empty string must all be refused.
    struct Kind {
        const char* name;
        bool expected;
    } kinds[] = {{"ORVNativeValidator", true}, {"ORVValidator", true},
                 {"ORVPKIXValidator", false},  {"ORVNativeValidatorX", false},
                 {"ORVNative", false},         {"", false}};
    for (const Kind& k : kinds)
        EXPECT_EQ(validator->isKindOf(k.name), k.expected) << k.name;

    // duplicate() returns a raw pointer that the caller owns, hence the immediate wrapping.
    std::unique_ptr<ORVValidator> copy(validator->duplicate());
    EXPECT_EQ(copy->getClassName().str(), "ORVNativeValidator");
    EXPECT_TRUE(copy->isKindOf("ORVValidator"));
}

// --- private copies of the configuration ---

TEST_F(PluginTest, ValidatorKeepsItsOwnCopyOfTheMethod) {
    ORVVALMethod::X509 method;
    method.setOCSPResponderURL("http://responder.test/");
    method.getTrustPointList().insert(certStore({&pki.root}));
    method.getCertDSList().insert(certStore({&pki.ca}));
    auto validator = validatorFor(method);

    ORVVALMethod::OBJECT& own = validator->getValidationMethod();
    EXPECT_NE(&own, &method);
    EXPECT_EQ(own.className().str(), "ORVVALMethod::X509");
    // Repeated calls must return the same object, so a reference taken once stays usable while the
    // validator lives.
    EXPECT_EQ(&own, &validator->getValidationMethod());

    // Changing or emptying the caller's method afterwards reaches neither the settings nor the
    // data sources the validator works with.
    method.setOCSPResponderURL("http://other.test/");
    method.getTrustPointList().clear();
    method.getCertDSList().clear();
    EXPECT_EQ(std::string(own.getOCSPResponderURL().get().view()), "http://responder.test/");
    auto ee = decodeCert(pki.ee);
    // The leaf needs the CA from the certificate source and the root from the trust points. Both
    // lists of the caller's method are empty by now, so status 0 is possible only through the
    // validator's own copies.
    EXPECT_EQ(validator->validateCertificate(*ee, nullptr), 0);
}

TEST_F(PluginTest, DuplicateOutlivesTheOriginalAndItsMethod) {
    // Declared outside the block so that it survives the original validator and the method, both
    // of which are destroyed at the closing brace.
    std::unique_ptr<ORVValidator> copy;
    {
        auto method = std::make_unique<ORVVALMethod::X509>();
        method->getTrustPointList().insert(certStore({&pki.root}));
        method->getCertDSList().insert(certStore({&pki.ca}));
        auto original = validatorFor(*method);
        copy.reset(original->duplicate());
        EXPECT_NE(&copy->getValidationMethod(), &original->getValidationMethod());
    }
    auto ee = decodeCert(pki.ee);
    EXPECT_EQ(copy->validateCertificate(*ee, nullptr), 0);
    auto [chain, status] = copy->buildCertificateChain(*ee, nullptr);
    // The chain arrives as a raw pointer owned by the caller. It is wrapped before the first
    // check, so a failing assertion cannot leak it.
    std::unique_ptr<ORVASNCertificateContainer> owned(chain);
    EXPECT_EQ(status, 0);
    ASSERT_NE(owned, nullptr);
    // Root, CA and leaf: the duplicate must still reach both sources to find the upper two.
    EXPECT_EQ(owned->size(), 3u);
}

// --- validateCertificateChain ---

TEST_F(PluginTest, EmptyChainHasNoPathAndAsksNoSource) {
    auto probe =
        std::make_unique<ProbeDataSource>(certStore({&pki.root}), ProbeDataSource::Fault::None);
    // Taken before the probe is moved into the method. The validator then works on a copy of the
    // probe, and that copy raises this same counter.
    std::shared_ptr<int> lookups = probe->lookups();
    ORVVALMethod::X509 method;
    method.getTrustPointList().insert(std::move(probe));
    auto validator = validatorFor(method);
    ORVASNCertificateContainer empty;
    // An empty chain is reported as having no path, not as unanchored, which is the status for a
    // first certificate that is not trusted.
    EXPECT_EQ(validator->validateCertificateChain(empty), orvval::NO_CHAIN);
    EXPECT_EQ(*lookups, 0);
}

TEST_F(PluginTest, GivenChainIsValidatedExactlyAsGiven) {
    // Self-signed like the real root but under another name and key, so it shows that being
    // self-signed does not make an anchor once trust points are configured.
    Bytes otherRoot = makeCert(caCert(dn({{"CN", "Other Root"}}), pooledEd25519(13)));
    struct Case {
        const char* what;
        std::vector<const Bytes*> chain;
        int32_t status;
    } cases[] = {
        {"full path", {&pki.root, &pki.ca, &pki.ee}, 0},
        {"anchor alone, its own issuer", {&pki.root}, 0},
        {"anchor and CA", {&pki.root, &pki.ca}, 0},
        // The rest would validate against a trusted CA, but the first is no anchor.
        {"first is not a trust point", {&pki.ca, &pki.ee}, orvval::CHAIN_NOT_ANCHORED},
        {"self-signed but untrusted first", {&otherRoot}, orvval::CHAIN_NOT_ANCHORED},
        // No source fills the gap: the leaf's issuer is not the anchor.
        {"intermediate missing", {&pki.root, &pki.ee}, orvval::NAME_CHAINING},
        {"expired intermediate", {&pki.root, &pki.expiredCa, &pki.ee}, orvval::EXPIRED},
    };
    // One validator serves all the rows, so a verdict must not depend on the chains validated
    // before it. Its certificate source does hold the CA, which makes the row with the missing
    // intermediate meaningful.
    auto validator = standardValidator(pki);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ORVASNCertificateContainer chain;
        for (const Bytes* b : c.chain)
            chain.push_back(decodeCert(*b));
        EXPECT_EQ(validator->validateCertificateChain(chain), c.status);
        EXPECT_EQ(chain.size(), c.chain.size()); // the caller's chain is left as it was
    }
}

TEST_F(PluginTest, WithoutTrustPointsASelfSignedFirstCertificateIsTheAnchor) {
    // With no trust points configured, the first certificate is judged by itself: the root signed
    // itself and is accepted, while the CA was signed by the root's key and is not.
    ORVVALMethod::X509 method;
    auto validator = validatorFor(method);
    auto good = certChain({&pki.root, &pki.ca, &pki.ee});
    EXPECT_EQ(validator->validateCertificateChain(good), 0);
    auto notSelfSigned = certChain({&pki.ca, &pki.ee});
    EXPECT_EQ(validator->validateCertificateChain(notSelfSigned), orvval::CHAIN_NOT_ANCHORED);
}

// --- the two search operations agree ---

TEST_F(PluginTest, ValidateAndBuildGiveTheSameStatus) {
    // Its issuer name belongs to no certificate in any source, so the search has no candidate to
    // try and ends with NO_CHAIN instead of the status of a failed path.
    Bytes stranger = makeCert(endEntityCert(dn({{"CN", "Stranger"}}), pooledEd25519(14),
                                            pooledEd25519(15), dn({{"CN", "Unknown CA"}})));
    // The chain length counts the anchor and the target: 3 for root, CA and leaf, and 1 when the
    // target is itself the trust point. Failing rows hold 0, which is not compared.
    struct Case {
        const char* what;
        const Bytes* target;
        std::vector<const Bytes*> sources;
        int32_t status;
        size_t chainLength;
    } cases[] = {
        {"valid path", &pki.ee, {&pki.ca}, 0, 3},
        {"target is a trust point", &pki.root, {&pki.ca}, 0, 1},
        {"issuer unknown", &stranger, {&pki.ca}, orvval::NO_CHAIN, 0},
        // When every path fails, the last failure is reported, not "no path".
        {"only an expired CA", &pki.ee, {&pki.expiredCa}, orvval::EXPIRED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ORVVALMethod::X509 method;
        method.getTrustPointList().insert(certStore({&pki.root}));
        auto certs = std::make_unique<ORVMemoryDataSource>();
        for (const Bytes* b : c.sources)
            (void)certs->addCertificate(ORVASNCBuffer(*b));
        method.getCertDSList().insert(std::move(certs));
        auto validator = validatorFor(method);
        auto target = decodeCert(*c.target);

        EXPECT_EQ(validator->validateCertificate(*target, nullptr), c.status);
        auto [chain, status] = validator->buildCertificateChain(*target, nullptr);
        std::unique_ptr<ORVASNCertificateContainer> owned(chain);
        EXPECT_EQ(status, c.status);
        // A failed build must hand back no chain at all, and the checks below would dereference
        // it.
        if (c.status != 0) {
            EXPECT_EQ(owned, nullptr);
            continue;
        }
        ASSERT_NE(owned, nullptr);
        // Must stop the test on a mismatch, since the lines below index the chain by its size.
        ASSERT_EQ(owned->size(), c.chainLength);
        // Anchor first, target last, each the certificate as it was found.
        EXPECT_EQ(encode(*owned->front()), pki.root);
        EXPECT_EQ(encode(*(*owned)[owned->size() - 1]), *c.target);
    }
}

TEST_F(PluginTest, BuiltChainIsTheCallersOwnAndOutlivesTheValidator) {
    // Lives outside the block so that the chain is examined after both the validator and the
    // decoded target are gone.
    std::unique_ptr<ORVASNCertificateContainer> owned;
    {
        auto validator = standardValidator(pki);
        auto ee = decodeCert(pki.ee);
        auto [chain, status] = validator->buildCertificateChain(*ee, nullptr);
        owned.reset(chain);
        ASSERT_EQ(status, 0);
    }
    ASSERT_NE(owned, nullptr);
    ASSERT_EQ(owned->size(), 3u);
    EXPECT_EQ(subjectOf(*(*owned)[0]), "CN=Root,O=Validator Tests");
    EXPECT_EQ(subjectOf(*(*owned)[1]), "CN=CA,O=Validator Tests");
    EXPECT_EQ(subjectOf(*(*owned)[2]), "CN=Leaf,O=Validator Tests");
    // The encoding must equal the source certificate byte for byte, not just name the same
    // subject.
    EXPECT_EQ(encode(*(*owned)[1]), pki.ca);
}

// --- failures become statuses ---

TEST_F(PluginTest, SourceFailuresBecomeStatusesOrAreSkipped) {
    using Fault = ProbeDataSource::Fault;
    // In each row a probe over an empty store comes first and the store with the needed
    // certificate second. A status of 0 therefore proves that the search went on past the probe to
    // the next source.
    struct Case {
        const char* what;
        Fault trustPointFault;
        Fault certSourceFault;
        int32_t status;
    } cases[] = {
        // A failing source is skipped when it fails the toolkit's way; the next one serves.
        {"trust point fails", Fault::Toolkit, Fault::None, 0},
        {"certificate source fails", Fault::None, Fault::Toolkit, 0},
        {"certificate source's directory fails", Fault::None, Fault::Directory, 0},
        // Anything else ends the search.
        {"certificate source fails outside the toolkit", Fault::None, Fault::Foreign,
         orvval::UNEXPECTED_EXCEPTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ORVVALMethod::X509 method;
        method.getTrustPointList().insert(
            std::make_unique<ProbeDataSource>(certStore({}), c.trustPointFault));
        method.getTrustPointList().insert(certStore({&pki.root}));
        method.getCertDSList().insert(
            std::make_unique<ProbeDataSource>(certStore({}), c.certSourceFault));
        method.getCertDSList().insert(certStore({&pki.ca}));
        auto validator = validatorFor(method);
        auto ee = decodeCert(pki.ee);

        // Started after the validator is built, so the records searched below come from the two
        // operations alone.
        TraceCapture capture;
        EXPECT_EQ(validator->validateCertificate(*ee, nullptr), c.status);
        auto [chain, status] = validator->buildCertificateChain(*ee, nullptr);
        std::unique_ptr<ORVASNCertificateContainer> owned(chain);
        EXPECT_EQ(status, c.status);
        // A chain is returned exactly when the status is 0, also when a source threw something the
        // toolkit does not know.
        EXPECT_EQ(owned == nullptr, c.status != 0);
        // A skipped source must still leave its message in the trace, or the administrator would
        // see a success with no hint of the failure.
        if (c.trustPointFault == Fault::Toolkit || c.certSourceFault == Fault::Toolkit) {
            EXPECT_TRUE(capture.hasSubstring("probe source fails"));
        }
        if (c.certSourceFault == Fault::Directory) {
            EXPECT_TRUE(capture.hasSubstring("ORVDIRException"));
        }
    }
}

TEST_F(PluginTest, ToolkitExceptionsMapToTheirStatuses) {
    // A leaf whose basic constraints cannot be decoded: the check that reads them raises.
    CertTemplate badConstraints = endEntityCert(pki.eeName, pki.eeKey, pki.caKey, pki.caName);
    // Basic constraints are a SEQUENCE, but these bytes begin with the tag of an OCTET STRING, so
    // the extension can be carried in the certificate yet fails when its content is read.
    badConstraints.add(ext::unknown("2.5.29.19", false, {0x04, 0x01, 0x00}));
    Bytes badConstraintsLeaf = makeCert(badConstraints);

    // A self-issued certificate whose key cannot be parsed: with no trust points, deciding
    // whether it is an anchor needs its key.
    CertTemplate badKey = caCert(dn({{"CN", "Bad Key"}}), pooledEd25519(16));
    // The replacement key is well-formed DER under a made-up algorithm identifier, so the
    // certificate itself still decodes and the error appears only when the key is needed.
    badKey.rawSpki = seq({seq({derOid("1.2.3.4.5")}), derBitString({0x01, 0x02})});
    Bytes badKeyRoot = makeCert(badKey);

    ORVVALMethod::X509 trusting;
    trusting.getTrustPointList().insert(certStore({&pki.root}));
    ORVVALMethod::X509 untrusting;

    struct Case {
        const char* what;
        // A pointer, so that each row can choose between the method with a trust point and the one
        // without.
        const ORVVALMethod::X509* method;
        std::vector<const Bytes*> chain;
        int32_t status;
        // Positions count from 1 at the anchor, so the leaf of a three-certificate chain is
        // "Cert3". Null marks a failure while the anchor is still being decided, before any
        // position is reached.
        const char* failedAt; // the position reported, when a path was validated
    } cases[] = {
        {"undecodable extension in a check",
         &trusting,
         {&pki.root, &pki.ca, &badConstraintsLeaf},
         orvval::ASN_EXCEPTION,
         "Cert3"},
        {"unparsable key of the anchor",
         &untrusting,
         {&badKeyRoot},
         orvval::KRY_EXCEPTION,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto validator = validatorFor(*c.method);
        ORVASNCertificateContainer chain;
        for (const Bytes* b : c.chain)
            chain.push_back(decodeCert(*b));
        TraceCapture capture;
        EXPECT_EQ(validator->validateCertificateChain(chain), c.status);
        if (c.failedAt) {
            EXPECT_TRUE(capture.has(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_PROGRESS,
                                    std::string(c.failedAt) + " failed because: " +
                                        ORVUtility::getErrorString(c.status).str()));
        }
        // The same certificate as a target fails the same way.
        auto target = decodeCert(*c.chain.back());
        // Neither method has a certificate source, so the CA is handed over with the call. Without
        // it the leaf's issuer would not be found, and its search would end before the extension
        // is read.
        ORVASNCertificateContainer extra = certChain({&pki.ca});
        EXPECT_EQ(validator->validateCertificate(*target, &extra), c.status);
    }
}

TEST_F(PluginTest, FailureIsTracedWithTheFailingPosition) {
    auto validator = standardValidator(pki);
    // The expired CA is second after the root, which is why the trace below names "Cert2".
    auto chain = certChain({&pki.root, &pki.expiredCa, &pki.ee});
    TraceCapture capture;
    EXPECT_EQ(validator->validateCertificateChain(chain), orvval::EXPIRED);
    EXPECT_TRUE(
        capture.has(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_PROGRESS,
                    "Cert2 failed because: " + ORVUtility::getErrorString(orvval::EXPIRED).str()));
    // The target below the failure is never looked at.
    EXPECT_FALSE(capture.hasSubstring(" Validating: CN=Leaf"));
}

} // namespace
