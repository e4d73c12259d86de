/*
 * Finds the end entity's first extended key usage extension, lists its purposes by name and
 * decides whether the role's purpose is among them. The findings are built in a local result and,
 * once a role is set, moved into the verdict whatever its status. The verdict is overturned only
 * when it was 0 so far, so an earlier refusal keeps its own status.
 */
#include "ekucheck.h"

#include "asnoid.h"
#include "asnx509.h"
#include "oidnames.h"
#include "orvvalerrors.h"
#include "verdictreport.h"

namespace {

bool isOid(const ORVASNObjectID& oid, const unsigned long* arcs, int count) {
    return oid.is_equal(arcs, count);
}

} // namespace

void ORVExtKeyUsagePolicy::apply(ORVMethodSettings::Role role, const ORVASNx509Certificate& target,
                                 ORVVerdict& verdict) {
    if (role == ORVMethodSettings::Role::None)
        return;
    ORVExtKeyUsageResult result;
    const bool server = role == ORVMethodSettings::Role::Server;
    result.role = server ? "server" : "client";
    const unsigned long* wanted = server ? ORVASNOID::VALUE_ExtendedKeyUsage_serverAuth
                                         : ORVASNOID::VALUE_ExtendedKeyUsage_clientAuth;
    // wanted is a bare pointer without its array length, so one arc count serves both purposes;
    // the assertion below stops the build if they ever differ.
    constexpr int kRoleArcs = orvOidArcs(ORVASNOID::VALUE_ExtendedKeyUsage_serverAuth);
    static_assert(kRoleArcs == orvOidArcs(ORVASNOID::VALUE_ExtendedKeyUsage_clientAuth));
    constexpr int kAnyArcs = orvOidArcs(ORVASNOID::VALUE_ExtendedKeyUsage_anyExtendedKeyUsage);

    // No extension means no restriction; once one is found, an entry must grant the permission.
    bool allowed = true;
    const ORVASNTBSCertificate& tbs = target.tbsCertificate;
    for (int i = 0; tbs.extensions.is_present() && i < tbs.extensions->get_child_count(); ++i) {
        const ORVASNx509Extension& ext = *tbs.extensions->get_child(i);
        if (!isOid(ext.extnID, ORVASNOID::VALUE_ExtendedKeyUsage,
                   orvOidArcs(ORVASNOID::VALUE_ExtendedKeyUsage)))
            continue;
        result.present = true;
        allowed = false;
        ORVASNCBuffer value;
        ORVASNSequenceOf<ORVASNObjectID> purposes;
        if (ext.extnValue.get_value(value) != 0 || purposes.read(value) != 0) {
            result.purposes.push_back("(undecodable)");
            break;
        }
        for (int k = 0; k < purposes.get_child_count(); ++k) {
            const ORVASNObjectID& purpose = *purposes.get_child(k);
            const std::string dotted = purpose.has_value() ? purpose.toString() : "(undecodable)";
            const char* name = ORVOidNames::find(dotted);
            result.purposes.push_back(name ? name : dotted);
            if (isOid(purpose, wanted, kRoleArcs) ||
                isOid(purpose, ORVASNOID::VALUE_ExtendedKeyUsage_anyExtendedKeyUsage, kAnyArcs))
                allowed = true;
        }
        // Only the first such extension counts; a second one is neither listed nor consulted.
        break;
    }
    if (verdict.status == 0) {
        result.checked = true;
        // Copied only here, so after a refused path allowed stays false together with checked.
        result.allowed = allowed;
        if (!allowed) {
            verdict.pluginStatus = verdict.status;
            verdict.status = orvval::EXTENDED_KEY_USAGE;
            verdict.path.reset();
        }
    }
    verdict.extKeyUsage = std::move(result);
}
