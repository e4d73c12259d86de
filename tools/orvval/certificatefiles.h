// Reads the certificates of the files a user names: one DER certificate, or every CERTIFICATE
// block of a PEM file, in order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asncontainer.h"
#include "asnx509.h"
#include "inputfile.h"

class ORVCertificateFiles {
public:
    using Certificates = std::vector<std::unique_ptr<ORVASNx509Certificate>>;

    // The certificates of the file, in order. Blocks that are not certificates (keys, CRLs)
    // are left out, each with a line in notes. Throws ORVInputError naming the file and the
    // problem when it cannot be read, a block does not decode or it holds no certificate.
    // path "-" is standard input; files larger than maxSize are refused.
    static Certificates read(const std::string& path, std::vector<std::string>& notes,
                             size_t maxSize = ORVInputFile::kMaxSize);
    // The same certificates handed to take one at a time, in order, each decoded only when
    // its turn comes, so that a large file is never held decoded as a whole; the same errors
    // and notes. A certificate taken before an error was found is still taken.
    static void read(const std::string& path, std::vector<std::string>& notes,
                     const std::function<void(std::unique_ptr<ORVASNx509Certificate>)>& take,
                     size_t maxSize = ORVInputFile::kMaxSize);

    // Moves the certificates into an owning container, in order.
    static void append(Certificates&& certificates, ORVASNCertificateContainer& into);
};
