// Finds and loads the network module once, from where the running toolkit library's own files
// are.
#include "orvnetbackend.h"

#include <dlfcn.h>

#include <array>
#include <mutex>
#include <string>

#include "orverrors.h"
#include "orvexception.h"
#include "orvtoolkitfolder.h"

namespace {

using Entry = const ORVNetBackend* (*)();

struct Loaded {
    const ORVNetBackend* backend = nullptr;
    std::string problem; // why it could not be loaded
};

Loaded load() {
    const std::array<std::string, 2> candidates = orvToolkitFileCandidates(ORV_NET_MODULE_FILE);
    if (candidates[0].empty())
        return {nullptr, std::string("the toolkit library's own folder cannot be found")};
    std::string problems;
    for (const std::string& path : candidates) {
        // The module stays loaded for the life of the process, as the libraries it uses keep
        // process-wide state of their own.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            problems += (problems.empty() ? "" : "; ") + std::string(why ? why : path);
            continue;
        }
        auto entry = reinterpret_cast<Entry>(dlsym(handle, ORV_NET_MODULE_ENTRY));
        if (!entry) {
            problems +=
                (problems.empty() ? "" : "; ") + path + " has no entry " + ORV_NET_MODULE_ENTRY;
            continue;
        }
        if (const ORVNetBackend* backend = entry())
            return {backend, std::string()};
        problems += (problems.empty() ? "" : "; ") + path + " gave no backend";
    }
    return {nullptr, problems};
}

} // namespace

const ORVNetBackend& orvNetBackend() {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.backend)
        ORV_THROW(ORVException, orverr::FILE_ERROR,
                  "the network module " + std::string(ORV_NET_MODULE_FILE) +
                      " cannot be loaded, so nothing can be fetched: " + loaded.problem);
    return *loaded.backend;
}
