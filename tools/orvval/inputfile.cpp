/*
 * Reads a whole file into a buffer through POSIX calls, turning each failure into a short text for
 * the user. Cheap checks on the name and file type come first, then a loop reads chunks until the
 * end, holding to the size limit throughout.
 */
#include "inputfile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor when the read ends, whichever way.
class ORVFileDescriptor {
public:
    explicit ORVFileDescriptor(int fd) : m_fd(fd) {}
    ~ORVFileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Copying is disabled because two owners would close the same descriptor twice.
    ORVFileDescriptor(const ORVFileDescriptor&) = delete;
    ORVFileDescriptor& operator=(const ORVFileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Whole multiples of 1 MiB are given in that unit: 67108864 becomes "64 MiB", while 1000 becomes
// "1000 bytes".
std::string limitText(size_t maxSize) {
    if (maxSize % (size_t{1} << 20) == 0)
        return std::to_string(maxSize >> 20) + " MiB";
    return std::to_string(maxSize) + " bytes";
}

} // namespace

bool ORVInputFile::read(const std::string& path, ORVBuffer& out, std::string& problem,
                        size_t maxSize) {
    out.clear();
    if (path.empty()) {
        problem = "the file name is empty";
        return false;
    }
    ORVFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        problem = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        problem = std::string("cannot examine: ") + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        problem = "is a directory, not a file";
        return false;
    }
    // Rejects an oversized regular file before any memory is reserved for it.
    if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > maxSize) {
        problem = "the file is larger than the limit of " + limitText(maxSize);
        return false;
    }
    // Read until the end rather than trusting the size: pipes and growing files have none.
    std::vector<unsigned char>& bytes = out.bytes();
    if (S_ISREG(st.st_mode))
        bytes.reserve(static_cast<size_t>(st.st_size));
    unsigned char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR)
                continue;
            problem = std::string("cannot read: ") + std::strerror(errno);
            out.clear();
            return false;
        }
        if (n == 0)
            break;
        // Checked before the chunk is appended, so the buffer cannot exceed maxSize. This catches
        // pipes and files that grew after fstat; exactly maxSize bytes are still accepted.
        if (bytes.size() + static_cast<size_t>(n) > maxSize) {
            problem = "the file is larger than the limit of " + limitText(maxSize);
            out.clear();
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (bytes.empty()) {
        problem = "the file is empty";
        return false;
    }
    return true;
}
