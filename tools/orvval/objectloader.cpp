/*
 * Turns the bytes of one file into items, each with a decoded certificate, a decoded CRL, a
 * skipped block or an error. Input that does not look like PEM is tried as a certificate and then
 * as a CRL; PEM input is scanned twice, first to check and count the blocks, then to decode them.
 * Both paths end in the same decoders, which turn toolkit exceptions into codes, and each item
 * goes to the caller's callback before the next is built. Collecting the items into a vector is
 * just one such callback.
 */
#include "objectloader.h"

#include <algorithm>

#include "asntext.h"
#include "asnutility.h"
#include "orvexception.h"

std::string ORVLoadedItem::location() const {
    return block == 0 ? "DER" : "PEM block " + std::to_string(block);
}

std::string ORVLoadedItem::origin() const {
    return block == 0 ? location() : location() + " (" + label + ")";
}

// The match is exact, case included; a block whose label fits neither this list nor the CRL one
// becomes Skipped.
bool ORVObjectLoader::isCertificateLabel(const std::string& label) {
    return label == "CERTIFICATE" || label == "X509 CERTIFICATE";
}

bool ORVObjectLoader::isCRLLabel(const std::string& label) {
    return label == "X509 CRL" || label == "CRL";
}

namespace {

// Runs a decoder, mapping a toolkit exception to its code.
template <class Object> int readInto(Object& object, const ORVASNSharedBytes& der) {
    try {
        return object.read(der);
    } catch (const ORVException& e) {
        // An exception that carries code 0 would read as success to the callers, so it is replaced
        // by a real error code.
        return e.getError() ? e.getError() : orverr::ASN_BAD_VALUE;
    }
}

} // namespace

ORVLoadedItem ORVObjectLoader::decodeCertificate(const ORVASNSharedBytes& der, int& rc) {
    ORVLoadedItem item;
    auto cert = std::make_unique<ORVASNx509Certificate>();
    rc = readInto(*cert, der);
    if (rc == 0) {
        item.kind = ORVLoadedItem::Kind::Certificate;
        item.certificate = std::move(cert);
    } else {
        // The kind is left at its default, Error, and the failed object is freed with cert.
        item.code = rc;
        item.message = "cannot decode the certificate: " + ORVAsnText::errorText(rc);
    }
    return item;
}

ORVLoadedItem ORVObjectLoader::decodeCRL(const ORVASNSharedBytes& der, int& rc) {
    ORVLoadedItem item;
    auto crl = std::make_unique<ORVASNCertificateList>();
    rc = readInto(*crl, der);
    if (rc == 0) {
        item.kind = ORVLoadedItem::Kind::CRL;
        item.crl = std::move(crl);
    } else {
        item.code = rc;
        item.message = "cannot decode the CRL: " + ORVAsnText::errorText(rc);
    }
    return item;
}

// Without a label the structure decides: a certificate first, as the commoner of the two.
ORVLoadedItem ORVObjectLoader::decodeUnlabelled(const ORVASNCBuffer& bytes) {
    // The decoders take shared bytes, so the caller's buffer is copied once and both attempts use
    // the same copy.
    const auto der = std::make_shared<const std::vector<unsigned char>>(bytes.begin(), bytes.end());
    int certRc = 0, crlRc = 0;
    ORVLoadedItem item = decodeCertificate(der, certRc);
    if (certRc == 0)
        return item;
    item = decodeCRL(der, crlRc);
    if (crlRc == 0)
        return item;
    item.kind = ORVLoadedItem::Kind::Error;
    // The code is the certificate's even when the CRL attempt failed differently; only the message
    // can show both.
    item.code = certRc;
    // Text is no DER (which starts with a SEQUENCE tag): say so rather than name a length.
    const bool text = !bytes.empty() && bytes.data()[0] != 0x30 &&
                      std::all_of(bytes.begin(), bytes.end(), [](unsigned char c) {
                          return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7f);
                      });
    if (text) {
        item.message = "neither PEM nor DER: the file is text without a \"-----BEGIN\" line";
        return item;
    }
    item.message = certRc == crlRc
                       ? "neither a certificate nor a CRL: " + ORVAsnText::errorText(certRc)
                       : "neither a certificate (" + ORVAsnText::errorText(certRc) +
                             ") nor a CRL (" + ORVAsnText::errorText(crlRc) + ")";
    return item;
}

std::vector<ORVLoadedItem> ORVObjectLoader::load(const ORVASNCBuffer& bytes) {
    std::vector<ORVLoadedItem> items;
    forEach(bytes, [&](ORVLoadedItem& item) { items.push_back(std::move(item)); });
    return items;
}

void ORVObjectLoader::forEach(const ORVASNCBuffer& bytes,
                              const std::function<void(ORVLoadedItem&)>& visit) {
    if (!ORVASNUtility::looksLikePEM(bytes)) {
        ORVLoadedItem item = decodeUnlabelled(bytes);
        visit(item);
        return;
    }
    // The Base64 is checked up front (a malformed block anywhere makes the whole file one
    // error); then each block is decoded and its object handed over one at a time.
    size_t blocks = 0;
    // The callback only counts here, so a broken last block is found before visit has seen any
    // item.
    if (int rc = ORVASNUtility::scanPEM(bytes, [&blocks](ORVASNUtility::PEMBlock&) { ++blocks; })) {
        ORVLoadedItem item;
        item.code = rc;
        item.message = "malformed PEM: " + ORVAsnText::errorText(rc);
        visit(item);
        return;
    }
    if (blocks == 0) {
        ORVLoadedItem item;
        item.code = orverr::ASN_BAD_PEM;
        item.message = "no complete PEM block: " + ORVAsnText::errorText(orverr::ASN_BAD_PEM);
        visit(item);
        return;
    }
    // Skipped blocks are counted too, so the number is the block's position in the file: a key
    // followed by a certificate gives the certificate number 2.
    int number = 0;
    (void)ORVASNUtility::scanPEM(bytes, [&](ORVASNUtility::PEMBlock& b) {
        ++number;
        ORVLoadedItem item;
        int rc = 0;
        if (isCertificateLabel(b.label) || isCRLLabel(b.label)) {
            // The decoded object keeps the block's bytes themselves, not a copy of them.
            const auto der =
                std::make_shared<const std::vector<unsigned char>>(std::move(b.der.bytes()));
            item = isCertificateLabel(b.label) ? decodeCertificate(der, rc) : decodeCRL(der, rc);
        } else {
            item.kind = ORVLoadedItem::Kind::Skipped;
        }
        // Set after decoding, because the assignment above replaces the whole item; the label is
        // moved last, once the tests on it are done.
        item.block = number;
        item.label = std::move(b.label);
        visit(item);
    });
}
