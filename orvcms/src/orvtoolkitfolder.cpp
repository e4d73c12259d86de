/*
 * Asks the dynamic linker which file this code was loaded from, resolves that path, and builds the
 * candidate paths from its folder, the plug-in folder first.
 */
#include "orvtoolkitfolder.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

#include "orvpeltrix.h"

namespace {

// The resolved folder of the loaded object that holds this function: the toolkit library.
std::string toolkitFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&toolkitFolder), &info) == 0 || !info.dli_fname)
        return {};
    // realpath allocates its result with malloc, so free must release it.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(info.dli_fname, nullptr),
                                                         &std::free);
    if (!resolved)
        return {};
    const std::string path(resolved.get());
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

std::array<std::string, 2> orvToolkitFileCandidates(const char* fileName) {
    const std::string folder = toolkitFolder();
    // Without this check an empty folder would yield paths starting at the file system root.
    if (folder.empty())
        return {};
    return {folder + "/" + ORVPeltrix::kPluginSubdirectory + "/" + fileName,
            folder + "/" + fileName};
}
