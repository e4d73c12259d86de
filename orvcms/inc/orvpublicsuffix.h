// The public suffix list (domains under which anyone may register names, such as "com" or
// "co.uk"), read through libpsl. Name matching uses it to refuse a wildcard that would cover a
// whole registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct psl_ctx_st;

class ORVPublicSuffixList {
public:
    // The list the system ships (libpsl's choice of the newest of its distribution file and its
    // built-in data). Raises ORVException FILE_ERROR when none can be loaded.
    ORVPublicSuffixList();
    // The list in a file of the public suffix list's text format (or libpsl's DAFSA form).
    // Raises ORVException FILE_ERROR naming the file when it cannot be loaded.
    explicit ORVPublicSuffixList(const std::string& path);
    ~ORVPublicSuffixList();
    ORVPublicSuffixList(const ORVPublicSuffixList&) = delete;
    ORVPublicSuffixList& operator=(const ORVPublicSuffixList&) = delete;

    // The system's list, loaded on the first call and then shared by every caller for the life
    // of the process (thread-safe); a validation that meets many wildcards reads it once.
    // Raises as the default constructor does, and a later call tries to load it again.
    static const ORVPublicSuffixList& shared();
    // How many lists this process has loaded (either constructor): lets a test tell that a
    // list was not loaded again.
    static uint64_t loadCount();

    // Which rules of the list count: those of the ICANN section only, or those of its private
    // section (domains their owners open to others, such as hosting providers') as well.
    enum class Sections { ICANN, ICANN_AND_PRIVATE };

    // True when domain (ASCII, lowercase, A-labels, no trailing dot) is a public suffix of the
    // sections asked for, an unlisted top-level domain counting as one (the list's implicit
    // "*" rule). Thread-safe: the loaded list is only read.
    [[nodiscard]] bool isPublicSuffix(std::string_view domain,
                                      Sections sections = Sections::ICANN) const;

private:
    struct Free {
        void operator()(psl_ctx_st* p) const;
    };
    std::unique_ptr<psl_ctx_st, Free> m_psl;
};
