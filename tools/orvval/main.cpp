// orvval: the toolkit's host program. Each subcommand lives in its own file and registers
// here.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "buildcommand.h"
#include "chaincommand.h"
#include "command.h"
#include "dispatcher.h"
#include "showcommand.h"
#include "verifycommand.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    ORVCommandDispatcher dispatcher("orvval");
    dispatcher.add(std::make_unique<ORVShowCommand>());
    dispatcher.add(std::make_unique<ORVVerifyCommand>());
    dispatcher.add(std::make_unique<ORVBuildCommand>());
    dispatcher.add(std::make_unique<ORVChainCommand>());

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ORVCommandIO io{std::cout, std::cerr};
    errno = 0;
    const int status = dispatcher.run(args, io);
    std::cout.flush();
    // A verdict that never reached its reader (a full disk, a closed pipe) is no success.
    if (!std::cout) {
        const int error = errno;
        std::cerr << "orvval: cannot write the output"
                  << (error ? std::string(": ") + std::strerror(error) : std::string()) << "\n";
        return ORV_EXIT_ERROR;
    }
    return status;
}
