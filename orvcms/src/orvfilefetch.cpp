// File URLs read with POSIX calls: the path comes from a certificate, so only regular files
// are read, never opened when they are something else, and never beyond the size limit.
#include "orvfilefetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A descriptor closed on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            (void)::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return ORVString(std::string(a)).compare_ignorecase(std::string(b)) == 0;
}

// Reads a whole regular file of at most maxBytes.
bool readRegularFile(const std::string& path, size_t maxBytes, ORVBuffer& out, std::string& why) {
    struct stat info {};
    // Looked at before opening, so that a device is never opened at all.
    if (::stat(path.c_str(), &info) != 0)
        return why = std::strerror(errno), false;
    if (!S_ISREG(info.st_mode))
        return why = "not a regular file", false;
    // Non-blocking, in case the path was replaced by a FIFO since; checked again once open.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return why = std::strerror(errno), false;
    if (::fstat(fd.get(), &info) != 0)
        return why = std::strerror(errno), false;
    if (!S_ISREG(info.st_mode))
        return why = "not a regular file", false;
    const std::string limit = "larger than " + std::to_string(maxBytes) + " bytes";
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
        return why = limit, false;

    out.clear();
    out.reserve(static_cast<size_t>(info.st_size));
    unsigned char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return why = std::strerror(errno), false;
        if (n == 0)
            break;
        // The file may have grown since it was measured.
        if (out.getLength() + static_cast<size_t>(n) > maxBytes)
            return why = limit, false;
        out.append(chunk, static_cast<size_t>(n));
    }
    if (out.getLength() == 0)
        return why = "empty file", false;
    return true;
}

} // namespace

bool ORVFileFetcher::parseFileURL(std::string_view url, std::string& path, std::string& why) {
    static constexpr size_t kPrefix = 7; // "file://"
    if (url.size() < kPrefix || !equalsIgnoreCase(url.substr(0, kPrefix), "file://"))
        return why = "not a file:// URL", false;
    std::string_view rest = url.substr(kPrefix);
    if (!rest.empty() && rest.front() != '/') {
        const size_t slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (!equalsIgnoreCase(host, "localhost")) {
            // User information in the authority is never shown.
            const size_t at = host.rfind('@');
            const std::string shown = at == std::string_view::npos
                                          ? std::string(host)
                                          : "***" + std::string(host.substr(at));
            return why = "host '" + shown + "' is not the local host", false;
        }
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (rest.empty())
        return why = "empty path", false;

    auto hexValue = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    path.clear();
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        const bool complete = i + 2 < rest.size();
        const int high = complete ? hexValue(rest[i + 1]) : -1;
        const int low = complete ? hexValue(rest[i + 2]) : -1;
        if (high < 0 || low < 0)
            return why = "bad percent escape", false;
        const char c = static_cast<char>(high * 16 + low);
        if (c == '\0')
            return why = "NUL character in the path", false;
        path += c;
        i += 2;
    }
    return true;
}

bool ORVFileFetcher::fetch(std::string_view url, ORVBuffer& out, std::string& why) const {
    std::string path;
    return parseFileURL(url, path, why) && readRegularFile(path, m_maxBytes, out, why);
}
