// Validation-method objects: class names, settings, the missing-client error, and copies that
// share nothing with their original; and the validator base class they are handed to.
#include <openssl/x509v3.h> // before the fixtures, which use GENERAL_NAME

#include "asnutility.h"
#include "orvasntest.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvhttp.h"
#include "orvkry.h"
#include "orvmemds.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvtest::Bytes;
using orvtest::encode;
using orvtest::view;
using ::testing::HasSubstr;

// The CN is the one thing a caller can vary; the key is pooled Ed25519 key 0 each time. The tests
// tell certificates apart by comparing whole encodings, so give each certificate in a test its own
// name.
Bytes certDer(const char* cn) {
    orvtest::CertTemplate tmpl;
    tmpl.subject = orvtest::dn({{"CN", cn}});
    tmpl.subjectKey = &orvtest::pooledEd25519(0);
    return orvtest::makeCert(tmpl);
}

// Looks up with a default-constructed name, which the tests below count on to match whatever the
// store holds. The hits are encoded back to DER in lookup order, so a store with one certificate
// can be compared with a one-element vector.
std::vector<Bytes> allCerts(ORVDataSource& ds) {
    auto found = ds.lookupBySubject(ORVASNx500Name());
    std::vector<Bytes> out;
    for (size_t i = 0; i < found->size(); ++i)
        out.push_back(encode(*(*found)[i]));
    return out;
}

// An HTTP client that answers every request with a fixed text, without any network.
class CannedClient : public ORVHTTPClient {
public:
    explicit CannedClient(std::string answer) : m_answer(std::move(answer)) {}
    // Goes through the implicit copy constructor, so the base part travels along with m_answer.
    // expectConfigured() relies on that when it looks for usePost on a copied client.
    std::unique_ptr<ORVHTTPClient> copy() const override {
        return std::make_unique<CannedClient>(*this);
    }
    // Both inputs are ignored, so the answer tells which client object was asked and nothing about
    // the request. The 0 returned is what answerOf() expects.
    int sendRequest(const ORVBuffer&, const ORVBuffer&, ORVBuffer& response) override {
        response.assign(m_answer.data(), m_answer.size());
        return 0;
    }

private:
    std::string m_answer;
};

// Identifies the installed client by its canned text. Empty buffers will do as input because
// CannedClient doesn't read them. The result is a std::string with its own characters, so it
// outlives the local response buffer.
std::string answerOf(ORVHTTPClient& client) {
    ORVBuffer response;
    EXPECT_EQ(client.sendRequest(ORVBuffer(), ORVBuffer(), response), 0);
    return std::string(response.get().view());
}

// ---------------------------------------------------------------------------------------------
// Classes

TEST(ValidationMethodClasses, EachClassNamesItselfAndCopiesAsItself) {
    // Holds a factory instead of an object, so that each round of the loop creates and owns its
    // instance. The static name and the literal are kept apart to check getClassName() and
    // className() against the same text.
    struct Case {
        std::function<ORVVALMethod::OBJECT*()> make;
        ORVString staticName;
        const char* expected;
    };
    const Case cases[] = {
        {[] { return new ORVVALMethod::OBJECT; }, ORVVALMethod::OBJECT::getClassName(),
         "ORVVALMethod::OBJECT"},
        {[] { return new ORVVALMethod::X509; }, ORVVALMethod::X509::getClassName(),
         "ORVVALMethod::X509"},
        {[] { return new ORVVALMethod::PKIX; }, ORVVALMethod::PKIX::getClassName(),
         "ORVVALMethod::PKIX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Takes ownership of the raw pointer from make(). Holding it as OBJECT means className()
        // and copy() are called through the base, so a derived class that failed to override them
        // would show up with the wrong name.
        std::unique_ptr<ORVVALMethod::OBJECT> method(c.make());
        EXPECT_EQ(c.staticName.str(), c.expected);
        EXPECT_EQ(method->className().str(), c.expected);
        // copy() returns a raw pointer that the caller owns, hence the immediate wrapping. The
        // null check is fatal because the lines after it dereference the copy.
        std::unique_ptr<ORVVALMethod::OBJECT> copy(method->copy());
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy.get(), method.get());
        EXPECT_EQ(copy->className().str(), c.expected);
        EXPECT_EQ(method->clone()->className().str(), c.expected);
    }
    // The PKIX method is an X509 method, so code that takes an X509 accepts it.
    ORVVALMethod::PKIX pkix;
    EXPECT_NE(dynamic_cast<ORVVALMethod::X509*>(&pkix), nullptr);
    // Compiles without a cast only because copy() called on a PKIX returns a PKIX pointer; an
    // OBJECT pointer would not convert to this unique_ptr.
    std::unique_ptr<ORVVALMethod::PKIX> pkixCopy(pkix.copy());
    EXPECT_EQ(pkixCopy->className().str(), "ORVVALMethod::PKIX");
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST(ValidationMethodSettings, DefaultsRequireBasicConstraintsAndAllowAIAResponders) {
    // A certificate without basic constraints (an end entity may lack them) is no CA unless
    // the host says otherwise.
    const ORVVALMethod::X509 method;
    // These two are the only flags of the nine in kFlags that start out true; the seven checked
    // next start out false.
    EXPECT_TRUE(method.isBasicConstraintsRequired());
    EXPECT_TRUE(method.isOCSPUseAIA());
    EXPECT_FALSE(method.isCDPURLDisabled());
    EXPECT_FALSE(method.isCheckExtKeyUsage());
    EXPECT_FALSE(method.isClientAuthUsage());
    EXPECT_FALSE(method.isAllowNonCriticalBasicConstraints());
    EXPECT_FALSE(method.isOCSPNonceRequired());
    EXPECT_FALSE(method.isOCSPRequestNonce());
    EXPECT_FALSE(method.isRevocationUndetermined());
    EXPECT_EQ(method.getOCSPResponderURL().getLength(), 0u);
    EXPECT_TRUE(method.getRevocationUndeterminedDetails().empty());
    EXPECT_EQ(method.getLastOCSPStatus(), 0);
    // An unset key, algorithm or certificate is reported as a null pointer, unlike an unset HTTP
    // client, whose getter raises an exception.
    EXPECT_EQ(method.getOCSPRequestorKey(), nullptr);
    EXPECT_EQ(method.getOCSPRequestSignatureAlgorithm(), nullptr);
    EXPECT_EQ(method.getOCSPRequestorCertificate(), nullptr);
    EXPECT_TRUE(method.getOCSPTrustedResponders().empty()) << "no responder trusted for all";
    EXPECT_EQ(method.getOCSPClockSkewSeconds(), 300);
    EXPECT_TRUE(method.getTrustPointList().empty());
    EXPECT_TRUE(method.getCertDSList().empty());
    EXPECT_TRUE(method.getCrlDSList().empty());
}

// Pairs a getter with its setter as pointers to members of OBJECT, so one loop can drive all the
// flags on any method class. Calls need the form (method.*flag.get)(), since the function call
// binds tighter than the .* operator.
struct Flag {
    const char* name;
    bool (ORVVALMethod::OBJECT::*get)() const;
    void (ORVVALMethod::OBJECT::*set)(bool);
};
// Four places loop over this table: the setter test, configured(), expectConfigured() and
// scribbleOn(). A new flag on OBJECT gets isolation and copy coverage by being added here, with no
// change to those loops.
const Flag kFlags[] = {
    {"basicConstraintsRequired", &ORVVALMethod::OBJECT::isBasicConstraintsRequired,
     &ORVVALMethod::OBJECT::setBasicConstraintsRequired},
    {"OCSPUseAIA", &ORVVALMethod::OBJECT::isOCSPUseAIA, &ORVVALMethod::OBJECT::setOCSPUseAIA},
    {"CDPURLDisabled", &ORVVALMethod::OBJECT::isCDPURLDisabled,
     &ORVVALMethod::OBJECT::setCDPURLDisabled},
    {"checkExtKeyUsage", &ORVVALMethod::OBJECT::isCheckExtKeyUsage,
     &ORVVALMethod::OBJECT::setCheckExtKeyUsage},
    {"clientAuthUsage", &ORVVALMethod::OBJECT::isClientAuthUsage,
     &ORVVALMethod::OBJECT::setClientAuthUsage},
    {"allowNonCriticalBasicConstraints", &ORVVALMethod::OBJECT::isAllowNonCriticalBasicConstraints,
     &ORVVALMethod::OBJECT::setAllowNonCriticalBasicConstraints},
    {"OCSPNonceRequired", &ORVVALMethod::OBJECT::isOCSPNonceRequired,
     &ORVVALMethod::OBJECT::setOCSPNonceRequired},
    {"OCSPRequestNonce", &ORVVALMethod::OBJECT::isOCSPRequestNonce,
     &ORVVALMethod::OBJECT::setOCSPRequestNonce},
    {"revocationUndetermined", &ORVVALMethod::OBJECT::isRevocationUndetermined,
     &ORVVALMethod::OBJECT::setRevocationUndetermined},
};

TEST(ValidationMethodSettings, EachSetterChangesItsOwnFlagOnly) {
    for (const Flag& flag : kFlags) {
        SCOPED_TRACE(flag.name);
        ORVVALMethod::X509 method;
        // Never written to, so it supplies the expected value for the flags that the current round
        // leaves alone.
        const ORVVALMethod::X509 defaults;
        // Starting from the current value tests both directions: basicConstraintsRequired goes
        // from true to false and back, CDPURLDisabled from false to true and back.
        const bool before = (method.*flag.get)();
        (method.*flag.set)(!before);
        EXPECT_EQ((method.*flag.get)(), !before);
        for (const Flag& other : kFlags) {
            // Compares addresses, so both loops must bind by reference to the elements of kFlags.
            // With a copied element the addresses would differ, and the flag just flipped would be
            // wrongly held against its default.
            if (&other != &flag) {
                EXPECT_EQ((method.*other.get)(), (defaults.*other.get)()) << other.name;
            }
        }
        (method.*flag.set)(before);
        EXPECT_EQ((method.*flag.get)(), before);
    }
}

TEST(ValidationMethodSettings, TextsAndStatusKeepWhatIsWritten) {
    ORVVALMethod::X509 method;
    method.setOCSPResponderURL("http://ocsp.example.com/");
    EXPECT_EQ(method.getOCSPResponderURL().get().view(), "http://ocsp.example.com/");
    // An empty buffer is the way to remove the URL again; the length then returns to its default
    // of 0.
    method.setOCSPResponderURL(ORVBuffer());
    EXPECT_EQ(method.getOCSPResponderURL().getLength(), 0u);

    // Entries are joined with no separator, so each text has to carry its own marker, here the
    // bracketed tag at its start.
    method.appendRevocationUndeterminedDetails("[IssuerName=]CN=A");
    method.appendRevocationUndeterminedDetails("[IssuerName=]CN=B");
    EXPECT_EQ(method.getRevocationUndeterminedDetails().str(),
              "[IssuerName=]CN=A[IssuerName=]CN=B");
    method.clearRevocationUndeterminedDetails();
    EXPECT_TRUE(method.getRevocationUndeterminedDetails().empty());

    // Written by name and read back as a number, which pins the constant to 575068 as well as
    // testing the setter.
    method.setLastOCSPStatus(orvval::OCSP_NONCE_MISSING);
    EXPECT_EQ(method.getLastOCSPStatus(), 575068);

    // Zero is a valid setting and does not bring back the default of 300. Negative input reads
    // back as 0, and 86400, a full day, comes back unchanged, so no cap applies up to there.
    method.setOCSPClockSkewSeconds(0);
    EXPECT_EQ(method.getOCSPClockSkewSeconds(), 0);
    method.setOCSPClockSkewSeconds(-5);
    EXPECT_EQ(method.getOCSPClockSkewSeconds(), 0) << "a negative tolerance counts as none";
    method.setOCSPClockSkewSeconds(86400);
    EXPECT_EQ(method.getOCSPClockSkewSeconds(), 86400);
}

TEST(ValidationMethodSettings, TrustedOcspRespondersAreKeptInOrderAndNullIsRefused) {
    ORVVALMethod::X509 method;
    const Bytes first = certDer("Responder A"), second = certDer("Responder B");
    for (const Bytes* der : {&first, &second}) {
        // The method takes ownership of each certificate, so every round needs a new object. They
        // are compared later by encoding, since the list holds parsed certificates and not the
        // original bytes.
        auto cert = std::make_unique<ORVASNx509Certificate>();
        ASSERT_EQ(cert->read(view(*der)), 0);
        method.addOCSPTrustedResponder(std::move(cert));
    }
    ASSERT_EQ(method.getOCSPTrustedResponders().size(), 2u);
    EXPECT_EQ(encode(*method.getOCSPTrustedResponders()[0]), first);
    EXPECT_EQ(encode(*method.getOCSPTrustedResponders()[1]), second);
    // The refusal must leave the list as it was: two entries before the call and two after it.
    EXPECT_THROW(method.addOCSPTrustedResponder(nullptr), ORVException);
    EXPECT_EQ(method.getOCSPTrustedResponders().size(), 2u);
    method.clearOCSPTrustedResponders();
    EXPECT_TRUE(method.getOCSPTrustedResponders().empty());
}

TEST(ValidationMethodSettings, MissingHttpClientsRaise575069) {
    ORVVALMethod::X509 method;
    // Calling through a const reference selects the const overloads, so both versions of each
    // getter are exercised on the same object.
    const ORVVALMethod::X509& constMethod = method;
    // The const return type lets the const and non-const getters share one function type. The
    // label doubles as the text that the error message must contain.
    struct Getter {
        const char* which;
        std::function<const ORVHTTPClient*()> get;
    };
    // The lambdas capture by reference and run in the loop below, so both client slots of method
    // must stay empty until that loop has finished.
    const Getter getters[] = {
        {"OCSP", [&] { return method.getOCSPHttpClient(); }},
        {"OCSP", [&] { return constMethod.getOCSPHttpClient(); }},
        {"CRL", [&] { return method.getCRLHttpClient(); }},
        {"CRL", [&] { return constMethod.getCRLHttpClient(); }},
    };
    for (const Getter& g : getters) {
        SCOPED_TRACE(g.which);
        // A plain try block is used because the exception itself is examined. It is caught as the
        // base ORVException, so className() has to report the derived type through a base
        // reference.
        try {
            (void)g.get();
            ADD_FAILURE() << "no exception";
        } catch (const ORVException& e) {
            EXPECT_STREQ(e.className(), "ORVVALException");
            EXPECT_EQ(e.getError(), orvval::NO_HTTP_CLIENT);
            EXPECT_EQ(e.getError(), 575069);
            EXPECT_THAT(e.getMessage(), HasSubstr(g.which));
        }
    }
    EXPECT_FALSE(method.hasOCSPHttpClient());

    // Different answers prove that the two slots are separate; a setter writing to the wrong slot
    // would return the other text.
    method.setOCSPHttpClient(std::make_unique<CannedClient>("ocsp"));
    method.setCRLHttpClient(std::make_unique<CannedClient>("crl"));
    EXPECT_EQ(answerOf(*method.getOCSPHttpClient()), "ocsp");
    EXPECT_EQ(answerOf(*method.getCRLHttpClient()), "crl");

    // Setting null empties the slot, and the getter raises again as it did before the first client
    // was set. The CRL client must survive this.
    method.setOCSPHttpClient(nullptr);
    EXPECT_THROW((void)method.getOCSPHttpClient(), ORVVALException);
    EXPECT_EQ(answerOf(*method.getCRLHttpClient()), "crl");
}

TEST(ValidationMethodSettings, NullFactoryIsRefused) {
    ORVVALMethod::X509 method;
    // The address is remembered to show that a refused call keeps the very same factory in place,
    // not merely one that behaves alike.
    ORVKRYAlgorithmFactory* before = &method.getKryAlgFactory();
    EXPECT_THROW(method.setKryAlgFactory(nullptr), ORVException);
    EXPECT_EQ(&method.getKryAlgFactory(), before);
}

// ---------------------------------------------------------------------------------------------
// Copies

// A method with every part set to something other than its default.
class ValidationMethodCopy : public ::testing::Test {
protected:
    // Each certificate has its own CN, so one that ends up in the wrong place is noticed.
    // laterCert is used by scribbleOn() alone and must never be seen by expectConfigured().
    const Bytes trustCert = certDer("Trust Anchor");
    const Bytes pathCert = certDer("Intermediate");
    const Bytes requestorCert = certDer("OCSP Requestor");
    const Bytes laterCert = certDer("Added Later");
    const Bytes responderCert = certDer("Trusted OCSP Responder");

    // Builds the reference state for the copy tests. A setting left at its default could not
    // reveal a copy that forgets it, so anything added here needs a matching check in
    // expectConfigured() and a matching change in scribbleOn().
    std::unique_ptr<ORVVALMethod::PKIX> configured() {
        auto m = std::make_unique<ORVVALMethod::PKIX>();
        auto trust = std::make_unique<ORVMemoryDataSource>();
        trust->addCertificate(view(trustCert));
        m->getTrustPointList().insert(std::move(trust));
        auto certs = std::make_unique<ORVMemoryDataSource>();
        certs->addCertificate(view(pathCert));
        m->getCertDSList().insert(std::move(certs));
        m->getCrlDSList().insert(std::make_unique<ORVMemoryDataSource>());

        auto factory = std::make_unique<ORVKRYAlgorithmFactory>();
        factory->disable(ORVKRYDigestAlg::MD5);
        m->setKryAlgFactory(std::move(factory));

        auto ocsp = std::make_unique<CannedClient>("ocsp answer");
        // Set before the client is moved away. It belongs to the base class, so it shows whether a
        // copied client keeps its base state as well as its answer.
        ocsp->usePost = true;
        m->setOCSPHttpClient(std::move(ocsp));
        m->setCRLHttpClient(std::make_unique<CannedClient>("crl answer"));

        // Pool entry 0 must match the one whose public key expectConfigured() uses, or the
        // signature check there fails.
        m->setOCSPRequestorKey(std::make_unique<ORVKRYKey>(
            ORVKRYKey::fromPrivateKeyDER(view(orvtest::pooledEc(0).pkcs8()))));
        auto alg = std::make_unique<ORVASNAlgorithmID>();
        // Checked with EXPECT because the fatal ASSERT macros work only in functions returning
        // void, and configured() returns the method.
        EXPECT_EQ(alg->algorithm.set_value(ORVASNOID::VALUE_ecdsaWithSHA256,
                                           orvOidArcs(ORVASNOID::VALUE_ecdsaWithSHA256)),
                  0);
        m->setOCSPRequestSignatureAlgorithm(std::move(alg));
        auto cert = std::make_unique<ORVASNx509Certificate>();
        EXPECT_EQ(cert->read(view(requestorCert)), 0);
        m->setOCSPRequestorCertificate(std::move(cert));
        auto responder = std::make_unique<ORVASNx509Certificate>();
        EXPECT_EQ(responder->read(view(responderCert)), 0);
        m->addOCSPTrustedResponder(std::move(responder));
        m->setOCSPClockSkewSeconds(42);

        // Inverts each flag while it still has its default, so basicConstraintsRequired becomes
        // false and checkExtKeyUsage true. expectConfigured() tests for exactly this difference
        // from a fresh object.
        for (const Flag& flag : kFlags)
            ((*m).*flag.set)(!((*m).*flag.get)());
        m->setOCSPResponderURL("http://ocsp.example.com/");
        m->appendRevocationUndeterminedDetails("[SubjectName=]CN=Old");
        m->setLastOCSPStatus(orvval::OCSP_STALE_GOOD);
        return m;
    }

    // Everything configured() set, as seen through method.
    void expectConfigured(ORVVALMethod::OBJECT& method) {
        EXPECT_EQ(method.className().str(), "ORVVALMethod::PKIX");
        // The size check is fatal because begin() is dereferenced next. A fatal failure leaves
        // only this helper; the calling test carries on.
        ASSERT_EQ(method.getTrustPointList().size(), 1u);
        EXPECT_EQ(allCerts(**method.getTrustPointList().begin()), (std::vector<Bytes>{trustCert}));
        ASSERT_EQ(method.getCertDSList().size(), 1u);
        EXPECT_EQ(allCerts(**method.getCertDSList().begin()), (std::vector<Bytes>{pathCert}));
        EXPECT_EQ(method.getCrlDSList().size(), 1u);

        // Both digests are checked because scribbleOn() reverses both; a factory shared between
        // original and copy would fail on each.
        EXPECT_FALSE(method.getKryAlgFactory().isEnabled(ORVKRYDigestAlg::MD5));
        EXPECT_TRUE(method.getKryAlgFactory().isEnabled(ORVKRYDigestAlg::SHA256));

        EXPECT_EQ(answerOf(*method.getOCSPHttpClient()), "ocsp answer");
        EXPECT_TRUE(method.getOCSPHttpClient()->usePost);
        EXPECT_EQ(answerOf(*method.getCRLHttpClient()), "crl answer");

        // The key still signs, and its signature verifies with the requestor's public key.
        const ORVKRYKey* key = method.getOCSPRequestorKey();
        ASSERT_NE(key, nullptr);
        ASSERT_TRUE(key->isPrivate());
        const auto alg =
            ORVKRYSignatureAlgorithm::make(ORVKRYSignatureScheme::ECDSA, ORVKRYDigestAlg::SHA256);
        const Bytes data = {1, 2, 3};
        ORVBuffer signature;
        // Signing and verifying use the method's own factory, so SHA256 has to be enabled in it.
        // The signature is verified, not compared with stored bytes, because ECDSA signatures of
        // the same data can differ from one run to the next.
        ORVKRYUtility::signData(*key, alg, view(data), signature, method.getKryAlgFactory());
        EXPECT_TRUE(ORVKRYUtility::verifyData(view(orvtest::pooledEc(0).spki()), alg, view(data),
                                              signature.get(), method.getKryAlgFactory()));
        ASSERT_NE(method.getOCSPRequestSignatureAlgorithm(), nullptr);
        EXPECT_TRUE(method.getOCSPRequestSignatureAlgorithm()->algorithm.is_equal(
            ORVASNOID::VALUE_ecdsaWithSHA256, orvOidArcs(ORVASNOID::VALUE_ecdsaWithSHA256)));
        ASSERT_NE(method.getOCSPRequestorCertificate(), nullptr);
        EXPECT_EQ(encode(*method.getOCSPRequestorCertificate()), requestorCert);
        ASSERT_EQ(method.getOCSPTrustedResponders().size(), 1u);
        EXPECT_EQ(encode(*method.getOCSPTrustedResponders()[0]), responderCert);
        EXPECT_EQ(method.getOCSPClockSkewSeconds(), 42);

        const ORVVALMethod::PKIX defaults;
        for (const Flag& flag : kFlags)
            EXPECT_NE((method.*flag.get)(), (defaults.*flag.get)()) << flag.name;
        EXPECT_EQ(method.getOCSPResponderURL().get().view(), "http://ocsp.example.com/");
        EXPECT_EQ(method.getRevocationUndeterminedDetails().str(), "[SubjectName=]CN=Old");
        EXPECT_EQ(method.getLastOCSPStatus(), orvval::OCSP_STALE_GOOD);
    }

    // Changes every part of method that a host or a validation can change.
    void scribbleOn(ORVVALMethod::OBJECT& method) {
        // The cast is unchecked: it relies on configured() having inserted an ORVMemoryDataSource
        // and on copies keeping that type. Adding to the existing store, instead of replacing it,
        // exposes a copy that duplicated the list but shares the stores in it.
        static_cast<ORVMemoryDataSource*>(*method.getTrustPointList().begin())
            ->addCertificate(view(laterCert));
        method.getCertDSList().clear();
        method.getCrlDSList().insert(std::make_unique<ORVMemoryDataSource>());
        method.getKryAlgFactory().enable(ORVKRYDigestAlg::MD5);
        method.getKryAlgFactory().disable(ORVKRYDigestAlg::SHA256);
        // Changes the client in place, which would show through in a copy that shared it. The
        // method must have an OCSP client at this point, or the getter raises.
        method.getOCSPHttpClient()->usePost = false;
        method.setCRLHttpClient(nullptr);
        method.setOCSPRequestorCertificate(nullptr);
        method.setOCSPRequestorKey(nullptr);
        method.clearOCSPTrustedResponders();
        method.setOCSPClockSkewSeconds(7);
        // Inverts what configured() had inverted, which puts the flags back to their defaults, the
        // very values expectConfigured() rejects.
        for (const Flag& flag : kFlags)
            (method.*flag.set)(!(method.*flag.get)());
        method.setOCSPResponderURL(ORVBuffer());
        // Extends the existing text to "[SubjectName=]CN=Old[SubjectName=]CN=New", so a shared
        // string would no longer equal the configured one.
        method.appendRevocationUndeterminedDetails("[SubjectName=]CN=New");
        method.setLastOCSPStatus(orvval::CERTIFICATE_REVOKED);
    }
};

TEST_F(ValidationMethodCopy, CopyHoldsEverythingAsOwnObjects) {
    auto original = configured();
    std::unique_ptr<ORVVALMethod::OBJECT> copy(original->copy());
    expectConfigured(*copy);

    // Equal content was established above; these lines compare addresses. Both methods are alive
    // here, so different addresses do mean different objects.
    EXPECT_NE(*copy->getTrustPointList().begin(), *original->getTrustPointList().begin());
    EXPECT_NE(*copy->getCertDSList().begin(), *original->getCertDSList().begin());
    EXPECT_NE(*copy->getCrlDSList().begin(), *original->getCrlDSList().begin());
    EXPECT_NE(&copy->getKryAlgFactory(), &original->getKryAlgFactory());
    EXPECT_NE(copy->getOCSPHttpClient(), original->getOCSPHttpClient());
    EXPECT_NE(copy->getCRLHttpClient(), original->getCRLHttpClient());
    // Compares what the two key objects hold, not the objects themselves, since two separate
    // ORVKRYKey objects could still refer to one underlying key.
    EXPECT_NE(copy->getOCSPRequestorKey()->get(), original->getOCSPRequestorKey()->get());
    EXPECT_NE(copy->getOCSPRequestSignatureAlgorithm(),
              original->getOCSPRequestSignatureAlgorithm());
    EXPECT_NE(copy->getOCSPRequestorCertificate(), original->getOCSPRequestorCertificate());
    EXPECT_NE(copy->getOCSPTrustedResponders()[0], original->getOCSPTrustedResponders()[0]);
}

TEST_F(ValidationMethodCopy, ChangingOrDestroyingTheOriginalLeavesTheCopy) {
    auto original = configured();
    std::unique_ptr<ORVVALMethod::OBJECT> copy(original->copy());
    // Changing comes first and destroying second, as they reveal different mistakes: the first
    // finds state that is shared, the second finds pointers in the copy to objects that the
    // original owned.
    scribbleOn(*original);
    expectConfigured(*copy);
    original.reset();
    expectConfigured(*copy);
}

TEST_F(ValidationMethodCopy, ChangingOrDestroyingTheCopyLeavesTheOriginal) {
    auto original = configured();
    std::unique_ptr<ORVVALMethod::OBJECT> copy(original->copy());
    // The reverse direction: a copy handed out for use may be altered and freed without any effect
    // on the method it came from.
    scribbleOn(*copy);
    expectConfigured(*original);
    copy.reset();
    expectConfigured(*original);
}

TEST_F(ValidationMethodCopy, CopyOfACopyIsStillComplete) {
    auto original = configured();
    std::unique_ptr<ORVVALMethod::OBJECT> first(original->copy());
    // Destroyed before the second copy is made, so first has to supply every part from its own
    // objects. first goes too before the check, leaving second to stand alone.
    original.reset();
    std::unique_ptr<ORVVALMethod::OBJECT> second(first->copy());
    first.reset();
    expectConfigured(*second);
}

// ---------------------------------------------------------------------------------------------
// The validator base class

// The least a validator must provide; every status is the "no chain" code.
class MinimalValidator : public ORVValidator {
public:
    MinimalValidator() : m_method(std::make_unique<ORVVALMethod::X509>()) {}
    // Has to be written out because the unique_ptr member rules out an implicit copy constructor.
    // clone() keeps the method's dynamic class, and the duplicate gets a method of its own.
    MinimalValidator(const MinimalValidator& other)
        : ORVValidator(other), m_method(other.m_method->clone()) {}
    // The caller owns the returned object and must delete it; the test below wraps it in a
    // unique_ptr.
    ORVValidator* duplicate() const override { return new MinimalValidator(*this); }
    int32_t validateCertificate(const ORVASNx509Certificate&,
                                const ORVASNCertificateContainer*) override {
        return orvval::NO_CHAIN;
    }
    int32_t validateCertificateChain(const ORVASNCertificateContainer&) override {
        return orvval::NO_CHAIN;
    }
    std::pair<ORVASNCertificateContainer*, int32_t>
    buildCertificateChain(const ORVASNx509Certificate&,
                          const ORVASNCertificateContainer*) override {
        return {nullptr, orvval::NO_CHAIN};
    }
    // The reference points into m_method, so it is valid only as long as this validator lives.
    ORVVALMethod::OBJECT& getValidationMethod() override { return *m_method; }
    // Checks its own name, then passes the question to the base class, so a validator answers to
    // the name of each class it derives from.
    bool isKindOf(const ORVString& name) const override {
        return name.compare("MinimalValidator") == 0 || ORVValidator::isKindOf(name);
    }
    ORVString getClassName() const override { return "MinimalValidator"; }

private:
    std::unique_ptr<ORVVALMethod::OBJECT> m_method;
};

TEST(ValidatorBase, AcceptsItsOwnNameForEveryDerivedValidator) {
    MinimalValidator v;
    const ORVValidator& base = v;
    EXPECT_TRUE(base.isKindOf("ORVValidator"));
    EXPECT_TRUE(base.isKindOf("MinimalValidator"));
    // Near misses show that the whole name must match exactly: a different class, the wrong case,
    // a trailing space and an empty string are all turned down.
    for (const char* other : {"ORVNativeValidator", "orvvalidator", "ORVValidator ", ""})
        EXPECT_FALSE(base.isKindOf(other)) << other;
    EXPECT_EQ(base.getClassName().str(), "MinimalValidator");
    // The qualified call bypasses virtual dispatch and so reaches the base class's own name, while
    // the line above gets the override.
    EXPECT_EQ(base.ORVValidator::getClassName().str(), "ORVValidator");

    // Duplicating through the base reference must yield the derived class, together with a method
    // that is still an X509.
    std::unique_ptr<ORVValidator> copy(base.duplicate());
    EXPECT_EQ(copy->getClassName().str(), "MinimalValidator");
    EXPECT_EQ(copy->getValidationMethod().className().str(), "ORVVALMethod::X509");
}

} // namespace
