/*
 * Selects a subcommand by the first argument, runs it with the remaining ones and turns its
 * exceptions into messages and an exit status. Commands are registered with add, and the
 * dispatcher owns them. Requested help goes to out with status 0, while a mistake in the command
 * line goes to err with status 2.
 */
#include "dispatcher.h"

#include <exception>

#include "orvexception.h"

void ORVCommandDispatcher::add(std::unique_ptr<ORVCommand> command) {
    m_commands.push_back(std::move(command));
}

// The search runs in the order of registration, so the first of two commands with the same name
// wins. The pointer stays owned by the dispatcher; null means that there is no such command.
ORVCommand* ORVCommandDispatcher::find(const std::string& name) const {
    for (const auto& c : m_commands)
        if (name == c->name())
            return c.get();
    return nullptr;
}

std::string ORVCommandDispatcher::usage() const {
    std::string out = "Usage: " + m_program +
                      " COMMAND [OPTIONS] [ARGUMENTS]\n"
                      "       " +
                      m_program +
                      " COMMAND --help\n"
                      "       " +
                      m_program + " help [COMMAND]\n\nCommands:\n";
    for (const auto& c : m_commands) {
        std::string head = std::string("  ") + c->name();
        // Pads the name so that the summaries line up in column 12: "  show" gets six spaces. With
        // the two leading spaces, a name of up to nine characters keeps a gap before its summary.
        if (head.size() < 12)
            head.resize(12, ' ');
        out += head + c->summary() + "\n";
    }
    out += "\nExit status: 0 success, 1 a validation status other than success, 2 bad usage or "
           "input.\nThe manual page orvval(1) describes every option and output field.\n";
    return out;
}

int ORVCommandDispatcher::usageError(const std::string& command, const std::string& message,
                                     ORVCommandIO& io) const {
    // With a command the hint reads like "Try 'orvval build --help'."; an empty command points to
    // the program's own help, as fits an unknown subcommand.
    const std::string who = command.empty() ? m_program : m_program + " " + command;
    io.err << who << ": " << message << "\n";
    io.err << "Try '" << who << " --help'.\n";
    return ORV_EXIT_ERROR;
}

int ORVCommandDispatcher::run(const std::vector<std::string>& args, ORVCommandIO& io) {
    if (args.empty()) {
        io.err << usage();
        return ORV_EXIT_ERROR;
    }
    const std::string& first = args[0];
    if (first == "--help" || first == "-h" || first == "help") {
        // Only the word help takes a command name; --help and -h print the general usage whatever
        // follows them.
        if (first == "help" && args.size() > 1) {
            const ORVCommand* c = find(args[1]);
            if (!c)
                return usageError("", "unknown subcommand '" + args[1] + "'", io);
            io.out << c->usage();
            return ORV_EXIT_OK;
        }
        io.out << usage();
        return ORV_EXIT_OK;
    }
    // The empty test protects first[0]. An empty argument goes on to the lookup and is reported
    // there as an unknown subcommand.
    if (!first.empty() && first[0] == '-')
        return usageError("", "unknown option '" + first + "'", io);

    ORVCommand* command = find(first);
    if (!command)
        return usageError("", "unknown subcommand '" + first + "'", io);
    const std::string context = m_program + " " + first;
    try {
        // The command's own return value is passed on unchanged, so exit status 1 can come only
        // from here.
        return command->run(std::vector<std::string>(args.begin() + 1, args.end()), io);
    } catch (const ORVUsageError& e) {
        // The usage and input errors derive from std::runtime_error, so their handlers must stay
        // ahead of the one for std::exception, which would otherwise report them as unexpected.
        return usageError(first, e.what(), io);
    } catch (const ORVInputError& e) {
        io.err << context << ": " << e.what() << "\n";
    } catch (const ORVException& e) {
        io.err << context << ": " << e.describe() << "\n";
    } catch (const std::exception& e) {
        io.err << context << ": unexpected error: " << e.what() << "\n";
    }
    // Reached only after one of the handlers that print a message without returning.
    return ORV_EXIT_ERROR;
}
