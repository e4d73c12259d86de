// Friendly names of the object identifiers orvval shows: algorithms, curves, extensions,
// key purposes, access methods and policy qualifiers.
#pragma once

#include <string>

class ORVOidNames {
public:
    // The name for a dotted identifier, or null when it is not a known one.
    static const char* find(const std::string& dotted);
};
