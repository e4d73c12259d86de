// The path-search shapes (tests/support's search shapes, the chain of 100 same-named
// authorities among them) as a user meets them: whole `orvval verify` processes over the shapes
// written to files, against the library call (buildCertificateChain through the loaded plug-in)
// over the same certificates, in the same run. orvval's start-up is measured beside them: the
// same command over a path of one trust anchor.
//
// Per shape, medians of wall time over the runs (default 15; argument 1 sets it):
//   library   buildCertificateChain: the anchors in a trust-point source, the certificates in a
//             certificate source (as orvval's --trust and --certs give them)
//   orvval    `orvval verify TARGET --trust ANCHORS --certs CERTS --at ... --no-cdp-urls`, its
//             output thrown away
// The target: the search under 50 ms, and the process within the library call plus start-up
// (the difference printed as "overhead"); the statuses of both, which must agree.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "asnx509.h"
#include "benchsupport.h"
#include "orvcmsglobal.h"
#include "orvfixtures.h"
#include "orvmemds.h"
#include "orvsearchshapes.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

extern char** environ;

namespace {

using orvtest::Bytes;
using orvtest::SearchShape;
using Clock = std::chrono::steady_clock;

constexpr int64_t kNow = 1893456000; // 2030-01-01, inside the fixtures' validity
constexpr const char* kAt = "2030-01-01T00:00:00Z";
constexpr double kTargetSeconds = 0.050;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string pemOf(const std::vector<Bytes>& certs) {
    std::string text;
    for (const Bytes& c : certs)
        text += orvtest::pemEncode(c, "CERTIFICATE");
    return text;
}

// The wall time of one process and its exit status (-1 when it could not be run).
std::pair<double, int> runProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return {0, -1};
    int status = 0;
    (void)waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {seconds, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

struct Row {
    std::string label;
    double library = 0, process = 0;
    int32_t status = 0;
    int exitStatus = 0;
};

} // namespace

int main(int argc, char** argv) {
#if !defined(ORV_PELTRIX_PATH) || !defined(ORV_ORVVAL_PATH)
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "bench_search_orvval was built without the plug-in or orvval\n");
    return 1;
#else
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    orvbench::Plugin plugin;
    if (!plugin.load(ORV_PELTRIX_PATH))
        return 1;
    ORVCMSGlobal::instance().pinClock(kNow);
    orvtest::TempDir dir;

    std::vector<std::pair<std::string, SearchShape>> shapes;
    shapes.emplace_back("ladder13", orvtest::ladderShape(13));
    for (int size : {8, 12, 20})
        shapes.emplace_back("mesh" + std::to_string(size), orvtest::meshShape(size));
    for (int size : {8, 12, 20})
        shapes.emplace_back("mesh" + std::to_string(size) + "-exit",
                            orvtest::meshShape(size, true));
    shapes.emplace_back("samename20", orvtest::sameNameChainShape(20));
    shapes.emplace_back("badcopies800", orvtest::badCopiesShape(800));
    for (int decoys : {99, 10000})
        shapes.emplace_back("decoys" + std::to_string(decoys), orvtest::decoyShape(decoys));
    shapes.emplace_back("samename100-shut", orvtest::sameNameChainShape(100, false));

    // orvval's start-up: a path of one anchor, found at once.
    const SearchShape& first = shapes.front().second;
    const std::string anchorFile = dir.write("startup-anchor.pem", pemOf(first.anchors));
    std::vector<double> startup;
    for (int i = 0; i < runs; ++i)
        startup.push_back(runProcess({ORV_ORVVAL_PATH, "verify", anchorFile, "--trust", anchorFile,
                                      "--at", kAt, "--no-cdp-urls"})
                              .first);
    const double startupSeconds = median(startup);

    std::vector<Row> rows;
    for (const auto& [label, shape] : shapes) {
        Row row;
        row.label = label;
        const std::string target = dir.write(label + "-target.pem", pemOf({shape.target}));
        const std::string anchors = dir.write(label + "-anchors.pem", pemOf(shape.anchors));
        const std::string certs = dir.write(label + "-certs.pem", pemOf(shape.certificates));

        ORVVALMethod::X509 method;
        auto store = [](const std::vector<Bytes>& list) {
            auto ds = std::make_unique<ORVMemoryDataSource>();
            for (const Bytes& c : list)
                (void)ds->addCertificate(ORVASNCBuffer(c));
            return ds;
        };
        method.getTrustPointList().insert(store(shape.anchors));
        method.getCertDSList().insert(store(shape.certificates));
        std::unique_ptr<ORVValidator> validator = plugin.validator(method);
        ORVASNx509Certificate cert;
        (void)cert.read(ORVASNCBuffer(shape.target));

        // Interleaved: one library call, one process, in turn.
        std::vector<double> library, process;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            auto [chain, status] = validator->buildCertificateChain(cert, nullptr);
            library.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            delete chain;
            row.status = status;
            const auto [seconds, exitStatus] =
                runProcess({ORV_ORVVAL_PATH, "verify", target, "--trust", anchors, "--certs", certs,
                            "--at", kAt, "--no-cdp-urls"});
            process.push_back(seconds);
            row.exitStatus = exitStatus;
        }
        row.library = median(library);
        row.process = median(process);
        validator.reset();
        rows.push_back(row);
    }

    std::printf("orvval start-up (a path of one anchor): %.2f ms, median of %d\n\n",
                startupSeconds * 1e3, runs);
    std::printf("shape              library ms  search<50ms  orvval ms  overhead ms  status "
                "(library / orvval exit)\n");
    for (const Row& r : rows) {
        // What the process spends beyond start-up and the library's own search: reading the
        // files, building the sources, writing the verdict.
        const double overhead = r.process - startupSeconds - r.library;
        const bool agree = (r.status == 0) == (r.exitStatus == 0);
        std::printf("%-18s %10.2f  %-11s  %9.2f  %11.2f  %d / %d%s\n", r.label.c_str(),
                    r.library * 1e3, r.library < kTargetSeconds ? "met" : "MISSED", r.process * 1e3,
                    overhead * 1e3, r.status, r.exitStatus, agree ? "" : "  DISAGREE");
    }
    plugin.unload();
    return 0;
#endif
}
