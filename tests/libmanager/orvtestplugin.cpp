// Registers "orvtestplugin" while loaded.
#include "orvlibmanager.h"

namespace {

const char kAnswer[] = "orvtestplugin entry";

void* entry(void*) {
    // The cast only fits the return type; the caller must not write through it.
    return const_cast<char*>(kAnswer);
}

struct Registration {
    Registration() { ORVLibraryManager::addLibEntry("orvtestplugin", &entry); }
    ~Registration() { ORVLibraryManager::removeLibEntries(&entry); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
};

// Its destructor runs at unload, before the code of entry is unmapped.
Registration g_registration;

} // namespace
