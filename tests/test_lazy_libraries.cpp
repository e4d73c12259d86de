// The network stack (libcurl, libldap and what they bring) and libpsl are loaded only by a
// program that uses them: a validation that fetches nothing and matches no peer name maps none
// of them, and one that does finds them when it needs them. Which libraries a run loads is read
// from the dynamic loader's own account of the files it opens (LD_DEBUG=files).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvloopback.h"
#include "orvspawn.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kExampleArgs[] = {"--trust", orvtest::kExamples + "/root.pem",
                                    "--certs", orvtest::kExamples + "/intermediate.pem",
                                    "--at",    "2027-01-01T00:00:00Z"};

// orvval verify of the shipped server certificate with these further options, the loader
// telling which files it opens.
orvtest::RunResult verifyWatched(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"LD_DEBUG=files", orvtest::kOrvval, "verify",
                                  orvtest::kExamples + "/server.pem"};
    args.insert(args.end(), std::begin(kExampleArgs), std::end(kExampleArgs));
    args.insert(args.end(), extra.begin(), extra.end());
    return orvtest::runProgram("env", args);
}

// Whether the run loaded a library of this name ("file=libcurl.so.4 [0];  needed by ...", or
// "file=/path/to/liborvcms-net.so [0];  dynamically loaded by ...").
bool loaded(const orvtest::RunResult& r, const std::string& library) {
    for (size_t at = r.err.find("file="); at != std::string::npos;
         at = r.err.find("file=", at + 1)) {
        const std::string file = r.err.substr(at + 5, r.err.find(' ', at) - at - 5);
        if (file.substr(file.rfind('/') + 1).rfind(library, 0) == 0)
            return true;
    }
    return false;
}

TEST(LazyLibraries, AValidationThatFetchesNothingLoadsNoNetworkLibrary) {
    const orvtest::RunResult r =
        verifyWatched({"--crls", orvtest::kExamples + "/intermediate.crl", "--crls",
                       orvtest::kExamples + "/root.crl", "--no-cdp-urls"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(loaded(r, "liborvcms.so")) << "the loader's account is not readable:\n" << r.err;
    for (const char* library : {"liborvcms-net.so", "libcurl", "libldap", "liblber", "libpsl"})
        EXPECT_FALSE(loaded(r, library)) << library;
}

TEST(LazyLibraries, EachIsLoadedWhenItsWorkComes) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<const char*> libraries;
        const char* output; // in the standard output: the work was done
    };
    const Case cases[] = {
        // The responder is down: the exchange fails, the CRL steps decide.
        {"OCSP over HTTP",
         {"--ocsp-url", orvtest::refusedLoopbackUrl(), "--crls", orvtest::kExamples + "/root.crl",
          "--no-cdp-urls"},
         {"liborvcms-net.so", "libcurl"},
         "ocsp:"},
        {"an LDAP source",
         {"--ldap", "ldap://127.0.0.1:1/"},
         {"liborvcms-net.so", "libldap"},
         "ldap://127.0.0.1:1/"},
        {"a peer name",
         {"--no-cdp-urls", "--dns-name", "server.example.test"},
         {"libpsl"},
         "identity:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const orvtest::RunResult r = verifyWatched(c.options);
        EXPECT_THAT(r.out, HasSubstr(c.output)) << r.err;
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("cannot be loaded")));
        for (const char* library : c.libraries)
            EXPECT_TRUE(loaded(r, library)) << library;
    }
}

} // namespace
