// What the benchmark programs share. Each keeps the time per iteration of every benchmark and
// prints a summary after the Google Benchmark table. Most register a case twice, as
// "<case>/orv" (the toolkit) and "<case>/openssl" (the peer), and print per case OpenSSL's
// time over ours and whether that ratio reaches the case's target.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "orvbuffer.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvlibmanager.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace orvbench {

// Distinct certificates made cheaply: a template whose serial and subject are rewritten, the
// template's signature kept (they are loaded and indexed, never signature-checked), so a
// hundred thousand take a second rather than a hundred thousand signings.
inline std::vector<ORVASNSharedBytes> unrelatedCertificates(size_t count) {
    orvtest::CertTemplate tmpl = orvtest::endEntityCert(
        orvtest::dn({{"CN", "template"}}), orvtest::pooledEd25519(1), orvtest::pooledEd25519(0),
        orvtest::dn({{"O", "Elsewhere"}, {"CN", "Unrelated Issuing CA"}}));
    const orvtest::Bytes templ = orvtest::makeCert(tmpl);
    const std::vector<orvtest::Bytes> parts = orvtest::splitSequence(templ);
    std::vector<orvtest::Bytes> tbsFields = orvtest::splitSequence(parts.at(0));
    std::vector<ORVASNSharedBytes> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        tbsFields[1] = orvtest::derInteger(static_cast<int64_t>(i) + 1);
        tbsFields[5] = orvtest::nameDer(orvtest::dn({{"O", "Elsewhere"},
                                                     {"OU", "Unit " + std::to_string(i / 1000)},
                                                     {"CN", "Unrelated " + std::to_string(i)}}));
        out.push_back(std::make_shared<const std::vector<unsigned char>>(
            orvtest::seq({orvtest::seq(tbsFields), parts.at(1), parts.at(2)})));
    }
    return out;
}

// The validation plug-in, loaded by path through the library manager as a host loads it.
class Plugin {
public:
    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    ~Plugin() { unload(); }

    // Loads the library; its entry is the newest registration of the name, which is this
    // library's even when another build of the plug-in is loaded already. False (with a
    // message on stderr) when it does not load or registers nothing.
    bool load(const std::string& path) {
        try {
            m_handle = ORVLibraryManager::loadLibrary(ORVString(path));
        } catch (const ORVException& e) {
            std::fprintf(stderr, "%s\n", e.describe().c_str());
            return false;
        }
        m_entry = ORVLibraryManager::findLibEntry(ORVString("orv7peltrix"));
        if (!m_entry)
            std::fprintf(stderr, "%s registers no entry 'orv7peltrix'\n", path.c_str());
        return m_entry != nullptr;
    }
    // Validators made from the plug-in must be gone before it is unloaded.
    void unload() {
        if (!m_handle)
            return;
        try {
            ORVLibraryManager::unloadLibrary(m_handle);
        } catch (const ORVException& e) {
            std::fprintf(stderr, "%s\n", e.describe().c_str());
        }
        m_handle = nullptr;
        m_entry = nullptr;
    }
    bool loaded() const { return m_entry != nullptr; }
    // A validator for the method object, owned by the caller.
    std::unique_ptr<ORVValidator> validator(const ORVVALMethod::OBJECT& method) const {
        return std::unique_ptr<ORVValidator>(
            static_cast<ORVValidator*>(m_entry(const_cast<ORVVALMethod::OBJECT*>(&method))));
    }

private:
    ORVLibHandle m_handle = nullptr;
    ORVLibEntry m_entry = nullptr;
};

// Name suffixes of the two sides of a case.
inline constexpr const char* kOurs = "/orv";
inline constexpr const char* kTheirs = "/openssl";

// Registers both sides of a case under the names RatioReporter pairs. Without a unit the
// benchmarks keep Google Benchmark's default one.
template <class Ours, class Theirs>
void registerPair(const std::string& name, Ours ours, Theirs theirs,
                  std::optional<benchmark::TimeUnit> unit = std::nullopt) {
    benchmark::internal::Benchmark* o =
        benchmark::RegisterBenchmark((name + kOurs).c_str(), std::move(ours));
    benchmark::internal::Benchmark* t =
        benchmark::RegisterBenchmark((name + kTheirs).c_str(), std::move(theirs));
    if (unit) {
        o->Unit(*unit);
        t->Unit(*unit);
    }
}

// How the summary prints a case: the width the case names are padded to, the unit of the
// times with their printf width and precision, and the width of the ratio.
struct RatioFormat {
    int nameWidth = 10;
    benchmark::TimeUnit unit = benchmark::kNanosecond;
    int timeWidth = 10;
    int timePrecision = 0;
    int ratioWidth = 6;
    // Compare the fastest repetitions rather than the means of all of them.
    bool fastest = false;
};

// Shows the usual table and keeps the time per iteration of every benchmark, for a summary
// printed once all have run.
class IterationTimeReporter : public benchmark::ConsoleReporter {
public:
    IterationTimeReporter()
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration || r.iterations == 0)
                continue;
            Total& t = m_totals[r.benchmark_name()];
            t.seconds += r.real_accumulated_time;
            t.iterations += static_cast<double>(r.iterations);
            const double run = r.real_accumulated_time / static_cast<double>(r.iterations);
            if (t.fastest <= 0 || run < t.fastest)
                t.fastest = run;
        }
    }

    // Seconds per iteration, or a negative value when the benchmark did not run.
    [[nodiscard]] double perIteration(const std::string& name) const {
        auto it = m_totals.find(name);
        return it == m_totals.end() ? -1.0 : it->second.seconds / it->second.iterations;
    }
    // Seconds per iteration of the fastest repetition (the one least disturbed by whatever
    // else the machine runs), or a negative value when the benchmark did not run.
    [[nodiscard]] double fastestPerIteration(const std::string& name) const {
        auto it = m_totals.find(name);
        return it == m_totals.end() ? -1.0 : it->second.fastest;
    }

private:
    struct Total {
        double seconds = 0;
        double iterations = 0;
        double fastest = -1;
    };
    std::map<std::string, Total> m_totals;
};

// The summary of cases registered with registerPair: ours against OpenSSL's, per case.
class RatioReporter : public IterationTimeReporter {
public:
    explicit RatioReporter(const RatioFormat& format) : m_format(format) {}

    // One line for the case: both times, OpenSSL's over ours and, when target is above 0,
    // whether the ratio reaches it.
    void printRatio(const std::string& name, double target) const {
        const RatioFormat& f = m_format;
        const double ours =
            f.fastest ? fastestPerIteration(name + kOurs) : perIteration(name + kOurs);
        const double theirs =
            f.fastest ? fastestPerIteration(name + kTheirs) : perIteration(name + kTheirs);
        if (ours <= 0 || theirs <= 0) {
            std::printf("%-*s not measured (filtered out or failed)\n", f.nameWidth, name.c_str());
            return;
        }
        const double ratio = theirs / ours;
        const double scale = benchmark::GetTimeUnitMultiplier(f.unit);
        const char* unit = benchmark::GetTimeUnitString(f.unit);
        std::printf("%-*s ours %*.*f %s  OpenSSL %*.*f %s  OpenSSL/ours %*.2fx", f.nameWidth,
                    name.c_str(), f.timeWidth, f.timePrecision, ours * scale, unit, f.timeWidth,
                    f.timePrecision, theirs * scale, unit, f.ratioWidth, ratio);
        if (target > 0)
            std::printf("  (target >= %.1fx: %s)", target, ratio >= target ? "met" : "MISSED");
        std::printf("\n");
    }

private:
    RatioFormat m_format;
};

// The program's arguments for Google Benchmark, with a short measuring time added unless one
// is given. The arguments point into this object, which therefore neither copies nor moves.
class BenchmarkArguments {
public:
    BenchmarkArguments(int argc, char** argv) : m_args(argv, argv + argc) {
        bool given = false;
        for (int i = 1; i < argc; ++i)
            given = given || std::strncmp(argv[i], "--benchmark_min_time", 20) == 0;
        if (!given)
            m_args.push_back(m_minTime.data());
    }
    BenchmarkArguments(const BenchmarkArguments&) = delete;
    BenchmarkArguments& operator=(const BenchmarkArguments&) = delete;

    // Hands the arguments to Google Benchmark, which takes out the ones it knows.
    void initialize() {
        m_count = static_cast<int>(m_args.size());
        benchmark::Initialize(&m_count, m_args.data());
    }
    // After initialize: whether arguments are left that Google Benchmark does not know (it
    // prints them).
    [[nodiscard]] bool reportUnrecognized() {
        return benchmark::ReportUnrecognizedArguments(m_count, m_args.data());
    }

private:
    std::string m_minTime = "--benchmark_min_time=0.3";
    std::vector<char*> m_args;
    int m_count = 0;
};

} // namespace orvbench
