// Loading a large CRL and looking up one serial: the toolkit against OpenSSL, in the same run.
//
// CRLs of 1,000 and 1,000,000 entries come from orvtest::makeLargeCrl (16-octet serials, no
// entry extensions). One iteration loads the list from bytes already in memory and looks up
// the serial of the middle entry:
//   ours     orvReadCRLForKeeping (a list read as a data source loads it) + findRevokedCertificate
//   OpenSSL  d2i_X509_CRL + X509_CRL_get0_by_serial + X509_CRL_free
// The summary prints OpenSSL's time over ours (target: at least 3).
//
// Memory, for the million-entry list, is measured in a forked child per decoder, so that
// neither the benchmarks nor the other decoder disturb it. The child returns its free heap to
// the system (malloc_trim), resets its peak resident size to the current one (writing 5 to
// /proc/self/clear_refs), then reads the CRL file into a fresh buffer, decodes it, looks the
// serial up and reads VmHWM. Peak growth = VmHWM - VmRSS before the load: every page the load
// touched, the CRL's own bytes included. The heap still held once loaded (mallinfo2, arena plus
// mmapped blocks) is printed beside it. Target for ours: peak growth at most twice the size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/x509.h>

#include "asncrl.h"
#include "benchsupport.h"
#include "orvcrlload.h"
#include "orvfixtures.h"

namespace {

using orvtest::Bytes;

// One benchmark input: the list and the serial looked up in it.
struct CrlCase {
    std::string label;
    Bytes der;
    ORVASNSharedBytes shared; // the same bytes, as the toolkit's decoder keeps them
    Bytes serial;             // content octets of a listed serial
};

CrlCase makeCase(const std::string& label, size_t entries, const orvtest::Key& key) {
    orvtest::LargeCrl crl = orvtest::makeLargeCrl(entries, key);
    CrlCase c;
    c.label = label;
    c.serial = crl.serial(entries / 2);
    c.shared = std::make_shared<const std::vector<unsigned char>>(crl.der);
    c.der = std::move(crl.der);
    return c;
}

// Ours: load and look up. Returns the entry found (null when not found or on error).
std::unique_ptr<ORVASNRevokedCertificate> orvLoadAndFind(const ORVASNSharedBytes& bytes,
                                                         const ORVASNInteger& serial,
                                                         ORVASNCertificateList& list) {
    std::unique_ptr<ORVASNRevokedCertificate> entry;
    if (orvReadCRLForKeeping(list, bytes) != 0)
        return nullptr;
    if (list.tbsCertList.findRevokedCertificate(serial, entry) != 0)
        return nullptr;
    return entry;
}

struct Asn1IntegerDeleter {
    void operator()(ASN1_INTEGER* i) const { ASN1_INTEGER_free(i); }
};
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, Asn1IntegerDeleter>;

Asn1IntegerPtr opensslSerial(const Bytes& content) {
    BIGNUM* bn = BN_bin2bn(content.data(), static_cast<int>(content.size()), nullptr);
    Asn1IntegerPtr serial(BN_to_ASN1_INTEGER(bn, nullptr));
    BN_free(bn);
    return serial;
}

// OpenSSL: load and look up. Returns the list (null on error); found tells whether the serial
// was listed.
orvtest::X509CrlPtr opensslLoadAndFind(const Bytes& der, const ASN1_INTEGER* serial, bool& found) {
    const unsigned char* p = der.data();
    orvtest::X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
    X509_REVOKED* revoked = nullptr;
    found = crl && X509_CRL_get0_by_serial(crl.get(), &revoked, serial) == 1;
    return crl;
}

void registerBenchmarks(const std::vector<CrlCase>& cases) {
    for (const CrlCase& c : cases) {
        orvbench::registerPair(
            c.label,
            [&c](benchmark::State& state) {
                ORVASNInteger serial;
                if (serial.set_bytes(ORVASNCBuffer(c.serial)) != 0)
                    return state.SkipWithError("bad serial");
                for (auto _ : state) {
                    ORVASNCertificateList list;
                    if (!orvLoadAndFind(c.shared, serial, list))
                        return state.SkipWithError("the listed serial was not found");
                }
            },
            [&c](benchmark::State& state) {
                const Asn1IntegerPtr serial = opensslSerial(c.serial);
                for (auto _ : state) {
                    bool found = false;
                    if (!opensslLoadAndFind(c.der, serial.get(), found) || !found)
                        return state.SkipWithError("the listed serial was not found");
                }
            },
            benchmark::kMillisecond);
    }
}

// --- memory ---

// A field of /proc/self/status in kB, or -1.
long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::stol(line.substr(n + 1));
    return -1;
}

size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes b(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}

struct MemoryFigures {
    bool ok = false;        // the load succeeded and found the serial
    bool peakReset = false; // clear_refs accepted: the peak is the load's own
    long rssBeforeKb = 0;
    long peakKb = 0;
    long heldBytes = 0; // heap in use after the load, list alive
};

// Runs load(path, atPeak) in a forked child; load calls atPeak() while everything it loaded
// is still alive.
template <class Load> MemoryFigures measureInChild(const std::string& path, Load load) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        MemoryFigures m;
        malloc_trim(0);
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
            reset.flush();
            m.peakReset = static_cast<bool>(reset);
        }
        m.rssBeforeKb = statusKb("VmRSS");
        const size_t heapBefore = heapInUse();
        m.ok = load(path, [&] {
            m.peakKb = statusKb("VmHWM");
            m.heldBytes = static_cast<long>(heapInUse()) - static_cast<long>(heapBefore);
        });
        const ssize_t w = write(fds[1], &m, sizeof m);
        _exit(w == static_cast<ssize_t>(sizeof m) ? 0 : 1);
    }
    close(fds[1]);
    MemoryFigures m;
    const ssize_t r = pid > 0 ? read(fds[0], &m, sizeof m) : -1;
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    if (r != static_cast<ssize_t>(sizeof m))
        m.ok = false;
    return m;
}

void printMemory(const char* who, const MemoryFigures& m, size_t size) {
    if (!m.ok) {
        std::printf("%-8s memory not measured (the load failed)\n", who);
        return;
    }
    const double mib = 1024.0 * 1024.0;
    const double growth = static_cast<double>(m.peakKb - m.rssBeforeKb) * 1024.0;
    std::printf(
        "%-8s peak growth %7.1f MiB = %5.2fx the CRL   heap held after load %7.1f MiB = %5.2fx%s\n",
        who, growth / mib, growth / static_cast<double>(size),
        static_cast<double>(m.heldBytes) / mib,
        static_cast<double>(m.heldBytes) / static_cast<double>(size),
        m.peakReset ? "" : "   (peak not reset: upper bound)");
}

void measureMemory(const CrlCase& c) {
    orvtest::TempDir dir;
    const std::string path = dir.write("large.crl", c.der);

    const MemoryFigures ours = measureInChild(path, [&c](const std::string& p, auto atPeak) {
        auto bytes = std::make_shared<const std::vector<unsigned char>>(readFile(p));
        ORVASNInteger serial;
        if (serial.set_bytes(ORVASNCBuffer(c.serial)) != 0)
            return false;
        ORVASNCertificateList list;
        const auto entry = orvLoadAndFind(bytes, serial, list);
        atPeak();
        return entry != nullptr;
    });
    const MemoryFigures theirs = measureInChild(path, [&c](const std::string& p, auto atPeak) {
        const Asn1IntegerPtr serial = opensslSerial(c.serial);
        bool found = false;
        const orvtest::X509CrlPtr crl = opensslLoadAndFind(readFile(p), serial.get(), found);
        atPeak();
        return found;
    });

    const size_t size = c.der.size();
    std::printf("\nMemory, %s (%zu bytes = %.1f MiB), load from file + one lookup:\n",
                c.label.c_str(), size, static_cast<double>(size) / (1024.0 * 1024.0));
    printMemory("ours", ours, size);
    printMemory("OpenSSL", theirs, size);
    if (ours.ok) {
        const double ratio = static_cast<double>(ours.peakKb - ours.rssBeforeKb) * 1024.0 /
                             static_cast<double>(size);
        std::printf("ours: peak growth %.2fx the CRL's size (target <= 2.0x: %s)\n", ratio,
                    ratio <= 2.0 ? "met" : "MISSED");
    }
}

} // namespace

int main(int argc, char** argv) {
    orvbench::BenchmarkArguments args(argc, argv);
    args.initialize();
    if (args.reportUnrecognized())
        return 1;

    const orvtest::Key& key = orvtest::pooledRsa(0);
    std::vector<CrlCase> cases;
    cases.push_back(makeCase("crl1k", 1000, key));
    cases.push_back(makeCase("crl1m", 1000000, key));
    for (const CrlCase& c : cases)
        std::printf("%s: %zu bytes\n", c.label.c_str(), c.der.size());
    registerBenchmarks(cases);

    orvbench::RatioReporter reporter(
        {.nameWidth = 10, .unit = benchmark::kMillisecond, .timeWidth = 10, .timePrecision = 3});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nLoad + one lookup, OpenSSL time / ours (higher is better for ours):\n");
    for (const CrlCase& c : cases)
        reporter.printRatio(c.label, 3.0);
    measureMemory(cases.back());
    benchmark::Shutdown();
    return 0;
}
