/*
 * Stores results for reuse: a digest, a derived value, a judgement, decoded objects, extension
 * tables and notes. Writers hold m_mutex, fill in the data and then publish it by a release store
 * or by adding it to a list, while the lookups take no mutex. What is stored first in a slot or
 * under a key stays, since callers are handed pointers into this object.
 */
#include "asnsignedmemo.h"

#include <cstdint>
#include <cstring>

void ORVASNSignedMemo::setDigest(const Digest& value, bool ok) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_computed.load(std::memory_order_relaxed))
        return;
    m_digest = value;
    m_ok = ok;
    // Set last: a reader that sees true through an acquire load also sees m_digest and m_ok.
    m_computed.store(true, std::memory_order_release);
}

namespace {

// Two tags compared as four words (every signature check asks; the library call costs more).
bool sameTag(const ORVASNSignedMemo::Tag& a, const ORVASNSignedMemo::Tag& b) {
    uint64_t x[4], y[4];
    std::memcpy(x, a.data(), sizeof x);
    std::memcpy(y, b.data(), sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
}
// A shorter Tag would make the copies read past its end, a longer one would leave its tail
// uncompared.
static_assert(sizeof(ORVASNSignedMemo::Tag) == 4 * sizeof(uint64_t));

} // namespace

const ORVASNSignedMemo::Value* ORVASNSignedMemo::derivedFor(const Tag& tag) const {
    if (!m_derivedSet.load(std::memory_order_acquire) || !sameTag(m_tag, tag))
        return nullptr;
    return &m_derived;
}

void ORVASNSignedMemo::remember(const Tag& tag, const Value& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // There is one slot: a value for a second tag is dropped, and derivedFor keeps answering null
    // for that tag.
    if (m_derivedSet.load(std::memory_order_relaxed))
        return;
    m_tag = tag;
    m_derived = value;
    m_derivedSet.store(true, std::memory_order_release);
}

const ORVASNSignedMemo::Judgement* ORVASNSignedMemo::judged(uint32_t tag) const {
    // 0 marks the empty slot, so without the first test a lookup for tag 0 would match before
    // anything was stored.
    if (tag == 0 || m_judgedTag.load(std::memory_order_acquire) != tag)
        return nullptr;
    return &m_judgement;
}

void ORVASNSignedMemo::rememberJudgement(uint32_t tag, const Judgement& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (tag == 0 || m_judgedTag.load(std::memory_order_relaxed) != 0)
        return;
    m_judgement = value;
    m_judgedTag.store(tag, std::memory_order_release);
}

const ORVASNSignedMemo::Decoded* ORVASNSignedMemo::findDecoded(size_t position,
                                                               Decoder decoder) const {
    return m_decoded.find(
        [&](const Decoded& d) { return d.position == position && d.decoder == decoder; });
}

std::shared_ptr<const ORVASNObject> ORVASNSignedMemo::decoded(size_t position,
                                                              Decoder decoder) const {
    const Decoded* d = findDecoded(position, decoder);
    return d != nullptr ? d->value : nullptr;
}

std::shared_ptr<const ORVASNObject>
ORVASNSignedMemo::keepDecoded(size_t position, Decoder decoder,
                              std::unique_ptr<ORVASNObject> value) {
    // Made shared here, so that its release runs this library's code.
    std::shared_ptr<const ORVASNObject> shared(std::move(value));
    // Declared after shared, so the lock is released first and a value that lost the race is
    // destroyed outside the mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const Decoded* kept = findDecoded(position, decoder))
        return kept->value;
    return m_decoded.add(std::make_unique<Decoded>(Decoded{position, decoder, shared, nullptr}))
        ->value;
}

const ORVASNSignedMemo::ExtensionTable* ORVASNSignedMemo::extensionTable(uint32_t tag) const {
    return m_tables.find([tag](const ExtensionTable& t) { return t.tag == tag; });
}

const ORVASNSignedMemo::ExtensionTable*
ORVASNSignedMemo::keepExtensionTable(uint32_t tag, const ExtensionLayout& layout) {
    if (tag == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A table already kept wins, even if its layout differs from the one passed in.
    if (const ExtensionTable* kept = extensionTable(tag))
        return kept;
    auto table = std::make_unique<ExtensionTable>();
    table->tag = tag;
    table->layout = layout;
    return m_tables.add(std::move(table));
}

bool ORVASNSignedMemo::keepNote(uint32_t tag, const NoteValues& values) {
    if (tag == 0)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Notes are not checked for duplicates, so a repeated tag uses up one of the kMaxNotes places
    // each time.
    if (m_noteCount >= kMaxNotes)
        return false;
    auto note = std::make_unique<Note>();
    note->tag = tag;
    note->values = values;
    m_notes.add(std::move(note));
    ++m_noteCount;
    return true;
}
