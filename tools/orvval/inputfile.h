// Reads a local file the user named, whole, with a size limit.
#pragma once

#include <cstddef>
#include <string>

#include "orvbuffer.h"

class ORVInputFile {
public:
    // Far beyond any certificate or CRL met in practice, small enough to hold in memory.
    static constexpr size_t kMaxSize = size_t{64} << 20;

    // Reads the whole file into out. On failure returns false and sets problem to what went
    // wrong ("cannot open: No such file or directory", "the file is empty", ...), without
    // the file name.
    // Only regular files are read: a FIFO, device, socket or directory is refused without
    // blocking.
    [[nodiscard]] static bool read(const std::string& path, ORVBuffer& out, std::string& problem,
                                   size_t maxSize = kMaxSize);
    // "a FIFO", "a character device", ... for a file mode as stat reports it.
    static const char* kindOf(unsigned mode);
};
