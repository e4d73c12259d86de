// Writes a file the user named so that it is never left half written: the content goes to a
// new file beside it, which then takes the name.
#pragma once

#include <string>

class ORVOutputFile {
public:
    // Replaces (or creates) path with content. Throws ORVInputError naming the file and the
    // problem; the previous file, if any, is then unchanged.
    static void replace(const std::string& path, const std::string& content);
};
