// The public suffix list through libpsl, loaded on first use: libpsl brings libidn2 and
// libunistring, which would otherwise cost every program start (about a millisecond) though
// only peer-name checks read the list.
#include "orvpublicsuffix.h"

#include "orverrors.h"
#include "orvexception.h"

#include <dlfcn.h>
#include <libpsl.h>

#include <atomic>
#include <mutex>

namespace {

// libpsl's shared object, by the soname a program linked against it would record.
constexpr const char* kLibpsl = "libpsl.so.5";

struct Libpsl {
    decltype(&psl_latest) latest = nullptr;
    decltype(&psl_load_file) loadFile = nullptr;
    decltype(&psl_is_public_suffix2) isPublicSuffix2 = nullptr;
    decltype(&psl_free) free = nullptr;
    std::string problem; // why it could not be loaded
};

template <class F> bool bind(void* handle, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

// The library, loaded once and kept for the life of the process; raises ORVException
// (orverr::FILE_ERROR) when it cannot be loaded.
const Libpsl& libpsl() {
    static std::once_flag once;
    static Libpsl lib;
    std::call_once(once, [] {
        void* handle = dlopen(kLibpsl, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            lib.problem = why ? why : kLibpsl;
            return;
        }
        if (!bind(handle, "psl_latest", lib.latest) ||
            !bind(handle, "psl_load_file", lib.loadFile) ||
            !bind(handle, "psl_is_public_suffix2", lib.isPublicSuffix2) ||
            !bind(handle, "psl_free", lib.free)) {
            lib.latest = nullptr;
            lib.problem = std::string(kLibpsl) + " lacks a function the list needs";
        }
    });
    if (!lib.latest)
        ORV_THROW(ORVException, orverr::FILE_ERROR,
                  "the public suffix list cannot be read: " + lib.problem);
    return lib;
}

std::atomic<uint64_t> g_loads{0};

} // namespace

void ORVPublicSuffixList::Free::operator()(psl_ctx_st* p) const {
    libpsl().free(p);
}

ORVPublicSuffixList::ORVPublicSuffixList() : m_psl(libpsl().latest(nullptr)) {
    if (!m_psl)
        ORV_THROW(ORVException, orverr::FILE_ERROR,
                  "the system's public suffix list cannot be loaded");
    g_loads.fetch_add(1, std::memory_order_relaxed);
}

ORVPublicSuffixList::ORVPublicSuffixList(const std::string& path)
    : m_psl(libpsl().loadFile(path.c_str())) {
    if (!m_psl)
        ORV_THROW(ORVException, orverr::FILE_ERROR,
                  "the public suffix list " + path + " cannot be loaded");
    g_loads.fetch_add(1, std::memory_order_relaxed);
}

const ORVPublicSuffixList& ORVPublicSuffixList::shared() {
    static const ORVPublicSuffixList list;
    return list;
}

uint64_t ORVPublicSuffixList::loadCount() {
    return g_loads.load(std::memory_order_relaxed);
}

ORVPublicSuffixList::~ORVPublicSuffixList() = default;

bool ORVPublicSuffixList::isPublicSuffix(std::string_view domain, Sections sections) const {
    const std::string text(domain); // libpsl wants a terminated string
    const int type = sections == Sections::ICANN ? PSL_TYPE_ICANN : PSL_TYPE_ANY;
    return libpsl().isPublicSuffix2(m_psl.get(), text.c_str(), type) != 0;
}
