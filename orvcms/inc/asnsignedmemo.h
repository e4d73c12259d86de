// What readers derive from a signed object's received bytes (a certificate's or a CRL's): the
// signature verifier's digest and cache entry, the decoded extension values, what readers
// concluded from them. Kept with the decoded object so that later checks, and the copies a
// data source hands out sharing it, do not derive it again.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "asnbase.h"

// The SHA-256 of the signed part, taken once; one value derived under a tag (the verifier's
// cache entry and decoded algorithm for the issuer key that verified it), the first one
// remembered; a reader's judgement of the owner alone; the decoded values of the owner's
// extensions, read only and shared by every reader, and readers' tables of them; and a bounded
// number of readers' notes about the owner together with other objects.
// Thread-safe. The signed part must be the same bytes for as long as the memo lives: its owner
// drops the memo when the object changes, and the memo is bound to the owner's encoding as
// received, so that an owner whose encoding is not that one any more gets no answer from it.
class ORVASNSignedMemo {
public:
    using Digest = std::array<unsigned char, 32>;
    using Tag = std::array<unsigned char, 32>;
    using Value = std::array<unsigned char, 64>;

    // A memo bound to nothing (isFor only the empty encoding).
    ORVASNSignedMemo() = default;
    // A memo for the owner decoded from received (its whole element, in the bytes it keeps).
    explicit ORVASNSignedMemo(const ORVASNCBuffer& received) : m_received(received) {}
    ORVASNSignedMemo(const ORVASNSignedMemo&) = delete;
    ORVASNSignedMemo& operator=(const ORVASNSignedMemo&) = delete;

    // Whether this memo was made for an owner whose remembered encoding is encoding: the same
    // bytes in the same place (an owner changed since has none).
    bool isFor(const ORVASNCBuffer& encoding) const {
        return encoding.data() == m_received.data() && encoding.length() == m_received.length();
    }

    // The SHA-256 of signedPart, taken on the first call by take(signedPart, out), which gives
    // false when it cannot take it (the memo knows no cryptography: its caller brings the
    // digest); null when it could not be taken, or when signedPart is not within the encoding
    // the memo was made for. A mutex and a flag rather than std::call_once: the once's first
    // run wakes waiters with a system call, which costs more than hashing a certificate.
    template <class Take> const Digest* digest(const ORVASNCBuffer& signedPart, Take&& take) {
        if (!covers(signedPart))
            return nullptr;
        if (!m_computed.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_computed.load(std::memory_order_relaxed)) {
                m_ok = take(signedPart, m_digest);
                m_computed.store(true, std::memory_order_release);
            }
        }
        return m_ok ? &m_digest : nullptr;
    }
    // Takes a digest computed elsewhere (ok false: none could be taken), unless one was taken
    // already.
    void setDigest(const Digest& value, bool ok);

    // The value remembered under tag, read in place, or null. The first value remembered
    // stays (a signature verifies under one key), so reading it takes no lock.
    [[nodiscard]] const Value* derivedFor(const Tag& tag) const;
    void remember(const Tag& tag, const Value& value);

    // The signature cache's holding token for the verification remembered by derivedFor (see
    // ORVKRYSignatureCache::stillHolds), 0 when none is known; a hint that any cache may
    // overwrite, read and written without a lock.
    uint64_t cacheHolding() const { return m_cacheHolding.load(std::memory_order_relaxed); }
    void setCacheHolding(uint64_t token) {
        if (m_cacheHolding.load(std::memory_order_relaxed) != token)
            m_cacheHolding.store(token, std::memory_order_relaxed);
    }

    // What a reader concluded from the owner alone (nothing of another object, the time or a
    // setting), as plain values whose meaning is the reader's, kept under the reader's tag
    // (never 0). The first one kept stays; reading it takes no lock.
    using Judgement = std::array<int64_t, 4>;
    // The judgement kept under tag, unchanged for as long as the memo lives, or null.
    [[nodiscard]] const Judgement* judged(uint32_t tag) const;
    void rememberJudgement(uint32_t tag, const Judgement& value);

    // How an extension's value is decoded: a function making the empty object it is read
    // into. Only a key here, never called.
    using Decoder = ORVASNObject* (*)();
    // The value kept for the extension at position (its place in the owner's list, the same in
    // every copy sharing this memo, which hold the same bytes) decoded as decoder makes it, or
    // null.
    std::shared_ptr<const ORVASNObject> decoded(size_t position, Decoder decoder) const;
    // Keeps value (which must come from orvNewExtensionValue: it may outlive the code of its
    // reader) unless one is kept already; returns the one kept.
    std::shared_ptr<const ORVASNObject> keepDecoded(size_t position, Decoder decoder,
                                                    std::unique_ptr<ORVASNObject> value);

    // A reader's table of the owner's extensions, kept under the reader's tag (never 0): for
    // each of the reader's extension indexes, the extension's place in the owner's list (-1:
    // none) and whether it is critical, and flags, as plain values whose meaning is the
    // reader's. Each index's decoded value is noted with it once a reader has one kept here
    // (by keepDecoded, so that it lives as long as the memo): later readers go to it directly.
    static constexpr size_t kTableIndexes = 32;
    struct ExtensionLayout {
        uint32_t flags = 0;
        std::array<int32_t, kTableIndexes> position{};
        std::array<bool, kTableIndexes> critical{};
    };
    struct ExtensionTable {
        uint32_t tag;
        ExtensionLayout layout;
        // Null until noted; then a value this memo keeps, never changed.
        mutable std::array<std::atomic<const ORVASNObject*>, kTableIndexes> value{};
        const ExtensionTable* next;
    };
    // The table kept under tag, or null; read without a lock.
    [[nodiscard]] const ExtensionTable* extensionTable(uint32_t tag) const;
    // Keeps a table of layout under tag unless one is kept already; returns the one kept.
    const ExtensionTable* keepExtensionTable(uint32_t tag, const ExtensionLayout& layout);

    // Notes of what a reader concluded from the owner together with other objects, which may
    // stop holding when those change: plain values whose meaning is the reader's (the reader
    // tells from them whether a note still holds), under the reader's tag (never 0). At most
    // kMaxNotes are kept; later ones are refused. Never changed once kept; read without a lock.
    static constexpr size_t kMaxNotes = 16;
    using NoteValues = std::array<uint64_t, 14>;
    struct Note {
        uint32_t tag;
        NoteValues values;
        const Note* next;
    };
    // The newest note under tag that match accepts, or null.
    template <class Match> [[nodiscard]] const Note* findNote(uint32_t tag, Match&& match) const {
        return m_notes.find([&](const Note& n) { return n.tag == tag && match(n.values); });
    }
    // Keeps a note under tag; false when kMaxNotes are kept already (or tag is 0).
    bool keepNote(uint32_t tag, const NoteValues& values);

private:
    // Whether bytes lie within the owner's received encoding (any bytes for a memo bound to
    // nothing): only those can be the signed part this memo answers for.
    bool covers(const ORVASNCBuffer& bytes) const {
        return m_received.empty() ||
               (bytes.data() >= m_received.data() &&
                bytes.data() + bytes.length() <= m_received.data() + m_received.length());
    }

    // The owner's encoding this memo was made for.
    const ORVASNCBuffer m_received{};
    // Set once under m_mutex; read without it once set.
    std::atomic<bool> m_computed{false};
    Digest m_digest{};
    bool m_ok = false;

    mutable std::mutex m_mutex;
    // Set once under m_mutex after m_tag and m_derived are written; read without it.
    std::atomic<bool> m_derivedSet{false};
    Tag m_tag{};
    Value m_derived{};

    std::atomic<uint64_t> m_cacheHolding{0};

    // Set once under m_mutex after m_judgement is written; read without it.
    std::atomic<uint32_t> m_judgedTag{0};
    Judgement m_judgement{};

    // Nodes owned here, added under m_mutex and linked newest first from a head published one
    // node at a time, so that they are read without the lock (every check of every copy asks);
    // never changed once published, freed with the memo.
    template <class Node> class Published {
    public:
        // The newest node that match accepts, or null.
        template <class Match> const Node* find(Match&& match) const {
            for (const Node* n = m_head.load(std::memory_order_acquire); n != nullptr; n = n->next)
                if (match(*n))
                    return n;
            return nullptr;
        }
        // Links node in and publishes it; under m_mutex.
        const Node* add(std::unique_ptr<Node> node) {
            node->next = m_head.load(std::memory_order_relaxed);
            m_nodes.push_back(std::move(node));
            m_head.store(m_nodes.back().get(), std::memory_order_release);
            return m_nodes.back().get();
        }

    private:
        std::vector<std::unique_ptr<const Node>> m_nodes;
        std::atomic<const Node*> m_head{nullptr};
    };

    // One kept value.
    struct Decoded {
        size_t position;
        Decoder decoder;
        std::shared_ptr<const ORVASNObject> value;
        const Decoded* next;
    };
    // At most one per extension and decoder.
    Published<Decoded> m_decoded;
    const Decoded* findDecoded(size_t position, Decoder decoder) const;
    // The extension tables, one per tag.
    Published<ExtensionTable> m_tables;
    // The notes, and how many (changed under m_mutex).
    Published<Note> m_notes;
    size_t m_noteCount = 0;
};
