#include "peltrixglobal.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orverrors.h"
#include "orvexception.h"
#include "orvlibmanager.h"
#include "orvnativevalidator.h"
#include "orvpkixvalidator.h"
#include "orvtrace.h"
#include "orvvalmethod.h"

// The library's two information texts: the only symbols it exports.
extern "C" {
__attribute__((visibility("default"))) extern const char orvpeltrix_SCCSInfo[];
__attribute__((visibility("default"))) extern const char orvpeltrix_Copyright[];
}

const char orvpeltrix_SCCSInfo[] =
    "@(#)FileDescription: Peltrix certificate path validation plug-in\n"
    "@(#)FileVersion: 7.0.0\n"
    "@(#)InternalName: orv7peltrix\n"
    "@(#)FileName: liborv7peltrix.so\n"
    "@(#)ProductVersion: 7.0.0\n"
    "@(#)BuildInfo: C++20, compiled with " __VERSION__ "\n";

const char orvpeltrix_Copyright[] =
    "Copyright (c) the Peltrix developers. All rights reserved. This library is provided "
    "without warranty of any kind.";

namespace {

const char kRegistrationName[] = "orv7peltrix";
constexpr size_t kPathBufferSize = 1024;

} // namespace

int32_t PeltrixGlobal::s_instanceCount = 0;

// The one instance of this image. liborvcms, whose global object this one relies on, is loaded
// and constructed before the plug-in, so it is destroyed after this instance at unload.
static PeltrixGlobal s_peltrixGlobal;

PeltrixGlobal::PeltrixGlobal() {
    ORV_TRACE_SCOPE("PeltrixGlobal::ctor");
    if (s_instanceCount != 0)
        ORV_THROW(ORVVALException, orverr::MULTIPLE_INSTANCES,
                  "Attempted to instantiate multiple instances of class PeltrixGlobal.");
    ++s_instanceCount;
    init();
}

PeltrixGlobal::~PeltrixGlobal() {
    ORV_TRACE_SCOPE("PeltrixGlobal::dtor");
    fini();
}

void PeltrixGlobal::init() {
    ORV_TRACE_SCOPE("init");
    ORVLibraryManager::addLibEntry(ORVString(kRegistrationName), &libraryFunction);

    // Tells an administrator which copy of the plug-in is in use; never stops the load.
    ORVTrace* trace = ORVTrace::s_defaultTracePtr;
    char* path = getOwnLibraryPath();
    if (path) {
        (void)trace->write(__FILE__, __LINE__, ORVTrace::COMPONENT_LOADER, ORVTrace::LEVEL_FAILURE,
                           path);
        std::free(path);
    } else {
        (void)trace->write(__FILE__, __LINE__, ORVTrace::COMPONENT_LOADER, ORVTrace::LEVEL_FAILURE,
                           "Could not determine where Peltrix was loaded from");
    }
}

void PeltrixGlobal::fini() {
    ORV_TRACE_SCOPE("fini");
    ORVLibraryManager::removeLibEntries(&libraryFunction);
}

char* PeltrixGlobal::getOwnLibraryPath() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&PeltrixGlobal::getOwnLibraryPath), &info) == 0 ||
        !info.dli_fname)
        return nullptr;

    // A loader name that does not fit is not truncated into some other path.
    char loaderName[kPathBufferSize];
    int n = std::snprintf(loaderName, sizeof loaderName, "%s", info.dli_fname);
    if (n < 0 || static_cast<size_t>(n) >= sizeof loaderName)
        return nullptr;

    // realpath writes up to PATH_MAX bytes; the result is refused if it exceeds our buffer.
    char resolved[PATH_MAX > kPathBufferSize ? PATH_MAX : kPathBufferSize];
    if (!realpath(loaderName, resolved))
        return nullptr;
    size_t length = std::strlen(resolved);
    if (length >= kPathBufferSize)
        return nullptr;

    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, resolved, length + 1);
    return copy;
}

void* libraryFunction(void* args) {
    ORV_TRACE_SCOPE("libraryFunction");
    if (!args)
        ORV_THROW(ORVVALException, orverr::INVALID_ARGUMENT, "args cannot be NULL");

    const auto& method = *static_cast<const ORVVALMethod::OBJECT*>(args);
    ORVString name = method.className();
    if (name.compare(ORVVALMethod::X509::getClassName()) == 0) {
        ORVValidator* validator = new ORVNativeValidator(method);
        return validator;
    }
    if (name.compare(ORVVALMethod::PKIX::getClassName()) == 0) {
        ORVValidator* validator = new ORVPKIXValidator(method);
        return validator;
    }
    ORV_THROW(ORVVALException, orverr::INVALID_ARGUMENT, "Invalid object passed through args");
}
