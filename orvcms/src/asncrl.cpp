/*
 * Holds a list of revoked certificates as one run of encoded bytes and decodes a single entry only
 * when it is looked up. Decoding walks the run to check its structure and count the entries. The
 * first lookup by serial number then builds a hash table of entry offsets, which later lookups
 * reuse until the content is replaced or cleared. Lookups are const yet fill in that table, so the
 * first one changes shared state.
 */
#include "asncrl.h"

using namespace orverr;

// Serial number -> entry offset, open addressing with linear probing. Offsets are stored
// plus one so that 0 marks a free slot; the table stays at most half full.
struct ORVASNRevokedCertificates::Index {
    std::vector<uint32_t> slots;
    size_t mask = 0;
};

// The last shift folds high bits into the low ones, since callers keep only the low bits through
// the mask.
static uint64_t hashSerial(const ORVASNCBuffer& s) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h ^ (h >> 29);
}

ORVASNRevokedCertificates::ORVASNRevokedCertificates() : ORVASNObject({ORVASN_UNIVERSAL, true, 16}) {}
ORVASNRevokedCertificates::~ORVASNRevokedCertificates() = default;

void ORVASNRevokedCertificates::clearValue() {
    m_content = {};
    m_count = 0;
    m_index.reset();
}

int ORVASNRevokedCertificates::decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                             int depth) {
    // Offsets plus one must fit the 32-bit slots.
    if (h.contentLength >= 0xffffffffu) return ASN_VALUE_RANGE;
    // Structure of every entry: a SEQUENCE of well-formed elements.
    const unsigned char* p = content;
    size_t left = h.contentLength;
    size_t count = 0;
    while (left > 0) {
        ORVDERHeader e;
        if (int rc = orvDerParseHeader(p, left, e)) return rc;
        if (!(e.tag == ORVASNTag{ORVASN_UNIVERSAL, true, 16})) return ASN_TAG_MISMATCH;
        if (int rc = orvDerValidateElements(p + e.headerLength, e.contentLength, depth + 2))
            return rc;
        p += e.totalLength();
        left -= e.totalLength();
        ++count;
    }
    // Assigned only after the whole walk succeeds, so a failed decode leaves the former list in
    // place. The index goes too, as its offsets refer to the old bytes.
    m_content = ORVASNCBuffer(content, h.contentLength);
    m_count = count;
    m_index.reset();
    return 0;
}

// The offset must be the start of an entry; length returns the entry's encoded size, so a caller
// can step to the next one.
int ORVASNRevokedCertificates::decodeAt(size_t offset, ORVASNRevokedCertificate& e,
                                        size_t& length) const {
    const unsigned char* p = m_content.data() + offset;
    const unsigned char* start = p;
    e.clearValue();
    if (int rc = e.decodeElement(p, m_content.end(), 2)) return rc;
    length = static_cast<size_t>(p - start);
    return 0;
}

// The serial number's content octets of the entry at offset, normalised.
static int entrySerial(const ORVASNCBuffer& content, size_t offset, ORVASNCBuffer& serial,
                       size_t& entryLength) {
    ORVDERHeader e, s;
    const unsigned char* p = content.data() + offset;
    if (int rc = orvDerParseHeader(p, content.length() - offset, e)) return rc;
    if (int rc = orvDerParseHeader(p + e.headerLength, e.contentLength, s)) return rc;
    if (!(s.tag == ORVASNTag{ORVASN_UNIVERSAL, false, 2}) || s.contentLength == 0)
        return ASN_TAG_MISMATCH;
    serial = orvIntegerNormalize(
        ORVASNCBuffer(p + e.headerLength + s.headerLength, s.contentLength));
    entryLength = e.totalLength();
    return 0;
}

int ORVASNRevokedCertificates::buildIndex() const {
    auto idx = std::make_unique<Index>();
    // A power of two lets the mask replace a modulo: 8 entries fit 16 slots, 9 get 32. The free
    // slots are what end the probe loops.
    size_t cap = 16;
    while (cap < m_count * 2) cap <<= 1;
    idx->slots.assign(cap, 0);
    idx->mask = cap - 1;
    size_t off = 0;
    while (off < m_content.length()) {
        ORVASNCBuffer serial;
        size_t len;
        if (int rc = entrySerial(m_content, off, serial, len)) return rc;
        size_t i = hashSerial(serial) & idx->mask;
        while (idx->slots[i] != 0) i = (i + 1) & idx->mask;
        idx->slots[i] = static_cast<uint32_t>(off + 1);
        off += len;
    }
    // Stored only when complete; after an error the next lookup builds again.
    m_index = std::move(idx);
    return 0;
}

// An unknown serial is not an error: the result is 0 with a null entry, so callers must test both.
int ORVASNRevokedCertificates::find(const ORVASNCBuffer& serialContent,
                                    std::unique_ptr<ORVASNRevokedCertificate>& entry) const {
    entry.reset();
    if (!is_present() || m_count == 0) return 0;
    if (!m_index) {
        if (int rc = buildIndex()) return rc;
    }
    // Padding must not matter: 00 05 has to find an entry stored as 05.
    const ORVASNCBuffer want = orvIntegerNormalize(serialContent);
    for (size_t i = hashSerial(want) & m_index->mask; m_index->slots[i] != 0;
         i = (i + 1) & m_index->mask) {
        const size_t off = m_index->slots[i] - 1;
        ORVASNCBuffer serial;
        size_t len;
        if (int rc = entrySerial(m_content, off, serial, len)) return rc;
        // Different serials may share a probe run, so the octets decide.
        if (!(serial == want)) continue;
        // The entry gets its own copy of its bytes, so it may outlive the list.
        auto e = std::make_unique<ORVASNRevokedCertificate>();
        if (int rc = e->read(m_content.sub(off, len))) return rc;
        entry = std::move(e);
        return 0;
    }
    return 0;
}

int ORVASNTBSCertList::findRevokedCertificate(
    const ORVASNInteger& serial, std::unique_ptr<ORVASNRevokedCertificate>& entry) const {
    entry.reset();
    ORVASNCBuffer s;
    if (int rc = serial.get_bytes(s)) return rc;
    return revokedCertificates.find(s, entry);
}
