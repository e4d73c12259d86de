/*
 * Reads certificates from a file that may also hold other objects. The callback form of read does
 * the work: it loads the file, walks its items, hands over each certificate as it comes and
 * remembers the rest for the notes or the error message. The other read collects through it into a
 * vector, and append moves such a vector into a container.
 */
#include "certificatefiles.h"

#include "command.h"
#include "inputfile.h"
#include "objectloader.h"

ORVCertificateFiles::Certificates ORVCertificateFiles::read(const std::string& path,
                                                            std::vector<std::string>& notes,
                                                            size_t maxSize) {
    // The vector is local, so if a later block fails, the exception discards the certificates
    // collected before it. A caller of the callback form has already received them.
    Certificates certificates;
    read(
        path, notes,
        [&certificates](std::unique_ptr<ORVASNx509Certificate> cert) {
            certificates.push_back(std::move(cert));
        },
        maxSize);
    return certificates;
}

void ORVCertificateFiles::read(
    const std::string& path, std::vector<std::string>& notes,
    const std::function<void(std::unique_ptr<ORVASNx509Certificate>)>& take, size_t maxSize) {
    ORVBuffer bytes;
    std::string problem;
    if (!ORVInputFile::read(path, bytes, problem, maxSize))
        throw ORVInputError(path + ": " + problem);

    size_t certificates = 0;
    std::vector<std::string> others;
    // An exception thrown inside the callback, by this code or by take, is meant to end the walk
    // and reach the caller.
    ORVObjectLoader::forEach(bytes.get(), [&](ORVLoadedItem& item) {
        switch (item.kind) {
        case ORVLoadedItem::Kind::Certificate:
            ++certificates;
            take(std::move(item.certificate));
            break;
        case ORVLoadedItem::Kind::CRL:
        case ORVLoadedItem::Kind::Skipped:
            // An item with block 0 has no block to name, so a CRL of that kind gets a fixed
            // description.
            others.push_back(item.kind == ORVLoadedItem::Kind::CRL && item.block == 0
                                 ? std::string("a DER CRL")
                                 : item.origin());
            break;
        case ORVLoadedItem::Kind::Error:
            throw ORVInputError(path + ": " + (item.block ? item.origin() + ": " : "") +
                                item.message);
        }
    });
    // The skipped items become part of the error here, as in "(only A, B)", and notes is left
    // untouched. They are turned into notes only when at least one certificate was found.
    if (certificates == 0) {
        std::string what;
        for (const auto& o : others)
            what += (what.empty() ? "" : ", ") + o;
        throw ORVInputError(path + ": not a certificate: the file holds no certificate" +
                            (what.empty() ? std::string() : " (only " + what + ")"));
    }
    for (const auto& o : others)
        notes.push_back(path + ": " + o + ": skipped, not a certificate");
}

void ORVCertificateFiles::append(Certificates&& certificates, ORVASNCertificateContainer& into) {
    for (auto& c : certificates)
        into.push_back(std::move(c));
    // Moving leaves null pointers behind; clearing removes them, so the source ends up empty.
    certificates.clear();
}
