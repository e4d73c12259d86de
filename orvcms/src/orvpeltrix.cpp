/*
 * Finds the installed plug-in library: the first toolkit candidate path that exists, or an empty
 * string.
 */
#include "orvpeltrix.h"

#include <unistd.h>

#include "orvtoolkitfolder.h"

std::string ORVPeltrix::installedPluginPath() {
    for (const std::string& candidate : orvToolkitFileCandidates(kLibraryFileName))
        if (!candidate.empty() && ::access(candidate.c_str(), F_OK) == 0)
            return candidate;
    return {};
}
