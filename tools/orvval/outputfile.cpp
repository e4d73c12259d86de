#include "outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command.h"
#include "inputfile.h"

namespace {

[[noreturn]] void fail(const std::string& path, const char* what, int error) {
    throw ORVInputError(path + ": " + what + ": " + std::strerror(error));
}

} // namespace

void ORVOutputFile::replace(const std::string& path, const std::string& content) {
    // Only a regular file is replaced: renaming over a device, FIFO, socket, directory or
    // symbolic link would replace that node itself (as root, --out /dev/null would remove the
    // system's /dev/null).
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw ORVInputError(path + ": not replaced: it is " + ORVInputFile::kindOf(st.st_mode) +
                            ", not a regular file");
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    // The mode is the usual one for a new file, as the umask leaves it.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(path, "cannot create", errno);
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temporary.c_str());
            fail(path, "cannot write", error);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(path, "cannot write", error);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(path, "cannot replace", error);
    }
}
