// Where a host finds the validation plug-in and how it reaches it. The plug-in exports no
// functions: loaded with ORVLibraryManager::loadLibrary, it registers one entry function under
// kRegisteredName. That entry (ORVLibEntry) takes an ORVVALMethod::X509 or ORVVALMethod::PKIX
// object (only read) and returns a new ORVValidator the caller owns; it throws ORVException for
// anything else. Unload the library only after every validator it made is destroyed.
#pragma once

#include <string>

namespace ORVPeltrix {

// The name the plug-in registers its entry function under.
inline constexpr const char* kRegisteredName = "orv7peltrix";
// The plug-in's file name.
inline constexpr const char* kLibraryFileName = "liborv7peltrix.so";
// The plug-in folder, under the folder the toolkit library is installed in
// (<prefix>/lib/orvcms/liborv7peltrix.so beside <prefix>/lib/liborvcms.so).
inline constexpr const char* kPluginSubdirectory = "orvcms";

// The plug-in that belongs to the toolkit library loaded in this process: kLibraryFileName in
// kPluginSubdirectory of the toolkit library's own folder (an installation), else beside the
// toolkit library (a build tree). Empty when neither file exists. The packages name the same
// file at build time (pkg-config's "plugin" variable, CMake's orvcms_PLUGIN).
std::string installedPluginPath();

} // namespace ORVPeltrix
