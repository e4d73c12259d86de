/*
 * Loads the paths given for one option into a single in-memory source and turns failures into
 * input errors that name the option and the path. Each path must contribute at least one object of
 * the wanted kind. A separate check goes through certificates meant as trust anchors and writes
 * notes about unsuitable ones; it throws no error for a path that fails to load.
 */
#include "sourcepaths.h"

#include "asntext.h"
#include "command.h"
#include "orvexception.h"

namespace {

enum class Wanted { Certificates, CRLs };

std::unique_ptr<ORVMemoryDataSource> load(const std::vector<std::string>& paths, const char* option,
                                          Wanted wanted, size_t maxFileSize) {
    auto source = std::make_unique<ORVMemoryDataSource>();
    // Set before the first load so that the limit covers every path.
    source->setMaxFileSize(maxFileSize);
    for (const auto& path : paths) {
        ORVMemoryDataSource::LoadCount count;
        try {
            count = source->loadPath(path);
        } catch (const ORVException& e) {
            // The source's messages start with the path already.
            const std::string text = e.getMessage().empty() ? e.describe() : e.getMessage();
            // The rfind at position 0 tests whether the text starts with the path, so that the
            // path is added only when it is missing and does not appear twice.
            throw ORVInputError(std::string(option) + " " +
                                (text.rfind(path, 0) == 0 ? text : path + ": " + text));
        }
        // The count is that of this path alone, so a path without a certificate is refused even
        // when an earlier one supplied some.
        if (wanted == Wanted::Certificates && count.certificates == 0)
            throw ORVInputError(std::string(option) + " " + path +
                                ": not a certificate: holds no certificate");
        if (wanted == Wanted::CRLs && count.crls == 0)
            throw ORVInputError(std::string(option) + " " + path + ": holds no CRL" +
                                (count.certificates != 0 ? " (only certificates)" : ""));
    }
    return source;
}

} // namespace

std::unique_ptr<ORVMemoryDataSource>
ORVSourcePaths::certificates(const std::vector<std::string>& paths, const char* option,
                             size_t maxFileSize) {
    return load(paths, option, Wanted::Certificates, maxFileSize);
}

std::unique_ptr<ORVMemoryDataSource> ORVSourcePaths::crls(const std::vector<std::string>& paths,
                                                          const char* option, size_t maxFileSize) {
    return load(paths, option, Wanted::CRLs, maxFileSize);
}

std::vector<std::string> ORVSourcePaths::notAnchors(const std::vector<std::string>& paths,
                                                    const char* option, size_t maxFileSize) {
    std::vector<std::string> notes;
    for (const auto& path : paths) {
        // A fresh source for each path keeps the certificates apart, so that a note can name the
        // path its certificate came from.
        ORVMemoryDataSource scratch;
        scratch.setMaxFileSize(maxFileSize);
        std::unique_ptr<ORVASNCertificateContainer> all;
        try {
            (void)scratch.loadPath(path);
            // The empty name asks for every certificate the source holds.
            all = scratch.lookupBySubject(ORVASNx500Name());
        } catch (const ORVException&) {
            continue;
        }
        // The lookup result may be null, which counts as no certificates.
        for (size_t i = 0; all && i < all->size(); ++i) {
            const ORVASNTBSCertificate& tbs = (*all)[i]->tbsCertificate;
            // Only the names are compared; no signature is checked here.
            if (ORVASNx500Name::compare(tbs.subject, tbs.issuer) == 0)
                continue;
            std::string subject, serial;
            try {
                subject = ORVAsnText::name(tbs.subject);
                serial = ORVAsnText::integerHex(tbs.serialNumber);
            } catch (const ORVException&) {
                // Keeps whatever was decoded: if the serial number fails, the subject stays and
                // the note leaves the serial out. If the subject fails, the serial is not tried.
                subject = subject.empty() ? "(Undecipherable)" : subject;
            }
            notes.push_back(std::string(option) + " " + path + ": " + subject +
                            (serial.empty() ? "" : " (serial " + serial + ")") +
                            " is not self-issued (its issuer is another name), so it cannot be "
                            "a trust anchor: give it with --certs");
        }
    }
    return notes;
}
