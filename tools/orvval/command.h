// The subcommand interface of orvval and its exit statuses.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// Exit statuses: 0 success, 1 a validation status other than success, 2 bad usage or input.
enum ORVExitStatus : int {
    ORV_EXIT_OK = 0,
    ORV_EXIT_STATUS = 1,
    ORV_EXIT_ERROR = 2,
};

// Raised for a command line the program cannot run; the message names what was wrong.
class ORVUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised for input the program cannot use (a missing or undecodable file, a plug-in that does
// not load); the message names the input and the problem. Exit status 2, without the usage hint.
class ORVInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a command writes: results to out, messages to err.
struct ORVCommandIO {
    std::ostream& out;
    std::ostream& err;
};

class ORVCommand {
public:
    virtual ~ORVCommand() = default;
    // The word that selects the command ("show").
    virtual const char* name() const = 0;
    // One line for the program's overview.
    virtual const char* summary() const = 0;
    // The command's help text, ending with a newline.
    virtual std::string usage() const = 0;
    // Runs with the arguments that follow the command's name; returns the exit status.
    // Throws ORVUsageError when the arguments cannot be used.
    [[nodiscard]] virtual int run(const std::vector<std::string>& args, ORVCommandIO& io) = 0;
};
