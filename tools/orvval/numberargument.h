// Counts and sizes a user gives on the command line ("--trace-max-bytes 1000000").
#pragma once

#include <cstdint>
#include <string>

class ORVNumberArgument {
public:
    // A decimal number from 1 to 2^63-1, without sign, spaces or suffix. Throws ORVUsageError
    // naming the option otherwise.
    static uint64_t parseCount(const std::string& text, const std::string& option);
};
