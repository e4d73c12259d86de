// The trace options of the validation commands: where records go (--trace) and which levels
// are written (--trace-level).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "failurecollector.h"
#include "fetchprogress.h"
#include "orvtrace.h"

class ORVTraceSetup {
public:
    // Level masks by name: failures (level 1), progress (failures and level 8), entry-exit
    // (progress and every entry and exit record) and all. A number (decimal, or hex with 0x)
    // is taken as the mask itself. Throws ORVUsageError for anything else.
    static uint32_t parseLevel(const std::string& text);
    static constexpr const char* kDefaultLevel = "progress";
};

// The process trace while a validation command runs. The host always reads the validator's
// failure and progress records (to explain a refusal, see ORVFailureCollector); when the user
// asked for a trace (--trace), the records of the levels asked for also go to that file or to
// stderr, at most maxBytes of them (--trace-max-bytes). One callback sink serves both.
class ORVHostTrace {
public:
    struct UserSink {
        std::string path; // "-" for stderr
        uint32_t levelMask = 0;
        std::optional<uint64_t> maxBytes;
    };

    // Opens the user's trace file (appending; only a regular file, created if missing) and
    // enables the process trace. Throws ORVInputError naming the file when it cannot be used.
    explicit ORVHostTrace(const std::optional<UserSink>& user);
    // Disables the process trace and removes the sink.
    ~ORVHostTrace();
    ORVHostTrace(const ORVHostTrace&) = delete;
    ORVHostTrace& operator=(const ORVHostTrace&) = delete;

    ORVFailureCollector& collector() { return m_collector; }
    // Throws ORVInputError when a record could not be written to the user's trace (a full
    // disk, say); the records after the failure were dropped.
    void checkWritten() const;

private:
    void deliver(const ORVTraceRecord& record);
    void writeUser(const std::string& text);

    ORVFailureCollector m_collector;
    // The line for a long fetch, when stderr is a terminal.
    std::unique_ptr<ORVFetchProgress> m_progress;
    std::optional<UserSink> m_user;
    int m_fd = -1; // the user's trace file, or 2 for stderr
    bool m_ownsFd = false;
    uint64_t m_written = 0;
    bool m_cut = false; // the byte limit was reached
    int m_writeError = 0;
};
