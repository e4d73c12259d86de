// Fuzz target: certificate revocation lists.
//
// The input is decoded twice: as ORVASNCertificateList, whose entries are checked lazily and
// indexed on the first lookup, and as ORVASNCertificateListEx, which decodes every entry.
// The two must agree on what is a well-formed list and on its entries. A list that decodes
// must write back the bytes it came from; every entry found by iteration must be found again
// by serial number, and a serial that is not listed must not be found. A broken property
// aborts with a line naming it.
#include <cstdint>
#include <memory>
#include <vector>

#include "asncrl.h"
#include "asnutility.h"
#include "asnx509ext.h"
#include "fuzzsupport.h"

namespace {

constexpr orvfuzz::Properties require("fuzz_crl");

// Lookups per input: the first entries, the last one, and one serial that is not listed.
constexpr size_t kLookups = 4;

// Reads the extensions a CRL entry may carry.
void checkEntryExtensions(const ORVASNx509Extensions& exts) {
    orvfuzz::forEachExtensionValue(
        exts, [](const ORVASNx509Extension& ext, const ORVASNCBuffer& value) {
            if (orvfuzz::isOid(ext.extnID, ORVASNOID::VALUE_ReasonCode)) {
                ORVASNCRLReason reason;
                long v = 0;
                if (reason.read(value) == 0)
                    (void)reason.get_value(v);
            } else if (orvfuzz::isOid(ext.extnID, ORVASNOID::VALUE_InvalidityDate)) {
                ORVASNGeneralizedTime when;
                int64_t t = 0;
                if (when.read(value) == 0)
                    (void)when.get_value(t);
            } else if (orvfuzz::isOid(ext.extnID, ORVASNOID::VALUE_CertificateIssuer)) {
                ORVASNGeneralNames names;
                if (names.read(value) == 0)
                    for (int k = 0; k < names.get_child_count(); ++k)
                        (void)names.get_child(k)->toString();
            }
        });
}

// Reads the extensions of the list itself.
void checkListExtensions(const ORVASNx509Extensions& exts) {
    orvfuzz::forEachExtensionValue(
        exts, [](const ORVASNx509Extension& ext, const ORVASNCBuffer& value) {
            if (orvfuzz::isOid(ext.extnID, ORVASNOID::VALUE_IssuingDistributionPoint)) {
                ORVASNXIssuingDistributionPoint idp;
                if (idp.read(value) != 0)
                    return;
                bool b = false;
                (void)idp.indirectCRL.get_value(b);
                (void)idp.onlyContainsCACerts.get_value(b);
                const ORVASNDistributionPointName& dpn = idp.distributionPoint.get();
                if (dpn.selected() == ORVASNDistributionPointName::FULL_NAME)
                    for (int k = 0; k < dpn.fullName.get_child_count(); ++k)
                        (void)dpn.fullName.get_child(k)->toString();
            } else if (orvfuzz::isOid(ext.extnID, ORVASNOID::VALUE_CRLNumber) ||
                       orvfuzz::isOid(ext.extnID, ORVASNOID::VALUE_DeltaCRLIndicator)) {
                ORVASNInteger number;
                ORVASNCBuffer bytes;
                if (number.read(value) == 0)
                    (void)number.get_bytes(bytes);
            }
        });
}

// What iterating the entries of the lazily decoded list saw.
struct Walk {
    int rc = 0;                                      // forEach's result
    size_t visited = 0;                              // entries decoded
    size_t longestSerial = 0;                        // longest serial content, in octets
    std::vector<std::vector<unsigned char>> samples; // serial contents to look up
};

Walk walkEntries(const ORVASNRevokedCertificates& list) {
    Walk w;
    std::vector<unsigned char> last;
    w.rc = list.forEach([&](const ORVASNRevokedCertificate& e) {
        ORVASNCBuffer serial;
        if (int rc = e.userCertificate.get_bytes(serial))
            return rc;
        int64_t t = 0;
        (void)e.revocationDate.get_value(t);
        if (e.crlEntryExtensions.is_present())
            checkEntryExtensions(e.crlEntryExtensions);
        if (serial.length() > w.longestSerial)
            w.longestSerial = serial.length();
        last.assign(serial.begin(), serial.end());
        if (w.samples.size() + 1 < kLookups)
            w.samples.push_back(last);
        ++w.visited;
        return 0;
    });
    if (w.visited >= kLookups)
        w.samples.push_back(last);
    return w;
}

void lookUpListed(const ORVASNTBSCertList& tbs, const Walk& w) {
    for (const auto& bytes : w.samples) {
        ORVASNInteger serial;
        require(serial.set_bytes(ORVASNCBuffer(bytes)) == 0, "a listed serial does not set");
        std::unique_ptr<ORVASNRevokedCertificate> entry;
        require(tbs.findRevokedCertificate(serial, entry) == 0,
                "a lookup fails on a list whose every entry decodes");
        require(entry != nullptr, "a listed serial is not found");
        require(ORVASNInteger::compareValue(entry->userCertificate, serial) == 0,
                "a lookup returned the entry of another serial");
    }
}

// A serial longer than any listed one, so certainly not listed (serials compare by value,
// and a minimal two's-complement encoding of a longer value is longer).
void lookUpUnlisted(const ORVASNTBSCertList& tbs, const Walk& w) {
    std::vector<unsigned char> bytes(w.longestSerial + 1, 0x5a);
    ORVASNInteger serial;
    require(serial.set_bytes(ORVASNCBuffer(bytes)) == 0, "a serial does not set");
    std::unique_ptr<ORVASNRevokedCertificate> entry;
    require(tbs.findRevokedCertificate(serial, entry) == 0, "a lookup of an unlisted serial fails");
    require(entry == nullptr, "an unlisted serial is found");
}

// A lookup on a list with malformed entries must fail cleanly or find nothing wrong.
void lookUpAnyway(const ORVASNTBSCertList& tbs) {
    ORVASNInteger serial;
    serial.set_value(1);
    std::unique_ptr<ORVASNRevokedCertificate> entry;
    if (tbs.findRevokedCertificate(serial, entry) == 0 && entry)
        require(ORVASNInteger::compareValue(entry->userCertificate, serial) == 0,
                "a lookup returned the entry of another serial");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ORVASNCBuffer input(data, size);
    auto shared = std::make_shared<const std::vector<unsigned char>>(data, data + size);

    ORVASNCertificateList crl;
    const bool lazyOk = crl.read(shared) == 0;
    ORVASNCertificateListEx full;
    const bool fullOk = full.read(input) == 0;
    require(lazyOk || !fullOk, "a list decodes in full but not lazily");
    if (!lazyOk)
        return 0;

    ORVBuffer same;
    require(ORVASNUtility::getDEREncoding(crl, same) == 0 && same.get() == input,
            "writing a decoded list does not give the bytes it came from");

    const ORVASNTBSCertList& tbs = crl.tbsCertList;
    (void)ORVASNUtility::getRFC2253String(tbs.issuer, false, 5);
    if (tbs.crlExtensions.is_present())
        checkListExtensions(tbs.crlExtensions.get());

    const Walk w = walkEntries(tbs.revokedCertificates);
    if (w.rc != 0) {
        require(!fullOk, "a list decodes in full but one of its entries does not");
        lookUpAnyway(tbs);
        return 0;
    }
    require(w.visited == tbs.revokedCertificates.get_child_count(),
            "iteration does not visit every entry counted");
    require(fullOk, "every entry decodes, but the list does not decode in full");
    lookUpListed(tbs, w);
    lookUpUnlisted(tbs, w);

    // The fully decoded list: same entries, same issuer, and a canonical tbsCertList that
    // decodes again.
    const auto& fullTbs = full.tbsCertList;
    require(static_cast<size_t>(fullTbs.revokedCertificates.get_child_count()) == w.visited,
            "the two decodings disagree on the number of entries");
    require(ORVASNx500Name::compare(tbs.issuer, fullTbs.issuer) == 0,
            "the two decodings disagree on the issuer");
    ORVBuffer canonical;
    require(ORVASNUtility::getDEREncoding(fullTbs, canonical) == 0,
            "the full tbsCertList does not write");
    ORVASNTBSCertListT<ORVASNSequenceOf<ORVASNRevokedCertificate>> again;
    require.canonicalStable(canonical.get(), again, "a canonical tbsCertList does not decode",
                            "a canonical tbsCertList does not write back unchanged");
    ORVBuffer whole;
    require(ORVASNUtility::getDEREncoding(full, whole) == 0, "the full list does not write");
    return 0;
}
