// The path-search options of the validation commands: the search's budgets (--max-signatures,
// --max-candidates) and the longest path accepted (--max-depth).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "options.h"
#include "orvvalmethod.h"

struct ORVSearchSettings {
    uint32_t maxSignatures = ORVVALMethod::OBJECT::DEFAULT_MAX_SIGNATURES;
    uint32_t maxCandidates = ORVVALMethod::OBJECT::DEFAULT_MAX_CANDIDATES;
    std::optional<int32_t> maxDepth; // no limit when not given

    // Declares the search options on a command's parser.
    static void declare(ORVOptionParser& parser);
    // Throws ORVUsageError naming the option for a value that is not a whole number in range.
    static ORVSearchSettings fromOptions(const ORVParsedOptions& options);
    // A whole decimal number from min to max, without sign or other characters; nothing, with
    // problem set, otherwise.
    static std::optional<uint32_t> parseCount(const std::string& text, uint32_t min, uint32_t max,
                                              std::string& problem);

    // Puts the settings into a method object.
    void configure(ORVVALMethod::OBJECT& method) const;
};
