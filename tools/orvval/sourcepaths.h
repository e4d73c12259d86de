// In-memory data sources filled from the files and directories a user names (--trust, --certs,
// --crls): one source for all the paths of an option.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orvmemds.h"

class ORVSourcePaths {
public:
    // The certificates of every path; option names the option in messages. Files larger than
    // maxFileSize are refused. Throws ORVInputError naming the path when it cannot be loaded or
    // holds no certificate. A directory may be in OpenSSL's hashed layout (1a2b3c4d.0).
    static std::unique_ptr<ORVMemoryDataSource>
    certificates(const std::vector<std::string>& paths, const char* option,
                 size_t maxFileSize = ORVMemoryDataSource::MAX_FILE_SIZE);
    // The CRLs of every path (certificates beside them are kept too, and never asked for).
    // Throws ORVInputError naming the path when it cannot be loaded or holds no CRL.
    static std::unique_ptr<ORVMemoryDataSource>
    crls(const std::vector<std::string>& paths, const char* option,
         size_t maxFileSize = ORVMemoryDataSource::MAX_FILE_SIZE);
    // One note per certificate of the paths that is not self-issued (its subject is not its
    // issuer): such a certificate can never be a trust anchor, since an anchor is validated as
    // its own issuer. The note names the path and the certificate and says to give it with
    // --certs. Paths that cannot be read give no note (loading them reports that).
    static std::vector<std::string> notAnchors(const std::vector<std::string>& paths,
                                               const char* option, size_t maxFileSize);
};
