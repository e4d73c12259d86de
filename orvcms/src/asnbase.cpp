#include "asnbase.h"

#include <algorithm>

using namespace orverr;

int orvDerParseHeader(const unsigned char* p, size_t avail, ORVDERHeader& h) {
    if (avail == 0)
        return ASN_TRUNCATED;
    const unsigned char b = p[0];
    h.tag.cls = static_cast<uint8_t>(b >> 6);
    h.tag.constructed = (b & 0x20) != 0;
    size_t i = 1;
    if ((b & 0x1f) != 0x1f) {
        h.tag.number = b & 0x1f;
    } else {
        // High-tag form: base-128, shortest form, at least 31, at most 32 bits.
        uint64_t n = 0;
        for (;;) {
            if (i >= avail)
                return ASN_TRUNCATED;
            const unsigned char c = p[i++];
            if (n == 0 && c == 0x80)
                return ASN_BAD_TAG;
            n = (n << 7) | (c & 0x7f);
            if (n > 0xffffffffu)
                return ASN_BAD_TAG;
            if (!(c & 0x80))
                break;
        }
        if (n < 31)
            return ASN_BAD_TAG;
        h.tag.number = static_cast<uint32_t>(n);
    }
    if (i >= avail)
        return ASN_TRUNCATED;
    const unsigned char l = p[i++];
    size_t len;
    if (l < 0x80) {
        len = l;
    } else if (l == 0x80) {
        return ASN_INDEFINITE_LENGTH;
    } else {
        const size_t n = l & 0x7f;
        if (n > sizeof(size_t) || l == 0xff)
            return ASN_LENGTH_PAST_END;
        if (avail - i < n)
            return ASN_TRUNCATED;
        if (p[i] == 0)
            return ASN_NONMINIMAL_LENGTH;
        len = 0;
        for (size_t k = 0; k < n; ++k)
            len = (len << 8) | p[i + k];
        i += n;
        if (len < 0x80)
            return ASN_NONMINIMAL_LENGTH;
    }
    if (len > avail - i)
        return ASN_LENGTH_PAST_END;
    h.headerLength = i;
    h.contentLength = len;
    return 0;
}

void orvDerAppendHeader(ORVASNBuffer& out, const ORVASNTag& tag, size_t len) {
    unsigned char hdr[16];
    size_t n = 0;
    const unsigned char first =
        static_cast<unsigned char>((tag.cls << 6) | (tag.constructed ? 0x20 : 0));
    if (tag.number < 31) {
        hdr[n++] = static_cast<unsigned char>(first | tag.number);
    } else {
        hdr[n++] = static_cast<unsigned char>(first | 0x1f);
        unsigned char tmp[5];
        size_t k = 0;
        uint32_t v = tag.number;
        do {
            tmp[k++] = v & 0x7f;
            v >>= 7;
        } while (v);
        while (k > 1)
            hdr[n++] = static_cast<unsigned char>(tmp[--k] | 0x80);
        hdr[n++] = tmp[0];
    }
    if (len < 0x80) {
        hdr[n++] = static_cast<unsigned char>(len);
    } else {
        unsigned char tmp[sizeof(size_t)];
        size_t k = 0;
        for (size_t v = len; v; v >>= 8)
            tmp[k++] = static_cast<unsigned char>(v & 0xff);
        hdr[n++] = static_cast<unsigned char>(0x80 | k);
        while (k)
            hdr[n++] = tmp[--k];
    }
    out.append(hdr, n);
}

int orvDerValidateElements(const unsigned char* p, size_t n, int depth) {
    if (depth > ORVASN_MAX_DEPTH)
        return ASN_NESTING_TOO_DEEP;
    while (n > 0) {
        ORVDERHeader h;
        if (int rc = orvDerParseHeader(p, n, h))
            return rc;
        if (h.tag.constructed) {
            if (int rc = orvDerValidateElements(p + h.headerLength, h.contentLength, depth + 1))
                return rc;
        }
        p += h.totalLength();
        n -= h.totalLength();
    }
    return 0;
}

// --- ORVASNObject ---

int ORVASNObject::read(const ORVASNCBuffer& in) {
    // The copy makes the decoded views independent of the caller's buffer.
    return read(std::make_shared<const std::vector<unsigned char>>(in.begin(), in.end()));
}

int ORVASNObject::read(ORVASNSharedBytes bytes) {
    clearValue();
    m_encoding = {};
    m_keep.reset();
    int rc = ASN_EMPTY_INPUT;
    if (bytes && !bytes->empty()) {
        const unsigned char* p = bytes->data();
        const unsigned char* end = p + bytes->size();
        rc = decodeElement(p, end, 0);
        if (rc == 0 && p != end)
            rc = ASN_TRAILING_DATA;
    }
    if (rc != 0) {
        clearValue();
        m_encoding = {};
    } else {
        m_keep = std::move(bytes);
    }
    // The decoding set this object up afresh; what contains it changed with it.
    if (m_parent != nullptr)
        reportToContainers(m_present);
    return rc;
}

int ORVASNObject::write(ORVASNBuffer& out) const {
    if (!m_present)
        return m_optional ? 0 : ASN_MISSING_FIELD;
    return encodeElement(out);
}

void ORVASNObject::set_optional(bool optional) {
    m_optional = optional;
    if (optional && m_present) {
        m_present = false;
        if (m_held) // nothing was derived from a field that never held a value
            markModified(false);
    }
}

void ORVASNObject::set_present(bool present) {
    if (!present)
        makeAbsent();
    markModified(present);
}

void ORVASNObject::forgetEncoding() {
    forgetBelow();
    markModified(m_present);
}

void ORVASNObject::makeAbsent() {
    clearValue();
    m_encoding = {};
    m_present = false;
}

int ORVASNObject::decodeDetached(ORVASNObject& target, const unsigned char*& p,
                                 const unsigned char* end, int depth) {
    if (target.m_parent != nullptr)
        return ASN_BAD_VALUE; // a field is decoded by its container or by read
    target.clearValue();
    target.m_encoding = {};
    target.m_keep.reset();
    return target.decodeElement(p, end, depth);
}

int ORVASNObject::compare(const ORVASNObject& a, const ORVASNObject& b) {
    ORVASNBuffer ea, eb;
    ORVASNCBuffer va = a.m_encoding, vb = b.m_encoding;
    const bool okA = !va.empty() || (a.write(ea) == 0 && ((va = ea.get()), true));
    const bool okB = !vb.empty() || (b.write(eb) == 0 && ((vb = eb.get()), true));
    if (!okA || !okB)
        return okA == okB ? 0 : (okA ? 1 : -1);
    return va.compare(vb);
}

int ORVASNObject::decodeElement(const unsigned char*& p, const unsigned char* end, int depth) {
    if (depth > ORVASN_MAX_DEPTH)
        return ASN_NESTING_TOO_DEEP;
    ORVDERHeader h;
    if (int rc = orvDerParseHeader(p, static_cast<size_t>(end - p), h))
        return rc;
    if (!(h.tag == m_tag))
        return ASN_TAG_MISMATCH;
    if (int rc = decodeContent(h, p + h.headerLength, depth))
        return rc;
    setDecoded(p, h.totalLength());
    p += h.totalLength();
    return 0;
}

int ORVASNObject::encodeElement(ORVASNBuffer& out) const {
    if (!m_present)
        return 0;
    if (!m_encoding.empty()) {
        out.append(m_encoding);
        return 0;
    }
    const size_t start = out.getLength();
    if (int rc = encodeContent(out)) {
        out.resize(start);
        return rc;
    }
    const size_t len = out.getLength() - start;
    ORVASNBuffer hdr;
    orvDerAppendHeader(hdr, m_tag, len);
    auto& v = out.bytes();
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(start), hdr.bytes().begin(),
             hdr.bytes().end());
    return 0;
}

void ORVASNObject::markModified(bool present) {
    if (present)
        m_present = m_held = true;
    m_encoding = {};
    valueChanged(nullptr);
    reportToContainers(present);
}

void ORVASNObject::reportToContainers(bool present) {
    ORVASNObject* via = this;
    for (ORVASNObject* p = m_parent; p; via = p, p = p->m_parent) {
        p->m_encoding = {};
        if (present)
            p->m_present = p->m_held = true;
        p->valueChanged(via);
    }
}

// --- ORVASNComposite ---

void ORVASNComposite::register_child(ORVASNObject* child) {
    child->m_parent = this;
    child->m_next = nullptr;
    if (m_last)
        m_last->m_next = child;
    else
        m_first = child;
    m_last = child;
    ++m_count;
}

ORVASNObject* ORVASNComposite::get_child(int index) const {
    if (index < 0)
        return nullptr;
    ORVASNObject* c = m_first;
    while (c && index-- > 0)
        c = c->m_next;
    return c;
}

void ORVASNComposite::clearValue() {
    for (ORVASNObject* c = m_first; c; c = c->m_next) {
        if (c->is_optional()) {
            c->makeAbsent();
        } else {
            // clearValue leaves the child's own m_encoding alone, so it is dropped separately;
            // otherwise encodeElement would write the old bytes again.
            c->clearValue();
            c->m_encoding = {};
            c->m_present = true;
        }
    }
}

void ORVASNComposite::forgetBelow() {
    ORVASNObject::forgetBelow();
    for (ORVASNObject* c = m_first; c; c = c->m_next)
        c->forgetBelow();
}

// Reads just the identifier octets at p (for choosing among fields and alternatives).
static int peekTag(const unsigned char* p, const unsigned char* end, ORVASNTag& tag) {
    // The whole header is parsed, so a malformed length or one running past end fails here too,
    // before a field is chosen.
    ORVDERHeader h;
    int rc = orvDerParseHeader(p, static_cast<size_t>(end - p), h);
    tag = h.tag;
    return rc;
}

int ORVASNSequence::decodeContent(const ORVDERHeader& h, const unsigned char* content, int depth) {
    const unsigned char* p = content;
    const unsigned char* end = content + h.contentLength;
    for (ORVASNObject* c = m_first; c; c = c->m_next) {
        if (p == end) {
            if (!c->is_optional())
                return ASN_MISSING_FIELD;
            c->makeAbsent();
            continue;
        }
        ORVASNTag t;
        if (int rc = peekTag(p, end, t))
            return rc;
        if (c->matchesTag(t)) {
            if (int rc = c->decodeElement(p, end, depth + 1))
                return rc;
        } else if (c->is_optional()) {
            c->makeAbsent();
        } else {
            return ASN_TAG_MISMATCH;
        }
    }
    return p == end ? 0 : ASN_TRAILING_DATA;
}

int ORVASNSequence::encodeContent(ORVASNBuffer& out) const {
    for (const ORVASNObject* c = m_first; c; c = c->m_next) {
        if (!c->is_present()) {
            if (c->is_optional())
                continue;
            return ASN_MISSING_FIELD;
        }
        if (int rc = c->encodeElement(out))
            return rc;
    }
    return 0;
}

int ORVASNSet::decodeContent(const ORVDERHeader& h, const unsigned char* content, int depth) {
    const unsigned char* p = content;
    const unsigned char* end = content + h.contentLength;
    std::vector<ORVASNObject*> left;
    for (ORVASNObject* c = m_first; c; c = c->m_next)
        left.push_back(c);
    while (p < end) {
        ORVASNTag t;
        if (int rc = peekTag(p, end, t))
            return rc;
        auto it = std::find_if(left.begin(), left.end(),
                               [&t](const ORVASNObject* c) { return c->matchesTag(t); });
        if (it == left.end())
            return ASN_TAG_MISMATCH;
        if (int rc = (*it)->decodeElement(p, end, depth + 1))
            return rc;
        left.erase(it);
    }
    for (ORVASNObject* c : left) {
        if (!c->is_optional())
            return ASN_MISSING_FIELD;
        c->makeAbsent();
    }
    return 0;
}

int ORVASNSet::encodeContent(ORVASNBuffer& out) const {
    // Fields are registered in tag order, which is the DER order of a SET.
    for (const ORVASNObject* c = m_first; c; c = c->m_next) {
        if (!c->is_present()) {
            if (c->is_optional())
                continue;
            return ASN_MISSING_FIELD;
        }
        if (int rc = c->encodeElement(out))
            return rc;
    }
    return 0;
}

// --- ORVASNChoice ---

int ORVASNChoice::select(int alternative) {
    ORVASNObject* chosen = get_child(alternative);
    if (!chosen)
        return ASN_INDEX_RANGE;
    for (ORVASNObject* c = m_first; c; c = c->m_next)
        if (c != chosen)
            c->makeAbsent();
    m_selected = alternative;
    chosen->markModified();
    return 0;
}

void ORVASNChoice::valueChanged(ORVASNObject* via) {
    if (via == nullptr)
        return;
    int i = 0;
    for (ORVASNObject* c = m_first; c; c = c->m_next, ++i) {
        if (c != via)
            continue;
        if (!via->is_present()) {
            // The selected alternative made absent leaves nothing selected.
            if (m_selected == i)
                m_selected = -1;
            return;
        }
        if (m_selected != i && m_selected >= 0)
            get_child(m_selected)->makeAbsent();
        m_selected = i;
        return;
    }
}

bool ORVASNChoice::matchesTag(const ORVASNTag& t) const {
    for (const ORVASNObject* c = m_first; c; c = c->m_next)
        if (c->matchesTag(t))
            return true;
    return false;
}

int ORVASNChoice::decodeElement(const unsigned char*& p, const unsigned char* end, int depth) {
    if (depth > ORVASN_MAX_DEPTH)
        return ASN_NESTING_TOO_DEEP;
    ORVASNTag t;
    if (int rc = peekTag(p, end, t))
        return rc;
    int i = 0;
    for (ORVASNObject* c = m_first; c; c = c->m_next, ++i) {
        if (!c->matchesTag(t))
            continue;
        const unsigned char* start = p;
        if (int rc = c->decodeElement(p, end, depth + 1))
            return rc;
        m_selected = i;
        setDecoded(start, static_cast<size_t>(p - start));
        return 0;
    }
    return ASN_TAG_MISMATCH;
}

int ORVASNChoice::encodeElement(ORVASNBuffer& out) const {
    if (!m_present)
        return 0;
    const ORVASNObject* c = get_child(m_selected);
    if (!c)
        return ASN_NO_SELECTION;
    return c->encodeElement(out);
}

void ORVASNChoice::clearValue() {
    m_selected = -1;
    for (ORVASNObject* c = m_first; c; c = c->m_next)
        c->makeAbsent();
}

// --- ORVASNAny ---

int ORVASNAny::get_value(ORVASNCBuffer& tlv) const {
    tlv = m_value;
    return is_present() && !m_value.empty() ? 0 : ASN_NOT_PRESENT;
}

int ORVASNAny::set_value(const ORVASNCBuffer& tlv) {
    ORVDERHeader h;
    if (int rc = orvDerParseHeader(tlv.data(), tlv.length(), h))
        return rc;
    if (h.totalLength() != tlv.length())
        return ASN_TRAILING_DATA;
    if (h.tag.constructed) {
        if (int rc = orvDerValidateElements(tlv.data() + h.headerLength, h.contentLength, 1))
            return rc;
    }
    m_own.assign(tlv.begin(), tlv.end());
    m_value = ORVASNCBuffer(m_own.data(), m_own.size());
    m_valueTag = h.tag;
    markModified();
    return 0;
}

int ORVASNAny::decodeElement(const unsigned char*& p, const unsigned char* end, int depth) {
    if (depth > ORVASN_MAX_DEPTH)
        return ASN_NESTING_TOO_DEEP;
    ORVDERHeader h;
    if (int rc = orvDerParseHeader(p, static_cast<size_t>(end - p), h))
        return rc;
    if (h.tag.constructed) {
        if (int rc = orvDerValidateElements(p + h.headerLength, h.contentLength, depth + 1))
            return rc;
    }
    m_value = ORVASNCBuffer(p, h.totalLength());
    m_valueTag = h.tag;
    setDecoded(p, h.totalLength());
    p += h.totalLength();
    return 0;
}

int ORVASNAny::encodeElement(ORVASNBuffer& out) const {
    if (!is_present())
        return 0;
    if (m_value.empty())
        return ASN_NOT_PRESENT;
    out.append(m_value);
    return 0;
}

void ORVASNAny::clearValue() {
    m_value = {};
    m_own.clear();
    m_valueTag = {};
}

// --- ORVASNOpaque ---

void ORVASNOpaque::set_content(const ORVASNCBuffer& content) {
    m_own.assign(content.begin(), content.end());
    m_content = ORVASNCBuffer(m_own.data(), m_own.size());
    markModified();
}

int ORVASNOpaque::decodeContent(const ORVDERHeader& h, const unsigned char* content, int depth) {
    if (int rc = orvDerValidateElements(content, h.contentLength, depth + 1))
        return rc;
    m_content = ORVASNCBuffer(content, h.contentLength);
    return 0;
}

int ORVASNOpaque::encodeContent(ORVASNBuffer& out) const {
    out.append(m_content);
    return 0;
}

// --- lists ---

void ORVASNListBase::forgetBelow() {
    ORVASNObject::forgetBelow();
    for (auto& e : m_items)
        e->forgetBelow();
}

int ORVASNListBase::remove_child(int i) {
    if (i < 0 || i >= get_child_count())
        return ASN_INDEX_RANGE;
    m_items.erase(m_items.begin() + i);
    markModified();
    return 0;
}

ORVASNObject* ORVASNListBase::appendNew() {
    auto e = makeElement();
    e->m_parent = this;
    ORVASNObject* raw = e.get();
    m_items.push_back(std::move(e));
    raw->markModified();
    return raw;
}

int ORVASNListBase::decodeContent(const ORVDERHeader& h, const unsigned char* content, int depth) {
    const unsigned char* p = content;
    const unsigned char* end = content + h.contentLength;
    // Count the elements first (headers only) so that the list is allocated once.
    size_t count = 0;
    for (const unsigned char* q = p; q < end; ++count) {
        ORVDERHeader e;
        if (orvDerParseHeader(q, static_cast<size_t>(end - q), e) != 0)
            break;
        q += e.totalLength();
    }
    m_items.reserve(count);
    while (p < end) {
        auto e = makeElement();
        e->m_parent = this;
        if (int rc = e->decodeElement(p, end, depth + 1))
            return rc;
        m_items.push_back(std::move(e));
    }
    return 0;
}

int ORVASNListBase::encodeContent(ORVASNBuffer& out) const {
    if (!m_sortOnEncode) {
        for (const auto& e : m_items)
            if (int rc = e->encodeElement(out))
                return rc;
        return 0;
    }
    std::vector<ORVASNBuffer> parts(m_items.size());
    for (size_t i = 0; i < m_items.size(); ++i)
        if (int rc = m_items[i]->encodeElement(parts[i]))
            return rc;
    std::sort(parts.begin(), parts.end(),
              [](const ORVASNBuffer& a, const ORVASNBuffer& b) { return a.compare(b) < 0; });
    for (const auto& part : parts)
        out.append(part.get());
    return 0;
}

// --- explicit tagging ---

int ORVASNExplicitBase::decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                      int depth) {
    const unsigned char* p = content;
    const unsigned char* end = content + h.contentLength;
    if (p == end)
        return ASN_MISSING_FIELD;
    if (int rc = m_inner.decodeElement(p, end, depth + 1))
        return rc;
    return p == end ? 0 : ASN_TRAILING_DATA;
}

int ORVASNExplicitBase::encodeContent(ORVASNBuffer& out) const {
    return m_inner.encodeElement(out);
}

int ORVASNExplicitBase::encodeElement(ORVASNBuffer& out) const {
    if (!m_present)
        return 0;
    // An absent field is encoded by omission, never as an empty list.
    if (m_optional && m_encoding.empty() && m_inner.isEmptyValue())
        return 0;
    return ORVASNObject::encodeElement(out);
}
