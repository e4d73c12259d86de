// Data sources: the owning priority set, lookups of the in-memory source by normalised name,
// by issuing distribution point and by URL, loading from files and directories, and copies.
#include <openssl/x509v3.h> // before the fixtures, which use GENERAL_NAME

#include "asncrl.h"
#include "asnutility.h"
#include "asnx509.h"
#include "orvasntest.h"
#include "orvcmsglobal.h"
#include "orvdatasource.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvkry.h"
#include "orvmemds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace orvtest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A certificate issued by one shared Ed25519 key (fast to sign); serial tells certificates
// with equal subjects apart.
Bytes cert(const Name& subject, unsigned char serial = 1, int subjectKey = 1) {
    // The issuer name and signing key are the same for each certificate made here, so only the
    // subject, serial and subject key vary. Two certificates for one subject need different
    // serials or keys, because the source keeps byte-identical certificates only once.
    CertTemplate tmpl;
    tmpl.subject = subject;
    tmpl.issuer = dn({{"CN", "Test Issuer"}});
    tmpl.serial = {serial};
    tmpl.subjectKey = &pooledEd25519(subjectKey);
    tmpl.issuerKey = &pooledEd25519(0);
    return makeCert(tmpl);
}

// Without idp the list carries no issuing distribution point extension at all. Tests that need two
// lists from one issuer move thisUpdate on by a second, so that the encodings differ and the
// source does not take the second list for a repeat of the first.
Bytes crl(const Name& issuer, std::optional<IssuingDistPoint> idp = std::nullopt,
          int64_t thisUpdate = kDefaultNotBefore) {
    CrlTemplate tmpl;
    tmpl.issuer = issuer;
    tmpl.issuerKey = &pooledEd25519(0);
    tmpl.thisUpdate = thisUpdate;
    if (idp)
        tmpl.add(ext::issuingDistributionPoint(*idp));
    return makeCrl(tmpl);
}

// Encodes each element again, so that tests compare answers by content and by order at once,
// whichever objects the source handed out. It serves the owned containers of the lookups and the
// shared answers alike.
std::vector<Bytes> dersOf(const ORVASNCertificateContainer& c) {
    std::vector<Bytes> out;
    for (size_t i = 0; i < c.size(); ++i)
        out.push_back(encode(*c[i]));
    return out;
}

// The same for revocation lists. The index in the result is the position in the answer, so an
// expected vector also fixes the order.
std::vector<Bytes> dersOf(const ORVASNCRLContainer& c) {
    std::vector<Bytes> out;
    for (size_t i = 0; i < c.size(); ++i)
        out.push_back(encode(*c[i]));
    return out;
}

// What an ORVException said: its class, code and message.
struct Raised {
    // The fields are copied out of the exception because the exception object ends with its
    // handler, while the test examines them afterwards.
    std::string className;
    int code = 0;
    std::string message;
};

// Runs f, which must raise an ORVException.
template <class F> Raised raised(F&& f) {
    // Only ORVException is caught. An exception of another type passes through to the test
    // framework, which reports it as a failure of the running test.
    try {
        f();
    } catch (const ORVException& e) {
        return {e.className(), e.getError(), e.getMessage()};
    }
    // ADD_FAILURE marks the test as failed without returning, which a function with a return value
    // needs, since the ASSERT macros return void. The caller goes on with an empty Raised whose
    // code is 0.
    ADD_FAILURE() << "no exception raised";
    return {};
}

// A data source that counts its live instances, to watch the set's ownership.
class CountingSource : public ORVDataSource {
public:
    // The counter is held by reference, so it must outlive each instance, copies included. The
    // tests therefore declare it before the set or source that uses it.
    explicit CountingSource(int& live, std::string label = "counting")
        : m_live(live), m_label(std::move(label)) {
        ++m_live;
    }
    ~CountingSource() override { --m_live; }
    // The copy goes through the counting constructor and so raises the same counter. The added
    // apostrophe tells it from its origin: a source labelled a gives a', and a copy of that would
    // be a''.
    std::unique_ptr<ORVDataSource> copy() const override {
        return std::make_unique<CountingSource>(m_live, m_label + "'");
    }
    // The lookups answer with an empty container and not with null, the same convention the tests
    // expect of the in-memory source. A test that needs real answers overrides the one it is
    // interested in.
    std::unique_ptr<ORVASNCertificateContainer> lookupBySubject(const ORVASNx500Name&) override {
        return std::make_unique<ORVASNCertificateContainer>();
    }
    std::unique_ptr<ORVASNCertificateContainer>
    lookupByIssuerAndSerial(const ORVASNx500Name&, const ORVASNInteger&) override {
        return std::make_unique<ORVASNCertificateContainer>();
    }
    std::unique_ptr<ORVASNCRLContainer> lookupARLs(const ORVASNx500Name&) override {
        return std::make_unique<ORVASNCRLContainer>();
    }
    std::unique_ptr<ORVASNCRLContainer> lookupCRLs(const ORVASNx500Name&) override {
        return std::make_unique<ORVASNCRLContainer>();
    }
    std::unique_ptr<ORVASNCRLContainer> lookupCRLsByURL(const ORVString&) override {
        return std::make_unique<ORVASNCRLContainer>();
    }
    // The label is the only thing that identifies an instance from outside, and labels() reads it
    // to check the order of a set.
    ORVString describe() const override { return m_label; }

private:
    int& m_live;
    std::string m_label;
};

// Walks the set with its own iterators, so the result shows the iteration order as well as the
// members.
std::vector<std::string> labels(const ORVDataSourceSet& set) {
    std::vector<std::string> out;
    for (ORVDataSource* ds : set)
        out.push_back(ds->describe().str());
    return out;
}

// ---------------------------------------------------------------------------------------------
// The priority set

TEST(PrioritySet, IteratesInInsertionOrderAndIgnoresRepeats) {
    // The set is tried with plain integers first, where no ownership is involved. Inserting 3, 1,
    // 3, 2 must give 3, 1, 2: neither sorted nor with the repeat moved to the end.
    ORVPrioritySet<int> set;
    EXPECT_TRUE(set.insert(3));
    EXPECT_TRUE(set.insert(1));
    EXPECT_FALSE(set.insert(3));
    EXPECT_TRUE(set.insert(2));
    EXPECT_EQ(std::vector<int>(set.begin(), set.end()), (std::vector<int>{3, 1, 2}));
    // The result of erase tells whether the value was there, so the second call gives false. The
    // remaining elements keep their relative order.
    EXPECT_TRUE(set.erase(1));
    EXPECT_FALSE(set.erase(1));
    EXPECT_EQ(std::vector<int>(set.begin(), set.end()), (std::vector<int>{3, 2}));
}

TEST(PrioritySet, OwnsItsDataSources) {
    // Declared outside the inner scope, so that it can still be read after the set has been
    // destroyed.
    int live = 0;
    {
        ORVDataSourceSet set;
        // The raw pointers are kept only to name the objects later; the set owns both objects once
        // they are inserted.
        auto* a = new CountingSource(live, "a");
        auto* b = new CountingSource(live, "b");
        EXPECT_TRUE(set.insert(a));
        // The overload taking a unique_ptr hands over ownership just as the one taking a raw
        // pointer does, so both objects have to be gone at the end of the scope.
        EXPECT_TRUE(set.insert(std::unique_ptr<ORVDataSource>(b)));
        // The same pointer again: still owned once, still in first place.
        EXPECT_FALSE(set.insert(a));
        EXPECT_EQ(labels(set), (std::vector<std::string>{"a", "b"}));
        EXPECT_TRUE(set.contains(a));
        EXPECT_EQ(live, 2);

        // Erasing deletes the object at once, which the counter shows by falling from 2 to 1 while
        // the set still lives.
        EXPECT_TRUE(set.erase(a));
        EXPECT_EQ(live, 1);
        // The object behind a is gone by now, so the pointer serves only as a value to look for
        // and must not be followed.
        EXPECT_FALSE(set.contains(a));
        EXPECT_EQ(set.size(), 1u);
    }
    EXPECT_EQ(live, 0) << "the set's destruction deletes what it holds";

    // The second part tests clear() on its own: the counter goes from 0 to 2 and must be back at 0
    // while the set still exists, so its destructor cannot be what did the deleting.
    ORVDataSourceSet set;
    set.insert(new CountingSource(live));
    set.insert(new CountingSource(live));
    set.clear();
    EXPECT_EQ(live, 0);
    EXPECT_TRUE(set.empty());
}

TEST(PrioritySet, RefusesNull) {
    ORVDataSourceSet set;
    // The cast makes the argument a typed raw pointer, so this exercises the insert that takes
    // one. The refusal must leave the set empty, with no null element for later iterations to
    // follow.
    Raised e = raised([&] { set.insert(static_cast<ORVDataSource*>(nullptr)); });
    EXPECT_EQ(e.code, orverr::INVALID_ARGUMENT);
    EXPECT_TRUE(set.empty());
}

TEST(PrioritySet, CopyHoldsCopiesOfEachSourceInOrder) {
    int live = 0;
    ORVDataSourceSet set;
    set.insert(new CountingSource(live, "a"));
    set.insert(new CountingSource(live, "b"));
    {
        // The inner scope lets the copy die before the original. The apostrophes in the labels
        // prove that each element was made by the source's own copy().
        ORVDataSourceSet copy = set.copy();
        EXPECT_EQ(labels(copy), (std::vector<std::string>{"a'", "b'"}));
        // No pointer may be in both sets, because each set deletes what it holds and a shared
        // element would be deleted twice.
        for (ORVDataSource* ds : copy)
            EXPECT_FALSE(set.contains(ds));
        // Two originals and two copies are alive here. When the copy goes, only its own two go
        // with it, and the count returns to 2.
        EXPECT_EQ(live, 4);
    }
    EXPECT_EQ(live, 2);
    EXPECT_EQ(labels(set), (std::vector<std::string>{"a", "b"}));
}

// ---------------------------------------------------------------------------------------------
// Certificate lookups

TEST(MemoryDataSourceCertificates, NameComparisonRulesFindTheSameEntry) {
    const Name stored = dn({{"C", "DE"}, {"O", "Example Org"}, {"CN", "Root CA"}});
    const Bytes der = cert(stored);
    ORVMemoryDataSource ds;
    ASSERT_TRUE(ds.addCertificate(view(der)));
    // The second certificate agrees with the first in country and organisation. A comparison that
    // looked at only part of the name would return both and fail the size check below.
    ds.addCertificate(view(cert(dn({{"C", "DE"}, {"O", "Example Org"}, {"CN", "Other CA"}}))));

    struct Case {
        const char* what;
        Name query;
        bool found;
    };
    // The accepted variants differ in letter case, spacing or string type, which normalising
    // removes: Root with three spaces before CA becomes the same value as the stored name. The
    // refused ones differ in a value, in the order of the RDNs or in their number, which
    // normalising must leave alone.
    const Case cases[] = {
        {"same name", stored, true},
        {"other letter case", dn({{"C", "de"}, {"O", "EXAMPLE ORG"}, {"CN", "root ca"}}), true},
        {"leading, trailing and repeated spaces",
         dn({{"C", "DE"}, {"O", "  Example    Org "}, {"CN", "Root   CA"}}), true},
        {"PrintableString instead of UTF8String",
         dn({{"C", "DE"},
             {"O", "Example Org", StrType::Printable},
             {"CN", "Root CA", StrType::Printable}}),
         true},
        {"UTF8String country",
         dn({{"C", "DE", StrType::UTF8}, {"O", "Example Org"}, {"CN", "Root CA"}}), true},
        {"another common name", dn({{"C", "DE"}, {"O", "Example Org"}, {"CN", "Root CB"}}), false},
        {"RDNs in another order", dn({{"CN", "Root CA"}, {"O", "Example Org"}, {"C", "DE"}}),
         false},
        {"an RDN fewer", dn({{"O", "Example Org"}, {"CN", "Root CA"}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto found = ds.lookupBySubject(*decodeName(c.query));
        // A lookup without a match gives an empty container, never null, for the queries in this
        // table, so the checks below can follow the pointer.
        ASSERT_NE(found, nullptr);
        if (c.found) {
            ASSERT_EQ(found->size(), 1u);
            // Whatever spelling the query used, the answer is the certificate as it was stored,
            // byte for byte, and not one rebuilt from the normalised name.
            EXPECT_EQ(encode(*found->front()), der);
        } else {
            EXPECT_TRUE(found->empty());
        }
    }
}

TEST(MemoryDataSourceCertificates, EqualSubjectsAreAllReturnedInInsertionOrder) {
    const Name subject = dn({{"CN", "Rolled Over CA"}});
    // Same subject but different serials and keys, as when a CA replaces its key. Both must be
    // kept, since a caller may need either one to build its path.
    const Bytes first = cert(subject, 1, 1), second = cert(subject, 2, 2);
    ORVMemoryDataSource ds;
    ds.addCertificate(view(first));
    // Placed between the two matches, so that the expected answer shows selection by subject and
    // not just a run of neighbouring entries.
    ds.addCertificate(view(cert(dn({{"CN", "Unrelated"}}))));
    ds.addCertificate(view(second));
    EXPECT_EQ(dersOf(*ds.lookupBySubject(*decodeName(subject))),
              (std::vector<Bytes>{first, second}));
}

TEST(MemoryDataSourceCertificates, EmptyNameReturnsEveryCertificate) {
    ORVMemoryDataSource ds;
    // A name without RDNs selects everything, and on an empty source that is an empty container.
    EXPECT_TRUE(ds.lookupBySubject(ORVASNx500Name())->empty());
    // The first and third share the subject A. The expected order A, B, A shows that the full
    // listing follows insertion and does not group entries by subject.
    std::vector<Bytes> all = {cert(dn({{"CN", "A"}})), cert(dn({{"CN", "B"}})),
                              cert(dn({{"CN", "A"}}), 2)};
    for (const Bytes& b : all)
        ds.addCertificate(view(b));
    // The list is issued under the name A as well, and it must neither appear among the
    // certificates nor disturb their order.
    ds.addCRL(view(crl(dn({{"CN", "A"}}))));
    EXPECT_EQ(dersOf(*ds.lookupBySubject(ORVASNx500Name())), all);
}

TEST(MemoryDataSourceCertificates, IdenticalCertificatesAreStoredOnce) {
    // The same certificate is offered three times, twice as bytes and once as a decoded object.
    // Both overloads must recognise the repeat and report it with false.
    const Bytes der = cert(dn({{"CN", "Twice"}}));
    ORVMemoryDataSource ds;
    EXPECT_TRUE(ds.addCertificate(view(der)));
    EXPECT_FALSE(ds.addCertificate(view(der)));
    ORVASNx509Certificate decoded;
    ASSERT_EQ(decoded.read(view(der)), 0);
    EXPECT_FALSE(ds.addCertificate(decoded));
    EXPECT_EQ(ds.certificateCount(), 1u);
    // The count alone would not show a repeated entry in the lookup by name, so the answer's size
    // is checked too.
    EXPECT_EQ(ds.lookupBySubject(*decodeName(dn({{"CN", "Twice"}})))->size(), 1u);
}

TEST(MemoryDataSourceCertificates, LookupsHandOutIndependentCopies) {
    const Name subject = dn({{"CN", "Kept"}});
    const Bytes der = cert(subject);
    ORVMemoryDataSource ds;
    ds.addCertificate(view(der));
    auto first = ds.lookupBySubject(*decodeName(subject));
    ASSERT_EQ(first->size(), 1u);
    // The change and the release of the first answer stand for a careless caller. The second
    // answer must still encode to the stored bytes, so a lookup must not hand out the object the
    // source itself keeps.
    first->front()->tbsCertificate.serialNumber.set_value(99);
    first.reset();
    auto second = ds.lookupBySubject(*decodeName(subject));
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ(encode(*second->front()), der);
}

TEST(MemoryDataSourceShared, AnswersAreDecodedOnceAndLoadsDoNotChangeWhatIsHeld) {
    const Name subject = dn({{"CN", "Shared CA"}});
    const Bytes first = cert(subject, 1, 1), second = cert(subject, 2, 2),
                third = cert(subject, 3, 3);
    ORVMemoryDataSource ds;
    ds.addCertificate(view(first));
    const auto name = decodeName(subject);

    // Comparing element pointers, not contents, shows whether a decoding was reused. The second
    // query is spelled with other letter case and spacing, so what is kept must be found by the
    // normalised name and not by the bytes of the query.
    auto a = ds.sharedBySubject(*name);
    auto b = ds.sharedBySubject(*decodeName(dn({{"CN", " shared  CA"}})));
    ASSERT_EQ(a->size(), 1u);
    ASSERT_EQ(b->size(), 1u);
    EXPECT_EQ((*a)[0], (*b)[0]) << "the second lookup decoded the certificate again";
    EXPECT_EQ(dersOf(*a), dersOf(*ds.lookupBySubject(*name)));

    // A load drops what was kept; what a caller holds stays as it was.
    ds.addCertificate(view(second));
    auto c = ds.sharedBySubject(*name);
    EXPECT_EQ(dersOf(*c), (std::vector<Bytes>{first, second}));
    EXPECT_EQ(dersOf(*a), (std::vector<Bytes>{first}));

    // A copy shares the stored objects until either is written.
    std::unique_ptr<ORVDataSource> copy = ds.copy();
    // copy() returns the base type, which has no way here to add a certificate. The cast relies on
    // the copy of an in-memory source being an in-memory source itself.
    static_cast<ORVMemoryDataSource&>(*copy).addCertificate(view(third));
    EXPECT_EQ(dersOf(*copy->sharedBySubject(*name)), (std::vector<Bytes>{first, second, third}));
    EXPECT_EQ(dersOf(*ds.sharedBySubject(*name)), (std::vector<Bytes>{first, second}));

    EXPECT_TRUE(ds.sharedBySubject(*decodeName(dn({{"CN", "Nobody"}})))->empty());
    // Only first and second are counted: third was added to the copy and must not show up in the
    // original.
    EXPECT_EQ(ds.sharedBySubject(ORVASNx500Name())->size(), 2u);
}

TEST(MemoryDataSourceShared, AnswersPastTheBoundAreDecodedPerLookup) {
    // More same-named certificates than the source keeps decoded: each lookup decodes them
    // afresh, and a small answer is still kept beside them.
    const Name crowded = dn({{"CN", "Crowded"}});
    ORVMemoryDataSource ds;
    for (unsigned i = 0; i < 4097; ++i) {
        CertTemplate tmpl;
        tmpl.subject = crowded;
        tmpl.issuer = dn({{"CN", "Test Issuer"}});
        // Two bytes are needed to give 4097 different serials. For i = 0 they are 01 00, for 255
        // they are 01 FF, for 256 they are 02 00 and for 4096 they are 11 00. Adding 1 keeps the
        // first byte from being zero, so each serial is a positive number without padding.
        tmpl.serial = {static_cast<unsigned char>(1 + (i >> 8)), static_cast<unsigned char>(i)};
        tmpl.subjectKey = &pooledEd25519(1);
        tmpl.issuerKey = &pooledEd25519(0);
        // Each certificate has to be accepted as new; a serial that repeated would be dropped and
        // the answer would stay below the size this test depends on.
        ASSERT_TRUE(ds.addCertificate(view(makeCert(tmpl))));
    }
    ds.addCertificate(view(cert(dn({{"CN", "Alone"}}))));
    const auto crowdedName = decodeName(crowded);
    auto a = ds.sharedBySubject(*crowdedName);
    auto b = ds.sharedBySubject(*crowdedName);
    ASSERT_EQ(a->size(), 4097u);
    ASSERT_EQ(b->size(), 4097u);
    // Both answers are still held here, so their elements cannot share an address by chance.
    // Different pointers therefore mean two separate decodings.
    EXPECT_NE((*a)[0], (*b)[0]);
    const auto alone = decodeName(dn({{"CN", "Alone"}}));
    // Two lookups of the small answer give the same object, even after the crowded name has been
    // asked for. Answers that are too large to keep must not push out or block the others.
    EXPECT_EQ((*ds.sharedBySubject(*alone))[0], (*ds.sharedBySubject(*alone))[0]);
}

TEST(DataSourceShared, TheDefaultAnswersWithLookupBySubjectEachTime) {
    // A source that only implements the lookups: its shared answer is its lookup's, asked
    // again on every call.
    class Fixed : public CountingSource {
    public:
        // Deriving from CountingSource supplies the remaining lookups, so only the one under test
        // is written out.
        Fixed(int& live, Bytes der) : CountingSource(live), m_der(std::move(der)) {}
        std::unique_ptr<ORVASNCertificateContainer>
        lookupBySubject(const ORVASNx500Name&) override {
            // Counts real calls. The container is built anew each time, so equal contents alone
            // would not show whether the source was asked again.
            ++asked;
            auto out = std::make_unique<ORVASNCertificateContainer>();
            auto c = std::make_unique<ORVASNx509Certificate>();
            // EXPECT is used because this function returns a value, which rules out ASSERT. A
            // failed read would then show up in the comparison of the encodings as well.
            EXPECT_EQ(c->read(view(m_der)), 0);
            out->push_back(std::move(c));
            return out;
        }
        int asked = 0;

    private:
        Bytes m_der;
    };
    int live = 0;
    const Bytes der = cert(dn({{"CN", "Host CA"}}));
    Fixed source(live, der);
    auto a = source.sharedBySubject(*decodeName(dn({{"CN", "Host CA"}})));
    auto b = source.sharedBySubject(*decodeName(dn({{"CN", "Host CA"}})));
    EXPECT_EQ(dersOf(*a), (std::vector<Bytes>{der}));
    EXPECT_EQ(dersOf(*b), (std::vector<Bytes>{der}));
    // Two shared calls must cause two lookups: the base class cannot know whether such a source
    // would still give the same answer, so it must not keep one.
    EXPECT_EQ(source.asked, 2);
}

TEST(MemoryDataSourceCertificates, MalformedCertificateIsRefusedWithTheDecoderCode) {
    Bytes der = cert(dn({{"CN", "Cut"}}));
    // The outer length still announces the full size, so the last ten bytes are missing from what
    // the decoder was promised.
    der.resize(der.size() - 10);
    ORVMemoryDataSource ds;
    Raised e = raised([&] { ds.addCertificate(view(der)); });
    EXPECT_TRUE(e.className == "ORVASNException");
    // Which decoder code comes out depends on where decoding stops, so the test asks only for a
    // nonzero code and for the fixed beginning of the message.
    EXPECT_NE(e.code, 0);
    EXPECT_THAT(e.message, StartsWith("certificate is malformed: ORVASN_ERR_"));
    EXPECT_EQ(ds.certificateCount(), 0u);
}

TEST(MemoryDataSourceCertificates, LookupByIssuerAndSerialComparesValues) {
    const Bytes a = cert(dn({{"CN", "A"}}), 0x05), b = cert(dn({{"CN", "B"}}), 0x06);
    ORVMemoryDataSource ds;
    ds.addCertificate(view(a));
    ds.addCertificate(view(b));
    // Spelled in lower case, while the certificates carry Test Issuer, so the issuer is matched by
    // the normalised name here as well.
    const auto issuer = decodeName(dn({{"CN", "test issuer"}}));

    ORVASNInteger serial;
    // The stored serial is the single byte 06. The query 00 00 06 has the same value in a longer
    // form and must match, so the comparison cannot be one of raw bytes.
    ASSERT_EQ(serial.set_bytes(ORVASNCBuffer(Bytes{0x00, 0x00, 0x06})), 0); // padded 6
    EXPECT_EQ(dersOf(*ds.lookupByIssuerAndSerial(*issuer, serial)), (std::vector<Bytes>{b}));
    // Issuer and serial must both match. Serial 7 under the right issuer finds nothing, serial 5
    // under another issuer finds nothing, and serial 5 under the right issuer finds the
    // certificate.
    serial.set_value(7);
    EXPECT_TRUE(ds.lookupByIssuerAndSerial(*issuer, serial)->empty());
    serial.set_value(5);
    EXPECT_TRUE(ds.lookupByIssuerAndSerial(*decodeName(dn({{"CN", "Other"}})), serial)->empty());
    EXPECT_EQ(ds.lookupByIssuerAndSerial(*issuer, serial)->size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// CRL lookups

IssuingDistPoint idpWith(GeneralNames fullName, bool caOnly = false) {
    // Called with an empty fullName and caOnly set, this gives a distribution point that restricts
    // the list to CA certificates without naming a place.
    IssuingDistPoint idp;
    idp.fullName = std::move(fullName);
    idp.onlyContainsCaCerts = caOnly;
    return idp;
}

TEST(MemoryDataSourceCRLs, FoundByIssuerAndByDistributionPointDirectoryName) {
    const Name issuer = dn({{"O", "Example"}, {"CN", "Issuing CA"}});
    const Name dpName = dn({{"O", "Example"}, {"OU", "CRLs"}, {"CN", "Partition 1"}});
    const Bytes plain = crl(issuer);
    // The partitioned list can be reached by two names, its distribution point's and its issuer's.
    // The issuer is named a second time inside the extension, to check that one list is not
    // returned twice for one query.
    const Bytes partitioned =
        crl(issuer, idpWith({GeneralName::dir(dpName), GeneralName::dir(issuer)}),
            kDefaultNotBefore + 1);
    ORVMemoryDataSource ds;
    ds.addCRL(view(plain));
    ds.addCRL(view(partitioned));

    // Under the issuer (both, each once although the second also names the issuer in its IDP).
    EXPECT_EQ(dersOf(*ds.lookupCRLs(*decodeName(dn({{"O", "EXAMPLE"}, {"CN", "issuing  ca"}})))),
              (std::vector<Bytes>{plain, partitioned}));
    // Under the distribution point's name only the partitioned one.
    EXPECT_EQ(dersOf(*ds.lookupCRLs(*decodeName(dpName))), (std::vector<Bytes>{partitioned}));
    EXPECT_TRUE(ds.lookupCRLs(*decodeName(dn({{"CN", "Nobody"}})))->empty());
    // The count is of lists held and not of the names they can be found under, which would come to
    // more.
    EXPECT_EQ(ds.crlCount(), 2u);
}

TEST(MemoryDataSourceCRLs, AuthorityListsFirstAndCombinedListsAsFallback) {
    const Name both = dn({{"CN", "CA With ARL"}}), combined = dn({{"CN", "CA Without ARL"}});
    // The restriction to CA certificates is what makes this an authority list. userCrl from the
    // same issuer carries no distribution point and thus no such restriction.
    const Bytes arl = crl(both, idpWith({}, true));
    const Bytes userCrl = crl(both, std::nullopt, kDefaultNotBefore + 1);
    const Bytes single = crl(combined);
    ORVMemoryDataSource ds;
    for (const Bytes& b : {arl, userCrl, single})
        ds.addCRL(view(b));

    // As soon as the issuer has an authority list, that list alone is the answer, and the
    // unrestricted one is not added to it.
    EXPECT_EQ(dersOf(*ds.lookupARLs(*decodeName(both))), (std::vector<Bytes>{arl}));
    EXPECT_EQ(dersOf(*ds.lookupCRLs(*decodeName(both))), (std::vector<Bytes>{userCrl}))
        << "a list restricted to CA certificates is not a list for end entities";
    // This issuer has only an unrestricted list, which covers its CA certificates too. Answering
    // with nothing would leave a caller without revocation data that the source does hold.
    EXPECT_EQ(dersOf(*ds.lookupARLs(*decodeName(combined))), (std::vector<Bytes>{single}));
    EXPECT_EQ(dersOf(*ds.lookupCRLs(*decodeName(combined))), (std::vector<Bytes>{single}));
    EXPECT_TRUE(ds.lookupARLs(*decodeName(dn({{"CN", "Nobody"}})))->empty());
}

TEST(MemoryDataSourceCRLs, LookupByURLMatchesDistributionPointURIsExactly) {
    // The URL has an escaped space and a query part, both of which must be compared as they stand,
    // without unescaping or cutting off.
    const std::string url = "ldap://ldap.example.com/cn=Issuing%20CA?certificateRevocationList";
    const Bytes withUrl =
        crl(dn({{"CN", "Issuing CA"}}),
            idpWith({GeneralName::uri("http://crl.example.com/a.crl"), GeneralName::uri(url)}));
    // Comes from the same issuer but names no URL, so a lookup that went from the URL to the
    // issuer and then to its lists would wrongly return it.
    const Bytes withoutIdp = crl(dn({{"CN", "Issuing CA"}}), std::nullopt, kDefaultNotBefore + 1);
    ORVMemoryDataSource ds;
    ds.addCRL(view(withUrl));
    ds.addCRL(view(withoutIdp));

    EXPECT_EQ(dersOf(*ds.lookupCRLsByURL(url)), (std::vector<Bytes>{withUrl}));
    // A distribution point may list several URIs for one list, and each of them must find it.
    EXPECT_EQ(dersOf(*ds.lookupCRLsByURL("http://crl.example.com/a.crl")),
              (std::vector<Bytes>{withUrl}));
    // Near misses: a scheme in other letter case, a slash too many, and only the leading part of a
    // stored URL. None may match, since no normalising is applied to URLs, unlike names.
    for (const char* other : {"LDAP://ldap.example.com/cn=Issuing%20CA?certificateRevocationList",
                              "http://crl.example.com/a.crl/", "http://crl.example.com/", ""}) {
        SCOPED_TRACE(other);
        EXPECT_TRUE(ds.lookupCRLsByURL(other)->empty());
    }
}

TEST(MemoryDataSourceCRLs, IdenticalCRLsAreStoredOnceAndCopiesHandedOut) {
    const Bytes der = crl(dn({{"CN", "Issuing CA"}}));
    ORVMemoryDataSource ds;
    EXPECT_TRUE(ds.addCRL(view(der)));
    EXPECT_FALSE(ds.addCRL(view(der)));
    auto found = ds.lookupCRLs(*decodeName(dn({{"CN", "Issuing CA"}})));
    ASSERT_EQ(found->size(), 1u);
    // Emptying the issuer in the answer must affect neither the stored list nor the name it is
    // found under; the next lookup by the same name checks both.
    found->front()->tbsCertList.issuer.clear();
    EXPECT_EQ(dersOf(*ds.lookupCRLs(*decodeName(dn({{"CN", "Issuing CA"}})))),
              (std::vector<Bytes>{der}));
}

TEST(MemoryDataSourceCRLs, LookupsShareOneDecodingThatNoCallerCanChange) {
    CrlTemplate tmpl;
    tmpl.issuer = dn({{"CN", "Issuing CA"}});
    tmpl.issuerKey = &pooledEd25519(0);
    // The serials run from 40 01 to 40 32 in hexadecimal. The one searched for below, 40 21, is
    // entry 33, inside the list and not at either end.
    for (unsigned char n = 1; n <= 50; ++n) {
        RevokedEntry e;
        e.serial = {0x40, n};
        e.revocationDate = kDefaultNotBefore;
        tmpl.revoked.push_back(e);
    }
    const Bytes der = makeCrl(tmpl);
    ORVMemoryDataSource ds;
    ASSERT_TRUE(ds.addCRL(view(der)));
    const auto name = decodeName(tmpl.issuer);
    ORVASNInteger listed;
    ASSERT_EQ(listed.set_bytes(ORVASNCBuffer(Bytes{0x40, 0x21})), 0);

    // Two validations' lookups, and one through a copy of the source.
    std::unique_ptr<ORVDataSource> copied = ds.copy();
    auto first = ds.lookupCRLs(*name);
    auto second = ds.lookupCRLs(*name);
    auto third = copied->lookupCRLs(*name);
    ASSERT_EQ(first->size(), 1u);
    ASSERT_EQ(second->size(), 1u);
    ASSERT_EQ(third->size(), 1u);
    // a is the list that gets changed further down. b is taken as const and stands for a caller
    // that only reads while another one writes.
    ORVASNCertificateList& a = *first->front();
    const ORVASNCertificateList& b = *second->front();
    ASSERT_NE(&a, &b); // each caller has its own object
    // Checked first because two null results would also compare equal and make the next
    // expectations pass without showing anything.
    ASSERT_NE(ORVKRYUtility::tbsDigest(a), nullptr);
    EXPECT_EQ(ORVKRYUtility::tbsDigest(a),
              ORVKRYUtility::tbsDigest(b)); // the same digest, computed once
    // The pointers are equal even for the list obtained through the copied source, so the digest
    // belongs to the decoding that both sources share.
    EXPECT_EQ(ORVKRYUtility::tbsDigest(*third->front()), ORVKRYUtility::tbsDigest(b));
    std::unique_ptr<ORVASNRevokedCertificate> entry;
    ASSERT_EQ(a.tbsCertList.findRevokedCertificate(listed, entry), 0);
    EXPECT_NE(entry, nullptr);

    // One caller changes its list: the others and later lookups see the stored one unchanged.
    a.tbsCertList.issuer.clear();
    // After the change the digest would no longer describe what a holds, so a gives none. The
    // other caller's list still has its digest, because the change separated a from the common
    // data first.
    EXPECT_EQ(ORVKRYUtility::tbsDigest(a), nullptr);
    EXPECT_NE(ORVKRYUtility::tbsDigest(b), nullptr);
    ASSERT_EQ(b.tbsCertList.findRevokedCertificate(listed, entry), 0);
    EXPECT_NE(entry, nullptr);
    auto later = ds.lookupCRLs(*name);
    EXPECT_EQ(dersOf(*later), (std::vector<Bytes>{der}));
    // Even a lookup made after the change returns the same digest object, so nothing had to be
    // hashed again.
    EXPECT_EQ(ORVKRYUtility::tbsDigest(*later->front()), ORVKRYUtility::tbsDigest(b));
}

// A list of more than a megabyte has its signed part hashed while the source loads it: the
// digest is there before any verification asks, and it is that of the bytes received, for the
// list as issued and for one changed in an entry.
TEST(MemoryDataSourceCRLs, ALargeListIsHashedWhileItIsLoaded) {
    const LargeCrl large = makeLargeCrl(40000, pooledEc(0));
    // Guards the test's own premise: below a megabyte the list might be handled differently, and
    // the checks would no longer show what they are meant to.
    ASSERT_GT(large.der.size(), size_t{1} << 20);
    Bytes changed = large.der;
    // One flipped bit leaves all lengths as they were, so the list still decodes. It no longer
    // fits its signature, yet it is expected to load, since adding a list does not verify it.
    changed[changed.size() / 2] ^= 0x01; // inside an entry's serial or date
    // The cast gives both pointers the type const Bytes*, which the braced list needs to have a
    // single element type.
    for (const Bytes* der : {&large.der, static_cast<const Bytes*>(&changed)}) {
        SCOPED_TRACE(der == &large.der ? "as issued" : "changed");
        ORVMemoryDataSource ds;
        ASSERT_TRUE(ds.addCRL(view(*der)));
        const auto found = ds.lookupCRLs(*decodeName(LargeCrlOptions().issuer));
        ASSERT_EQ(found->size(), 1u);
        const ORVASNCertificateList& crl = *found->front();
        ASSERT_NE(crl.signedMemo(), nullptr);
        const ORVASNCBuffer tbs = crl.tbsCertList.encoding();
        // The function passed in is what digest() would call to compute a missing value. Here it
        // only reports a failure, so the test notices if hashing was left until the first request.
        const ORVKRYSHA256* digest =
            crl.signedMemo()->digest(tbs, [](const ORVASNCBuffer&, ORVKRYSHA256&) {
                ADD_FAILURE() << "the digest was not taken while loading";
                return false;
            });
        ASSERT_NE(digest, nullptr);
        // Computed independently from the encoding the list reports. For the changed list this
        // also rules out a digest of the unchanged bytes.
        EXPECT_EQ(*digest, orvkrySHA256(tbs));
    }
}

TEST(MemoryDataSourceCRLs, SharedAnswersAreKeptPerNameAndDroppedOnLoad) {
    const Name issuer = dn({{"CN", "Sharing CA"}});
    const Bytes combined = crl(issuer);
    const Bytes caOnly = crl(issuer, idpWith({}, true), kDefaultNotBefore + 1);
    ORVMemoryDataSource ds;
    ASSERT_TRUE(ds.addCRL(view(combined)));
    const auto name = decodeName(issuer);

    auto a = ds.sharedCRLs(*name);
    auto b = ds.sharedCRLs(*name);
    ASSERT_EQ(a->size(), 1u);
    // Equal element pointers mean that the kept answer was reused. lookupCRLs, by contrast, gives
    // each caller an object of its own, so only the contents can be compared with it.
    EXPECT_EQ((*a)[0], (*b)[0]) << "the second lookup made another copy";
    EXPECT_EQ(dersOf(*a), dersOf(*ds.lookupCRLs(*name)));
    // Without an authority list, the combined one serves CA certificates too.
    EXPECT_EQ(dersOf(*ds.sharedARLs(*name)), (std::vector<Bytes>{combined}));

    // This load turns the authority answer from the combined list to the restricted one. The
    // earlier sharedARLs call had already had the old answer kept, so a load that failed to drop
    // it would show here.
    ASSERT_TRUE(ds.addCRL(view(caOnly)));
    EXPECT_EQ(dersOf(*ds.sharedARLs(*name)), (std::vector<Bytes>{caOnly}));
    EXPECT_EQ(dersOf(*ds.sharedCRLs(*name)), (std::vector<Bytes>{combined}));
    // The answer obtained before the load is still held by this test and must neither change nor
    // vanish when the source drops its own.
    EXPECT_EQ(dersOf(*a), (std::vector<Bytes>{combined}));
    EXPECT_TRUE(ds.sharedCRLs(*decodeName(dn({{"CN", "Nobody"}})))->empty());
}

// What a caller may remember a source's answers by: a stamp that every change renews, in
// place or after a copy, with a value no source had before; copies share it until one changes.
TEST(MemoryDataSourceStamp, EveryChangeGivesANewStampAndCopiesShareItUntilOneChanges) {
    std::set<uint64_t> seen;
    // True only for a nonzero stamp that has not been passed in before. Zero is turned away before
    // the insert, so it never enters the set.
    auto fresh = [&seen](uint64_t stamp) { return stamp != 0 && seen.insert(stamp).second; };
    ORVMemoryDataSource ds;
    ORVMemoryDataSource other;
    EXPECT_TRUE(fresh(ds.contentStamp()));
    // Two sources that are both empty still differ, so a stamp identifies a state of one source
    // and is not derived from its contents.
    EXPECT_TRUE(fresh(other.contentStamp()));

    ASSERT_TRUE(ds.addCRL(view(crl(dn({{"CN", "Stamp CA"}})))));
    EXPECT_TRUE(fresh(ds.contentStamp())) << "a change of a source nobody shares";
    const std::unique_ptr<ORVDataSource> copy = ds.copy();
    // Compared directly and not through fresh(), which would give false for a value it has already
    // seen.
    EXPECT_EQ(copy->contentStamp(), ds.contentStamp());

    // Taken while both still share their data. After the next load the original must have moved on
    // from this value, while the copy must still report it.
    const uint64_t before = ds.contentStamp();
    ASSERT_TRUE(ds.addCertificate(view(cert(dn({{"CN", "Stamp"}})))));
    EXPECT_TRUE(fresh(ds.contentStamp())) << "a change of a shared source";
    EXPECT_EQ(copy->contentStamp(), before) << "the copy kept what it had";
    ASSERT_TRUE(
        ds.addCRL(view(crl(dn({{"CN", "Stamp CA"}}), std::nullopt, kDefaultNotBefore + 1))));
    EXPECT_TRUE(fresh(ds.contentStamp()));
}

// A subclass may answer differently from what the stored objects say: it gives no stamp.
TEST(MemoryDataSourceStamp, ASubclassGivesNone) {
    class Derived : public ORVMemoryDataSource {};
    // The subclass overrides nothing and still gets 0, so it is the object's own type that decides
    // and not whether a lookup was really replaced.
    const Derived derived;
    EXPECT_EQ(derived.contentStamp(), 0u);
}

// A subclass whose lookups answer differently from call to call (its own CRLs and
// certificates, in turn): without a stamp of its own every shared answer is its lookup's, asked
// again each time; with one, a kept answer serves only while its stamp stays.
TEST(MemoryDataSourceStamp, ASubclassIsAskedEveryTimeUnlessItGivesAStamp) {
    const Name issuer = dn({{"CN", "Turning CA"}});
    // The three lists differ only in thisUpdate and the three certificates only in serial, which
    // is enough to tell the answers apart by their encodings.
    const std::vector<Bytes> crls = {crl(issuer), crl(issuer, std::nullopt, kDefaultNotBefore + 1),
                                     crl(issuer, std::nullopt, kDefaultNotBefore + 2)};
    const std::vector<Bytes> certs = {cert(issuer, 1), cert(issuer, 2), cert(issuer, 3)};
    class Turning : public ORVMemoryDataSource {
    public:
        Turning(const std::vector<Bytes>& crls, const std::vector<Bytes>& certs)
            : m_crls(crls), m_certs(certs) {
            for (const Bytes& c : crls)
                (void)addCRL(view(c)); // the stored objects do not decide the answers
        }
        std::unique_ptr<ORVASNCRLContainer> lookupCRLs(const ORVASNx500Name&) override {
            return next(m_crls);
        }
        std::unique_ptr<ORVASNCRLContainer> lookupARLs(const ORVASNx500Name&) override {
            return next(m_crls);
        }
        std::unique_ptr<ORVASNCertificateContainer>
        lookupBySubject(const ORVASNx500Name&) override {
            auto out = std::make_unique<ORVASNCertificateContainer>();
            auto c = std::make_unique<ORVASNx509Certificate>();
            // One counter serves both kinds of answer. The index is taken modulo the number of
            // entries, so any three calls in a row give three different ones, wherever the counter
            // stands.
            EXPECT_EQ(c->read(view(m_certs[m_calls++ % m_certs.size()])), 0);
            out->push_back(std::move(c));
            return out;
        }
        // Replaces the stamp of 0 that a subclass has by default. Whoever overrides this promises
        // that the answers stay the same for as long as the value does.
        uint64_t contentStamp() const override { return m_stamp; }
        // Public so that the test can change it between calls, as a real subclass would when its
        // data changes.
        uint64_t m_stamp = 0; // 0: none given

    private:
        // Both kinds of list draw from this one sequence. The name asked for plays no part, so a
        // difference between answers can come only from the lookup being called again.
        std::unique_ptr<ORVASNCRLContainer> next(const std::vector<Bytes>& ders) {
            auto out = std::make_unique<ORVASNCRLContainer>();
            auto c = std::make_unique<ORVASNCertificateList>();
            EXPECT_EQ(c->read(view(ders[m_calls++ % ders.size()])), 0);
            out->push_back(std::move(c));
            return out;
        }
        std::vector<Bytes> m_crls, m_certs;
        size_t m_calls = 0;
    };
    Turning source(crls, certs);
    const auto name = decodeName(issuer);
    // Each of the three kinds of shared answer: three calls, three different answers.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A set drops repeats: if one of the three answers had been kept and served again, fewer
        // than three entries would remain.
        std::set<std::vector<Bytes>> seen;
        for (int i = 0; i < 3; ++i)
            seen.insert(round == 0   ? dersOf(*source.sharedCRLs(*name))
                        : round == 1 ? dersOf(*source.sharedARLs(*name))
                                     : dersOf(*source.sharedBySubject(*name)));
        EXPECT_EQ(seen.size(), 3u) << "a later answer of the subclass was not seen";
    }

    // Opted in: the answer is kept while the stamp stays, and asked for again when it moves.
    source.m_stamp = ORVCMSGlobal::instance().newStamp();
    // With one lookup per shared call, the nine calls above leave the counter at 9, so this answer
    // is list 9 % 3 = 0. The next two calls would give lists 1 and 2 if they reached the subclass,
    // and must repeat list 0 instead.
    const std::vector<Bytes> kept = dersOf(*source.sharedCRLs(*name));
    EXPECT_EQ(dersOf(*source.sharedCRLs(*name)), kept);
    EXPECT_EQ(dersOf(*source.sharedCRLs(*name)), kept);
    source.m_stamp = ORVCMSGlobal::instance().newStamp();
    // The new stamp makes the kept answer invalid, so the subclass is asked once more and moves on
    // to its next list. That answer is then kept in its turn, as the last line checks.
    const std::vector<Bytes> renewed = dersOf(*source.sharedCRLs(*name));
    EXPECT_NE(renewed, kept);
    EXPECT_EQ(dersOf(*source.sharedCRLs(*name)), renewed);
}

// ---------------------------------------------------------------------------------------------
// Loading files and directories

class MemoryDataSourceFiles : public ::testing::Test {
protected:
    // The framework builds a new fixture for each test, so files written by one test are not seen
    // by another.
    TempDir dir;
    const Bytes certA = cert(dn({{"CN", "A"}}));
    const Bytes certB = cert(dn({{"CN", "B"}}));
    const Bytes certC = cert(dn({{"CN", "C"}}));
    // Issued under the name A, which is also the subject of certA, so tests can look both up with
    // one name.
    const Bytes crlA = crl(dn({{"CN", "A"}}));

    std::string pem(const Bytes& der, const char* label = "CERTIFICATE") {
        return pemEncode(der, label);
    }
    // Uses the empty name to list all certificates in the order they were stored, which lets the
    // tests check the load order too.
    std::vector<Bytes> all(ORVMemoryDataSource& ds) { return dersOf(*ds.lookupBySubject({})); }
};

TEST_F(MemoryDataSourceFiles, PEMBundleWithCertificatesCRLsAndOtherBlocks) {
    // Text between the blocks and blocks of another kind, here a private key, are passed over
    // without an error and are not counted.
    const std::string text = "Bundle comment\n" + pem(certA) + pem(crlA, "X509 CRL") +
                             pemEncode(pooledEd25519(3).pkcs8(), "PRIVATE KEY") + pem(certB);
    ORVMemoryDataSource ds;
    auto count = ds.loadFile(dir.write("bundle.pem", text));
    EXPECT_EQ(count.certificates, 2u);
    EXPECT_EQ(count.crls, 1u);
    EXPECT_EQ(all(ds), (std::vector<Bytes>{certA, certB}));
    EXPECT_EQ(dersOf(*ds.lookupCRLs(*decodeName(dn({{"CN", "A"}})))), (std::vector<Bytes>{crlA}));
}

TEST_F(MemoryDataSourceFiles, DERCertificateAndDERCRL) {
    ORVMemoryDataSource ds;
    // Without armour the file itself is the one object. Each call's count covers that call alone,
    // so the second reports no certificate although one is already held.
    auto c = ds.loadFile(dir.write("a.der", certA));
    auto r = ds.loadFile(dir.write("a.crl", crlA));
    EXPECT_EQ(c.certificates, 1u);
    EXPECT_EQ(c.crls, 0u);
    EXPECT_EQ(r.certificates, 0u);
    EXPECT_EQ(r.crls, 1u);
    EXPECT_EQ(all(ds), (std::vector<Bytes>{certA}));
    EXPECT_EQ(ds.crlCount(), 1u);
}

TEST_F(MemoryDataSourceFiles, BadFilesRaiseNamingTheFileAndStoreNothing) {
    Bytes cut = certB;
    cut.resize(cut.size() - 20);
    // A SEQUENCE holding one INTEGER: well-formed as DER, yet neither a certificate nor a CRL, so
    // the failure lies in the structure and not in the lengths.
    Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
    std::string unterminated = pem(certA);
    // Takes away the end of the closing armour line, so the block is opened but never properly
    // closed.
    unterminated.resize(unterminated.size() - 10);
    // An issuing distribution point holding an untagged BOOLEAN: the CRL cannot be indexed.
    CrlTemplate badIdp;
    badIdp.issuer = dn({{"CN", "A"}});
    badIdp.issuerKey = &pooledEd25519(0);
    badIdp.add(ext::unknown("2.5.29.28", true, Bytes{0x30, 0x03, 0x01, 0x01, 0xFF}));
    const Bytes badIdpCrl = makeCrl(badIdp);

    struct Case {
        const char* what;
        std::string file; // empty: a path that does not exist
        std::string content;
        int code;            // 0: any ASN.1 code
        std::string message; // after "<path>: "
    };
    // The numbers in the messages start at 1 and run separately for each kind. In cut-crl.pem the
    // list is the second block of the file, but it is reported as CRL 1.
    const std::vector<Case> cases = {
        {"missing", "", "", orverr::FILE_ERROR, "cannot open: No such file or directory"},
        {"empty", "empty.pem", "", orverr::FILE_ERROR, "no certificate or CRL found"},
        {"text", "notes.crt", "just some text\n", orverr::FILE_ERROR,
         "no certificate or CRL found"},
        {"key only", "key.pem", pemEncode(pooledEd25519(3).pkcs8(), "PRIVATE KEY"),
         orverr::FILE_ERROR, "no certificate or CRL found"},
        {"second certificate cut", "cut.pem", pem(certA) + pem(cut), 0,
         "certificate 2 is malformed: ORVASN_ERR_"},
        {"CRL cut", "cut-crl.pem",
         pem(certA) + pem(Bytes(crlA.begin(), crlA.end() - 5), "X509 CRL"), 0,
         "CRL 1 is malformed: ORVASN_ERR_"},
        {"CRL with an undecodable distribution point", "idp.pem", pem(badIdpCrl, "X509 CRL"), 0,
         "CRL 1 is malformed: ORVASN_ERR_"},
        {"armour unterminated", "open.pem", unterminated, orverr::ASN_BAD_PEM,
         "malformed PEM: ORVASN_ERR_BAD_PEM"},
        {"DER neither", "junk.der", std::string(garbage.begin(), garbage.end()), 0,
         "DER is malformed: not a certificate (ORVASN_ERR_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path =
            c.file.empty() ? dir.path() + "/absent.pem" : dir.write(c.file, c.content);
        // A new source for each case, so the check for nothing stored starts from zero.
        ORVMemoryDataSource ds;
        Raised e = raised([&] { ds.loadFile(path); });
        if (c.code) {
            EXPECT_EQ(e.code, c.code);
        } else {
            EXPECT_TRUE(e.className == "ORVASNException");
            // Clearing the lowest eight bits leaves the base of the group, so any decoder code
            // built on that base passes without the test fixing which one.
            EXPECT_EQ(e.code & ~0xFF, orverr::ASN_BASE);
        }
        EXPECT_THAT(e.message, StartsWith(path + ": " + c.message));
        // Several cases put the intact certA before the broken object. The count of zero means
        // that a file is decoded completely before any part of it is stored.
        EXPECT_EQ(ds.certificateCount() + ds.crlCount(), 0u)
            << "the good objects before the bad one are not stored";
    }
}

TEST_F(MemoryDataSourceFiles, FileAboveTheSizeLimitIsRefused) {
    const std::string path = dir.write("huge.pem", pem(certA));
    // truncate() also lengthens a file, here to one byte above the limit, without writing that
    // much data. The certificate at the start is intact, so the size is the only reason to refuse
    // the file.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(ORVMemoryDataSource::MAX_FILE_SIZE + 1)),
              0);
    ORVMemoryDataSource ds;
    Raised e = raised([&] { ds.loadFile(path); });
    EXPECT_EQ(e.code, orverr::FILE_ERROR);
    // The number is the limit of 64 * 1024 * 1024 = 67108864 bytes plus the one byte too many.
    EXPECT_THAT(e.message, StartsWith(path + ": file too large: 67108865 bytes"));
    EXPECT_EQ(ds.certificateCount(), 0u);
}

TEST_F(MemoryDataSourceFiles, DirectoryOfMixedFilesLoadsKnownSuffixesInNameOrder) {
    // Written before a.crt although it sorts after it, so the expected order A, B, C cannot be the
    // order in which the files were created.
    dir.write("d/b-bundle.pem", pem(certB) + pem(crlA, "X509 CRL"));
    dir.write("d/a.crt", certA);      // DER
    dir.write("d/c.CER", pem(certC)); // suffixes in any letter case
    dir.write("d/revoked.crl", crlA); // the same CRL again: stored once
    dir.write("d/readme.txt", pem(cert(dn({{"CN", "Ignored Txt"}}))));
    dir.write("d/sub/deep.pem", pem(cert(dn({{"CN", "Ignored Subdirectory"}}))));
    // A directory whose own name has a known suffix. It must be passed over and not opened as a
    // file, which would make the whole load fail.
    std::filesystem::create_directory(dir.path() + "/d/folder.pem");

    ORVMemoryDataSource ds;
    auto count = ds.loadDirectory(dir.path() + "/d");
    // The counts are of objects read: one certificate from each of three files, and crlA twice.
    // The repeat is dropped when stored, so the source itself holds one list.
    EXPECT_EQ(count.certificates, 3u);
    EXPECT_EQ(count.crls, 2u);
    EXPECT_EQ(all(ds), (std::vector<Bytes>{certA, certB, certC}));
    EXPECT_EQ(ds.crlCount(), 1u);
    EXPECT_THAT(ds.describe().str(), HasSubstr("3 certificates, 1 CRLs"));
}

TEST_F(MemoryDataSourceFiles, OneBadFileFailsTheWholeDirectory) {
    // Sorts before the bad file and is intact, so finding nothing stored afterwards shows that the
    // files are not added one by one as they are read.
    dir.write("d/a.pem", pem(certA));
    // The armour and the base64 text are in order here, but the content is far too short for a
    // certificate. The error therefore comes from decoding the certificate and not from reading
    // the PEM.
    const std::string bad =
        dir.write("d/b.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    dir.write("d/c.pem", pem(certC));
    ORVMemoryDataSource ds;
    Raised e = raised([&] { ds.loadDirectory(dir.path() + "/d"); });
    EXPECT_THAT(e.message, StartsWith(bad + ": certificate 1 is malformed: "));
    EXPECT_EQ(ds.certificateCount(), 0u);
}

TEST_F(MemoryDataSourceFiles, DirectoryErrors) {
    ORVMemoryDataSource ds;
    const std::string missing = dir.path() + "/nowhere";
    Raised e = raised([&] { ds.loadDirectory(missing); });
    EXPECT_EQ(e.code, orverr::FILE_ERROR);
    EXPECT_THAT(e.message, StartsWith(missing + ": cannot open: "));

    // A directory without a single file of a known suffix is an error and not a load of zero
    // objects, so a wrong path does not go unnoticed.
    dir.write("only-text/readme.txt", "nothing here");
    e = raised([&] { ds.loadDirectory(dir.path() + "/only-text"); });
    EXPECT_EQ(e.code, orverr::FILE_ERROR);
    EXPECT_THAT(e.message, HasSubstr("no .pem, .crt, .cer, .der or .crl file found"));
}

TEST_F(MemoryDataSourceFiles, LoadPathTakesFilesAndDirectories) {
    dir.write("d/a.pem", pem(certA));
    const std::string file = dir.write("b.der", certB);
    ORVMemoryDataSource ds;
    // loadPath looks at what the path is and chooses between the two loaders. Both calls add to
    // the same source, so the answer lists the directory's certificate first.
    ds.loadPath(dir.path() + "/d");
    ds.loadPath(file);
    EXPECT_EQ(all(ds), (std::vector<Bytes>{certA, certB}));
    // loadFile makes no such choice and refuses a directory, with the system's own reason in the
    // message.
    Raised e = raised([&] { ds.loadFile(dir.path() + "/d"); });
    EXPECT_THAT(e.message, HasSubstr("Is a directory"));
}

TEST_F(MemoryDataSourceFiles, MissingTrustStoreNamesItsPath) {
    const std::string path = dir.path() + "/no-such-bundle.crt";
    ORVMemoryDataSource ds;
    // The message must carry three things: the path, the words trust store, and the system's
    // reason. A caller who relied on a preset path can then see which file was meant.
    Raised e = raised([&] { ds.loadSystemTrustStore(path); });
    EXPECT_EQ(e.code, orverr::FILE_ERROR);
    EXPECT_THAT(e.message, StartsWith(path + ": "));
    EXPECT_THAT(e.message, HasSubstr("trust store"));
    EXPECT_THAT(e.message, HasSubstr("No such file or directory"));
}

TEST_F(MemoryDataSourceFiles, TrustStoreGivenAsPathIsLoaded) {
    const std::string path = dir.write("store.crt", pem(certA) + pem(certB));
    ORVMemoryDataSource ds;
    // With an argument the given file takes the place of the system's store and is read like any
    // other bundle.
    auto count = ds.loadSystemTrustStore(path);
    EXPECT_EQ(count.certificates, 2u);
    EXPECT_EQ(all(ds), (std::vector<Bytes>{certA, certB}));
}

TEST(MemoryDataSourceSystem, SystemTrustStoreLoadsAndFindsEachRootBySubject) {
    // The store belongs to the machine the tests run on. Where it is absent the test is skipped
    // and not failed.
    if (!std::filesystem::exists(ORVMemoryDataSource::SYSTEM_TRUST_STORE))
        GTEST_SKIP() << ORVMemoryDataSource::SYSTEM_TRUST_STORE << " is not installed";
    ORVMemoryDataSource ds;
    auto count = ds.loadSystemTrustStore();
    ASSERT_GT(count.certificates, 0u);
    auto every = ds.lookupBySubject({});
    ASSERT_EQ(every->size(), ds.certificateCount());
    for (size_t i = 0; i < every->size(); ++i) {
        const ORVASNx509Certificate& root = *(*every)[i];
        // The query is the name as decoded from a real certificate, so this covers spellings and
        // string types that the made-up names do not.
        auto found = ds.lookupBySubject(root.tbsCertificate.subject);
        const Bytes der = encode(root);
        bool present = false;
        // Several roots may have the same subject, so the root is searched for among all answers,
        // and no single match is demanded.
        for (size_t k = 0; k < found->size(); ++k)
            present |= encode(*(*found)[k]) == der;
        EXPECT_TRUE(present) << "root " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Copies

TEST(MemoryDataSourceCopy, CopiesAreIndependentBothWays) {
    // Held by pointer so that it can be destroyed while the copy is still in use.
    auto original = std::make_unique<ORVMemoryDataSource>();
    const Bytes a = cert(dn({{"CN", "A"}})), b = cert(dn({{"CN", "B"}})),
                c = cert(dn({{"CN", "C"}}));
    const Bytes crlA = crl(dn({{"CN", "A"}}));
    original->addCertificate(view(a));
    original->addCRL(view(crlA));

    std::unique_ptr<ORVDataSource> copy = original->copy();
    ASSERT_NE(copy, nullptr);
    // Each side gets one certificate of its own after the copy was made. The expectations then
    // check that neither the full listing nor the lookup by name sees the other side's addition.
    original->addCertificate(view(b));
    static_cast<ORVMemoryDataSource&>(*copy).addCertificate(view(c));

    EXPECT_EQ(dersOf(*original->lookupBySubject({})), (std::vector<Bytes>{a, b}));
    EXPECT_EQ(dersOf(*copy->lookupBySubject({})), (std::vector<Bytes>{a, c}));
    EXPECT_TRUE(original->lookupBySubject(*decodeName(dn({{"CN", "C"}})))->empty());
    EXPECT_TRUE(copy->lookupBySubject(*decodeName(dn({{"CN", "B"}})))->empty());

    // What both sides had in common must stay alive through the copy alone, for certificates and
    // for revocation lists.
    original.reset();
    EXPECT_EQ(dersOf(*copy->lookupBySubject(*decodeName(dn({{"CN", "A"}})))),
              (std::vector<Bytes>{a}));
    EXPECT_EQ(dersOf(*copy->lookupCRLs(*decodeName(dn({{"CN", "A"}})))),
              (std::vector<Bytes>{crlA}));
}

} // namespace
