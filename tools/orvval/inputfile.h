// Reads a local file the user named, whole, with a size limit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "orvbuffer.h"
#include "orvmemds.h"

class ORVInputFile {
public:
    // Far beyond any certificate or CRL met in practice, small enough to hold in memory; the
    // limit of the data sources' files too (--max-input-bytes changes both).
    static constexpr size_t kMaxSize = ORVMemoryDataSource::MAX_FILE_SIZE;
    // The name that stands for standard input.
    static constexpr const char* kStandardInput = "-";

    // Reads the whole file into out. On failure returns false and sets problem to what went
    // wrong ("cannot open: No such file or directory", "the file is empty", ...), without
    // the file name.
    // Only regular files are read: a FIFO, device, socket or directory is refused without
    // blocking. kStandardInput ("-") reads standard input to its end, whatever it is; a run
    // reads it at most once (see countStandardInput).
    [[nodiscard]] static bool read(const std::string& path, ORVBuffer& out, std::string& problem,
                                   size_t maxSize = kMaxSize);
    // How many of the names are kStandardInput.
    static size_t countStandardInput(const std::vector<std::string>& names);
    // "file too large: <size> bytes, the limit is <limit> bytes", as the data sources say it.
    static std::string tooLarge(const std::string& size, size_t limit);
    // "a FIFO", "a character device", ... for a file mode as stat reports it.
    static const char* kindOf(unsigned mode);
};
