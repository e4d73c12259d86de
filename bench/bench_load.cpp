// Loading many certificates from one file, time and peak memory, against OpenSSL's
// PEM_read_bio_X509 loop in the same run. Two inputs of distinct certificates (Ed25519, each
// with its own serial and subject): a PEM bundle of about 60 MB and a file of 50,000.
//
// Per input:
//   <input>/orv        ORVMemoryDataSource::loadFile (read, decode, index by name)
//   <input>/openssl    BIO_new_file and PEM_read_bio_X509 until the end, the certificates kept
//                      in a STACK_OF(X509) as a store keeps them
// And, run as child processes (wall time, peak resident size from /usr/bin/time):
//   orvval show FILE [--json]              every certificate decoded and described
//   orvval verify FILE --no-trust-store    the first certificate validated, the rest kept as
//                                          DER in a source of further certificates
//   orvval verify FILE FILE ...            the same for two inputs in one run
// Memory is the peak growth of a forked child (VmHWM after resetting it, minus VmRSS before)
// or, for orvval, its peak resident size; the target is at most 3x the file's size, and time
// linear in the size (the two inputs' time per megabyte side by side).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "benchsupport.h"
#include "orvfixtures.h"
#include "orvmemds.h"

extern char** environ;

namespace {

struct Input {
    std::string name;
    std::string path;
    size_t size = 0;
    size_t certificates = 0;
};

Input writeBundle(const orvtest::TempDir& dir, const std::string& name, size_t count) {
    const std::vector<ORVASNSharedBytes> certs = orvbench::unrelatedCertificates(count);
    std::string text;
    for (const ORVASNSharedBytes& der : certs)
        text += orvtest::pemEncode(*der, "CERTIFICATE");
    Input in;
    in.name = name;
    in.path = dir.write(name + ".pem", text);
    in.size = text.size();
    in.certificates = count;
    return in;
}

bool loadOurs(const std::string& path) {
    ORVMemoryDataSource source;
    return source.loadFile(path).certificates > 0;
}

size_t loadOpenSSL(const std::string& path, STACK_OF(X509) * keep) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (bio == nullptr)
        return 0;
    size_t n = 0;
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (!sk_X509_push(keep, x)) {
            X509_free(x);
            break;
        }
        ++n;
    }
    BIO_free(bio);
    return n;
}

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::stol(line.substr(n + 1));
    return -1;
}

struct Figures {
    bool ok = false;
    double seconds = 0;
    double peakBytes = 0; // growth, or the child's whole peak for a program
};

// Runs load() in a forked child; the peak growth of its resident size and its time.
template <class Load> Figures inChild(Load load) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Figures f;
        malloc_trim(0);
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        const long before = statusKb("VmRSS");
        const auto t = std::chrono::steady_clock::now();
        f.ok = load();
        f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        f.peakBytes = static_cast<double>(statusKb("VmHWM") - before) * 1024.0;
        const ssize_t w = write(fds[1], &f, sizeof f);
        _exit(w == static_cast<ssize_t>(sizeof f) ? 0 : 1);
    }
    close(fds[1]);
    Figures f;
    const ssize_t r = pid > 0 ? read(fds[0], &f, sizeof f) : -1;
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    if (r != static_cast<ssize_t>(sizeof f))
        f.ok = false;
    return f;
}

// Runs a program through /usr/bin/time; its wall time and peak resident size. A child
// spawned from this process would count this process's own resident pages (the inputs) in its
// peak, since that peak covers the time before exec; time's child starts from a small
// process. ok when it ran to an exit status (orvval verify exits 1 for a certificate without
// a path, which is what it gets here).
Figures program(const orvtest::TempDir& dir, std::vector<std::string> args) {
    const std::string report = dir.path() + "/time.out";
    args.insert(args.begin(), {"/usr/bin/time", "-q", "-f", "%x %M", "-o", report});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto t = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Figures f;
    if (rc != 0)
        return f;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    std::ifstream in(report);
    int exitStatus = -1;
    long peakKb = -1;
    if (!(in >> exitStatus >> peakKb))
        return f;
    f.peakBytes = static_cast<double>(peakKb) * 1024.0;
    f.ok = exitStatus == 0 || exitStatus == 1;
    return f;
}

void print(const char* what, const Figures& f, const Input& in) {
    if (!f.ok) {
        std::printf("  %-36s failed\n", what);
        return;
    }
    const double mb = static_cast<double>(in.size) / 1e6;
    const double ratio = f.peakBytes / static_cast<double>(in.size);
    std::printf(
        "  %-36s %8.2f s  %6.1f ms/MB  peak %7.1f MB = %5.2fx the file (target <= 3x: %s)\n", what,
        f.seconds, f.seconds * 1e3 / mb, f.peakBytes / 1e6, ratio, ratio <= 3.0 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    orvtest::TempDir dir;
    std::printf("making the inputs ...\n");
    std::vector<Input> inputs;
    inputs.push_back(writeBundle(dir, "file50k", 50000));
    inputs.push_back(writeBundle(dir, "bundle60MB", 100000));
    for (const Input& in : inputs)
        std::printf("  %-10s %zu certificates, %.1f MB\n", in.name.c_str(), in.certificates,
                    static_cast<double>(in.size) / 1e6);

    for (const Input& in : inputs)
        orvbench::registerPair(
            in.name,
            [&in](benchmark::State& s) {
                for (auto _ : s)
                    if (!loadOurs(in.path))
                        return s.SkipWithError("loadFile");
            },
            [&in](benchmark::State& s) {
                for (auto _ : s) {
                    STACK_OF(X509)* keep = sk_X509_new_null();
                    const size_t n = loadOpenSSL(in.path, keep);
                    sk_X509_pop_free(keep, X509_free);
                    if (n != in.certificates)
                        return s.SkipWithError("PEM_read_bio_X509");
                }
            },
            benchmark::kMillisecond);

    orvbench::BenchmarkArguments arguments(argc, argv);
    arguments.initialize();
    if (arguments.reportUnrecognized())
        return 1;
    orvbench::RatioFormat format;
    format.unit = benchmark::kMillisecond;
    format.timePrecision = 1;
    orvbench::RatioReporter reporter(format);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nLoad time, OpenSSL's PEM loop over ours:\n");
    for (const Input& in : inputs)
        reporter.printRatio(in.name, 0);
    for (const Input& in : inputs) {
        std::printf("\n%s (%.1f MB, %zu certificates):\n", in.name.c_str(),
                    static_cast<double>(in.size) / 1e6, in.certificates);
        print("ORVMemoryDataSource::loadFile", inChild([&] { return loadOurs(in.path); }), in);
        print("OpenSSL PEM_read_bio_X509 loop", inChild([&] {
                  STACK_OF(X509)* keep = sk_X509_new_null();
                  const size_t n = loadOpenSSL(in.path, keep);
                  sk_X509_pop_free(keep, X509_free);
                  return n == in.certificates;
              }),
              in);
#ifdef ORV_ORVVAL_PATH
        print("orvval show (whole process)", program(dir, {ORV_ORVVAL_PATH, "show", in.path}), in);
        print("orvval show --json (whole process)",
              program(dir, {ORV_ORVVAL_PATH, "show", in.path, "--json"}), in);
        print("orvval verify (whole process)",
              program(dir, {ORV_ORVVAL_PATH, "verify", in.path, "--no-trust-store"}), in);
        // The same file twice: two inputs of one run, each with its own further certificates;
        // the time is that of both, the memory should stay that of one.
        print("orvval verify FILE FILE (two inputs)",
              program(dir, {ORV_ORVVAL_PATH, "verify", in.path, in.path, "--no-trust-store"}), in);
#endif
    }
    return 0;
}
