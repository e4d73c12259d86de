// Common base of the certificate and CRL validation objects: records once which extensions
// the wrapped object carries, and hands out decoded extension values by a small index,
// decoding each only when first asked for.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "asnoid.h"
#include "asnsignedmemo.h"
#include "asnvaluefactory.h"
#include "asnx509.h"
#include "orvtrace.h"

class ORVValWrapper {
public:
    // Extension indexes: one numbering for every subclass (no 16, 17 or 18).
    enum ExtensionIndex : int32_t {
        EXT_AUTHORITY_KEY_ID = 1,
        EXT_SUBJECT_KEY_ID = 2,
        EXT_KEY_USAGE = 3,
        EXT_PRIVATE_KEY_USAGE_PERIOD = 4,
        EXT_SUBJECT_ALT_NAME = 5,
        EXT_ISSUER_ALT_NAME = 6,
        EXT_BASIC_CONSTRAINTS = 7,
        EXT_CRL_DISTRIBUTION_POINTS = 8,
        EXT_EXTENDED_KEY_USAGE = 9,
        EXT_ISSUING_DISTRIBUTION_POINT = 10,
        EXT_CERTIFICATE_POLICIES = 11,
        EXT_POLICY_MAPPINGS = 12,
        EXT_NAME_CONSTRAINTS = 13,
        EXT_POLICY_CONSTRAINTS = 14,
        EXT_AUTHORITY_INFO_ACCESS = 15,
        EXT_INHIBIT_ANY_POLICY = 19,
    };
    // One past the largest index.
    static constexpr int32_t EXTENSION_INDEX_END = 20;

    // Allocates a new, empty value object of one extension type; the caller owns it.
    using ExtensionDecoder = ORVASNObject* (*)();

    // The decoder of value type T, for the mapping tables of the subclasses. The returned
    // object is owned by the caller (the cache entry). Made by the toolkit, since it may be
    // kept with the certificate after this library is gone.
    template <class T> static ORVASNObject* newExtensionValue() {
        return orvNewExtensionValue<T>();
    }

    struct ExtensionMapping {
        int32_t index = -1;                 // -1: not recognised
        ExtensionDecoder decoder = nullptr; // null: not recognised
    };

    // One row of a subclass's table of recognised extensions.
    struct KnownExtension {
        constexpr KnownExtension(const unsigned long* oid, int arcs, int32_t index,
                                 ExtensionDecoder decoder)
            : oid(oid), arcs(arcs), index(index), decoder(decoder),
              packed(orvOidPacked(oid, arcs)) {}
        const unsigned long* oid;
        int arcs;
        int32_t index;
        ExtensionDecoder decoder;
        uint64_t packed; // the identifier packed, so that most rows compare as one number
    };
    // A quick test before a table's rows are read: bit (p % 64) for the packed value p of each
    // row that packs. An identifier whose bit is clear matches none of those rows.
    template <size_t N> static uint64_t packedFilter(const KnownExtension (&table)[N]) {
        uint64_t filter = 0;
        for (const KnownExtension& known : table)
            if (known.packed != 0)
                filter |= uint64_t{1} << (known.packed % 64);
        return filter;
    }
    // The mapping of extension by a table, rows tested in order; filter is the table's
    // packedFilter (or all bits set). A row whose identifier packs matches only the same
    // packed value; an identifier of more than seven octets packs to 0 and is compared by
    // arcs, with the rows that do not pack.
    template <size_t N>
    static ExtensionMapping mapByTable(const ORVASNx509Extension& extension,
                                       const KnownExtension (&table)[N],
                                       uint64_t filter = ~uint64_t{0}) {
        const uint64_t packed = extension.extnID.packed();
        if (packed != 0) {
            if (((filter >> (packed % 64)) & 1) == 0)
                return {};
            for (const KnownExtension& known : table)
                if (packed == known.packed)
                    return {known.index, known.decoder};
            return {};
        }
        for (const KnownExtension& known : table)
            if (known.packed == 0 && extension.extnID.is_equal(known.oid, known.arcs))
                return {known.index, known.decoder};
        return {};
    }

    struct ExtensionLookup {
        bool critical = false;
        // Borrowed, read only: held by the wrapper (and, for an object read from bytes, shared
        // with every wrapper of it); null when there is no such recognised extension.
        const ORVASNObject* value = nullptr;
    };

    ORVValWrapper();
    virtual ~ORVValWrapper();
    ORVValWrapper(const ORVValWrapper&) = delete;
    ORVValWrapper& operator=(const ORVValWrapper&) = delete;

    // Which extensions the concrete class recognises, and how to decode them.
    virtual ExtensionMapping mapExtension(const ORVASNx509Extension& extension) const = 0;

    // Records the extensions; called once, by the most-derived constructor. With the memo of
    // the object the extensions belong to, decoded values are kept there and shared with every
    // wrapper of the same object. tableTag names the calling class's mapping (0: none given):
    // under it the table of which extension each index names is kept in the memo too, and a
    // later wrapper of the same object and class takes it from there unless recording (the
    // call's decision that every check runs and is recorded).
    void cacheExtensions(const ORVASNx509Extensions& extensions, ORVASNSignedMemo* memo,
                         uint32_t tableTag = 0, bool recording = true);
    // The extension with this index, decoded on first use (ORVASNException when it cannot be).
    // The checks ask many times per call, mostly for extensions a certificate lacks: unless
    // recording (nothing would be recorded), an absent or already decoded one is answered here
    // without the call.
    ExtensionLookup getExtension(const int& index) {
        if (!m_recording) [[likely]] {
            if (m_table == nullptr || index < 0 || index >= EXTENSION_INDEX_END)
                return {};
            const auto i = static_cast<size_t>(index);
            if (m_table->layout.position[i] < 0)
                return {};
            if (const ORVASNObject* value = m_table->value[i].load(std::memory_order_acquire))
                return {m_table->layout.critical[i], value};
        }
        return lookUpExtension(index);
    }
    // Whether a recognised extension with this index is present (nothing is decoded).
    bool hasExtension(int index) const {
        return m_table != nullptr && index >= 0 && index < EXTENSION_INDEX_END &&
               m_table->layout.position[static_cast<size_t>(index)] >= 0;
    }
    // getExtension with the value seen as T, the type every class decodes this index as (one
    // numbering, one type per index). Null when absent; the wrapper keeps ownership.
    template <class T> const T* getExtensionAs(const int& index, bool& critical) {
        ExtensionLookup found = getExtension(index);
        critical = found.critical;
        return static_cast<const T*>(found.value);
    }
    // Whether the names hold at least one supported form (rfc822Name, dNSName,
    // directoryName, uniformResourceIdentifier, iPAddress).
    bool recogniseGeneralNameForm(const ORVASNSequenceOf<ORVASNGeneralName>& names) const;

    bool extensionsPresent = false;
    bool criticalExtensionSeen = false;
    bool duplicateExtension = false;
    bool unknownCriticalExtension = false;

protected:
    // getExtension in full, traced.
    ExtensionLookup lookUpExtension(int index);

    ORVASNSignedMemo* m_memo = nullptr; // the wrapped object's, borrowed; may be null
    // Whether the call this object serves records every check: taken from cacheExtensions.
    bool m_recording = true;

private:
    static_assert(EXTENSION_INDEX_END <= ORVASNSignedMemo::kTableIndexes);
    // The type every class decodes an index as (one numbering, one type per index), or null.
    static ExtensionDecoder decoderOf(int32_t index);

    // A table of this wrapper's own, when none is kept in the memo: the decoders its mapping
    // gave, and the values it decoded without a memo.
    struct OwnTable {
        ORVASNSignedMemo::ExtensionTable table{};
        std::array<ExtensionDecoder, EXTENSION_INDEX_END> decoder{};
        std::vector<std::unique_ptr<ORVASNObject>> values;
    };

    // The table in use: the memo's, or m_own's; null before cacheExtensions.
    const ORVASNSignedMemo::ExtensionTable* m_table = nullptr;
    const ORVASNx509Extensions* m_extensions = nullptr; // in the wrapped object, not owned
    std::unique_ptr<OwnTable> m_own;
};
