// The process-wide registry of library entry functions, and loading libraries by path.
#pragma once

#include "orvbuffer.h"

// A library's entry function: takes a configuration object, returns a new object whose
// ownership passes to the caller.
using ORVLibEntry = void* (*)(void*);
// An opaque handle of a loaded library.
using ORVLibHandle = void*;

class ORVLibraryManager {
public:
    ORVLibraryManager() = delete;

    // Registers fn under name; a later registration of the same name hides earlier ones.
    static void addLibEntry(const ORVString& name, ORVLibEntry fn);
    // Withdraws every registration of fn, whatever its name.
    static void removeLibEntries(ORVLibEntry fn);
    // The newest entry registered under name, or null.
    static ORVLibEntry findLibEntry(const ORVString& name);

    // Loads the library at path (its static objects register their entries). Throws
    // ORVException with orverr::LIBRARY_ERROR naming the path and the loader's reason.
    static ORVLibHandle loadLibrary(const ORVString& path);
    // Unloads a library loaded by loadLibrary; null is ignored. Throws ORVException with
    // orverr::LIBRARY_ERROR when the loader refuses.
    static void unloadLibrary(ORVLibHandle handle);
};
