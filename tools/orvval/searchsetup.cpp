/*
 * Turns the text of the path-search options into checked numbers and hands them to a method
 * object. The settings start out with the method's default budgets and no depth limit, and an
 * option changes its field just when it was given. A value that is malformed or out of range
 * throws while the settings are being built, so no half-filled settings come back to the caller.
 */
#include "searchsetup.h"

#include <limits>

#include "command.h"

void ORVSearchSettings::declare(ORVOptionParser& parser) {
    parser
        .option("--max-signatures", "N",
                "distinct signature verifications one path search may make, OCSP ones included "
                "(default " +
                    std::to_string(ORVVALMethod::OBJECT::DEFAULT_MAX_SIGNATURES) + ")")
        .option("--max-candidates", "N",
                "issuer candidates one path search may examine (default " +
                    std::to_string(ORVVALMethod::OBJECT::DEFAULT_MAX_CANDIDATES) + ")")
        .option("--max-depth", "N",
                "at most N intermediate certificates between the certificate and its trust "
                "anchor, self-issued ones not counted (default: no limit but the path length "
                "of 32)");
}

std::optional<uint32_t> ORVSearchSettings::parseCount(const std::string& text, uint32_t min,
                                                      uint32_t max, std::string& problem) {
    // Ten digits are enough for 4294967295, the largest uint32_t, and the length limit keeps
    // std::stoull from overflowing. Leading zeros count towards it: "0000000005" is 5, but with
    // one more zero it is refused.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        problem = "not a whole number";
        return std::nullopt;
    }
    const unsigned long long value = std::stoull(text);
    if (value < min || value > max) {
        problem = "not from " + std::to_string(min) + " to " + std::to_string(max);
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

ORVSearchSettings ORVSearchSettings::fromOptions(const ORVParsedOptions& options) {
    ORVSearchSettings s;
    auto count = [&options](const char* name, uint32_t min,
                            uint32_t max) -> std::optional<uint32_t> {
        // A null text means the option was not given and yields nothing; a bad value throws, so
        // callers cannot confuse the two.
        const std::string* text = options.value(name);
        if (!text)
            return std::nullopt;
        std::string problem;
        std::optional<uint32_t> value = parseCount(*text, min, max, problem);
        if (!value)
            throw ORVUsageError(std::string("bad ") + name + " value '" + *text + "': " + problem);
        return value;
    };
    constexpr uint32_t kMost = std::numeric_limits<uint32_t>::max();
    if (auto n = count("--max-signatures", 1, kMost))
        s.maxSignatures = *n;
    if (auto n = count("--max-candidates", 1, kMost))
        s.maxCandidates = *n;
    // The test is on the optional, not on its number, so a depth of 0 is kept as a real limit. The
    // int32_t maximum as upper bound keeps the cast below from changing the value.
    if (auto n = count("--max-depth", 0, std::numeric_limits<int32_t>::max()))
        s.maxDepth = static_cast<int32_t>(*n);
    return s;
}

void ORVSearchSettings::configure(ORVVALMethod::OBJECT& method) const {
    method.setMaxSignatures(maxSignatures);
    method.setMaxCandidates(maxCandidates);
    method.setMaxDepth(maxDepth.value_or(ORVVALMethod::OBJECT::NO_DEPTH_LIMIT));
}
