/*
 * Builds the report tree of one revocation list: header fields first, then the extensions, then
 * the revoked entries. The entries are walked with forEach and each is turned into a node by
 * entry. The walk ends at the limit, at a failure or at the end of the list, and the code after it
 * tells these cases apart through rc, listed and total.
 */
#include "crlreport.h"

#include "asntext.h"
#include "certreport.h"
#include "extreport.h"
#include "fieldguard.h"

namespace {

// A status the entry walk returns to stop early; no toolkit code is negative.
constexpr int kStopWalk = -1;

ORVReportNode entry(const ORVASNRevokedCertificate& e) {
    ORVReportNode n = ORVReportNode::object();
    orvAddGuarded(n, "serial",
                  [&] { return ORVReportNode::string(ORVAsnText::integerHex(e.userCertificate)); });
    orvAddGuarded(n, "revocationDate", [&] { return ORVAsnText::time(e.revocationDate); });
    if (!e.crlEntryExtensions.is_present())
        return n;
    // The reason is shown on the entry itself; other entry extensions as a list.
    ORVReportNode others = ORVReportNode::list();
    // The first reason code becomes the entry's "reason". A repeated one finds that name taken and
    // goes to the list with the other extensions, so nothing is dropped.
    for (int i = 0; i < e.crlEntryExtensions.get_child_count(); ++i) {
        const ORVASNx509Extension& x = *e.crlEntryExtensions.get_child(i);
        if (x.extnID.is_equal(ORVASNOID::VALUE_ReasonCode,
                              orvOidArcs(ORVASNOID::VALUE_ReasonCode)) &&
            !n.find("reason")) {
            ORVReportNode d = ORVExtensionReport::describe(x);
            n.add("reason", *d.find("value"));
        } else {
            others.append(ORVExtensionReport::describe(x));
        }
    }
    // An entry whose only extension is the reason gets no empty list.
    if (!others.children().empty())
        n.add("extensions", std::move(others));
    return n;
}

} // namespace

ORVReportNode ORVCRLReport::describe(const ORVASNCertificateList& crl, size_t maxEntries) {
    const ORVASNTBSCertList& tbs = crl.tbsCertList;
    ORVReportNode n = ORVReportNode::object();
    orvAddGuarded(n, "version", [&] {
        long v = 0; // absent means v1
        if (tbs.version.is_present())
            ORVAsnText::check(tbs.version.get_value(v), "the version");
        return ORVReportNode::string(ORVCertificateReport::versionText(v));
    });
    n.add("issuer", ORVAsnText::name(tbs.issuer));
    orvAddGuarded(n, "thisUpdate", [&] { return ORVAsnText::time(tbs.thisUpdate); });
    if (tbs.nextUpdate.is_present())
        orvAddGuarded(n, "nextUpdate", [&] { return ORVAsnText::time(tbs.nextUpdate); });
    orvAddGuarded(n, "signatureAlgorithm",
                  [&] { return ORVAsnText::oid(crl.signatureAlgorithm.algorithm); });
    if (ORVASNObject::compare(tbs.signature, crl.signatureAlgorithm) != 0)
        orvAddGuarded(n, "tbsSignatureAlgorithm",
                      [&] { return ORVAsnText::oid(tbs.signature.algorithm); });
    if (tbs.crlExtensions.is_present())
        n.add("extensions", ORVExtensionReport::describeAll(tbs.crlExtensions.get()));

    // The total comes from the child count, not from the walk, so it holds even when the walk
    // stops early.
    const size_t total =
        tbs.revokedCertificates.is_present() ? tbs.revokedCertificates.get_child_count() : 0;
    n.add("revokedCount", ORVReportNode::integer(static_cast<int64_t>(total)));
    if (total == 0)
        return n;
    ORVReportNode entries = ORVReportNode::list();
    size_t listed = 0;
    int rc = 0;
    try {
        rc = tbs.revokedCertificates.forEach([&](const ORVASNRevokedCertificate& e) {
            // Tested before the entry is rendered. With a limit of 20 the walk stops at entry 21;
            // a list of exactly 20 ends normally with rc 0.
            if (listed == maxEntries)
                return kStopWalk;
            entries.append(entry(e));
            ++listed;
            return 0;
        });
    } catch (const ORVException& e) {
        // Turned into a code so that the entries listed before the failure are still reported.
        rc = e.getError();
    }
    // Covers both the limit and a failed walk: 25 entries with 20 listed give "... 5 more".
    if (total > listed)
        entries.setFooter("... " + std::to_string(total - listed) + " more");
    n.add("revoked", std::move(entries));
    // Reaching the limit is not a failure and must not be reported as one.
    if (rc != 0 && rc != kStopWalk)
        n.add("revokedError", ORVAsnText::undecodable(rc));
    return n;
}
