/*
 * Keeps a process-wide list of named library entry functions and turns dlopen and dlclose failures
 * into exceptions. Entries are added, withdrawn by function pointer and looked up by name under
 * one mutex. Loading and unloading do not take that mutex, so a library's static constructors and
 * destructors can change the list while dlopen or dlclose runs.
 */
#include "orvlibmanager.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orverrors.h"
#include "orvexception.h"

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<std::string, ORVLibEntry>> entries; // oldest first
};

// Never destroyed: libraries unloaded at process exit withdraw their entries from their own
// static destructors, which may run after this library's.
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

// dlerror clears its message when read, so call this once per failure; a second call would give
// the fallback text.
std::string loaderError() {
    const char* e = dlerror();
    return e ? e : "unknown loader error";
}

} // namespace

void ORVLibraryManager::addLibEntry(const ORVString& name, ORVLibEntry fn) {
    if (!fn)
        ORV_THROW(ORVException, orverr::INVALID_ARGUMENT,
                  "null entry function for library entry '" + name.str() + "'");
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.emplace_back(name.str(), fn);
}

void ORVLibraryManager::removeLibEntries(ORVLibEntry fn) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::erase_if(r.entries, [fn](const auto& e) { return e.second == fn; });
}

ORVLibEntry ORVLibraryManager::findLibEntry(const ORVString& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Searching from the back lets the newest entry for a name win; once that one is withdrawn, an
    // older entry of the same name is found again.
    auto it = std::find_if(r.entries.rbegin(), r.entries.rend(),
                           [&name](const auto& e) { return e.first == name.str(); });
    return it == r.entries.rend() ? nullptr : it->second;
}

ORVLibHandle ORVLibraryManager::loadLibrary(const ORVString& path) {
    dlerror(); // clear a stale message
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        ORV_THROW(ORVException, orverr::LIBRARY_ERROR,
                  "cannot load library '" + path.str() + "': " + loaderError());
    return handle;
}

void ORVLibraryManager::unloadLibrary(ORVLibHandle handle) {
    if (!handle)
        return;
    dlerror();
    if (dlclose(handle) != 0)
        ORV_THROW(ORVException, orverr::LIBRARY_ERROR, "cannot unload library: " + loaderError());
}
