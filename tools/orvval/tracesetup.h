// The trace options of the validation commands: where records go (--trace) and which levels
// are written (--trace-level).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvtrace.h"

class ORVTraceSetup {
public:
    // Level masks by name: failures (level 1), progress (failures and level 8), entry-exit
    // (progress and every entry and exit record) and all. A number (decimal, or hex with 0x)
    // is taken as the mask itself. Throws ORVUsageError for anything else.
    static uint32_t parseLevel(const std::string& text);
    static constexpr const char* kDefaultLevel = "progress";
};

// The process trace while a validation command runs, only when the user asked for one
// (--trace): the records of the levels asked for go to that file or to stderr, at most maxBytes
// of them (--trace-max-bytes). Without it the trace stays off, and the validator takes the
// path it takes for any program; the verdict comes from the validator's own report.
class ORVHostTrace {
public:
    struct UserSink {
        std::string path; // "-" for stderr
        uint32_t levelMask = 0;
        std::optional<uint64_t> maxBytes;
    };

    // Opens the user's trace file (appending; only a regular file, created if missing) and
    // enables the process trace; without a sink, does nothing. Throws ORVInputError naming
    // the file when it cannot be used.
    explicit ORVHostTrace(const std::optional<UserSink>& user);
    // Disables the process trace and removes the sink, when it was enabled.
    ~ORVHostTrace();
    ORVHostTrace(const ORVHostTrace&) = delete;
    ORVHostTrace& operator=(const ORVHostTrace&) = delete;

    // Throws ORVInputError when a record could not be written to the user's trace (a full
    // disk, say); the records after the failure were dropped.
    void checkWritten() const;

private:
    void deliver(const ORVTraceRecord& record);
    void writeUser(const std::string& text);

    std::optional<UserSink> m_user;
    int m_fd = -1; // the user's trace file, or 2 for stderr
    bool m_ownsFd = false;
    uint64_t m_written = 0;
    bool m_cut = false; // the byte limit was reached
    int m_writeError = 0;
};
