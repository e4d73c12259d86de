// Certificate revocation lists through the toolkit's decoder: byte-exact round trips of CRLs made
// by an independent encoder (OpenSSL), entries and their extensions, lookup by serial number in
// the lazily decoded list, the canonical re-encoding of ORVASNCertificateListEx, signatures and
// malformed lists.
#include <openssl/x509v3.h> // before the fixtures, which use GENERAL_NAME

#include "asncrl.h"
#include "asnutility.h"
#include "asnx509ext.h"
#include "orvasntest.h"
#include "orverrors.h"
#include "orvfixtures.h"
#include "orvkry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace orvtest;

// With no template argument the list comes back in the lazily decoded form, whose entries are read
// when looked at; ORVASNCertificateListEx as T selects the full decoding. Callers check the
// returned pointer with ASSERT_TRUE before using it.
template <class T = ORVASNCertificateList> std::unique_ptr<T> decode(const Bytes& der) {
    return decodeAs<T>(der, "CRL");
}

// The INTEGER content octets OpenSSL writes for a positive magnitude.
Bytes positiveContent(Bytes magnitude) {
    // Strips down to one octet at the least, so a zero written as 00 00 stays 00 instead of
    // becoming an empty INTEGER.
    while (magnitude.size() > 1 && magnitude[0] == 0)
        magnitude.erase(magnitude.begin());
    // An INTEGER needs at least one content octet, and the sign test below reads magnitude[0], so
    // an empty magnitude has to become 00 first.
    if (magnitude.empty())
        magnitude.push_back(0);
    // INTEGER content is two's complement, so a set top bit would make the value negative:
    // magnitude 80 becomes 00 80 (128), while 7E stays as it is (126).
    if (magnitude[0] & 0x80)
        magnitude.insert(magnitude.begin(), 0x00);
    return magnitude;
}

// Looks a serial (INTEGER content octets) up; rc is the status, the entry null when not listed.
struct Lookup {
    // Starts at a failure value, so a Lookup that was never filled in cannot pass for a search
    // that succeeded and found nothing (rc 0, null entry).
    int rc = -1;
    std::unique_ptr<ORVASNRevokedCertificate> entry;
};
// Takes content octets rather than a number, so a query can have forms that a number cannot
// express: superfluous leading octets, or more octets than a long holds.
Lookup lookup(const ORVASNTBSCertList& tbs, const Bytes& serialContent) {
    ORVASNInteger serial;
    EXPECT_EQ(serial.set_bytes(view(serialContent)), 0);
    Lookup l;
    l.rc = tbs.findRevokedCertificate(serial, l.entry);
    return l;
}
// Searches for a number, for tests where the value matters and not its encoding; negative serials
// such as -127 can be asked for directly.
Lookup lookup(const ORVASNTBSCertList& tbs, long value) {
    ORVASNInteger serial;
    serial.set_value(value);
    Lookup l;
    l.rc = tbs.findRevokedCertificate(serial, l.entry);
    return l;
}

// --- rewriting the DER of a tbsCertList ---

using Fields = std::vector<Bytes>;

// The element comes back with its tag and length, so the result can be compared with encoding(),
// signed, or split again by the rewriting helpers below.
Bytes tbsOf(const Bytes& crlDer) {
    return splitSequence(crlDer).at(0);
}

// Rewrites the entries of the revokedCertificates field (the SEQUENCE after the times).
Bytes withEntries(const Bytes& tbs, const std::function<void(Fields&)>& fn) {
    Fields f = splitSequence(tbs);
    for (size_t i = 1; i < f.size(); ++i) {
        // The signature algorithm and the issuer are SEQUENCEs too, so the tag alone does not
        // identify the field. Only the entries directly follow a time (0x17 UTCTime, 0x18
        // GeneralizedTime). When nextUpdate is present, thisUpdate is followed by another time and
        // does not match, so the test works with one time or two.
        if (f[i][0] == 0x30 && (f[i - 1][0] == 0x17 || f[i - 1][0] == 0x18)) {
            Fields entries = splitSequence(f[i]);
            fn(entries);
            // Building both SEQUENCEs anew recomputes their lengths, so fn may add, drop or resize
            // entries freely. The signature is not touched; a caller that needs a valid one signs
            // the result itself.
            f[i] = seq(entries);
            return seq(f);
        }
    }
    // The failure is recorded without stopping the test, and the unchanged input is returned so
    // that the caller still has well-formed bytes to work with.
    ADD_FAILURE() << "tbsCertList has no revokedCertificates";
    return tbs;
}

// Rewrites the fields of entry i.
Bytes withEntryFields(const Bytes& tbs, size_t i, const std::function<void(Fields&)>& fn) {
    // Works from the inside out: the entry is split, changed and rebuilt, then withEntries
    // rebuilds the list around it. An index past the last entry makes at() throw, which fails the
    // test.
    return withEntries(tbs, [&](Fields& entries) {
        Fields parts = splitSequence(entries.at(i));
        fn(parts);
        entries[i] = seq(parts);
    });
}

// Rewrites the fields (extnID, [critical], extnValue) of the CRL extension with this OID.
Bytes withCrlExtension(const Bytes& tbs, const std::string& oid,
                       const std::function<void(Fields&)>& fn) {
    Fields f = splitSequence(tbs);
    // The extensions are the last field of a tbsCertList and carry the explicit context tag [0],
    // constructed, which is the octet A0.
    if (f.back()[0] != 0xA0) {
        ADD_FAILURE() << "tbsCertList has no crlExtensions";
        return tbs;
    }
    // Two layers come off here: the inner split removes the explicit [0] tag and yields the one
    // SEQUENCE inside it, the outer split yields the single extensions.
    Fields exts = splitSequence(splitSequence(f.back()).at(0));
    for (Bytes& e : exts) {
        Fields parts = splitSequence(e);
        // An OID that matches no extension leaves the bytes as they were and reports nothing. The
        // CrlCanonical fixture catches that case by requiring the rewritten form to differ from
        // the canonical one.
        if (parts.at(0) == derOid(oid)) {
            fn(parts);
            e = seq(parts);
        }
    }
    f.back() = explicitTag(0, seq(exts));
    return seq(f);
}

// The bytes that are signed are a separate argument from the tbsCertList that is sent. Passing the
// same bytes twice gives a consistent list; passing different ones gives a list whose signature
// belongs to another encoding of the same content.
Bytes signedList(const Bytes& tbs, const Key& key, Digest digest, const Bytes& signedBytes) {
    return seq({tbs, signatureAlgorithm(key, digest, false),
                derBitString(sign(key, digest, false, signedBytes))});
}

ORVKRYKey publicKeyOf(const Key& k) {
    return ORVKRYKey::fromPublicKeyInfo(view(k.spki()));
}

// The algorithm and signature come from the decoded list, the key from the test, and the signed
// bytes from the caller. That last choice lets a test check the received bytes and a re-encoding
// against one signature.
bool verifies(const Key& key, const ORVASNAlgorithmID& alg, const ORVASNCBuffer& tbs,
              const ORVASNBitString& sig) {
    ORVKRYAlgorithmFactory factory;
    return ORVKRYUtility::verifyData(publicKeyOf(key), alg, tbs, sig, factory);
}

// --- entries ---

// Checks a decoded entry against the fixture's description of it.
void expectEntry(const ORVASNRevokedCertificate& e, const RevokedEntry& want) {
    // The fixture describes a serial by its magnitude, the entry holds INTEGER content. Both sides
    // are brought to the minimal signed form before they are compared, so 80 in the fixture
    // matches 00 80 in the list.
    EXPECT_EQ(bytesOf(e.userCertificate.normalized()), positiveContent(want.serial));
    int64_t date = 0;
    // A failing ASSERT leaves this helper but not the test that called it, so the remaining
    // entries are still checked.
    ASSERT_EQ(e.revocationDate.get_value(date), 0);
    EXPECT_EQ(date, want.revocationDate);
    // Counts the extensions the fixture asked for: entry 0 of the samples has none, entry 2 has
    // two (reason and invalidity date). With a count of zero the whole extensions field has to be
    // absent, not present and empty.
    const int expectedExts = (want.reason ? 1 : 0) + (want.invalidityDate ? 1 : 0) +
                             (want.certificateIssuer.empty() ? 0 : 1);
    ASSERT_EQ(e.crlEntryExtensions.is_present(), expectedExts > 0);
    if (expectedExts == 0)
        return;
    EXPECT_EQ(e.crlEntryExtensions.get_child_count(), expectedExts);
    const ORVASNx509Extension* reason = e.crlEntryExtensions.find(OID(ReasonCode));
    // Compares presence in both directions, so a missing extension and an unexpected one both fail
    // before the pointer is used.
    ASSERT_EQ(reason != nullptr, want.reason.has_value());
    if (reason) {
        ORVASNCRLReason r;
        // decodeExtensionValue reports a fatal failure by returning early from itself alone.
        // Without this wrapper the code below would go on to read a value that was not decoded.
        ASSERT_NO_FATAL_FAILURE(decodeExtensionValue(*reason, r));
        int v = -1;
        ASSERT_EQ(r.get_value(v), 0);
        EXPECT_EQ(v, *want.reason);
    }
    const ORVASNx509Extension* inv = e.crlEntryExtensions.find(OID(InvalidityDate));
    ASSERT_EQ(inv != nullptr, want.invalidityDate.has_value());
    if (inv) {
        ORVASNGeneralizedTime t;
        ASSERT_NO_FATAL_FAILURE(decodeExtensionValue(*inv, t));
        int64_t v = 0;
        ASSERT_EQ(t.get_value(v), 0);
        EXPECT_EQ(v, *want.invalidityDate);
    }
    const ORVASNx509Extension* ci = e.crlEntryExtensions.find(OID(CertificateIssuer));
    ASSERT_EQ(ci != nullptr, !want.certificateIssuer.empty());
    if (ci) {
        // The certificate issuer extension has to be critical: a reader that ignored it would
        // attribute the entry to the issuer of the list instead of to the one named here.
        bool critical = false;
        ASSERT_EQ(ci->critical.get_value(critical), 0);
        EXPECT_TRUE(critical);
        ORVASNGeneralNames names;
        ASSERT_NO_FATAL_FAILURE(decodeExtensionValue(*ci, names));
        ASSERT_EQ(names.get_child_count(), static_cast<int>(want.certificateIssuer.size()));
        EXPECT_EQ(encode(names), generalNamesDer(want.certificateIssuer));
    }
}

// Tests refer to these entries by index and by value, so their order, serials and dates are fixed
// points: entry 1 is 126 and entry 3 is 12 34 56. The dates lie 100 seconds apart, so a date alone
// tells which entry answered; 1580000100 means entry 1.
std::vector<RevokedEntry> sampleEntries() {
    std::vector<RevokedEntry> r(5);
    r[0].serial = {0x01};
    r[0].revocationDate = 1580000000;
    r[1].serial = {0x7E};
    r[1].revocationDate = 1580000100;
    r[1].reason = crKeyCompromise;
    r[2].serial = {0x80}; // needs a sign octet
    r[2].revocationDate = 1580000200;
    r[2].reason = crCertificateHold;
    r[2].invalidityDate = 1579990000;
    r[3].serial = {0x12, 0x34, 0x56};
    r[3].revocationDate = 1580000300;
    r[3].certificateIssuer = {GeneralName::dir(dn({{"C", "DE"}, {"CN", "Indirect CA"}}))};
    r[3].reason = crSuperseded;
    // Twenty octets is the longest serial that certificates may carry. The top bit of 5A is clear,
    // so no sign octet is added.
    r[4].serial = Bytes(20, 0x5A);
    r[4].revocationDate = 1580000400;
    return r;
}

CrlTemplate sampleTemplate(const Key& key) {
    CrlTemplate desc;
    desc.issuer = dn({{"C", "DE"}, {"O", "Example Trust"}, {"CN", "CRL Issuer"}});
    // The template keeps the address of the key, so the key has to live until makeCrl has run. The
    // tests pass pooled keys or a reference to one.
    desc.issuerKey = &key;
    desc.revoked = sampleEntries();
    // This extension is written without a critical flag, which one of the non-canonical forms
    // further down relies on when it inserts an explicit FALSE.
    desc.add(ext::crlNumber(42));
    return desc;
}

// ---------------------------------------------------------------------------------------------
// Round trips.

TEST(CrlRoundTrip, Table) {
    // The times are chosen around the rule for their encoding: dates through 2049 are written as
    // UTCTime, later ones as GeneralizedTime. 1577836800 is the start of 2020, 2524608000 the
    // start of 2050, and each nextUpdate lies 2592000 seconds (30 days) after its thisUpdate.
    struct Case {
        const char* what;
        int version;
        TimeForm form;
        int64_t thisUpdate;
        std::optional<int64_t> nextUpdate;
        bool entries;
        bool extensions;
    } cases[] = {
        {"v1 with entries", 1, TimeForm::Auto, 1577836800, 1580428800, true, false},
        {"v1 without entries or nextUpdate", 1, TimeForm::Auto, 1577836800, std::nullopt, false,
         false},
        {"v2 with entry extensions", 2, TimeForm::Auto, 1577836800, 1580428800, true, true},
        {"v2 GeneralizedTime without nextUpdate", 2, TimeForm::Generalized, 1577836800,
         std::nullopt, true, true},
        {"v2 after 2049 without entries", 2, TimeForm::Auto, 2524608000, 2527200000, false, true},
    };
    const Key& key = pooledEc(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CrlTemplate desc;
        desc.version = c.version;
        desc.issuer = dn({{"C", "DE"}, {"CN", "Round Trip CRL"}});
        desc.issuerKey = &key;
        desc.timeForm = c.form;
        desc.thisUpdate = c.thisUpdate;
        desc.nextUpdate = c.nextUpdate;
        if (c.entries) {
            desc.revoked = sampleEntries();
            // Entry extensions exist from version 2 on, so the sample entries are reduced to
            // serial and date for a version 1 list.
            if (!c.extensions)
                for (auto& e : desc.revoked) {
                    e.reason.reset();
                    e.invalidityDate.reset();
                    e.certificateIssuer.clear();
                }
        }
        if (c.extensions)
            desc.add(ext::crlNumber(7));
        const Bytes der = makeCrl(desc);
        // OpenSSL parses the same bytes, which gives a second reading of the version, times and
        // entry count to compare with, independent of the template.
        X509CrlPtr x = parseCrl(der);

        auto crl = decode(der);
        ASSERT_TRUE(crl);
        EXPECT_EQ(encode(*crl), der);
        const ORVASNTBSCertList& tbs = crl->tbsCertList;
        EXPECT_EQ(bytesOf(tbs.encoding()), tbsOf(der));
        // Version 1 is the default and is left out of the encoding, so the field is present in
        // version 2 lists alone, where it holds the number 1. OpenSSL reports the same counting
        // from zero, hence c.version - 1 below.
        ASSERT_EQ(tbs.version.is_present(), c.version == 2);
        if (c.version == 2) {
            long v = -1;
            ASSERT_EQ(tbs.version.get_value(v), 0);
            EXPECT_EQ(v, 1);
        }
        EXPECT_EQ(X509_CRL_get_version(x.get()), c.version - 1);

        int64_t t = 0;
        ASSERT_EQ(tbs.thisUpdate.get_value(t), 0);
        EXPECT_EQ(t, c.thisUpdate);
        EXPECT_EQ(t, opensslSeconds(X509_CRL_get0_lastUpdate(x.get())));
        // The form is expected to be GeneralizedTime for two reasons: the template forced it, or
        // the date is past the UTCTime range, as with 2524608000.
        const bool generalized = c.form == TimeForm::Generalized || c.thisUpdate >= 2524608000;
        EXPECT_EQ(tbs.thisUpdate.selected(),
                  generalized ? ORVASNPelanTime::GENERALIZED : ORVASNPelanTime::UTC);
        ASSERT_EQ(tbs.nextUpdate.is_present(), c.nextUpdate.has_value());
        if (c.nextUpdate) {
            ASSERT_EQ(tbs.nextUpdate.get_value(t), 0);
            EXPECT_EQ(t, *c.nextUpdate);
            EXPECT_EQ(t, opensslSeconds(X509_CRL_get0_nextUpdate(x.get())));
        }

        const STACK_OF(X509_REVOKED)* theirs = X509_CRL_get_REVOKED(x.get());
        // OpenSSL hands back a null stack when the list has no entries field, and that counts as
        // zero entries here.
        const size_t theirCount = theirs ? static_cast<size_t>(sk_X509_REVOKED_num(theirs)) : 0;
        EXPECT_EQ(tbs.revokedCertificates.is_present(), c.entries); // no empty list is written
        EXPECT_EQ(tbs.revokedCertificates.get_child_count(), desc.revoked.size());
        EXPECT_EQ(theirCount, desc.revoked.size());
        size_t i = 0;
        // Returning 0 keeps the walk going. The index is checked before it is used, so a walk that
        // visits too many entries fails the test instead of reading past the expected ones, and
        // the count after the walk catches one that stops early.
        ASSERT_EQ(tbs.revokedCertificates.forEach([&](const ORVASNRevokedCertificate& e) {
            EXPECT_LT(i, desc.revoked.size());
            if (i < desc.revoked.size())
                expectEntry(e, desc.revoked[i]);
            ++i;
            return 0;
        }),
                  0);
        EXPECT_EQ(i, desc.revoked.size());
        EXPECT_EQ(tbs.crlExtensions.is_present(), c.extensions);
        EXPECT_TRUE(verifies(key, crl->signatureAlgorithm, tbs.encoding(), crl->signatureValue));

        // The fully decoded form re-encodes a canonical list to the same bytes.
        auto ex = decode<ORVASNCertificateListEx>(der);
        ASSERT_TRUE(ex);
        EXPECT_EQ(encode(ex->tbsCertList), tbsOf(der));
        EXPECT_EQ(ex->tbsCertList.revokedCertificates.get_child_count(),
                  static_cast<int>(desc.revoked.size()));
    }
}

// ---------------------------------------------------------------------------------------------
// Lookup by serial number.

class CrlLookup : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests of this fixture may
    // use crl without checking it again.
    void SetUp() override {
        der = makeCrl(sampleTemplate(pooledEc(0)));
        crl = decode(der);
        ASSERT_TRUE(crl);
    }
    Bytes der;
    std::unique_ptr<ORVASNCertificateList> crl;
};

TEST_F(CrlLookup, ListedSerialsAreFoundWithTheirEntry) {
    const auto entries = sampleEntries();
    for (const auto& want : entries) {
        SCOPED_TRACE(toHex(want.serial));
        // The conversion matters for entry 2: its magnitude 80 has to be asked for as 00 80,
        // because the octet 80 alone means -128.
        Lookup l = lookup(crl->tbsCertList, positiveContent(want.serial));
        ASSERT_EQ(l.rc, 0);
        ASSERT_NE(l.entry, nullptr);
        expectEntry(*l.entry, want);
    }
}

TEST_F(CrlLookup, QueriesCompareByValue) {
    // The queries probe the sign handling as well as the padding. FF 7E is -130, and dropping its
    // FF would give 7E, the listed 126; a leading octet is superfluous only if the next one has
    // the same sign bit. 12 34 and 12 34 56 00 would be found by a comparison that stopped at the
    // shorter length.
    struct Case {
        const char* what;
        Bytes query;
        std::optional<size_t> entry; // index in sampleEntries(), or not listed
    } cases[] = {
        {"superfluous leading zero", {0x00, 0x12, 0x34, 0x56}, 3},
        {"several superfluous zeros", {0x00, 0x00, 0x00, 0x01}, 0},
        {"128 with its sign octet", {0x00, 0x80}, 2},
        {"-128 is not 128", {0x80}, std::nullopt},
        {"-130 is not 126", {0xFF, 0x7E}, std::nullopt},
        {"absent small", {0x02}, std::nullopt},
        {"absent prefix of a listed serial", {0x12, 0x34}, std::nullopt},
        {"absent extension of a listed serial", {0x12, 0x34, 0x56, 0x00}, std::nullopt},
        {"zero", {0x00}, std::nullopt},
        {"minus one", {0xFF}, std::nullopt},
    };
    const auto entries = sampleEntries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lookup l = lookup(crl->tbsCertList, c.query);
        // A serial that is not listed is a successful answer with a null entry; a non-zero status
        // is kept for lists that cannot be read.
        ASSERT_EQ(l.rc, 0);
        ASSERT_EQ(l.entry != nullptr, c.entry.has_value());
        if (c.entry)
            expectEntry(*l.entry, entries[*c.entry]);
    }
    Lookup byValue = lookup(crl->tbsCertList, 128L);
    ASSERT_NE(byValue.entry, nullptr);
    EXPECT_EQ(bytesOf(byValue.entry->userCertificate.normalized()), (Bytes{0x00, 0x80}));
}

TEST_F(CrlLookup, FoundEntryOutlivesTheList) {
    Lookup l = lookup(crl->tbsCertList, 126L);
    ASSERT_NE(l.entry, nullptr);
    // The entry has to stay readable after the list that produced it is destroyed, so a caller may
    // keep a result and release the list. Both the serial and the date are read afterwards.
    crl.reset();
    EXPECT_EQ(bytesOf(l.entry->userCertificate.normalized()), (Bytes{0x7E}));
    int64_t date = 0;
    ASSERT_EQ(l.entry->revocationDate.get_value(date), 0);
    EXPECT_EQ(date, 1580000100);
}

TEST(CrlLookupSerials, NegativeAndPaddedSerialsInTheList) {
    const Key& key = pooledEc(0);
    const Bytes canonical = tbsOf(makeCrl(sampleTemplate(key)));
    // Entry 1 (126) rewritten as -127; entry 3 written with two superfluous zero octets.
    Bytes tbs = withEntryFields(canonical, 1, [](Fields& p) { p[0] = derIntegerRaw({0x81}); });
    tbs = withEntryFields(tbs, 3, [](Fields& p) {
        p[0] = derIntegerRaw({0x00, 0x00, 0x12, 0x34, 0x56});
    });
    // Signs the rewritten tbsCertList itself, so the list differs from an ordinary one in the form
    // of two serials and nothing else.
    const Bytes der = signedList(tbs, key, Digest::SHA256, tbs);
    auto crl = decode(der);
    ASSERT_TRUE(crl);
    EXPECT_EQ(encode(*crl), der);
    const ORVASNTBSCertList& t = crl->tbsCertList;

    Lookup neg = lookup(t, -127L);
    ASSERT_EQ(neg.rc, 0);
    ASSERT_NE(neg.entry, nullptr);
    int64_t date = 0;
    ASSERT_EQ(neg.entry->revocationDate.get_value(date), 0);
    // Rewriting the serial left the date of entry 1 in place, so this date proves that the answer
    // is the rewritten entry.
    EXPECT_EQ(date, 1580000100);
    EXPECT_NE(lookup(t, Bytes{0xFF, 0x81}).entry, nullptr); // padded query of the same value
    EXPECT_EQ(lookup(t, Bytes{0x00, 0x81}).entry, nullptr); // +129
    EXPECT_EQ(lookup(t, 126L).entry, nullptr);              // no longer listed

    Lookup padded = lookup(t, Bytes{0x12, 0x34, 0x56});
    ASSERT_EQ(padded.rc, 0);
    ASSERT_NE(padded.entry, nullptr);
    // The entry keeps the bytes it was listed with.
    ORVASNCBuffer listed;
    ASSERT_EQ(padded.entry->userCertificate.get_bytes(listed), 0);
    EXPECT_EQ(bytesOf(listed), (Bytes{0x00, 0x00, 0x12, 0x34, 0x56}));
}

// The index over many serials of every form: lengths of 1 to 20 octets, negative ones,
// positive ones needing a leading zero, some written with superfluous leading octets, and
// serials one octet or one sign away from a listed one. Every listed serial is found with its
// own entry, whichever form the query takes, and nothing else is.
TEST(CrlLookupSerials, EveryFormFoundAndNoOther) {
    const Bytes good = makeCrl(sampleTemplate(pooledEc(0)));
    const Fields outer = splitSequence(good);
    // Uses withEntries just to get at the entries: the callback copies the date field out, and the
    // rebuilt tbsCertList is thrown away.
    Bytes date; // the first entry's revocation date, for every entry
    (void)withEntries(outer[0], [&](Fields& e) { date = splitSequence(e.at(0)).at(1); });

    std::vector<Bytes> listed;  // as written in the list
    std::set<Bytes> normalised; // minimal two's complement forms
    // A fixed seed makes every run produce the same serials, so a failure can be repeated. The
    // unsigned arithmetic wraps at 32 bits by definition, and the shift by 13 skips the low bits,
    // which repeat quickly in a generator of this kind.
    uint32_t seed = 0x2545F491;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (size_t k = 0; k < 600; ++k) {
        // The lengths cycle through 1 to 20: k = 0 gives one octet, k = 19 gives twenty, k = 20
        // one again. As 20 and 3 share no factor, each length meets each of the three sign classes
        // below.
        Bytes v(1 + k % 20);
        for (unsigned char& b : v)
            b = static_cast<unsigned char>(next() >> 13);
        if (k % 3 == 0) {
            v[0] |= 0x80; // negative
        } else if (k % 3 == 1) {
            v[0] |= 0x80;
            v.insert(v.begin(), 0x00); // positive, high bit set
        } else {
            // Clearing the top bit makes the value positive without a sign octet, and setting the
            // lowest bit keeps the first octet from being 00, which would be superfluous. The
            // first octet ends up in the range 01 to 7F.
            v[0] = static_cast<unsigned char>((v[0] & 0x7f) | 0x01);
        }
        const Bytes minimal = v;
        // Repeating the sign leaves the value alone: a negative 81 becomes FF FF 81, still -127,
        // and a positive 12 becomes 00 00 12. The first serial, k = 0, is a negative one and takes
        // this path.
        if (k % 17 == 0) // superfluous leading octets, read by value
            v.insert(v.begin(), 2, (minimal[0] & 0x80) ? 0xFF : 0x00);
        // Two entries with the same serial would make it unclear which one has to answer, so a
        // repeated value is dropped. That is likely among the one-octet serials.
        if (normalised.insert(minimal).second)
            listed.push_back(v);
    }
    const Bytes tbs = withEntries(outer[0], [&](Fields& entries) {
        entries.clear();
        for (const Bytes& serial : listed)
            entries.push_back(seq({derIntegerRaw(serial), date}));
    });
    // The algorithm and signature of the original list are reused although the signed part has
    // changed. Decoding does not verify the signature, and this test does not either.
    auto crl = decode(seq({tbs, outer[1], outer[2]}));
    ASSERT_TRUE(crl);
    const ORVASNTBSCertList& t = crl->tbsCertList;
    ASSERT_EQ(t.revokedCertificates.get_child_count(), listed.size());

    // Drops a leading octet while the next one carries the same sign bit: 00 12 becomes 12 and FF
    // 81 becomes 81, but 00 80 and FF 7E stay, since shortening them would flip the sign. At least
    // one octet is kept.
    auto minimalOf = [](Bytes v) {
        while (v.size() > 1 &&
               ((v[0] == 0x00 && !(v[1] & 0x80)) || (v[0] == 0xFF && (v[1] & 0x80))))
            v.erase(v.begin());
        return v;
    };
    for (const Bytes& serial : listed) {
        const Bytes minimal = minimalOf(serial);
        for (const Bytes& query : {serial, minimal}) {
            Lookup l = lookup(t, query);
            ASSERT_EQ(l.rc, 0);
            ASSERT_NE(l.entry, nullptr) << "listed serial not found";
            ORVASNCBuffer got;
            // All entries share one date, so the serial is what identifies the entry. Comparing
            // the octets as listed, not the normalised ones, also shows that the padding was
            // preserved.
            ASSERT_EQ(l.entry->userCertificate.get_bytes(got), 0);
            EXPECT_EQ(bytesOf(got), serial) << "another entry answered";
        }
        // Near misses: the last octet changed, the sign flipped, one octet more or less.
        Bytes flipped = minimal;
        flipped.back() ^= 0x01;
        Bytes otherSign = minimal;
        // Prepending the opposite sign gives a different number with the same low octets: 81
        // (-127) becomes 00 81 (129), and 12 (18) becomes FF 12 (-238).
        otherSign.insert(otherSign.begin(), (minimal[0] & 0x80) ? 0x00 : 0xFF);
        Bytes longer = minimal;
        longer.push_back(0x00);
        // A serial of one octet is not shortened, since a query without content octets would not
        // be an INTEGER. It then equals the listed serial and is skipped below.
        Bytes shorter(minimal.begin(), minimal.end() - (minimal.size() > 1 ? 1 : 0));
        for (const Bytes& miss : {flipped, otherSign, longer, shorter}) {
            // A near miss of one serial can be another listed one, especially among the short
            // serials, so it is tested by value and passed over if listed.
            if (normalised.count(minimalOf(miss)) != 0)
                continue;
            Lookup l = lookup(t, miss);
            EXPECT_EQ(l.rc, 0);
            EXPECT_EQ(l.entry, nullptr) << "a serial not listed was found";
        }
    }
}

TEST(CrlLookupSerials, ListsOfNoneAndOneEntry) {
    for (size_t entries : {0u, 1u}) {
        SCOPED_TRACE(std::to_string(entries) + " entries");
        CrlTemplate desc;
        desc.issuer = dn({{"CN", "Short CRL"}});
        desc.issuerKey = &pooledEc(0);
        // With zero entries the revokedCertificates field is left out entirely. Lookups and walks
        // still have to succeed on the absent field, finding and visiting nothing.
        desc.revoked.resize(entries); // serial 1
        auto crl = decode(makeCrl(desc));
        ASSERT_TRUE(crl);
        EXPECT_EQ(crl->tbsCertList.revokedCertificates.is_present(), entries > 0);
        Lookup listed = lookup(crl->tbsCertList, 1L);
        EXPECT_EQ(listed.rc, 0);
        EXPECT_EQ(listed.entry != nullptr, entries > 0);
        Lookup absent = lookup(crl->tbsCertList, 2L);
        EXPECT_EQ(absent.rc, 0);
        EXPECT_EQ(absent.entry, nullptr);
        size_t visited = 0;
        EXPECT_EQ(
            crl->tbsCertList.revokedCertificates.forEach([&](const ORVASNRevokedCertificate&) {
                ++visited;
                return 0;
            }),
            0);
        EXPECT_EQ(visited, entries);
    }
}

TEST(CrlLarge, EveryEntryFoundAndVisitedInOrder) {
    const Key& key = pooledEc(0);
    LargeCrlOptions options;
    // Every seventh entry carries a reason, counted from one: indexes 6, 13, 20 and so on. The
    // loop below tests this as (i + 1) % 7 == 0, which also shows that each lookup returned the
    // extensions of its own entry.
    options.reasonEvery = 7;
    const LargeCrl large = makeLargeCrl(1000, key, options);
    auto crl = decode(large.der);
    ASSERT_TRUE(crl);
    EXPECT_EQ(encode(*crl), large.der);
    const ORVASNTBSCertList& tbs = crl->tbsCertList;
    EXPECT_TRUE(verifies(key, crl->signatureAlgorithm, tbs.encoding(), crl->signatureValue));
    ASSERT_EQ(tbs.revokedCertificates.get_child_count(), 1000u);

    for (size_t i = 0; i < large.entries; ++i) {
        Lookup l = lookup(tbs, large.serial(i));
        ASSERT_EQ(l.rc, 0) << "entry " << i;
        ASSERT_NE(l.entry, nullptr) << "entry " << i;
        ASSERT_EQ(bytesOf(l.entry->userCertificate.normalized()), large.serial(i));
        ASSERT_EQ(l.entry->crlEntryExtensions.is_present(), (i + 1) % 7 == 0) << "entry " << i;
    }
    // The second argument selects another sequence of serials, so these queries look like listed
    // ones without being in the list. Indexes 1000 and 5000 go beyond the number of entries as
    // well.
    for (size_t i : {0u, 1u, 500u, 999u, 1000u, 5000u}) {
        Lookup l = lookup(tbs, largeCrlSerial(i, 1));
        EXPECT_EQ(l.rc, 0);
        EXPECT_EQ(l.entry, nullptr) << "serial of another sequence, index " << i;
    }
    EXPECT_EQ(lookup(tbs, largeCrlSerial(1000)).entry, nullptr); // one past the end

    size_t visited = 0;
    ASSERT_EQ(tbs.revokedCertificates.forEach([&](const ORVASNRevokedCertificate& e) {
        // The counter doubles as the expected index, so the walk has to deliver the entries in the
        // order of the list, not in an order that suits the lookup.
        EXPECT_EQ(bytesOf(e.userCertificate.normalized()), large.serial(visited)) << visited;
        int64_t date = 0;
        EXPECT_EQ(e.revocationDate.get_value(date), 0);
        EXPECT_EQ(date, options.revocationDate);
        ++visited;
        return 0;
    }),
              0);
    EXPECT_EQ(visited, large.entries);

    // A non-zero result of the callback stops the walk and is returned.
    visited = 0;
    // The callback returns 77 on its fourth call. The walk has to hand that number back unchanged
    // and make no fifth call, which the counter confirms.
    EXPECT_EQ(tbs.revokedCertificates.forEach(
                  [&](const ORVASNRevokedCertificate&) { return ++visited == 4 ? 77 : 0; }),
              77);
    EXPECT_EQ(visited, 4u);
}

// ---------------------------------------------------------------------------------------------
// ORVASNCertificateListEx: the canonical re-encoding of tbsCertList.

struct NonCanonical {
    const char* what;
    // Takes the canonical tbsCertList and returns one with the same values in an encoding that DER
    // does not allow. The result must differ from its input, as the fixture requires.
    std::function<Bytes(const Bytes& canonicalTbs)> rewrite;
};

// GoogleTest finds this function by its name and argument type and shows the label in its messages
// in place of the raw bytes of the object.
void PrintTo(const NonCanonical& n, std::ostream* os) {
    *os << n.what;
}

std::vector<NonCanonical> nonCanonicalForms() {
    return {
        {"entry serial with a superfluous leading zero",
         [](const Bytes& t) {
             return withEntryFields(t, 1, [](Fields& p) { p[0] = derIntegerRaw({0x00, 0x7E}); });
         }},
        {"BOOLEAN TRUE as 0x01 in a CRL extension's critical flag",
         [](const Bytes& t) {
             return withCrlExtension(t, "2.5.29.28", [](Fields& p) {
                 // DER allows FF alone as the content of TRUE. Index 1 is the critical flag
                 // because the fixture adds this extension as a critical one; in an extension
                 // without the flag it would be the value.
                 p.at(1) = {0x01, 0x01, 0x01};
             });
         }},
        {"critical FALSE written although it is the default",
         [](const Bytes& t) {
             // DER leaves out a field that has its default value. The CRL number extension has no
             // flag, so inserting at index 1 yields the order extnID, critical, extnValue.
             return withCrlExtension(t, "2.5.29.20",
                                     [](Fields& p) { p.insert(p.begin() + 1, derBool(false)); });
         }},
        {"multi-valued RDN of the issuer out of DER order",
         [](const Bytes& t) {
             Fields f = splitSequence(t);
             Fields rdns = splitSequence(f.at(2)); // v2: version, signature, issuer
             Fields atvs = splitSequence(rdns.at(1));
             // DER sorts the members of a SET OF by their encodings. Here the CN attribute (17
             // content octets) precedes O (20 content octets), because the length octet decides;
             // reversing the two breaks the order but not the meaning of the name.
             std::reverse(atvs.begin(), atvs.end());
             Bytes content;
             for (const auto& a : atvs)
                 content.insert(content.end(), a.begin(), a.end());
             // An RDN is a SET, tag 0x31, so it is assembled by hand; seq would write the SEQUENCE
             // tag 0x30.
             rdns[1] = tlv(0x31, content);
             f[2] = seq(rdns);
             return seq(f);
         }},
    };
}

class CrlCanonical : public ::testing::TestWithParam<NonCanonical> {
protected:
    void SetUp() override {
        CrlTemplate desc = sampleTemplate(key());
        // The second RDN has two attributes because a single one could not be put out of order.
        // The critical distribution point extension below serves the BOOLEAN case in the same way.
        desc.issuer = {Rdn{{"C", "DE"}}, Rdn{{"O", "Example Trust"}, {"CN", "CRL Issuer"}}};
        IssuingDistPoint idp;
        idp.fullName = {GeneralName::uri("http://crl.example/ca.crl")};
        desc.add(ext::issuingDistributionPoint(idp, true));
        canonical = tbsOf(makeCrl(desc));
        received = GetParam().rewrite(canonical);
        // A rewrite that changed nothing would make both tests compare a form with itself, so it
        // is refused here.
        ASSERT_NE(received, canonical);
    }
    static const Key& key() { return pooledEc(0); }

    // The received list, its signature made over signedTbs (the received or the canonical
    // tbsCertList): the lazy decoding keeps the received bytes, the full decoding writes the
    // canonical ones, and the signature verifies over the form that was signed only.
    void expectSignedOver(const Bytes& signedTbs) const {
        // Since received and canonical differ, this one flag settles both expectations: the lazy
        // form verifies exactly if it is true, the re-encoded form exactly if it is false.
        const bool receivedSigned = signedTbs == received;
        const Bytes der = signedList(received, key(), Digest::SHA256, signedTbs);
        auto crl = decode(der);
        ASSERT_TRUE(crl);
        EXPECT_EQ(encode(*crl), der); // kept as received
        EXPECT_EQ(verifies(key(), crl->signatureAlgorithm, crl->tbsCertList.encoding(),
                           crl->signatureValue),
                  receivedSigned);

        auto ex = decode<ORVASNCertificateListEx>(der);
        ASSERT_TRUE(ex);
        const Bytes exTbs = encode(ex->tbsCertList);
        EXPECT_EQ(exTbs, canonical);
        EXPECT_EQ(verifies(key(), ex->signatureAlgorithm, view(exTbs), ex->signatureValue),
                  !receivedSigned);
    }

    Bytes canonical, received;
};

TEST_P(CrlCanonical, IssuerSignedWhatItSent) {
    expectSignedOver(received);
}

TEST_P(CrlCanonical, IssuerSignedTheCanonicalForm) {
    expectSignedOver(canonical);
}

INSTANTIATE_TEST_SUITE_P(Forms, CrlCanonical, ::testing::ValuesIn(nonCanonicalForms()),
                         [](const auto& info) {
                             // Test names may hold letters and digits but no spaces or
                             // punctuation, so the label is reduced to those. The labels have to
                             // remain distinct after this, since test names within a suite must be
                             // unique.
                             std::string n;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     n += *p;
                             return n;
                         });

// ---------------------------------------------------------------------------------------------
// Signatures over the received tbsCertList.

TEST(CrlSignature, VerifiesOverReceivedBytesAndDetectsTampering) {
    struct Case {
        const char* what;
        // The two keys are of the same kind, so the check with the other key fails because of the
        // key and not because the algorithm does not fit. Ed25519 takes no separate digest, hence
        // Digest::None in its row.
        const Key& key;
        const Key& other;
        Digest digest;
        bool pss;
    } cases[] = {
        {"RSA", pooledRsa(0), pooledRsa(1), Digest::SHA256, false},
        {"RSA-PSS", pooledRsaPss(0), pooledRsaPss(1), Digest::SHA384, true},
        {"ECDSA P-384", pooledEc(0, "P-384"), pooledEc(1, "P-384"), Digest::SHA384, false},
        {"Ed25519", pooledEd25519(0), pooledEd25519(1), Digest::None, false},
        {"DSA", pooledDsa(0), pooledDsa(1), Digest::SHA256, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CrlTemplate desc = sampleTemplate(c.key);
        desc.digest = c.digest;
        desc.pss = c.pss;
        const Bytes der = makeCrl(desc);
        auto crl = decode(der);
        ASSERT_TRUE(crl);
        const ORVASNCBuffer tbs = crl->tbsCertList.encoding();
        EXPECT_TRUE(verifies(c.key, crl->signatureAlgorithm, tbs, crl->signatureValue));
        EXPECT_FALSE(verifies(c.other, crl->signatureAlgorithm, tbs, crl->signatureValue));

        // Overwriting one letter, CRL Issuer to XRL Issuer, keeps every length as it was. The list
        // therefore still decodes, and the change has to be caught by the signature check.
        Bytes tampered = der;
        const std::string needle = "CRL Issuer";
        auto at = std::search(tampered.begin(), tampered.end(), needle.begin(), needle.end());
        ASSERT_NE(at, tampered.end());
        *at = 'X';
        auto t = decode(tampered);
        ASSERT_TRUE(t);
        EXPECT_FALSE(
            verifies(c.key, t->signatureAlgorithm, t->tbsCertList.encoding(), t->signatureValue));

        Bytes badSig = der;
        // The signature is the last field of the list, so its final octet is the final octet of
        // the whole encoding. Flipping a bit there leaves the structure intact.
        badSig.back() ^= 0x80;
        auto s = decode(badSig);
        ASSERT_TRUE(s);
        EXPECT_FALSE(
            verifies(c.key, s->signatureAlgorithm, s->tbsCertList.encoding(), s->signatureValue));
    }
}

// A list whose index takes megabytes (buffers that may be backed by large pages): entries
// spread over the whole list are found, serials it does not hold are not.
TEST(CrlLarge, EntriesFoundAcrossAListOfTensOfMegabytes) {
    const Key& key = pooledEc(0);
    LargeCrlOptions options;
    options.reasonEvery = 5;
    const LargeCrl large = makeLargeCrl(600000, key, options);
    auto crl = decode(large.der);
    ASSERT_TRUE(crl);
    const ORVASNTBSCertList& tbs = crl->tbsCertList;
    ASSERT_EQ(tbs.revokedCertificates.get_child_count(), large.entries);
    std::vector<size_t> picked;
    // A step of 997 picks 602 entries from index 0 to 599197, and the last entry is added
    // separately. The step is not a multiple of 5, so entries with and without a reason are both
    // among them.
    for (size_t i = 0; i < large.entries; i += 997)
        picked.push_back(i);
    picked.push_back(large.entries - 1);
    for (size_t i : picked) {
        Lookup l = lookup(tbs, large.serial(i));
        ASSERT_EQ(l.rc, 0) << "entry " << i;
        ASSERT_NE(l.entry, nullptr) << "entry " << i;
        ASSERT_EQ(bytesOf(l.entry->userCertificate.normalized()), large.serial(i));
        ASSERT_EQ(l.entry->crlEntryExtensions.is_present(), (i + 1) % 5 == 0) << "entry " << i;
    }
    for (size_t i : {size_t{0}, size_t{299999}, large.entries}) {
        Lookup l = lookup(tbs, largeCrlSerial(i, 1));
        EXPECT_EQ(l.rc, 0);
        EXPECT_EQ(l.entry, nullptr) << "serial of another sequence, index " << i;
    }
    EXPECT_EQ(lookup(tbs, largeCrlSerial(large.entries)).entry, nullptr); // one past the end
}

// A list of more than a megabyte: the digest of its signed part is that of the bytes received,
// for the list as issued and for one changed in an entry.
TEST(CrlLarge, DigestTakenWhileDecodingIsThatOfTheSignedPart) {
    const Key& key = pooledEc(0);
    const LargeCrl large = makeLargeCrl(40000, key);
    // Makes sure that the list really exceeds a megabyte, which is the size this test is about; a
    // smaller list from the fixture would otherwise pass unnoticed.
    ASSERT_GT(large.der.size(), size_t{1} << 20);
    Bytes changed = large.der;
    changed[changed.size() / 2] ^= 0x01; // inside an entry's serial or date
    // The cast gives both pointers the same type, const Bytes*, which the braced list needs in
    // order to have one element type.
    for (const Bytes* der : {&large.der, static_cast<const Bytes*>(&changed)}) {
        SCOPED_TRACE(der == &large.der ? "as issued" : "changed");
        ORVASNCertificateList crl;
        ASSERT_EQ(crl.read(std::make_shared<const std::vector<unsigned char>>(*der)), 0);
        // The digest is fetched from the decoded list and may be null when there is none. It is
        // then compared with a SHA-256 computed separately over the first element of the encoding.
        const std::array<unsigned char, 32>* digest = ORVKRYUtility::tbsDigest(crl);
        ASSERT_NE(digest, nullptr);
        EXPECT_EQ(*digest, orvkrySHA256(view(tbsOf(*der))));
        // In the changed list the digest is correct for the bytes received but no longer for those
        // that were signed, so verification has to fail for it alone.
        EXPECT_EQ(
            verifies(key, crl.signatureAlgorithm, crl.tbsCertList.encoding(), crl.signatureValue),
            der == &large.der);
    }
}

// ---------------------------------------------------------------------------------------------
// Malformed lists.

TEST(CrlMalformed, Table) {
    const Key& key = pooledEc(0);
    const Bytes good = makeCrl(sampleTemplate(key));
    const Fields outer = splitSequence(good);
    // Puts a damaged tbsCertList between the original algorithm and signature. The signature no
    // longer fits, but reading a list does not check it, so the status comes from the structure.
    auto crlWith = [&](const Bytes& tbs) { return seq({tbs, outer[1], outer[2]}); };
    auto entryField = [&](size_t field, Bytes value) {
        return crlWith(withEntryFields(outer[0], 1, [&](Fields& p) { p.at(field) = value; }));
    };
    auto entryExtensions = [&](Bytes value) {
        return crlWith(withEntryFields(outer[0], 1, [&](Fields& p) {
            // Entry 1 already has extensions of its own, so everything after the serial and date
            // is removed first. The value then takes their place as the third field.
            p.resize(2);
            p.push_back(value);
        }));
    };
    Bytes nested = derNull(); // twelve SEQUENCEs deep: deeper than the quick walk follows
    for (int i = 0; i < 12; ++i)
        nested = seq({nested});
    // The outer length still promises the removed octet, which is why the expected status is a
    // length running past the end.
    Bytes truncated = good;
    truncated.pop_back();
    Bytes trailing = good;
    trailing.push_back(0x00);

    // Rows with a non-zero readRc are refused on reading, and their query is not used. In the
    // others the list decodes and entry 1 is faulty. Where its serial is intact the query is 126,
    // the entry itself. Where the serial is unreadable the query is 1, the sound entry 0, and the
    // lookup still has to report an error, because an unreadable serial leaves the answer for the
    // list uncertain.
    struct Case {
        const char* what;
        Bytes der;
        int readRc; // 0: decodes, the fault is found when the entry is looked at
        long query; // serial looked up when the list decodes
    } cases[] = {
        {"an entry that is not a SEQUENCE",
         crlWith(withEntries(outer[0], [](Fields& e) { e[1] = derInteger(126); })),
         orverr::ASN_TAG_MISMATCH, 0},
        {"bytes after the last entry",
         crlWith(withEntries(outer[0], [](Fields& e) { e.push_back(derNull()); })),
         orverr::ASN_TAG_MISMATCH, 0},
        {"an element overrunning its entry",
         crlWith(withEntries(outer[0],
                             [](Fields& e) {
                                 // The INTEGER claims five content octets while the entry holds
                                 // one more octet, so its end lies outside the entry, though not
                                 // outside the list.
                                 e[1] = tlv(0x30, {0x02, 0x05, 0x7E});
                             })),
         orverr::ASN_LENGTH_PAST_END, 0},
        {"an entry of indefinite length",
         crlWith(
             withEntries(outer[0], [](Fields& e) { e[1] = tlvIndefinite(0x30, derInteger(126)); })),
         orverr::ASN_INDEFINITE_LENGTH, 0},
        {"an element overrunning the element holding it, inside an entry's extensions",
         entryExtensions(tlv(0x30, {0x30, 0x05, 0x06, 0x01, 0x00})), orverr::ASN_LENGTH_PAST_END,
         0},
        {"an element of indefinite length inside an entry",
         entryExtensions(tlvIndefinite(0x30, derNull())), orverr::ASN_INDEFINITE_LENGTH, 0},
        {"a length in the long form where the short form fits, inside an entry",
         crlWith(withEntryFields(
             outer[0], 1,
             [](Fields& p) {
                 const Bytes date = tlvContent(p[1]);
                 // The UTCTime has 13 octets, which the short form writes as 0D. Here the length
                 // is written as 81 0D: the same number, one octet longer than DER allows.
                 p[1] = tlvWithLength(p[1][0], {0x81, static_cast<uint8_t>(date.size())}, date);
             })),
         orverr::ASN_NONMINIMAL_LENGTH, 0},
        {"a tag number below 31 in the high form, inside an entry",
         entryExtensions({0x9F, 0x1E, 0x00}), orverr::ASN_BAD_TAG, 0},
        {"entry extensions of well-formed but deeply nested SEQUENCEs", entryExtensions(nested), 0,
         126},
        {"an entry serial that is not an INTEGER", entryField(0, derOctetString({0x7E})), 0, 1},
        {"an entry serial that is empty", entryField(0, derIntegerRaw({})), 0, 1},
        {"an entry without revocation date",
         crlWith(withEntryFields(outer[0], 1, [](Fields& p) { p.resize(1); })), 0, 126},
        {"an entry with a malformed revocation date",
         entryField(1,
                    tlv(0x17, {'2', '0', '1', '3', '4', '0', '0', '0', '0', '0', '0', '0', 'Z'})),
         0, 126},
        {"truncated", truncated, orverr::ASN_LENGTH_PAST_END, 0},
        {"trailing bytes", trailing, orverr::ASN_TRAILING_DATA, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ORVASNCertificateList crl;
        ASSERT_EQ(crl.read(view(c.der)), c.readRc);
        ORVASNCertificateListEx ex;
        EXPECT_NE(ex.read(view(c.der)), 0); // the full decoding meets every fault at once
        if (c.readRc != 0)
            continue;
        // The lazy form writes back the bytes it was given, so even a list with a faulty entry is
        // reproduced exactly.
        EXPECT_EQ(encode(crl), c.der);
        Lookup l = lookup(crl.tbsCertList, c.query);
        EXPECT_NE(l.rc, 0);
        EXPECT_EQ(l.entry, nullptr);
        // The callback itself always returns 0, so a non-zero result has to come from the walk
        // meeting the entry it cannot decode.
        EXPECT_NE(crl.tbsCertList.revokedCertificates.forEach(
                      [](const ORVASNRevokedCertificate&) { return 0; }),
                  0);
    }
}

TEST(CrlMalformed, CorruptedListsAreRefusedOrReadAsReceived) {
    const Bytes good = makeCrl(sampleTemplate(pooledEc(0)));
    const auto entries = sampleEntries();
    size_t accepted = 0;
    const auto check = [&](const Bytes& bad, size_t i, int bit) {
        ORVASNCertificateList crl;
        // Refusing a damaged list is a valid outcome. The checks that follow apply to those that
        // still decode, for example when the changed bit lies in the signature value.
        if (crl.read(view(bad)) != 0)
            return;
        ++accepted;
        ASSERT_EQ(encode(crl), bad) << "byte " << i << " bit " << bit;
        // Lookups and walks over a damaged list answer or report, nothing else.
        for (const auto& e : entries) {
            Lookup l = lookup(crl.tbsCertList, positiveContent(e.serial));
            // Either result is acceptable, since the change may have hit the serial being looked
            // up. What must not happen is an error status together with an entry.
            if (l.rc != 0) {
                EXPECT_EQ(l.entry, nullptr);
            }
        }
        (void)crl.tbsCertList.revokedCertificates.forEach(
            [](const ORVASNRevokedCertificate&) { return 0; });
    };
    // The ASSERT inside check leaves just that one call. This wrapper passes its failure on to the
    // test.
    ASSERT_NO_FATAL_FAILURE(forEverySingleBitChange(good, check));
    // If every changed list were refused, the comparisons in check would never have run and the
    // test would pass without testing anything.
    EXPECT_GT(accepted, 0u);
}

TEST(CrlMalformed, EveryTruncationIsRefused) {
    const Bytes good = makeCrl(sampleTemplate(pooledEc(0)));
    // Starts with the empty input and ends one octet short of the full list. The outer length
    // covers the whole encoding, so each of these prefixes has fewer octets than it announces.
    for (size_t n = 0; n < good.size(); ++n) {
        const Bytes prefix(good.begin(), good.begin() + static_cast<long>(n));
        ORVASNCertificateList crl;
        ORVASNCertificateListEx ex;
        ASSERT_NE(crl.read(view(prefix)), 0) << "prefix of " << n << " bytes";
        ASSERT_NE(ex.read(view(prefix)), 0) << "prefix of " << n << " bytes";
    }
}

} // namespace
