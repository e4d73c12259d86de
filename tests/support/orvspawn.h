// Runs a program as a user would, for end-to-end tests: arguments as given, stdin from
// /dev/null, stdout and stderr captured in files and read back; and queries over the JSON a
// program writes.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvfixtures.h"
#include "orvutility.h"

extern char** environ;

namespace orvtest {

// The orvval program of this build, and the shipped example PKI.
inline const std::string kOrvval = ORV_BINARY_DIR "/orvval";
inline const std::string kExamples = ORV_SOURCE_DIR "/examples";

struct RunResult {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

inline std::string readFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// program is a path, or a name looked up in PATH.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args) {
    static TempDir captureDir;
    static int counter = 0;
    const std::string base = captureDir.path() + "/run" + std::to_string(++counter);
    const std::string outPath = base + ".out", errPath = base + ".err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    RunResult r;
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        r.err = "cannot start " + program;
        return r;
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    r.out = readFileText(outPath);
    r.err = readFileText(errPath);
    return r;
}

// Runs this build's orvval. A sanitizer report fails the test: in the sanitizer build it would
// otherwise hide behind an expected exit status of 1.
inline RunResult runOrvval(const std::vector<std::string>& args) {
    RunResult r = runProgram(kOrvval, args);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
    return r;
}

// orvval's status line for a code: "status: <code> <NAME>: <text>" and a line end, as the
// toolkit's error table gives name and text.
inline std::string orvvalStatusLine(int32_t code) {
    return "status: " + std::to_string(code) + " " + ORVUtility::getErrorName(code).str() + ": " +
           ORVUtility::getErrorString(code).str() + "\n";
}

// Evaluates a Python expression over the JSON document d read from json; what it prints, the
// final newline removed. A test failure when python3 cannot read the document.
inline std::string jsonQuery(const std::string& json, const std::string& expression) {
    const std::string file = writeTempFile("query.json", json);
    RunResult r = runProgram("python3", {"-c",
                                         "import json, sys\n"
                                         "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                         "print(eval(sys.argv[2]))",
                                         file, expression});
    EXPECT_EQ(r.status, 0) << "python3 cannot read the JSON output: " << r.err << "\n" << json;
    if (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

} // namespace orvtest
