// The trace options of the validation commands: where records go (--trace) and which levels
// are written (--trace-level).
#pragma once

#include <cstdint>
#include <string>

class ORVTraceSetup {
public:
    // Level masks by name: failures (level 1), progress (failures and level 8), entry-exit
    // (progress and every entry and exit record) and all. A number (decimal, or hex with 0x)
    // is taken as the mask itself. Throws ORVUsageError for anything else.
    static uint32_t parseLevel(const std::string& text);
    static constexpr const char* kDefaultLevel = "progress";

    // Sends the process trace to the file at sink ("-" for stderr), every component, the given
    // levels, and enables it. Throws ORVInputError when the file cannot be opened.
    static void enable(const std::string& sink, uint32_t levelMask);
};
