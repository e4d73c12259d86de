// Finds and loads the network module once, beside the toolkit library that is running: never a
// path from the environment or the working directory, so no other code is loaded in its place.
#include "orvnetbackend.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "orverrors.h"
#include "orvexception.h"

namespace {

using Entry = const ORVNetBackend* (*)();

struct Loaded {
    const ORVNetBackend* backend = nullptr;
    std::string problem; // why it could not be loaded
};

// The folder of the toolkit library itself, with a trailing slash; empty when unknown.
std::string ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&orvNetBackend), &info) == 0 || !info.dli_fname)
        return std::string();
    std::string path(info.dli_fname);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

Loaded load() {
    const std::string folder = ownFolder();
    if (folder.empty())
        return {nullptr, std::string("the toolkit library's own folder cannot be found")};
    std::string problems;
    // Installed, the module sits in the toolkit's own folder under lib/; in a build tree,
    // beside the library.
    for (const std::string& path :
         {folder + "orvcms/" + ORV_NET_MODULE_FILE, folder + ORV_NET_MODULE_FILE}) {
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
