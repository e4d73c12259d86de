// The paths a built program carries: source file names in trace records and exceptions are
// relative to the source tree, and orvval finds its validation plug-in relative to where the
// program itself is (beside it in a build tree, in the plug-in folder of an installation),
// with no path of the build compiled in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "orvcmsglobal.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvspawn.h"

namespace {

namespace fs = std::filesystem;
using orvtest::RunResult;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The shipped example, validated at an instant inside its validity and its CRLs' period.
std::vector<std::string> exampleVerify(const std::string& cert) {
    const std::string e = orvtest::kExamples + "/";
    return {"verify",
            e + cert,
            "--trust",
            e + "root.pem",
            "--certs",
            e + "intermediate.pem",
            "--crls",
            e + "intermediate.crl",
            "--crls",
            e + "root.crl",
            "--no-cdp-urls",
            "--at",
            "2027-01-01T00:00:00Z"};
}

std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The file names of a trace file's records ("<date> <time> c=... l=... FILE:LINE text"); exit
// records carry none.
std::vector<std::string> recordFiles(const std::string& trace) {
    static const std::regex header(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} c=[0-9A-F]{8} l=[0-9A-F]{8} (\S+):\d+ )");
    std::vector<std::string> files;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, header))
            files.push_back(m[1]);
    }
    return files;
}

TEST(SourceFileNames, TraceRecordsNameFilesRelativeToTheSourceTree) {
    for (const char* cert : {"server.pem", "revoked.pem"}) {
        SCOPED_TRACE(cert);
        orvtest::TempDir dir;
        const std::string trace = dir.path() + "/trace.log";
        const RunResult r =
            orvtest::runProgram(orvtest::kOrvval, with(exampleVerify(cert),
                                                       {"--trace", trace, "--trace-level", "all"}));
        ASSERT_NE(r.status, -1) << r.err;
        const std::vector<std::string> files = recordFiles(orvtest::readFileText(trace));
        ASSERT_FALSE(files.empty()) << "no trace record names a source file";
        bool fromPlugin = false;
        for (const std::string& file : files) {
            EXPECT_THAT(file, Not(StartsWith("/")));
            EXPECT_TRUE(fs::is_regular_file(fs::path(ORV_SOURCE_DIR) / file))
                << file << " is not a file of the source tree";
            fromPlugin = fromPlugin || file.starts_with("peltrix/src/");
        }
        EXPECT_TRUE(fromPlugin) << "no record of the plug-in";
    }
}

TEST(SourceFileNames, ToolkitExceptionsNameFilesRelativeToTheSourceTree) {
    try {
        ORVCMSGlobal::instance().pinClock(INT64_MIN);
        FAIL() << "pinning the clock to INT64_MIN was accepted";
    } catch (const ORVException& e) {
        EXPECT_EQ(e.getFile(), "orvcms/src/orvcmsglobal.cpp");
        EXPECT_THAT(e.describe(), HasSubstr(" at orvcms/src/orvcmsglobal.cpp:"));
    }
}

// orvval and its plug-in copied into a layout of their own, as an installation lays them out.
class PluginLayout : public ::testing::Test {
protected:
    // Copies orvval into dir/bin and, when pluginDir is given, the plug-in into dir/pluginDir;
    // returns the copied program.
    std::string lay(const std::string& pluginDir) {
        const fs::path bin = fs::path(dir.path()) / "bin";
        fs::create_directories(bin);
        fs::copy_file(orvtest::kOrvval, bin / "orvval");
        if (!pluginDir.empty()) {
            const fs::path plugins = bin / pluginDir;
            fs::create_directories(plugins);
            fs::copy_file(ORV_PELTRIX_PATH, plugins / "liborv7peltrix.so");
        }
        return (bin / "orvval").string();
    }

    orvtest::TempDir dir;
};

TEST_F(PluginLayout, FoundInThePluginFolderOfAnInstallation) {
    const std::string program = lay(ORV_PLUGIN_DIR_FROM_BIN);
    for (const auto& [cert, status, line] :
         {std::tuple{"server.pem", 0, "status: 0 "}, {"revoked.pem", 1, "status: 575032 "}}) {
        SCOPED_TRACE(cert);
        const RunResult r = orvtest::runProgram(program, exampleVerify(cert));
        EXPECT_EQ(r.status, status) << r.out << r.err;
        EXPECT_THAT(r.out, StartsWith(line));
    }
}

TEST_F(PluginLayout, FoundBesideTheProgram) {
    const std::string program = lay(".");
    const RunResult r = orvtest::runProgram(program, exampleVerify("server.pem"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, StartsWith("status: 0 "));
}

// Without a plug-in in either place the program does not fall back to the build's: it says
// where it looked, and --plugin still names one.
TEST_F(PluginLayout, NoneInEitherPlaceIsAnErrorThatPluginOverrides) {
    const std::string program = lay("");
    const RunResult missing = orvtest::runProgram(program, exampleVerify("server.pem"));
    EXPECT_EQ(missing.status, 2) << missing.out << missing.err;
    EXPECT_THAT(missing.err, HasSubstr("neither beside the program nor in " +
                                       std::string(ORV_PLUGIN_DIR_FROM_BIN)));

    const RunResult named = orvtest::runProgram(
        program, with(exampleVerify("server.pem"), {"--plugin", ORV_PELTRIX_PATH}));
    EXPECT_EQ(named.status, 0) << named.out << named.err;
    EXPECT_THAT(named.out, StartsWith("status: 0 "));
}

} // namespace
