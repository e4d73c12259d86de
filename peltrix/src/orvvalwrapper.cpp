#include "orvvalwrapper.h"

#include <algorithm>
#include <cstdint>

#include "orverrors.h"
#include "orvexception.h"
#include "orvtrace.h"

namespace {

// The wrapper's four flags, as a kept table holds them.
constexpr uint32_t kPresent = 1, kCriticalSeen = 2, kDuplicate = 4, kUnknownCritical = 8;

} // namespace

ORVValWrapper::ORVValWrapper() {
    ORV_TRACE_SCOPE("ORVValWrapper::ctor");
}

ORVValWrapper::~ORVValWrapper() {
    ORV_TRACE_SCOPE("ORVValWrapper::dtor");
    // The decoded values are the wrapped object's memo's, or m_own's; the wrapped certificate
    // or CRL is the subclass's.
}

ORVValWrapper::ExtensionDecoder ORVValWrapper::decoderOf(int32_t index) {
    switch (index) {
    case EXT_AUTHORITY_KEY_ID:
        return &newExtensionValue<ORVASNXAuthorityKeyID>;
    case EXT_SUBJECT_KEY_ID:
        return &newExtensionValue<ORVASNOctetString>;
    case EXT_KEY_USAGE:
        return &newExtensionValue<ORVASNXKeyUsage>;
    case EXT_PRIVATE_KEY_USAGE_PERIOD:
        return &newExtensionValue<ORVASNXPrivateKeyUsagePeriod>;
    case EXT_SUBJECT_ALT_NAME:
    case EXT_ISSUER_ALT_NAME:
        return &newExtensionValue<ORVASNSequenceOf<ORVASNGeneralName>>;
    case EXT_BASIC_CONSTRAINTS:
        return &newExtensionValue<ORVASNXBasicConstraints>;
    case EXT_CRL_DISTRIBUTION_POINTS:
        return &newExtensionValue<ORVASNSequenceOf<ORVASNDistributionPoint>>;
    case EXT_EXTENDED_KEY_USAGE:
        return &newExtensionValue<ORVASNSequenceOf<ORVASNObjectID>>;
    case EXT_ISSUING_DISTRIBUTION_POINT:
        return &newExtensionValue<ORVASNXIssuingDistributionPoint>;
    case EXT_CERTIFICATE_POLICIES:
        return &newExtensionValue<ORVASNSequenceOf<ORVASNPolicyInformation>>;
    case EXT_POLICY_MAPPINGS:
        return &newExtensionValue<ORVASNSequenceOf<ORVASNPolicyMapping>>;
    case EXT_NAME_CONSTRAINTS:
        return &newExtensionValue<ORVASNXNameConstraints>;
    case EXT_POLICY_CONSTRAINTS:
        return &newExtensionValue<ORVASNXPolicyConstraints>;
    case EXT_AUTHORITY_INFO_ACCESS:
        return &newExtensionValue<ORVASNSequenceOf<ORVASNAccessDescription>>;
    case EXT_INHIBIT_ANY_POLICY:
        return &newExtensionValue<ORVASNXinhibitAnyPolicy>;
    default:
        return nullptr;
    }
}

void ORVValWrapper::cacheExtensions(const ORVASNx509Extensions& extensions, ORVASNSignedMemo* memo,
                                    uint32_t tableTag, bool recording) {
    ORV_TRACE_SCOPE("cacheExtensions");
    m_memo = memo;
    m_extensions = &extensions;
    m_recording = recording;
    // Another wrapper of the same object made the table under the same mapping: taken as it
    // is unless recording (then the mapping runs and is recorded as always).
    if (memo != nullptr && tableTag != 0 && !recording)
        if (const ORVASNSignedMemo::ExtensionTable* kept = memo->extensionTable(tableTag)) {
            const uint32_t flags = kept->layout.flags;
            extensionsPresent = (flags & kPresent) != 0;
            criticalExtensionSeen = (flags & kCriticalSeen) != 0;
            duplicateExtension = (flags & kDuplicate) != 0;
            unknownCriticalExtension = (flags & kUnknownCritical) != 0;
            m_table = kept;
            return;
        }

    auto own = std::make_unique<OwnTable>();
    ORVASNSignedMemo::ExtensionLayout& layout = own->table.layout;
    layout.position.fill(-1);
    extensionsPresent = extensions.is_present();
    const int count = extensionsPresent ? extensions.get_child_count() : 0;
    // Identifiers of the unrecognised extensions, for their duplicate test after the pass.
    std::vector<const ORVASNObjectID*> others;
    for (int i = 0; i < count; ++i) {
        const ORVASNx509Extension& extension = *extensions.get_child(i);
        bool critical = false;
        if (int rc = extension.critical.get_value(critical))
            throw ORVASNException(__FILE__, __LINE__, rc, "");
        if (critical)
            criticalExtensionSeen = true;

        const ExtensionMapping mapping = mapExtension(extension);
        const bool recognised = mapping.index >= 0 && mapping.decoder != nullptr;
        if (!recognised && critical) {
            // Recorded only; it takes no part in the duplicate test.
            unknownCriticalExtension = true;
            continue;
        }
        if (!recognised) {
            others.push_back(&extension.extnID);
            continue;
        }
        if (mapping.index >= EXTENSION_INDEX_END)
            throw ORVException(__FILE__, __LINE__, orverr::INVALID_ARGUMENT,
                               "extension index out of range");
        // The first occurrence of an index stays; the same identifier again is a duplicate.
        const auto slot = static_cast<size_t>(mapping.index);
        if (const int32_t same = layout.position[slot]; same >= 0) {
            if (extensions.get_child(same)->extnID.is_equal(extension.extnID))
                duplicateExtension = true;
            continue;
        }
        layout.position[slot] = i;
        layout.critical[slot] = critical;
        own->decoder[slot] = mapping.decoder;
    }
    if (others.size() > 1) {
        std::sort(others.begin(), others.end(),
                  [](const ORVASNObjectID* a, const ORVASNObjectID* b) {
                      return ORVASNObjectID::compare(*a, *b) < 0;
                  });
        for (size_t i = 1; i < others.size(); ++i)
            if (others[i - 1]->is_equal(*others[i]))
                duplicateExtension = true;
    }
    layout.flags =
        (extensionsPresent ? kPresent : 0) | (criticalExtensionSeen ? kCriticalSeen : 0) |
        (duplicateExtension ? kDuplicate : 0) | (unknownCriticalExtension ? kUnknownCritical : 0);

    // Kept for the next wrapper when every index decodes as decoderOf says, which is what a
    // kept table's reader decodes with.
    bool keepable = memo != nullptr && tableTag != 0;
    for (int32_t index = 0; keepable && index < EXTENSION_INDEX_END; ++index)
        if (layout.position[static_cast<size_t>(index)] >= 0 &&
            own->decoder[static_cast<size_t>(index)] != decoderOf(index))
            keepable = false;
    if (keepable)
        if (const ORVASNSignedMemo::ExtensionTable* kept =
                memo->keepExtensionTable(tableTag, layout)) {
            m_table = kept;
            return;
        }
    m_own = std::move(own);
    m_table = &m_own->table;
}

ORVValWrapper::ExtensionLookup ORVValWrapper::lookUpExtension(int index) {
    ORV_TRACE_SCOPE("getExtension");
    if (m_table == nullptr || index < 0 || index >= EXTENSION_INDEX_END)
        return {};
    const auto i = static_cast<size_t>(index);
    const int32_t position = m_table->layout.position[i];
    if (position < 0)
        return {};
    const bool critical = m_table->layout.critical[i];
    if (const ORVASNObject* value = m_table->value[i].load(std::memory_order_acquire))
        return {critical, value};
    const ExtensionDecoder decoder = m_own ? m_own->decoder[i] : decoderOf(index);
    const auto at = static_cast<size_t>(position);
    const ORVASNObject* value = m_memo != nullptr ? m_memo->decoded(at, decoder).get() : nullptr;
    if (value == nullptr) {
        // Decoded into a local object first: a value that failed to decode is never handed
        // out (nor kept), and a later lookup of the same index fails the same way.
        std::unique_ptr<ORVASNObject> fresh(decoder());
        ORVASNCBuffer bytes;
        if (int rc = m_extensions->get_child(position)->extnValue.get_value(bytes))
            throw ORVASNException(__FILE__, __LINE__, rc, "");
        if (int rc = fresh->read(bytes))
            throw ORVASNException(__FILE__, __LINE__, rc, "");
        if (m_memo != nullptr) {
            // The memo keeps it (or one kept meanwhile) for as long as it lives.
            value = m_memo->keepDecoded(at, decoder, std::move(fresh)).get();
        } else {
            value = fresh.get();
            m_own->values.push_back(std::move(fresh));
        }
    }
    m_table->value[i].store(value, std::memory_order_release);
    return {critical, value};
}

bool ORVValWrapper::recogniseGeneralNameForm(
    const ORVASNSequenceOf<ORVASNGeneralName>& names) const {
    ORV_TRACE_SCOPE("recogniseGeneralNameForm");
    for (int i = 0; i < names.get_child_count(); ++i) {
        switch (names.get_child(i)->selected()) {
        case ORVASNGeneralName::RFC822_NAME:
        case ORVASNGeneralName::DNS_NAME:
        case ORVASNGeneralName::DIRECTORY_NAME:
        case ORVASNGeneralName::URI:
        case ORVASNGeneralName::IP_ADDRESS:
            return true;
        default:
            break;
        }
    }
    return false;
}
