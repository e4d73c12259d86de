/*
 * Finds the validation plug-in, loads it and has it make validators. The path from locate goes to
 * the constructor, which either ends with both the handle and the entry function set or throws, so
 * createValidator can call the entry without checking it. Failures of the library manager and of
 * the entry are turned into ORVInputError with a text for the user.
 */
#include "pluginlibrary.h"

#include <unistd.h>

#include <climits>
#include <vector>

#include "command.h"
#include "orvexception.h"

namespace {

// The directory of the running program, from the kernel rather than argv[0].
std::string programDirectory() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink adds no terminating zero and cuts a long path silently. A result that fills the
    // space offered may therefore be cut, and counts as unknown.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size() - 1)
        return {};
    std::string path(buffer.data(), static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string exceptionText(const ORVException& e) {
    return e.getMessage().empty() ? e.describe() : e.getMessage();
}

} // namespace

std::string ORVPluginLibrary::locate(const std::string* explicitPath) {
    // A path the user gave is not tested here: a wrong one fails when it is loaded, and no other
    // place is tried instead.
    if (explicitPath)
        return *explicitPath;
    const std::string directory = programDirectory();
    if (directory.empty())
        return {};
    // The file beside the program wins over the installed one. F_OK asks just for existence, so an
    // unreadable file is still chosen and its load error reported.
    for (const std::string& candidate :
         {directory + "/" + kFileName, directory + "/" + kInstalledDirectory + "/" + kFileName})
        if (::access(candidate.c_str(), F_OK) == 0)
            return candidate;
    return {};
}

ORVPluginLibrary::ORVPluginLibrary(const std::string& path) : m_path(path) {
    if (path.empty())
        throw ORVInputError(std::string("no validation plug-in: ") + kFileName +
                            " is neither beside the program nor in " + kInstalledDirectory +
                            " from it; name it with --plugin");
    try {
        m_handle = ORVLibraryManager::loadLibrary(ORVString(path));
    } catch (const ORVException& e) {
        throw ORVInputError("cannot load the validation plug-in: " + exceptionText(e));
    }
    // The entry is looked up by its registered name, not through the handle, so the library must
    // be loaded first.
    m_entry = ORVLibraryManager::findLibEntry(ORVString(kEntryName));
    if (!m_entry) {
        // The destructor does not run for an object whose constructor throws, so the library is
        // unloaded here.
        try {
            ORVLibraryManager::unloadLibrary(m_handle);
        } catch (const ORVException&) {
            // The library is of no use either way; the message below is what matters.
        }
        throw ORVInputError(path + ": not a validation plug-in (it registers no entry '" +
                            kEntryName + "')");
    }
}

ORVPluginLibrary::~ORVPluginLibrary() {
    // An exception leaving a destructor would end the program through std::terminate.
    try {
        ORVLibraryManager::unloadLibrary(m_handle);
    } catch (const ORVException&) {
        // Nothing is left to do with a library the loader keeps: the process is ending.
    }
}

std::unique_ptr<ORVValidator>
ORVPluginLibrary::createValidator(const ORVVALMethod::OBJECT& method) const {
    // The entry returns an untyped pointer. The cast below is right only if that pointer was made
    // from an ORVValidator pointer.
    void* made = nullptr;
    try {
        made = m_entry(const_cast<ORVVALMethod::OBJECT*>(&method));
    } catch (const ORVException& e) {
        throw ORVInputError(m_path + ": the plug-in refuses the validation method " +
                            method.className().str() + ": " + e.describe());
    }
    if (!made)
        throw ORVInputError(m_path + ": the plug-in made no validator for " +
                            method.className().str());
    // The entry hands over a validator; the caller owns it.
    return std::unique_ptr<ORVValidator>(static_cast<ORVValidator*>(made));
}
