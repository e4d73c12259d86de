// Selects the subcommand named on the command line and runs it, turning usage errors into
// a message and exit status 2.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "command.h"

class ORVCommandDispatcher {
public:
    explicit ORVCommandDispatcher(std::string program) : m_program(std::move(program)) {}

    void add(std::unique_ptr<ORVCommand> command);
    // args are the program's arguments without the program name.
    [[nodiscard]] int run(const std::vector<std::string>& args, ORVCommandIO& io);
    // The program's overview: synopsis and the list of subcommands.
    std::string usage() const;

private:
    ORVCommand* find(const std::string& name) const;
    // Reports bad usage: "<program>[ <command>]: <message>" and where to find help.
    int usageError(const std::string& command, const std::string& message, ORVCommandIO& io) const;

    std::string m_program;
    std::vector<std::unique_ptr<ORVCommand>> m_commands;
};
