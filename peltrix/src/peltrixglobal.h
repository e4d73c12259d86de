// Registration of the plug-in's entry function with the toolkit's library manager, for the
// lifetime of the loaded library image.
#pragma once

#include <cstdint>

class PeltrixGlobal {
public:
    // Throws ORVVALException 571014 when an instance already exists in this image.
    PeltrixGlobal();
    ~PeltrixGlobal();
    PeltrixGlobal(const PeltrixGlobal&) = delete;
    PeltrixGlobal& operator=(const PeltrixGlobal&) = delete;

    static void init();
    static void fini();
    // The resolved path of the loaded library, allocated with malloc (the caller frees it),
    // or null.
    static char* getOwnLibraryPath();

    static int32_t s_instanceCount;
};

// The entry function: a validator for the method object args (owned by the caller).
void* libraryFunction(void* args);
