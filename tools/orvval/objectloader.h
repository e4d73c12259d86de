// Splits the bytes of a file into the certificates and CRLs it holds: one DER object, or
// every block of a PEM file. Blocks that hold something else are reported, not dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asncrl.h"
#include "asnx509.h"
#include "orvbuffer.h"

struct ORVLoadedItem {
    enum class Kind {
        Certificate,
        CRL,
        Skipped, // a PEM block of another type (a key, a request, ...)
        Error,   // could not be decoded; code and message say why
    };
    Kind kind = Kind::Error;
    int block = 0;     // 1-based PEM block number; 0 for a DER file or the file as a whole
    std::string label; // the PEM label, empty for DER
    std::unique_ptr<ORVASNx509Certificate> certificate;
    std::unique_ptr<ORVASNCertificateList> crl;
    int code = 0;        // toolkit code of an Error (0 when there is none)
    std::string message; // what went wrong, for an Error

    // "PEM block 2" or "DER".
    std::string location() const;
    // The location with the PEM label: "PEM block 2 (CERTIFICATE)" or "DER".
    std::string origin() const;
};

class ORVObjectLoader {
public:
    // Never throws for bad input: what cannot be decoded becomes an Error item.
    static std::vector<ORVLoadedItem> load(const ORVASNCBuffer& bytes);
    // The same items, handed to visit one at a time in file order and dropped after it
    // returns, so that a large file is never held decoded as a whole.
    static void forEach(const ORVASNCBuffer& bytes,
                        const std::function<void(ORVLoadedItem&)>& visit);

    static bool isCertificateLabel(const std::string& label);
    static bool isCRLLabel(const std::string& label);

private:
    static ORVLoadedItem decodeCertificate(const ORVASNSharedBytes& der, int& rc);
    static ORVLoadedItem decodeCRL(const ORVASNSharedBytes& der, int& rc);
    static ORVLoadedItem decodeUnlabelled(const ORVASNCBuffer& bytes);
};
