#include "orvvalwrapper.h"

#include <algorithm>

#include "orverrors.h"
#include "orvexception.h"
#include "orvtrace.h"

ORVValWrapper::ORVValWrapper() {
    ORV_TRACE_SCOPE("ORVValWrapper::ctor");
    m_slot.fill(-1);
}

ORVValWrapper::~ORVValWrapper() {
    ORV_TRACE_SCOPE("ORVValWrapper::dtor");
    // The entries hold their decoded values (their own, or the wrapped object's memo's); the
    // wrapped certificate or CRL is the subclass's.
    cache.clear();
}

void ORVValWrapper::cacheExtensions(const ORVASNx509Extensions& extensions,
                                    ORVASNSignedMemo* memo) {
    ORV_TRACE_SCOPE("cacheExtensions");
    m_memo = memo;
    extensionsPresent = extensions.is_present();
    if (!extensionsPresent)
        return;

    const int count = extensions.get_child_count();
    cache.reserve(static_cast<size_t>(count));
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
        // The first occurrence of an index stays cached; the same identifier again is a
        // duplicate.
        if (const ExtensionEntry* same = entryFor(mapping.index)) {
            if (same->extension->extnID.is_equal(extension.extnID))
                duplicateExtension = true;
            continue;
        }
        if (mapping.index >= EXTENSION_INDEX_END)
            throw ORVException(__FILE__, __LINE__, orverr::INVALID_ARGUMENT,
                               "extension index out of range");
        ExtensionEntry entry;
        entry.critical = critical;
        entry.decoder = mapping.decoder;
        entry.extension = &extension;
        entry.position = static_cast<size_t>(i);
        m_slot[static_cast<size_t>(mapping.index)] = static_cast<int8_t>(cache.size());
        cache.push_back(std::move(entry));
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
}

ORVValWrapper::ExtensionLookup ORVValWrapper::lookUpExtension(int index) {
    ORV_TRACE_SCOPE("getExtension");
    ExtensionEntry* found = entryFor(index);
    if (found == nullptr)
        return {};
    ExtensionEntry& entry = *found;
    if (!entry.value && m_memo != nullptr)
        entry.value = m_memo->decoded(entry.position, entry.decoder);
    if (!entry.value) {
        // Decoded into a local object first: a value that failed to decode is never handed
        // out (nor kept), and a later lookup of the same index fails the same way.
        std::unique_ptr<ORVASNObject> value(entry.decoder());
        ORVASNCBuffer bytes;
        if (int rc = entry.extension->extnValue.get_value(bytes))
            throw ORVASNException(__FILE__, __LINE__, rc, "");
        if (int rc = value->read(bytes))
            throw ORVASNException(__FILE__, __LINE__, rc, "");
        if (m_memo != nullptr)
            entry.value = m_memo->keepDecoded(entry.position, entry.decoder, std::move(value));
        else
            entry.value = std::shared_ptr<const ORVASNObject>(std::move(value));
    }
    return {entry.critical, entry.value.get()};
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
