// In-memory data sources filled from the files and directories a user names (--trust, --certs,
// --crls): one source for all the paths of an option.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orvmemds.h"

class ORVSourcePaths {
public:
    // The certificates of every path; option names the option in messages. Throws
    // ORVInputError naming the path when it cannot be loaded or holds no certificate.
    static std::unique_ptr<ORVMemoryDataSource> certificates(const std::vector<std::string>& paths,
                                                             const char* option);
    // The CRLs of every path (certificates beside them are kept too, and never asked for).
    // Throws ORVInputError naming the path when it cannot be loaded or holds no CRL.
    static std::unique_ptr<ORVMemoryDataSource> crls(const std::vector<std::string>& paths,
                                                     const char* option);
};
