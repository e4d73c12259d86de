/*
 * Fills a single in-memory source from all the paths of one option and turns any failure into an
 * ORVInputError that names the option and the path. Both public functions share one loader and
 * differ only in the kind of object each path must supply.
 */
#include "sourcepaths.h"

#include "command.h"
#include "orvexception.h"

namespace {

enum class Wanted { Certificates, CRLs };

std::unique_ptr<ORVMemoryDataSource> load(const std::vector<std::string>& paths, const char* option,
                                          Wanted wanted) {
    auto source = std::make_unique<ORVMemoryDataSource>();
    for (const auto& path : paths) {
        ORVMemoryDataSource::LoadCount count;
        try {
            count = source->loadPath(path);
        } catch (const ORVException& e) {
            // The source's messages start with the path already.
            const std::string text = e.getMessage().empty() ? e.describe() : e.getMessage();
            // The prefix test avoids naming the path twice: for ca.pem, "ca.pem: bad" is kept and
            // "bad" becomes "ca.pem: bad".
            throw ORVInputError(std::string(option) + " " +
                                (text.rfind(path, 0) == 0 ? text : path + ": " + text));
        }
        // Checked after each path and not once at the end, so that the message can say which path
        // is at fault.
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
ORVSourcePaths::certificates(const std::vector<std::string>& paths, const char* option) {
    return load(paths, option, Wanted::Certificates);
}

std::unique_ptr<ORVMemoryDataSource> ORVSourcePaths::crls(const std::vector<std::string>& paths,
                                                          const char* option) {
    return load(paths, option, Wanted::CRLs);
}
