#include "asncrl.h"
#include "orvkry.h"

#include <mutex>

using namespace orverr;

// Serial number -> entry offset, open addressing with linear probing. Offsets are stored
// plus one so that 0 marks a free slot; the table stays at most half full.
struct ORVASNRevokedCertificates::Index {
    std::once_flag built;
    int status = 0; // of the build, 0 or the code of a malformed entry
    std::vector<uint32_t> slots;
    size_t mask = 0;
};

static uint64_t hashSerial(const ORVASNCBuffer& s) {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h ^ (h >> 29);
}

ORVASNRevokedCertificates::ORVASNRevokedCertificates()
    : ORVASNObject({ORVASN_UNIVERSAL, true, 16}) {}
ORVASNRevokedCertificates::~ORVASNRevokedCertificates() = default;

void ORVASNRevokedCertificates::clearValue() {
    m_content = {};
    m_count = 0;
    m_index.reset();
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
    // Structure of every entry: a SEQUENCE of well-formed elements.
    const unsigned char* p = content;
    size_t left = h.contentLength;
    size_t count = 0;
    while (left > 0) {
        ORVDERHeader e;
        if (int rc = orvDerParseHeader(p, left, e))
            return rc;
        if (!(e.tag == ORVASNTag{ORVASN_UNIVERSAL, true, 16}))
            return ASN_TAG_MISMATCH;
        if (int rc = orvDerValidateElements(p + e.headerLength, e.contentLength, depth + 2))
            return rc;
        p += e.totalLength();
        left -= e.totalLength();
        ++count;
    }
    m_content = ORVASNCBuffer(content, h.contentLength);
    m_count = count;
    m_index = std::make_shared<Index>();
    return 0;
}

int ORVASNRevokedCertificates::decodeAt(size_t offset, ORVASNRevokedCertificate& e,
                                        size_t& length) const {
    const unsigned char* p = m_content.data() + offset;
    const unsigned char* start = p;
    e.clearValue();
    if (int rc = e.decodeElement(p, m_content.end(), 2))
        return rc;
    length = static_cast<size_t>(p - start);
    return 0;
}

// The serial number's content octets of the entry at offset, normalised.
static int entrySerial(const ORVASNCBuffer& content, size_t offset, ORVASNCBuffer& serial,
                       size_t& entryLength) {
    ORVDERHeader e, s;
    const unsigned char* p = content.data() + offset;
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

int ORVASNRevokedCertificates::buildIndex(Index& index) const {
    Index* idx = &index;
    size_t cap = 16;
    while (cap < m_count * 2)
        cap <<= 1;
    idx->slots.assign(cap, 0);
    idx->mask = cap - 1;
    size_t off = 0;
    while (off < m_content.length()) {
        ORVASNCBuffer serial;
        size_t len;
        if (int rc = entrySerial(m_content, off, serial, len))
            return rc;
        size_t i = hashSerial(serial) & idx->mask;
        while (idx->slots[i] != 0)
            i = (i + 1) & idx->mask;
        idx->slots[i] = static_cast<uint32_t>(off + 1);
        off += len;
    }
    return 0;
}

int ORVASNRevokedCertificates::find(const ORVASNCBuffer& serialContent,
                                    std::unique_ptr<ORVASNRevokedCertificate>& entry) const {
    entry.reset();
    if (!is_present() || m_count == 0 || !m_index)
        return 0;
    Index& index = *m_index;
    std::call_once(index.built, [&] {
        index.status = buildIndex(index);
        if (index.status != 0)
            index.slots.assign(1, 0); // nothing found past a failed build
    });
    if (index.status != 0)
        return index.status;
    const ORVASNCBuffer want = orvIntegerNormalize(serialContent);
    for (size_t i = hashSerial(want) & index.mask; index.slots[i] != 0; i = (i + 1) & index.mask) {
        const size_t off = index.slots[i] - 1;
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

struct ORVASNCertificateList::Digest {
    std::once_flag computed;
    std::array<unsigned char, 32> value{};
    bool ok = false;
};

ORVASNCertificateList::~ORVASNCertificateList() = default;

int ORVASNCertificateList::decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                         int depth) {
    std::shared_ptr<Digest> adopted = std::move(m_adoptDigest);
    m_adoptDigest.reset();
    int rc = ORVASNSequence::decodeContent(h, content, depth);
    if (rc != 0)
        return rc;
    m_digest = adopted ? std::move(adopted) : std::make_shared<Digest>();
    return 0;
}

void ORVASNCertificateList::clearValue() {
    ORVASNSequence::clearValue();
    m_digest.reset();
}

int ORVASNCertificateList::readShared(const ORVASNCertificateList& decoded) {
    if (!decoded.m_keep || decoded.encoding().empty())
        return ASN_EMPTY_INPUT;
    const ORVASNRevokedCertificates& theirs = decoded.tbsCertList.revokedCertificates;
    tbsCertList.revokedCertificates.m_adopt = {theirs.m_content, theirs.m_count, theirs.m_index};
    m_adoptDigest = decoded.m_digest;
    // The same bytes decoded again: the checks only run where nothing is shared.
    int rc = read(decoded.m_keep);
    tbsCertList.revokedCertificates.m_adopt = {};
    m_adoptDigest.reset();
    return rc;
}

const std::array<unsigned char, 32>* ORVASNCertificateList::tbsDigest() const {
    const ORVASNCBuffer tbs = tbsCertList.encoding();
    if (!m_digest || tbs.empty())
        return nullptr;
    Digest& d = *m_digest;
    std::call_once(d.computed, [&] {
        try {
            d.value = orvkrySHA256(tbs);
            d.ok = true;
        } catch (const ORVException&) {
            d.ok = false;
        }
    });
    return d.ok ? &d.value : nullptr;
}
