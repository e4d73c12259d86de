#include "orvvalwrapper.h"

#include <set>

#include "orvexception.h"
#include "orvtrace.h"

ORVValWrapper::ORVValWrapper() {
    ORV_TRACE_SCOPE("ORVValWrapper::ctor");
}

ORVValWrapper::~ORVValWrapper() {
    ORV_TRACE_SCOPE("ORVValWrapper::dtor");
    // The entries own their decoded values; the wrapped certificate or CRL is the subclass's.
    cache.clear();
}

void ORVValWrapper::cacheExtensions(const ORVASNx509Extensions& extensions) {
    ORV_TRACE_SCOPE("cacheExtensions");
    extensionsPresent = extensions.is_present();
    if (!extensionsPresent)
        return;

    // OIDs met so far, for the duplicate test; local to this pass.
    auto oidLess = [](const ORVASNObjectID* a, const ORVASNObjectID* b) {
        return ORVASNObjectID::compare(*a, *b) < 0;
    };
    std::set<const ORVASNObjectID*, decltype(oidLess)> seen(oidLess);

    for (int i = 0; i < extensions.get_child_count(); ++i) {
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
        if (!seen.insert(&extension.extnID).second) {
            // The first occurrence stays cached.
            duplicateExtension = true;
            continue;
        }
        if (!recognised)
            continue;

        auto entry = std::make_unique<ExtensionEntry>();
        entry->critical = critical;
        entry->decoder = mapping.decoder;
        entry->extension = &extension;
        cache.try_emplace(mapping.index, std::move(entry));
    }
}

ORVValWrapper::ExtensionLookup ORVValWrapper::getExtension(const int& index) {
    ORV_TRACE_SCOPE("getExtension");
    auto found = cache.find(index);
    if (found == cache.end())
        return {};
    ExtensionEntry& entry = *found->second;
    if (!entry.value) {
        // Decoded into a local object first: a value that failed to decode is never handed
        // out, and a later lookup of the same index fails the same way.
        std::unique_ptr<ORVASNObject> value(entry.decoder());
        ORVASNCBuffer bytes;
        if (int rc = entry.extension->extnValue.get_value(bytes))
            throw ORVASNException(__FILE__, __LINE__, rc, "");
        if (int rc = value->read(bytes))
            throw ORVASNException(__FILE__, __LINE__, rc, "");
        entry.value = std::move(value);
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
