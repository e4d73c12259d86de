// The toolkit's reader of file URLs: fetches a CRL named by a "file://" URL from the local
// file system, with the same size limit as the HTTP client.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "orvbuffer.h"

class ORVFileFetcher {
public:
    // The limit when none is configured, the HTTP client's default response limit.
    static constexpr size_t kDefaultMaxBytes = size_t(32) << 20;

    // maxBytes > 0; files larger than that are refused.
    explicit ORVFileFetcher(size_t maxBytes = kDefaultMaxBytes) : m_maxBytes(maxBytes) {}

    // Reads the whole regular file a file URL names into out. False, with why saying what was
    // wrong, for a URL of another form, a file that is not a regular file (FIFOs, devices and
    // directories are refused without waiting on them), an empty file, a file larger than the
    // limit or a failed read; out is then unspecified.
    [[nodiscard]] bool fetch(std::string_view url, ORVBuffer& out, std::string& why) const;

    // The local path of a file URL: "file://" then an absolute path, optionally after the host
    // "localhost"; %XX escapes are decoded. False with the reason for any other form.
    [[nodiscard]] static bool parseFileURL(std::string_view url, std::string& path,
                                           std::string& why);

    [[nodiscard]] size_t maxBytes() const { return m_maxBytes; }

private:
    size_t m_maxBytes;
};
