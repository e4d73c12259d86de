// The validation plug-in as orvval reaches it: a library loaded by path through the toolkit's
// library manager, whose registered entry function turns a method object into a validator.
#pragma once

#include <memory>
#include <string>

#include "orvlibmanager.h"
#include "orvpeltrix.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

// Set by the build from the installation folders; this is the layout of a default install.
#ifndef ORVVAL_PLUGIN_DIR_FROM_BIN
#define ORVVAL_PLUGIN_DIR_FROM_BIN "../lib/orvcms"
#endif

class ORVPluginLibrary {
public:
    // The name the plug-in registers its entry function under, and its file name, as the
    // installed header states them.
    static constexpr const char* kEntryName = ORVPeltrix::kRegisteredName;
    static constexpr const char* kFileName = ORVPeltrix::kLibraryFileName;

    // The plug-in folder of an installation, relative to the folder of the installed program
    // ("../lib/orvcms").
    static constexpr const char* kInstalledDirectory = ORVVAL_PLUGIN_DIR_FROM_BIN;

    // Where to load the plug-in from: the path given (--plugin), else kFileName in the
    // directory of the running program when it exists there (a build tree), else kFileName in
    // kInstalledDirectory from there when it exists (an installation). Empty when none of these
    // applies.
    static std::string locate(const std::string* explicitPath);

    // Loads the library and looks up its entry. Throws ORVInputError naming the path and the
    // reason when the library does not load or registers no entry.
    explicit ORVPluginLibrary(const std::string& path);
    // Unloads the library: every validator it made must be destroyed before.
    ~ORVPluginLibrary();
    ORVPluginLibrary(const ORVPluginLibrary&) = delete;
    ORVPluginLibrary& operator=(const ORVPluginLibrary&) = delete;

    // A new validator for the method (the method is only read). Throws ORVInputError when the
    // plug-in refuses the method.
    std::unique_ptr<ORVValidator> createValidator(const ORVVALMethod::OBJECT& method) const;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    ORVLibHandle m_handle = nullptr;
    ORVLibEntry m_entry = nullptr;
};
