// The LDAP data source against a real slapd started by each test: certificate and CRL
// attributes, cross-certificate pairs, LDAP URLs on the own and on other servers, binds,
// failures, names that need escaping, reconnection and copies.
#include <openssl/x509v3.h> // before the fixtures, which use GENERAL_NAME

#include "asncrl.h"
#include "asnutility.h"
#include "asnx509.h"
#include "orvasntest.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvldapds.h"
#include "orvldaperrors.h"
#include "orvloopback.h"
#include "orvslapd.h"
#include "orvtrace.h"
#include "orvtracecapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace orvtest;
using ::testing::AnyOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// ---------------------------------------------------------------------------------------------
// Objects

template <class T> std::vector<Bytes> dersOf(const std::unique_ptr<ORVASNOwningList<T>>& c) {
    std::vector<Bytes> out;
    if (!c) {
        ADD_FAILURE() << "lookup returned null";
        return out;
    }
    for (size_t i = 0; i < c->size(); ++i)
        out.push_back(encode(*(*c)[i]));
    return out;
}

// Certificates signed by one shared Ed25519 key; the serial tells equal subjects apart.
Bytes cert(const Name& subject, unsigned char serial = 1) {
    CertTemplate tmpl;
    tmpl.subject = subject;
    tmpl.issuer = dn({{"C", "DE"}, {"O", "Org"}, {"CN", "Issuer"}});
    tmpl.serial = {serial};
    tmpl.subjectKey = &pooledEd25519(1);
    tmpl.issuerKey = &pooledEd25519(0);
    return makeCert(tmpl);
}

// CRLs told apart by their thisUpdate.
Bytes crl(const Name& issuer, int64_t day = 0) {
    CrlTemplate tmpl;
    tmpl.issuer = issuer;
    tmpl.issuerKey = &pooledEd25519(0);
    tmpl.thisUpdate = kDefaultNotBefore + day * 86400;
    return makeCrl(tmpl);
}

// CertificatePair ::= SEQUENCE { issuedToThisCA [0] Certificate OPTIONAL,
//                                issuedByThisCA [1] Certificate OPTIONAL }
Bytes crossPair(const std::optional<Bytes>& forward, const std::optional<Bytes>& reverse) {
    std::vector<Bytes> fields;
    if (forward)
        fields.push_back(explicitTag(0, *forward));
    if (reverse)
        fields.push_back(explicitTag(1, *reverse));
    return seq(fields);
}

// Values the server accepts that a strict DER decoder must refuse.
Bytes withTrailingByte(Bytes der) {
    der.push_back(0x00);
    return der;
}

Name orgName(const std::string& cn) {
    return dn({{"C", "DE"}, {"O", "Org"}, {"CN", cn}});
}

// Percent-encodes a DN for the path of an LDAP URL.
std::string urlEscape(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (isalnum(c) || c == ',' || c == '=' || c == '-' || c == '.' || c == '_')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// What an ORVException said.
struct Raised {
    bool thrown = false;
    std::string className;
    int code = 0;
    std::string message;
};

template <class F> Raised raised(F&& f) {
    try {
        f();
    } catch (const ORVException& e) {
        return {true, e.className(), e.getError(), e.getMessage()};
    }
    return {};
}

// A loopback port bound but not listening: connections are refused.
class ClosedPort : public LoopbackPort {
public:
    using LoopbackPort::LoopbackPort;
    std::string url() const { return "ldap://127.0.0.1:" + std::to_string(port()); }
};

// A port that accepts connections (the kernel completes them) and never answers.
class SilentServer : public ClosedPort {
public:
    SilentServer() : ClosedPort(true) {}
};

ORVLDAPSettings settingsFor(const std::string& url) {
    ORVLDAPSettings s;
    s.serverURL = url;
    return s;
}

// ---------------------------------------------------------------------------------------------
// A fresh server per test

class LdapTest : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            slapd = std::make_unique<Slapd>(options());
        } catch (const std::exception& e) {
            FAIL() << "cannot start the test LDAP server: " << e.what();
        }
    }
    virtual SlapdOptions options() const { return {}; }

    ORVLDAPDataSource source(bool followURLs = false) const {
        ORVLDAPSettings s = settingsFor(slapd->url());
        s.followURLs = followURLs;
        return ORVLDAPDataSource(s);
    }
    void add(const Name& entry, const std::vector<LdapAttribute>& attributes) {
        slapd->add(ldapDn(entry), attributes);
    }
    std::string urlFor(const Name& entry, const std::string& query) const {
        return slapd->url() + "/" + urlEscape(ldapDn(entry)) + query;
    }

    std::unique_ptr<Slapd> slapd;
};

// ---------------------------------------------------------------------------------------------
// Certificates by subject

TEST_F(LdapTest, BySubjectReadsCACertificatesThenUserCertificates) {
    const Name ca = orgName("Issuing CA"), user = orgName("Alice"), both = orgName("Both");
    const Bytes caCert = cert(ca, 1), caCert2 = cert(ca, 2), userCert = cert(user);
    const Bytes bothCA = cert(both, 3), bothUser = cert(both, 4);
    add(ca, {{"cACertificate;binary", {caCert, caCert2}}});
    add(user, {{"userCertificate;binary", {userCert}}});
    add(both, {{"userCertificate;binary", {bothUser}}, {"cACertificate;binary", {bothCA}}});

    ORVLDAPDataSource ds = source();
    EXPECT_THAT(dersOf(ds.lookupBySubject(*decodeName(ca))), UnorderedElementsAre(caCert, caCert2));
    EXPECT_THAT(dersOf(ds.lookupBySubject(*decodeName(user))), ElementsAre(userCert));
    EXPECT_THAT(dersOf(ds.lookupBySubject(*decodeName(both))), ElementsAre(bothCA, bothUser));
}

TEST_F(LdapTest, BySubjectTakesOnlyTheForwardHalfOfCrossCertificatePairs) {
    const Name ca = orgName("Cross CA");
    const Bytes own = cert(ca, 1);
    const Bytes toThisCA = cert(ca, 2), toThisCA2 = cert(ca, 3);
    const Bytes byThisCA = cert(orgName("Other CA"), 4), byThisCA2 = cert(orgName("Third CA"), 5);
    add(ca, {{"cACertificate;binary", {own}},
             {"crossCertificatePair;binary",
              {crossPair(toThisCA, byThisCA), crossPair(std::nullopt, byThisCA2),
               crossPair(toThisCA2, std::nullopt)}}});

    auto found = dersOf(source().lookupBySubject(*decodeName(ca)));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], own);
    EXPECT_THAT(found, UnorderedElementsAre(own, toThisCA, toThisCA2));
}

TEST_F(LdapTest, AbsentEntriesAndTheEmptyNameGiveEmptyContainers) {
    add(orgName("Present"), {{"cACertificate;binary", {cert(orgName("Present"))}}});
    ORVLDAPDataSource ds = source();
    const std::vector<Name> absent = {
        orgName("Absent"),                                     // parent exists
        dn({{"C", "DE"}, {"O", "Nowhere"}, {"CN", "Absent"}}), // parent missing too
        dn({{"C", "FR"}, {"CN", "Outside"}}),                  // outside every naming context
        Name{},                                                // the empty name
    };
    for (const Name& n : absent) {
        SCOPED_TRACE(ldapDn(n));
        auto name = decodeName(n);
        auto certs = ds.lookupBySubject(*name);
        ASSERT_NE(certs, nullptr);
        EXPECT_TRUE(certs->empty());
        auto crls = ds.lookupCRLs(*name);
        ASSERT_NE(crls, nullptr);
        EXPECT_TRUE(crls->empty());
        auto arls = ds.lookupARLs(*name);
        ASSERT_NE(arls, nullptr);
        EXPECT_TRUE(arls->empty());
    }
}

TEST_F(LdapTest, ByIssuerAndSerialIsNotSupportedAndGivesAnEmptyContainer) {
    const Name ca = orgName("CA");
    add(ca, {{"cACertificate;binary", {cert(ca)}}});
    ORVASNx509Certificate stored;
    ASSERT_EQ(stored.read(ORVASNCBuffer(cert(ca))), 0);
    auto found = source().lookupByIssuerAndSerial(stored.tbsCertificate.issuer,
                                                  stored.tbsCertificate.serialNumber);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->empty());
}

TEST_F(LdapTest, UndecodableValuesAreSkippedAndTraced) {
    const Name ca = orgName("Messy CA");
    const Bytes good = cert(ca, 1), good2 = cert(ca, 2), goodCrl = crl(ca);
    // slapd accepts these values; the toolkit's DER decoder must not.
    add(ca, {{"cACertificate;binary", {good, withTrailingByte(cert(ca, 3)), good2}},
             {"crossCertificatePair;binary", {seq({derInteger(1)})}},
             {"certificateRevocationList;binary", {withTrailingByte(crl(ca, 1)), goodCrl}}});

    TraceCapture capture;
    ORVLDAPDataSource ds = source();
    EXPECT_THAT(dersOf(ds.lookupBySubject(*decodeName(ca))), UnorderedElementsAre(good, good2));
    EXPECT_THAT(dersOf(ds.lookupCRLs(*decodeName(ca))), ElementsAre(goodCrl));

    auto failures = capture.texts(ORVLDAPDataSource::TRACE_COMPONENT, ORVTrace::LEVEL_FAILURE);
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_THAT(failures[0], HasSubstr("of cACertificate skipped"));
    EXPECT_THAT(failures[1], HasSubstr("of crossCertificatePair skipped"));
    EXPECT_THAT(failures[2], HasSubstr("of certificateRevocationList skipped"));
    for (const auto& t : failures)
        EXPECT_THAT(t, HasSubstr(slapd->url()));
}

TEST_F(LdapTest, SizeLimitBoundsTheObjectsOfOneLookup) {
    const Name ca = orgName("Busy CA");
    const std::vector<Bytes> crls = {crl(ca, 1), crl(ca, 2), crl(ca, 3)};
    add(ca, {{"certificateRevocationList;binary", crls}});

    ORVLDAPSettings limited = settingsFor(slapd->url());
    limited.sizeLimit = 2;
    TraceCapture capture;
    auto some = dersOf(ORVLDAPDataSource(limited).lookupCRLs(*decodeName(ca)));
    EXPECT_EQ(some.size(), 2u);
    for (const Bytes& b : some)
        EXPECT_THAT(crls, testing::Contains(b));
    EXPECT_THAT(capture.texts(ORVLDAPDataSource::TRACE_COMPONENT, ORVTrace::LEVEL_FAILURE),
                ElementsAre(HasSubstr("more than 2 values")));

    ORVLDAPSettings unlimited = settingsFor(slapd->url());
    unlimited.sizeLimit = 0;
    EXPECT_EQ(dersOf(ORVLDAPDataSource(unlimited).lookupCRLs(*decodeName(ca))).size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// CRLs by name

TEST_F(LdapTest, LookupCRLsReadsOnlyCertificateRevocationList) {
    const Name ca = orgName("CA");
    const Bytes theCrl = crl(ca, 1), theArl = crl(ca, 2);
    add(ca, {{"certificateRevocationList;binary", {theCrl}},
             {"authorityRevocationList;binary", {theArl}}});
    EXPECT_THAT(dersOf(source().lookupCRLs(*decodeName(ca))), ElementsAre(theCrl));
}

TEST_F(LdapTest, LookupARLsFallsBackToCertificateRevocationList) {
    struct Case {
        const char* cn;
        bool arl, undecodableArl, crl;
        const char* expected; // "arl", "crl" or ""
    };
    const Case cases[] = {
        {"both", true, false, true, "arl"},
        {"arl only", true, false, false, "arl"},
        {"crl only", false, false, true, "crl"},
        {"placeholder arl", false, true, true, "crl"}, // an ARL value that is no CRL
        {"neither", false, false, false, ""},
    };
    for (const Case& c : cases) {
        const Name ca = orgName(c.cn);
        const Bytes theArl = crl(ca, 1), theCrl = crl(ca, 2);
        std::vector<LdapAttribute> attrs;
        if (c.arl)
            attrs.push_back({"authorityRevocationList;binary", {theArl}});
        if (c.undecodableArl)
            attrs.push_back({"authorityRevocationList;binary", {withTrailingByte(theArl)}});
        if (c.crl)
            attrs.push_back({"certificateRevocationList;binary", {theCrl}});
        add(ca, attrs);
    }
    ORVLDAPDataSource ds = source();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cn);
        const Name ca = orgName(c.cn);
        auto found = dersOf(ds.lookupARLs(*decodeName(ca)));
        if (std::string(c.expected) == "arl")
            EXPECT_THAT(found, ElementsAre(crl(ca, 1)));
        else if (std::string(c.expected) == "crl")
            EXPECT_THAT(found, ElementsAre(crl(ca, 2)));
        else
            EXPECT_THAT(found, IsEmpty());
    }
}

// ---------------------------------------------------------------------------------------------
// CRLs by URL

TEST_F(LdapTest, ByURLReadsTheNamedCRLAttributeOnTheOwnServer) {
    const Name ca = dn({{"C", "DE"}, {"O", "Org"}, {"CN", "URL CA"}}); // a space to escape
    const Bytes theCrl = crl(ca, 1), theArl = crl(ca, 2);
    add(ca, {{"certificateRevocationList;binary", {theCrl}},
             {"authorityRevocationList;binary", {theArl}}});
    const std::string path = "/" + urlEscape(ldapDn(ca));
    const std::string hostPort = "127.0.0.1:" + std::to_string(slapd->port());
    struct Case {
        std::string url;
        Bytes expected;
    };
    const Case cases[] = {
        {"ldap://" + hostPort + path + "?certificateRevocationList;binary", theCrl},
        {"ldap://" + hostPort + path + "?authorityRevocationList;binary", theArl},
        {"ldap://" + hostPort + path + "?certificateRevocationList", theCrl},
        {"LDAP://" + hostPort + path + "?CertificateRevocationList;BINARY", theCrl},
        {"ldap:///" + path.substr(1) + "?certificateRevocationList;binary", theCrl}, // no host
        {"ldap://" + hostPort + path + "?2.5.4.39", theCrl},
        // Scope and filter are ignored: still the entry itself.
        {"ldap://" + hostPort + path + "?certificateRevocationList;binary?sub?(cn=nothing)",
         theCrl},
        // A non-critical extension is ignored.
        {"ldap://" + hostPort + path +
             "?certificateRevocationList;binary??"
             "?x-note=1",
         theCrl},
    };
    ORVLDAPDataSource ds = source();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_THAT(dersOf(ds.lookupCRLsByURL(c.url)), ElementsAre(c.expected));
    }
}

TEST_F(LdapTest, ByURLReadsNothingButCRLAttributes) {
    const Name ca = orgName("Guarded CA");
    const Bytes theCrl = crl(ca, 1);
    // The same CRL bytes under attributes a URL must not make the source read.
    add(ca, {{"certificateRevocationList;binary", {theCrl}},
             {"deltaRevocationList;binary", {theCrl}},
             {"userSMIMECertificate", {theCrl}},
             {"cACertificate;binary", {cert(ca)}}});
    const std::string hostPort = "127.0.0.1:" + std::to_string(slapd->port());
    const std::string path = "/" + urlEscape(ldapDn(ca));
    const std::string refused[] = {
        "ldap://" + hostPort + path + "?deltaRevocationList;binary",
        "ldap://" + hostPort + path + "?userSMIMECertificate",
        "ldap://" + hostPort + path + "?cACertificate;binary",
        "ldap://" + hostPort + path + "?cn",
        "ldap://" + hostPort + path + "?*",
        "ldap://" + hostPort + path,                                        // no attribute
        "ldap://" + hostPort + path + "?certificateRevocationList;lang-de", // another option
        "ldap://" + hostPort + path +
            "?certificateRevocationList;binary??"
            "?!x-unknown=1",
        "ldap://" + hostPort + "/?certificateRevocationList;binary", // no DN
        "ldapi://%2Ftmp%2Fslapd.sock" + path + "?certificateRevocationList;binary",
        "http://" + hostPort + path + "?certificateRevocationList;binary",
        "ldap://" + hostPort + ":x" + path,
        std::string("ldap://") + hostPort + path + std::string("\0?crl", 5),
        "",
    };
    ORVLDAPDataSource ds = source();
    TraceCapture capture;
    for (const std::string& url : refused) {
        SCOPED_TRACE(url);
        auto found = ds.lookupCRLsByURL(url);
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(found->empty());
    }
    EXPECT_EQ(capture.texts(ORVLDAPDataSource::TRACE_COMPONENT, ORVTrace::LEVEL_FAILURE).size(),
              std::size(refused));
    // The attribute itself is readable: the refusals above came from the source.
    EXPECT_THAT(dersOf(ds.lookupCRLsByURL("ldap://" + hostPort + path +
                                          "?certificateRevocationList;binary")),
                ElementsAre(theCrl));
}

// A URL from a certificate may carry user information; the records about it never show it.
TEST_F(LdapTest, ByURLNeverShowsCredentialsTheUrlCarries) {
    const Name ca = orgName("Credential CA");
    add(ca, {{"certificateRevocationList;binary", {crl(ca, 1)}}});
    const std::string hostPort = "127.0.0.1:" + std::to_string(slapd->port());
    const std::string path = "/" + urlEscape(ldapDn(ca)) + "?certificateRevocationList;binary";
    ORVLDAPDataSource ds = source();
    TraceCapture capture;
    for (const std::string& url : {"ldap://reader:s3cretpw@" + hostPort + path,
                                   "http://reader:s3cretpw@" + hostPort + path}) {
        SCOPED_TRACE(url);
        (void)ds.lookupCRLsByURL(url);
    }
    const std::vector<std::string> failures =
        capture.texts(ORVLDAPDataSource::TRACE_COMPONENT, ORVTrace::LEVEL_FAILURE);
    EXPECT_EQ(failures.size(), 2u);
    for (const std::string& text : capture.texts()) {
        EXPECT_THAT(text, Not(HasSubstr("s3cretpw")));
        EXPECT_THAT(text, Not(HasSubstr("reader")));
    }
    EXPECT_THAT(failures, Each(AnyOf(HasSubstr("LDAP URL ldap://***@127.0.0.1:"),
                                     HasSubstr("LDAP URL http://***@127.0.0.1:"))));
}

TEST_F(LdapTest, ByURLOnAnotherServerIsReadOnlyWhenFollowingIsOn) {
    Slapd other;
    const Name ca = orgName("Remote CA");
    const Bytes ownCrl = crl(ca, 1), otherCrl = crl(ca, 2);
    add(ca, {{"certificateRevocationList;binary", {ownCrl}}});
    other.add(ldapDn(ca), {{"certificateRevocationList;binary", {otherCrl}}});
    const std::string url =
        other.url() + "/" + urlEscape(ldapDn(ca)) + "?certificateRevocationList;binary";

    {
        TraceCapture capture;
        EXPECT_THAT(dersOf(source(false).lookupCRLsByURL(url)), IsEmpty());
        auto failures = capture.texts(ORVLDAPDataSource::TRACE_COMPONENT, ORVTrace::LEVEL_FAILURE);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_THAT(failures[0], HasSubstr("another server"));
    }
    ORVLDAPDataSource following = source(true);
    EXPECT_THAT(dersOf(following.lookupCRLsByURL(url)), ElementsAre(otherCrl));
    // The own server is still the source's, whichever URL came before.
    EXPECT_THAT(dersOf(following.lookupCRLsByURL(urlFor(ca, "?certificateRevocationList"))),
                ElementsAre(ownCrl));
    // Another server that is down: a failure of that server, not of the source's own.
    ClosedPort closed;
    Raised r = raised([&] {
        (void)following.lookupCRLsByURL(closed.url() + "/" + urlEscape(ldapDn(ca)) +
                                        "?certificateRevocationList");
    });
    EXPECT_EQ(r.code, orvldap::LDAP_CONNECT_FAILED);
    EXPECT_THAT(r.message, HasSubstr(closed.url()));
    EXPECT_THAT(dersOf(following.lookupCRLs(*decodeName(ca))), ElementsAre(ownCrl));
}

// ---------------------------------------------------------------------------------------------
// Names that need escaping

TEST_F(LdapTest, NamesWithSpecialCharactersFindTheirEntry) {
    const std::vector<Name> names = {
        orgName("Smith, John"),
        orgName("A+B"),
        orgName("Say \"hello\""),
        orgName("back\\slash"),
        orgName("semi;colon <angle>"),
        orgName("#hash first"),
        orgName("equals=sign"),
        orgName("Zürich Straße"),
        dn({{"C", "DE"}, {"O", "Org, Inc."}, {"CN", "Comma Org"}}),
        Name{Rdn{Attr{"C", "DE"}}, Rdn{Attr{"O", "Org"}},
             Rdn{Attr{"CN", "Multi"}, Attr{"OU", "Valued+RDN"}}},
    };
    for (size_t i = 0; i < names.size(); ++i)
        add(names[i],
            {{"cACertificate;binary", {cert(names[i], static_cast<unsigned char>(i + 1))}}});

    ORVLDAPDataSource ds = source();
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(ldapDn(names[i]));
        EXPECT_THAT(dersOf(ds.lookupBySubject(*decodeName(names[i]))),
                    ElementsAre(cert(names[i], static_cast<unsigned char>(i + 1))));
    }
}

// The DN text names every type the server's schema knows by its name, with string values, so
// that the server can read it (a dotted type with a '#' value is refused as an invalid DN).
TEST_F(LdapTest, NamesOfEveryNamedAttributeTypeFindTheirEntryAndItsCRL) {
    const std::vector<Name> names = {
        dn({{"C", "DE"},
            {"O", "Org"},
            {"dnQualifier", "CA"},
            {"generationQualifier", "III"},
            {"initials", "J.R."},
            {"pseudonym", "Qualified CA"}}),
        dn({{"C", "DE"},
            {"ST", "Bavaria"},
            {"L", "Munich"},
            {"street", "Main Street 1"},
            {"postalCode", "80331"},
            {"O", "Org"},
            {"OU", "Unit"},
            {"title", "Head"},
            {"serialNumber", "4711"},
            {"GN", "Jane"},
            {"SN", "Doe"},
            {"CN", "Jane Doe"}}),
        dn({{"C", "DE"},
            {"DC", "org"},
            {"DC", "example"},
            {"businessCategory", "Testing"},
            {"description", "Issuing CA"},
            {"UID", "ca1"},
            {"emailAddress", "ca@example.org"}}),
    };
    for (size_t i = 0; i < names.size(); ++i)
        add(names[i],
            {{"cACertificate;binary", {cert(names[i], static_cast<unsigned char>(i + 1))}},
             {"certificateRevocationList;binary", {crl(names[i], int64_t(i))}}});

    ORVLDAPDataSource ds = source();
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(ldapDn(names[i]));
        const std::unique_ptr<ORVASNx500Name> name = decodeName(names[i]);
        EXPECT_THAT(dersOf(ds.lookupBySubject(*name)),
                    ElementsAre(cert(names[i], static_cast<unsigned char>(i + 1))));
        EXPECT_THAT(dersOf(ds.lookupCRLs(*name)), ElementsAre(crl(names[i], int64_t(i))));
        EXPECT_THAT(dersOf(ds.lookupARLs(*name)), ElementsAre(crl(names[i], int64_t(i))));
    }
}

TEST_F(LdapTest, NameTextCannotReachAnotherEntry) {
    // Were the value "Evil,O=Org" put into the DN unescaped, it would name this entry.
    const Name target = orgName("Evil");
    add(target, {{"cACertificate;binary", {cert(target)}},
                 {"certificateRevocationList;binary", {crl(target)}}});
    const std::vector<Name> crafted = {
        dn({{"C", "DE"}, {"CN", "Evil,O=Org"}}),
        dn({{"C", "DE"}, {"O", "Org"}, {"CN", "Evil+OU=x"}}),
        dn({{"C", "DE"}, {"O", "Org"}, {"CN", "*"}}),
        dn({{"C", "DE"}, {"O", "Org"}, {"CN", "Evil)(objectClass=*"}}),
    };
    ORVLDAPDataSource ds = source();
    for (const Name& n : crafted) {
        SCOPED_TRACE(ldapDn(n));
        EXPECT_THAT(dersOf(ds.lookupBySubject(*decodeName(n))), IsEmpty());
        EXPECT_THAT(dersOf(ds.lookupCRLs(*decodeName(n))), IsEmpty());
    }
    EXPECT_EQ(dersOf(ds.lookupBySubject(*decodeName(target))).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Binds

class LdapAuthTest : public LdapTest {
protected:
    SlapdOptions options() const override {
        SlapdOptions o;
        o.anonymousRead = false;
        return o;
    }
    void SetUp() override {
        LdapTest::SetUp();
        if (HasFatalFailure())
            return;
        slapd->addUser(kReader, kReaderPassword);
        add(kCA, {{"cACertificate;binary", {cert(kCA)}}});
    }
    ORVLDAPSettings bound(const std::string& password) const {
        ORVLDAPSettings s = settingsFor(slapd->url());
        s.bindDN = kReader;
        s.password = password;
        return s;
    }

    static constexpr const char* kReader = "cn=reader,c=DE";
    static constexpr const char* kReaderPassword = "Reader-Pass-4711";
    const Name kCA = orgName("Private CA");
};

TEST_F(LdapAuthTest, OnlyTheBoundSourceReadsWhereAnonymousBindsSeeNothing) {
    EXPECT_THAT(dersOf(source().lookupBySubject(*decodeName(kCA))), IsEmpty());

    TempDir dir;
    const std::string password = ORVLDAPDataSource::readPasswordFile(
        dir.write("reader.pw", std::string(kReaderPassword) + "\n"));
    ORVLDAPDataSource ds(bound(password));
    EXPECT_THAT(dersOf(ds.lookupBySubject(*decodeName(kCA))), ElementsAre(cert(kCA)));
    EXPECT_EQ(ds.describe().str(), "LDAP " + slapd->url() + " (cn=reader,c=DE)");
    EXPECT_EQ(source().describe().str(), "LDAP " + slapd->url() + " (anonymous)");
}

TEST_F(LdapAuthTest, WrongPasswordRaisesBindFailedWithoutShowingAnyPassword) {
    const std::string wrong = "Wrong-Secret-0815";
    TraceCapture capture;
    ORVLDAPDataSource ds(bound(wrong));
    Raised r = raised([&] { (void)ds.lookupBySubject(*decodeName(kCA)); });
    ASSERT_TRUE(r.thrown);
    EXPECT_EQ(r.className, "ORVDIRException");
    EXPECT_EQ(r.code, orvldap::LDAP_BIND_FAILED);
    EXPECT_THAT(r.message, HasSubstr(slapd->url()));
    EXPECT_THAT(r.message, HasSubstr(kReader));
    EXPECT_THAT(r.message, HasSubstr("Invalid credentials"));
    EXPECT_THAT(r.message, Not(HasSubstr(wrong)));
    EXPECT_THAT(ds.describe().str(), Not(HasSubstr(wrong)));
    ASSERT_FALSE(capture.records.empty());
    for (const auto& rec : capture.records)
        EXPECT_THAT(rec.text, Not(HasSubstr(wrong)));
    // The right password on the same settings reads.
    EXPECT_EQ(
        dersOf(ORVLDAPDataSource(bound(kReaderPassword)).lookupBySubject(*decodeName(kCA))).size(),
        1u);
}

TEST_F(LdapAuthTest, BindDNWithoutPasswordIsRefusedRatherThanReadAsAnonymous) {
    ORVLDAPDataSource ds(bound(""));
    Raised r = raised([&] { (void)ds.lookupBySubject(*decodeName(kCA)); });
    EXPECT_EQ(r.code, orvldap::LDAP_BIND_FAILED);
    EXPECT_THAT(r.message, HasSubstr(kReader));
}

TEST_F(LdapAuthTest, FollowedURLsAreReadAnonymouslyWhateverTheOwnBind) {
    // The other server knows the same user and holds a CRL only users may read.
    SlapdOptions o;
    o.anonymousRead = false;
    Slapd other(o);
    other.addUser(kReader, kReaderPassword);
    other.add(ldapDn(kCA), {{"certificateRevocationList;binary", {crl(kCA, 2)}}});
    slapd->add(ldapDn(kCA), {{"certificateRevocationList;binary", {crl(kCA, 1)}}});

    ORVLDAPSettings s = bound(kReaderPassword);
    s.followURLs = true;
    ORVLDAPDataSource ds(s);
    const std::string path = "/" + urlEscape(ldapDn(kCA)) + "?certificateRevocationList;binary";
    EXPECT_THAT(dersOf(ds.lookupCRLsByURL(slapd->url() + path)), ElementsAre(crl(kCA, 1)));
    EXPECT_THAT(dersOf(ds.lookupCRLsByURL(other.url() + path)), IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Failures of the server

TEST(LdapServerFailure, UnreachableServerRaisesConnectFailedNamingIt) {
    ClosedPort closed;
    ORVLDAPDataSource ds(settingsFor(closed.url()));
    const auto name = decodeName(orgName("CA"));
    const std::function<void()> lookups[] = {
        [&] { (void)ds.lookupBySubject(*name); },
        [&] { (void)ds.lookupCRLs(*name); },
        [&] { (void)ds.lookupARLs(*name); },
        [&] { (void)ds.lookupCRLsByURL("ldap:///cn=CA,o=Org,c=DE?certificateRevocationList"); },
    };
    for (const auto& lookup : lookups) {
        Raised r = raised(lookup);
        ASSERT_TRUE(r.thrown);
        EXPECT_EQ(r.className, "ORVDIRException");
        EXPECT_EQ(r.code, orvldap::LDAP_CONNECT_FAILED);
        EXPECT_THAT(r.message, HasSubstr(closed.url()));
    }
}

TEST(LdapServerFailure, ServerThatNeverAnswersRaisesTimedOut) {
    SilentServer silent;
    ORVLDAPSettings s = settingsFor(silent.url());
    s.networkTimeoutMs = 300;
    s.operationTimeoutMs = 300;
    ORVLDAPDataSource ds(s);
    Raised r = raised([&] { (void)ds.lookupBySubject(*decodeName(orgName("CA"))); });
    EXPECT_EQ(r.code, orvldap::LDAP_TIMED_OUT);
    EXPECT_THAT(r.message, HasSubstr(silent.url()));
}

TEST_F(LdapTest, ReconnectsOnceWhenTheServerDroppedTheConnection) {
    const Name ca = orgName("CA");
    add(ca, {{"cACertificate;binary", {cert(ca)}}});
    ORVLDAPDataSource ds = source();
    ASSERT_EQ(dersOf(ds.lookupBySubject(*decodeName(ca))).size(), 1u);

    slapd->stop();
    slapd->start();
    TraceCapture capture;
    EXPECT_THAT(dersOf(ds.lookupBySubject(*decodeName(ca))), ElementsAre(cert(ca)));
    EXPECT_THAT(capture.texts(ORVLDAPDataSource::TRACE_COMPONENT, ORVTrace::LEVEL_FAILURE),
                ElementsAre(HasSubstr("reconnecting")));

    // A server that stays away: the one reconnection fails and says so.
    slapd->stop();
    Raised r = raised([&] { (void)ds.lookupBySubject(*decodeName(ca)); });
    EXPECT_EQ(r.code, orvldap::LDAP_CONNECT_FAILED);
    EXPECT_THAT(r.message, HasSubstr(slapd->url()));
    // and once it is back, the next lookup connects again.
    slapd->start();
    EXPECT_EQ(dersOf(ds.lookupBySubject(*decodeName(ca))).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Copies

TEST_F(LdapTest, CopiesKeepTheSettingsAndHaveTheirOwnConnection) {
    const Name ca = orgName("CA");
    add(ca, {{"cACertificate;binary", {cert(ca)}}});
    ORVLDAPSettings s = settingsFor(slapd->url());
    s.sizeLimit = 7;
    s.followURLs = true;
    auto original = std::make_unique<ORVLDAPDataSource>(s);
    auto beforeConnecting = original->copy();
    ASSERT_EQ(dersOf(original->lookupBySubject(*decodeName(ca))).size(), 1u);
    auto afterConnecting = original->copy();
    original.reset(); // closes the original's connection

    for (auto* copy : {beforeConnecting.get(), afterConnecting.get()}) {
        auto* ldap = dynamic_cast<ORVLDAPDataSource*>(copy);
        ASSERT_NE(ldap, nullptr);
        EXPECT_EQ(ldap->settings().sizeLimit, 7u);
        EXPECT_TRUE(ldap->settings().followURLs);
        EXPECT_EQ(ldap->describe().str(), "LDAP " + slapd->url() + " (anonymous)");
        EXPECT_THAT(dersOf(ldap->lookupBySubject(*decodeName(ca))), ElementsAre(cert(ca)));
    }
}

// ---------------------------------------------------------------------------------------------
// Settings and password files

TEST(LdapSettings, InvalidSettingsAreRefusedAtConstruction) {
    struct Case {
        const char* what;
        ORVLDAPSettings settings;
    };
    auto with = [](std::string url, long network = 5000, long operation = 15000) {
        ORVLDAPSettings s;
        s.serverURL = std::move(url);
        s.networkTimeoutMs = network;
        s.operationTimeoutMs = operation;
        return s;
    };
    const Case cases[] = {
        {"no URL", with("")},
        {"not a URL", with("127.0.0.1:389")},
        {"http", with("http://127.0.0.1:389")},
        {"ldapi", with("ldapi://%2Ftmp%2Fs")},
        {"no host", with("ldap:///")},
        {"port out of range", with("ldap://127.0.0.1:70000")},
        {"a DN", with("ldap://127.0.0.1:389/c=DE")},
        {"attributes", with("ldap://127.0.0.1:389/?cn")},
        {"a scope", with("ldap://127.0.0.1:389/??base")},
        {"zero network timeout", with("ldap://127.0.0.1:389", 0)},
        {"negative operation timeout", with("ldap://127.0.0.1:389", 5000, -1)},
        {"credentials in the URL", with("ldap://reader:s3cret@127.0.0.1:389")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Raised r = raised([&] { ORVLDAPDataSource ds(c.settings); });
        EXPECT_EQ(r.code, orverr::INVALID_ARGUMENT);
        EXPECT_THAT(r.message, Not(HasSubstr("s3cret")));
    }
    for (const char* good : {"ldap://127.0.0.1", "ldap://127.0.0.1:389/",
                             "ldaps://host.example:636", "LDAP://[::1]:10389"}) {
        SCOPED_TRACE(good);
        EXPECT_FALSE(raised([&] { ORVLDAPDataSource ds(with(good)); }).thrown);
    }
}

TEST(LdapPasswordFile, ContentWithOneTrailingNewlineRemoved) {
    struct Case {
        std::string content, expected;
    };
    const Case cases[] = {
        {"secret", "secret"},
        {"secret\n", "secret"},
        {"secret\r\n", "secret"},
        {"secret\n\n", "secret\n"},
        {" spaced secret ", " spaced secret "},
        {"line1\nline2\n", "line1\nline2"},
    };
    TempDir dir;
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::string path = dir.write("pw" + std::to_string(i++), c.content);
        EXPECT_EQ(ORVLDAPDataSource::readPasswordFile(path), c.expected);
    }
}

TEST(LdapPasswordFile, MissingUnreadableOrEmptyFilesAreRefusedNamingThePath) {
    TempDir dir;
    const std::string paths[] = {
        dir.path() + "/missing.pw",
        dir.path(), // a directory cannot be read as a file
        dir.write("empty.pw", std::string()),
        dir.write("newline.pw", std::string("\n")),
        dir.write("huge.pw", std::string(5000, 'x')), // far more than any password
        "/dev/zero",                                  // endless: must not be read without bound
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Raised r = raised([&] { (void)ORVLDAPDataSource::readPasswordFile(path); });
        ASSERT_TRUE(r.thrown);
        EXPECT_EQ(r.code, orverr::FILE_ERROR);
        EXPECT_THAT(r.message, HasSubstr(path));
    }
}

} // namespace
