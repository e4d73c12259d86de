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

// Reads fd to its end into bytes, at most maxSize of them.
bool readAll(int fd, std::vector<unsigned char>& bytes, size_t maxSize, std::string& problem) {
    unsigned char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            problem = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        if (bytes.size() + static_cast<size_t>(n) > maxSize) {
            problem = ORVInputFile::tooLarge("more than " + std::to_string(maxSize), maxSize);
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

} // namespace

std::string ORVInputFile::tooLarge(const std::string& size, size_t limit) {
    return "file too large: " + size + " bytes, the limit is " + std::to_string(limit) +
           " bytes (--max-input-bytes)";
}

size_t ORVInputFile::countStandardInput(const std::vector<std::string>& names) {
    size_t n = 0;
    for (const auto& name : names)
        n += name == kStandardInput ? 1 : 0;
    return n;
}

const char* ORVInputFile::kindOf(unsigned mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISREG(mode))
        return "a regular file";
    return "a special file";
}

bool ORVInputFile::read(const std::string& path, ORVBuffer& out, std::string& problem,
                        size_t maxSize) {
    out.clear();
    if (path.empty()) {
        problem = "the file name is empty";
        return false;
    }
    if (path == kStandardInput) {
        // A pipe or a terminal is what standard input usually is: read it to its end.
        if (!readAll(STDIN_FILENO, out.bytes(), maxSize, problem)) {
            out.clear();
            return false;
        }
        if (out.bytes().empty()) {
            problem = "standard input is empty";
            return false;
        }
        return true;
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat refuses it below.
    ORVFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        problem = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        problem = std::string("cannot examine: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // A FIFO or a device would block or never end; only regular files are read.
        problem = std::string("is ") + ORVInputFile::kindOf(st.st_mode) + ", not a regular file";
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > maxSize) {
        problem = tooLarge(std::to_string(st.st_size), maxSize);
        return false;
    }
    // Read until the end rather than trusting the size: a file may grow while it is read.
    std::vector<unsigned char>& bytes = out.bytes();
    bytes.reserve(static_cast<size_t>(st.st_size));
    if (!readAll(fd.get(), bytes, maxSize, problem)) {
        out.clear();
        return false;
    }
    if (bytes.empty()) {
        problem = "the file is empty";
        return false;
    }
    return true;
}
