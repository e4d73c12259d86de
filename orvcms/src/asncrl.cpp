#include "asncrl.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

using namespace orverr;

// Serial number -> entry offset. The structure check records each entry's (hash, offset) in
// list order as it reads the entry (the bytes are read once for both); the first lookup, or a
// loader with time to spare (groupIndex), groups them by the top bits of
// the hash (a counting sort: linear, and writing to few places at a time), a few entries per
// group. A lookup reads the group's bounds, compares hashes within
// one cache line and reads a serial only where the hash matches.
struct ORVASNRevokedCertificates::Index {
    std::once_flag built;
    // Set once the build has run: every lookup asks, and the once-flag costs more to ask.
    std::atomic<bool> ready{false};
    int status = 0;     // of the build, 0 or the code of a malformed entry
    int scanStatus = 0; // the first entry whose serial could not be read, found by the check
    struct Slot {
        uint32_t hash;
        uint32_t offset;
    };
    std::vector<Slot> slots;      // list order, then grouped by hash >> shift
    std::vector<uint32_t> starts; // group g is slots[starts[g], starts[g + 1])
    unsigned shift = 32;
    ORVASNBufferAdvice advice = nullptr; // told of the index's buffers before they are written

    void advise(void* data, size_t bytes) const {
        if (advice != nullptr)
            advice(data, bytes);
    }
};

// A 32-bit hash of a serial's normalised content octets, eight octets at a time.
static inline uint32_t hashSerial(const ORVASNCBuffer& s) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ s.length();
    const unsigned char* p = s.data();
    size_t n = s.length();
    auto mix = [&h](uint64_t w) {
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    };
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        mix(w);
    }
    if (n > 0) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        mix(w ^ (uint64_t{n} << 59));
    }
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h >> 32);
}

ORVASNRevokedCertificates::ORVASNRevokedCertificates()
    : ORVASNObject({ORVASN_UNIVERSAL, true, 16}) {}
ORVASNRevokedCertificates::~ORVASNRevokedCertificates() = default;

void ORVASNRevokedCertificates::clearValue() {
    m_content = {};
    m_count = 0;
    m_index.reset();
}

// The serial number's content octets of the entry at offset, normalised.
static int entrySerial(const ORVASNCBuffer& content, size_t offset, ORVASNCBuffer& serial,
                       size_t& entryLength) {
    ORVDERHeader e, s;
    const unsigned char* p = content.data() + offset;
    // The common form, read in place: a short SEQUENCE starting with a short INTEGER.
    const size_t left = content.length() - offset;
    if (left >= 4 && p[0] == 0x30 && p[1] < 0x80 && p[2] == 0x02 && p[3] > 0 && p[3] < 0x80 &&
        size_t{p[3]} + 2 <= p[1] && size_t{p[1]} + 2 <= left) {
        serial = orvIntegerNormalize(ORVASNCBuffer(p + 4, p[3]));
        entryLength = size_t{p[1]} + 2;
        return 0;
    }
    if (int rc = orvDerParseHeader(p, content.length() - offset, e))
        return rc;
    if (int rc = orvDerParseHeader(p + e.headerLength, e.contentLength, s))
        return rc;
    if (!(s.tag == ORVASNTag{ORVASN_UNIVERSAL, false, 2}) || s.contentLength == 0)
        return ASN_TAG_MISMATCH;
    serial =
        orvIntegerNormalize(ORVASNCBuffer(p + e.headerLength + s.headerLength, s.contentLength));
    entryLength = e.totalLength();
    return 0;
}

// Whether the n octets at p are well-formed elements written in the short form alone (tag
// numbers below 31, lengths below 128), nested ones included, within the nesting bound from
// depth. Nearly every CRL entry is; false means "not known", and the general check then
// gives the answer and its code. A loop with its own stack: no call per nested element.
static inline bool shortFormElements(const unsigned char* p, size_t n, int depth) {
    constexpr int kLevels = 8;
    const unsigned char* ends[kLevels];
    int top = 0;
    const unsigned char* end = p + n;
    if (depth > ORVASN_MAX_DEPTH)
        return false;
    for (;;) {
        if (p == end) {
            if (top == 0)
                return true;
            end = ends[--top];
            continue;
        }
        const size_t avail = static_cast<size_t>(end - p);
        if (avail < 2 || (p[0] & 0x1f) == 0x1f || p[1] >= 0x80 || size_t{p[1]} > avail - 2)
            return false;
        const unsigned char* next = p + 2 + p[1];
        if (p[0] & 0x20) {
            if (top == kLevels || depth + top + 1 > ORVASN_MAX_DEPTH)
                return false;
            ends[top++] = end;
            end = next;
            p += 2;
        } else {
            p = next;
        }
    }
}

int ORVASNRevokedCertificates::decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                             int depth) {
    if (h.contentLength >= 0xffffffffu)
        return ASN_VALUE_RANGE;
    Adopted adopted = std::move(m_adopt);
    m_adopt = {};
    if (adopted.index && adopted.content.data() == content &&
        adopted.content.length() == h.contentLength) {
        // The same bytes, already checked: their index is shared, not built again.
        m_content = adopted.content;
        m_count = adopted.count;
        m_index = std::move(adopted.index);
        return 0;
    }
    // Structure of every entry: a SEQUENCE of well-formed elements; and its serial's hash.
    auto index = std::make_shared<Index>();
    index->advice = m_advice;
    const ORVASNCBuffer all(content, h.contentLength);
    const unsigned char* p = content;
    size_t left = h.contentLength;
    size_t count = 0;
    while (left > 0) {
        size_t total;
        if (left >= 2 && p[0] == 0x30 && p[1] < 0x80 && size_t{p[1]} + 2 <= left &&
            shortFormElements(p + 2, p[1], depth + 2)) {
            total = size_t{p[1]} + 2;
        } else {
            ORVDERHeader e;
            if (int rc = orvDerParseHeader(p, left, e))
                return rc;
            if (!(e.tag == ORVASNTag{ORVASN_UNIVERSAL, true, 16}))
                return ASN_TAG_MISMATCH;
            if (int rc = orvDerValidateElements(p + e.headerLength, e.contentLength, depth + 2))
                return rc;
            total = e.totalLength();
        }
        if (index->scanStatus == 0) {
            // An entry without a readable serial fails the lookups, as it always has, not
            // the decoding.
            const auto off = static_cast<size_t>(p - content);
            if (count == 0) { // room for as many entries as about this size fill the list
                index->slots.reserve(h.contentLength / std::max<size_t>(total - 1, 16));
                index->advise(index->slots.data(), index->slots.capacity() * sizeof(Index::Slot));
            }
            ORVASNCBuffer serial;
            if (total >= 4 && p[1] < 0x80 && p[2] == 0x02 && p[3] > 0 && p[3] < 0x80 &&
                size_t{p[3]} + 2 <= p[1]) {
                // The common form, read in place: a short SEQUENCE starting with a short
                // INTEGER whose first octet is seldom one normalising removes.
                serial = ORVASNCBuffer(p + 4, p[3]);
                if (p[3] > 1 && (p[4] == 0x00 || p[4] == 0xff))
                    serial = orvIntegerNormalize(serial);
            } else {
                size_t len;
                index->scanStatus = entrySerial(all, off, serial, len);
            }
            if (index->scanStatus == 0)
                index->slots.push_back({hashSerial(serial), static_cast<uint32_t>(off)});
        }
        p += total;
        left -= total;
        ++count;
    }
    m_content = ORVASNCBuffer(content, h.contentLength);
    m_count = count;
    if (index->scanStatus != 0)
        index->slots = {};
    else if (index->slots.capacity() > count + count / 16)
        index->slots.shrink_to_fit(); // entries smaller than the first: no room held idle
    m_index = std::move(index);
    return 0;
}

int ORVASNRevokedCertificates::decodeAt(size_t offset, ORVASNRevokedCertificate& e,
                                        size_t& length) const {
    const unsigned char* p = m_content.data() + offset;
    const unsigned char* start = p;
    if (int rc = decodeDetached(e, p, m_content.end(), 2))
        return rc;
    length = static_cast<size_t>(p - start);
    return 0;
}

int ORVASNRevokedCertificates::buildIndex(Index& index) const {
    if (index.scanStatus != 0)
        return index.scanStatus;
    // About four entries per group, grouped in two rounds so that each round writes to few
    // places at once (a million entries: 512 buckets of 512 groups).
    const size_t n = index.slots.size();
    unsigned bits = 0;
    while (bits < 30 && (size_t{1} << bits) * 4 < n)
        ++bits;
    const unsigned hiBits = bits / 2, loBits = bits - hiBits;
    index.shift = 32 - bits;
    const size_t buckets = size_t{1} << hiBits;
    auto bucketOf = [&](uint32_t h) { return static_cast<size_t>(uint64_t{h} >> (32 - hiBits)); };
    // Round one: by bucket, into a scratch copy (placing entries in place instead would
    // chain one cache miss to the next). next[b] ends as the end of bucket b.
    std::vector<uint32_t> next(buckets + 1, 0);
    for (const Index::Slot& slot : index.slots)
        ++next[bucketOf(slot.hash) + 1];
    for (size_t b = 0; b < buckets; ++b)
        next[b + 1] += next[b];
    std::vector<Index::Slot> scratch;
    scratch.reserve(n);
    index.advise(scratch.data(), n * sizeof(Index::Slot));
    scratch.resize(n);
    for (const Index::Slot& slot : index.slots)
        scratch[next[bucketOf(slot.hash)]++] = slot;
    // Round two, within each bucket: by group, back into slots.
    const size_t perBucket = size_t{1} << loBits;
    const uint64_t loMask = perBucket - 1;
    auto groupIn = [&](uint32_t h) {
        return static_cast<size_t>((uint64_t{h} >> index.shift) & loMask);
    };
    index.starts.assign((buckets << loBits) + 1, 0);
    std::vector<uint32_t> count(perBucket + 1);
    for (size_t b = 0, begin = 0; b < buckets; begin = next[b], ++b) {
        const size_t end = next[b];
        std::fill(count.begin(), count.end(), 0);
        for (size_t i = begin; i < end; ++i)
            ++count[groupIn(scratch[i].hash) + 1];
        for (size_t k = 0; k < perBucket; ++k) {
            count[k + 1] += count[k];
            index.starts[(b << loBits) + k] = static_cast<uint32_t>(begin + count[k]);
        }
        for (size_t i = begin; i < end; ++i)
            index.slots[begin + count[groupIn(scratch[i].hash)]++] = scratch[i];
    }
    index.starts.back() = static_cast<uint32_t>(n);
    return 0;
}

void ORVASNRevokedCertificates::groupIndex() const {
    if (m_count == 0 || !m_index)
        return;
    Index& index = *m_index;
    if (index.ready.load(std::memory_order_acquire))
        return;
    std::call_once(index.built, [&] {
        index.status = buildIndex(index);
        if (index.status != 0) { // nothing found past a failed build
            index.slots.clear();
            index.starts.assign(2, 0);
            index.shift = 32;
        }
        index.ready.store(true, std::memory_order_release);
    });
}

int ORVASNRevokedCertificates::find(const ORVASNCBuffer& serialContent,
                                    std::unique_ptr<ORVASNRevokedCertificate>& entry) const {
    entry.reset();
    if (!is_present() || m_count == 0 || !m_index)
        return 0;
    groupIndex();
    const Index& index = *m_index;
    if (index.status != 0)
        return index.status;
    const ORVASNCBuffer want = orvIntegerNormalize(serialContent);
    const uint32_t h = hashSerial(want);
    const size_t g = static_cast<size_t>(uint64_t{h} >> index.shift);
    for (uint32_t i = index.starts[g]; i < index.starts[g + 1]; ++i) {
        if (index.slots[i].hash != h)
            continue;
        const size_t off = index.slots[i].offset;
        ORVASNCBuffer serial;
        size_t len;
        if (int rc = entrySerial(m_content, off, serial, len))
            return rc;
        if (!(serial == want))
            continue;
        // The entry gets its own copy of its bytes, so it may outlive the list.
        auto e = std::make_unique<ORVASNRevokedCertificate>();
        if (int rc = e->read(m_content.sub(off, len)))
            return rc;
        entry = std::move(e);
        return 0;
    }
    return 0;
}

int ORVASNTBSCertList::findRevokedCertificate(
    const ORVASNInteger& serial, std::unique_ptr<ORVASNRevokedCertificate>& entry) const {
    entry.reset();
    ORVASNCBuffer s;
    if (int rc = serial.get_bytes(s))
        return rc;
    return revokedCertificates.find(s, entry);
}

// --- CertificateList: sharing what was built from one decoding ---

ORVASNCertificateList::~ORVASNCertificateList() = default;

int ORVASNCertificateList::decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                         int depth) {
    std::shared_ptr<ORVASNSignedMemo> adopted = std::move(m_adoptMemo);
    m_adoptMemo.reset();
    if (adopted) {
        int rc = ORVASNSequence::decodeContent(h, content, depth);
        if (rc == 0)
            m_memo = std::move(adopted);
        return rc;
    }
    int rc = ORVASNSequence::decodeContent(h, content, depth);
    if (rc != 0)
        return rc;
    // Bound to the list's whole element, which the header precedes.
    m_memo = std::make_shared<ORVASNSignedMemo>(
        ORVASNCBuffer(content - h.headerLength, h.totalLength()));
    return 0;
}

void ORVASNCertificateList::clearValue() {
    ORVASNSequence::clearValue();
    m_memo.reset();
}

int ORVASNCertificateList::readShared(const ORVASNCertificateList& decoded) {
    const ORVASNSharedBytes bytes = decoded.sharedEncoding();
    if (!bytes)
        return ASN_EMPTY_INPUT;
    const ORVASNRevokedCertificates& theirs = decoded.tbsCertList.revokedCertificates;
    tbsCertList.revokedCertificates.m_adopt = {theirs.m_content, theirs.m_count, theirs.m_index};
    m_adoptMemo = decoded.m_memo;
    // The same bytes decoded again: the checks only run where nothing is shared.
    int rc = read(bytes);
    tbsCertList.revokedCertificates.m_adopt = {};
    m_adoptMemo.reset();
    return rc;
}
