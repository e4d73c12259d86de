/*
 * Turns a trace level's name or number into a bit mask, and connects the process-wide trace to a
 * file or stderr for the lifetime of one object. The constructor opens the sink, registers a
 * callback and enables the trace. Each record then passes through deliver, which filters by level,
 * to writeUser, which writes it out and counts the bytes. A failed write is only remembered there,
 * and checkWritten turns it into an exception once the run is over.
 */
#include "tracesetup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command.h"
#include "inputfile.h"
#include "orvtrace.h"

uint32_t ORVTraceSetup::parseLevel(const std::string& text) {
    constexpr uint32_t failures = ORVTrace::LEVEL_FAILURE;
    constexpr uint32_t progress = failures | ORVTrace::LEVEL_PROGRESS;
    constexpr uint32_t entryExit = progress | ORVTrace::LEVEL_ENTRY | ORVTrace::LEVEL_EXIT;
    if (text == "failures")
        return failures;
    if (text == "progress")
        return progress;
    if (text == "entry-exit")
        return entryExit;
    if (text == "all")
        return 0xFFFFFFFFu;
    // The first character must be a digit because strtoull also takes leading blanks and signs:
    // "-1" would otherwise wrap to a huge mask.
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        errno = 0;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
        // The end pointer refuses trailing text such as "8x", and the range check refuses
        // 4294967296, which the cast would turn into 0.
        if (errno == 0 && end && *end == '\0' && value != 0 &&
            value <= std::numeric_limits<uint32_t>::max())
            return static_cast<uint32_t>(value);
    }
    throw ORVUsageError("unknown trace level '" + text +
                        "' (use failures, progress, entry-exit, all or a non-zero mask)");
}

ORVHostTrace::ORVHostTrace(const std::optional<UserSink>& user) : m_user(user) {
    if (!m_user)
        return;
    if (m_user->path == "-") {
        m_fd = STDERR_FILENO;
    } else {
        // Only a regular file is written. A FIFO without a reader cannot even be opened
        // without blocking, so its kind is told before the open is tried.
        struct stat before {};
        if (::stat(m_user->path.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
            throw ORVInputError(m_user->path + ": cannot use it as the trace file: it is " +
                                ORVInputFile::kindOf(before.st_mode) + ", not a regular file");
        // O_NONBLOCK: should the file become a FIFO meanwhile, the open must not block.
        m_fd = ::open(m_user->path.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
        // A missing directory or a lack of permission shows up here, since a failed stat above is
        // passed over.
        if (m_fd < 0)
            throw ORVInputError(m_user->path +
                                ": cannot open the trace file: " + std::strerror(errno));
        m_ownsFd = true;
        struct stat st {};
        // This looks at the opened descriptor, as the path may name something else by now. A
        // constructor that throws gets no destructor call, so the descriptor is closed by hand.
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(m_fd);
            throw ORVInputError(m_user->path + ": cannot use it as the trace file: it is " +
                                ORVInputFile::kindOf(st.st_mode) + ", not a regular file");
        }
    }
    ORVTrace* trace = ORVTrace::s_defaultTracePtr;
    // The callback holds this object's address, so it must be removed before the object goes.
    trace->setCallbackSink([this](const ORVTraceRecord& record) { deliver(record); });
    trace->setComponentMask(0xFFFFFFFFu);
    trace->setLevelMask(m_user->levelMask);
    trace->setEnabled(true);
}

ORVHostTrace::~ORVHostTrace() {
    if (!m_user)
        return;
    ORVTrace* trace = ORVTrace::s_defaultTracePtr;
    // Tracing stops and the callback goes before the descriptor is closed, so no record is sent to
    // a closed file.
    trace->setEnabled(false);
    trace->setCallbackSink(nullptr);
    if (m_ownsFd)
        ::close(m_fd);
}

void ORVHostTrace::deliver(const ORVTraceRecord& record) {
    if ((record.level & m_user->levelMask) != 0)
        writeUser(ORVTrace::formatRecord(record));
}

void ORVHostTrace::writeUser(const std::string& text) {
    if (m_cut || m_writeError)
        return;
    std::string out = text;
    // With a limit of 100 and 90 bytes written, a record of 10 still fits; one of 20 is replaced
    // whole by the closing line, which may itself pass the limit.
    if (m_user->maxBytes && m_written + out.size() > *m_user->maxBytes) {
        // The last line says why the trace ends here.
        out = "trace cut: --trace-max-bytes " + std::to_string(*m_user->maxBytes) +
              " reached; later records are not written\n";
        m_cut = true;
    }
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(m_fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO keeps the error non-zero and visible to
            // checkWritten.
            m_writeError = n < 0 ? errno : EIO;
            return;
        }
        done += static_cast<size_t>(n);
    }
    m_written += done;
}

void ORVHostTrace::checkWritten() const {
    if (m_writeError)
        throw ORVInputError((m_user->path == "-" ? std::string("stderr") : m_user->path) +
                            ": cannot write the trace: " + std::strerror(m_writeError));
}
