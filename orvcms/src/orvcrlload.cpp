#include "orvcrlload.h"

#include <atomic>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#endif

#include "orvkry.h"

namespace {

// Lists at least this large are loaded with their signed part hashed on a second thread.
constexpr size_t kParallelDigestBytes = 1 << 20;

// Asks for the large pages of the system, where it has them on request, for the whole ones
// inside a buffer not yet written: the serial index of a list of a million entries then faults
// its megabytes in a few steps instead of thousands.
void preferLargePages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const auto from = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const auto to = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLarge - 1);
    if (to > from) // advice only: where it is not taken, the pages are the usual ones
        (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// How many cores this thread may run on: the machine's where that cannot be told, 0 where
// neither can.
unsigned usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

// The signed part (tbsCertList) of the CRL in der, located by its headers alone; empty when
// they cannot be read (the decoder then tells why).
ORVASNCBuffer signedPartOf(const ORVASNSharedBytes& der) {
    ORVDERHeader outer, tbs;
    if (orvDerParseHeader(der->data(), der->size(), outer) != 0 ||
        outer.totalLength() > der->size())
        return {};
    const unsigned char* content = der->data() + outer.headerLength;
    if (orvDerParseHeader(content, outer.contentLength, tbs) != 0 ||
        tbs.totalLength() > outer.contentLength)
        return {};
    return ORVASNCBuffer(content, tbs.totalLength());
}

} // namespace

int orvReadCRLForKeeping(ORVASNCertificateList& crl, const ORVASNSharedBytes& der) {
    crl.tbsCertList.revokedCertificates.setBufferAdvice(preferLargePages);
    ORVASNCBuffer early;
    if (der->size() >= kParallelDigestBytes)
        early = signedPartOf(der);
    struct Hasher {
        std::thread thread;
        ORVKRYSHA256 value{};
        bool ok = false;
        std::atomic<bool> done{false};
        ~Hasher() {
            if (thread.joinable())
                thread.join();
        }
    } hasher;
    if (!early.empty()) {
        try {
            hasher.thread = std::thread([early, h = &hasher] {
                try {
                    h->value = orvkrySHA256(early);
                    h->ok = true;
                } catch (...) {
                    h->ok = false; // nothing may leave the thread: verified without the digest
                }
                h->done.store(true, std::memory_order_release);
            });
        } catch (const std::system_error&) {
            early = {}; // no thread: hashed when first asked for
        }
    }
    const int rc = crl.read(der);
    const bool hashed = hasher.thread.joinable();
    if (hashed && rc == 0 && !hasher.done.load(std::memory_order_acquire) && usableCores() != 1)
        crl.tbsCertList.revokedCertificates.groupIndex();
    if (hashed)
        hasher.thread.join();
    if (rc != 0)
        return rc;
    // The digest is the memo's only when the decoded list's signed part is those very bytes.
    const ORVASNCBuffer received = crl.tbsCertList.encoding();
    ORVASNSignedMemo* memo = crl.signedMemo();
    if (hashed && memo != nullptr && received.data() == early.data() &&
        received.length() == early.length())
        memo->setDigest(hasher.value, hasher.ok);
    return 0;
}
