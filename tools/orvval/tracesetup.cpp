/*
 * Translates a trace level into a bit mask and switches on the process-wide trace with it. Named
 * levels build on each other, each adding bits to the one before, and a number is used as the mask
 * directly.
 */
#include "tracesetup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "command.h"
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
    // Requiring a digit first keeps out the leading blanks and signs that strtoull would accept,
    // such as a minus that wraps around.
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        errno = 0;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
        // Refuses overflow, trailing characters, an empty mask and values wider than 32 bits; 0x10
        // passes as 16.
        if (errno == 0 && end && *end == '\0' && value != 0 &&
            value <= std::numeric_limits<uint32_t>::max())
            return static_cast<uint32_t>(value);
    }
    throw ORVUsageError("unknown trace level '" + text +
                        "' (use failures, progress, entry-exit, all or a non-zero mask)");
}

void ORVTraceSetup::enable(const std::string& sink, uint32_t levelMask) {
    ORVTrace* trace = ORVTrace::s_defaultTracePtr;
    if (sink == "-") {
        trace->setStderrSink();
    } else {
        // Cleared first so that a failure that sets no errno is not explained by a stale one.
        errno = 0;
        if (!trace->setFileSink(sink)) {
            const int error = errno;
            throw ORVInputError(sink + ": cannot open the trace file" +
                                (error ? std::string(": ") + std::strerror(error) : ""));
        }
    }
    trace->setComponentMask(0xFFFFFFFFu);
    trace->setLevelMask(levelMask);
    // Comes last, once the sink and both masks are in place.
    trace->setEnabled(true);
}
