/*
 * Turns the DER value of an X.509 extension into a tree of report nodes. Control runs from
 * describeAll through describe, which reads one extension, to decodeValue, which searches a
 * constant table for the dotted identifier and calls the matching decoder. A decoder reads the
 * bytes into a temporary typed ASN.1 object, copies what it needs into nodes and drops the object.
 * Failures inside a decoder travel as ORVException; describe catches them, so a bad value costs
 * only its own field. The decoders share no mutable state and can run in any order.
 */
#include "extreport.h"

#include <memory>

#include "asntext.h"
#include "asnx509ext.h"
#include "oidnames.h"
#include "orvexception.h"

namespace {

// NoticeReference ::= SEQUENCE { organization DisplayText,
//                                noticeNumbers SEQUENCE OF INTEGER }
class NoticeReference : public ORVASNSequence {
public:
    // Children are registered in the order of the SEQUENCE's fields, so the calls must follow the
    // ASN.1 definition. Neither is marked optional: a reference that lacks one of them does not
    // fit this type.
    NoticeReference() {
        register_child(&organization);
        register_child(&noticeNumbers);
    }
    ORVASNDirectoryString organization;
    ORVASNSequenceOf<ORVASNInteger> noticeNumbers;
};

// UserNotice ::= SEQUENCE { noticeRef NoticeReference OPTIONAL,
//                           explicitText DisplayText OPTIONAL }
// DisplayText is a CHOICE of character strings, which the directory string reads.
class UserNotice : public ORVASNSequence {
public:
    // Both fields are optional, so policyQualifier must test is_present before it reads either
    // one.
    UserNotice() {
        register_child(&noticeRef);
        register_child(&explicitText);
        noticeRef.set_optional();
        explicitText.set_optional();
    }
    NoticeReference noticeRef;
    ORVASNDirectoryString explicitText;
};

// Reads bytes into a new T and hands ownership to the caller; "what" names the value in the
// failure that check raises. The decoders hold the result in a local, so references and pointers
// into it stay good only until they return.
template <class T> std::unique_ptr<T> decodeAs(const ORVASNCBuffer& bytes, const char* what) {
    auto object = std::make_unique<T>();
    ORVAsnText::check(object->read(bytes), what);
    return object;
}

// Lists the names of the set bits, with the same names joined by commas as the summary. With the
// key usage table, bits 0 and 5 give the entries "digitalSignature" and "keyCertSign" and the
// summary "digitalSignature, keyCertSign".
ORVReportNode bitNames(const ORVASNBitString& bits, const char* const* names, size_t count) {
    ORVASNCBuffer octets;
    size_t n = 0;
    ORVAsnText::check(bits.get_value(octets, n), "a BIT STRING");
    ORVReportNode list = ORVReportNode::list();
    std::string summary;
    for (size_t i = 0; i < n; ++i) {
        if (!bits.is_set(i))
            continue;
        // The encoded string may be longer than the table. A set bit past the end is still shown,
        // by number: with the nine key usage names, bit 9 becomes "bit9".
        std::string name = i < count ? names[i] : "bit" + std::to_string(i);
        // The summary takes its copy first, because the next statement moves name away.
        summary += (summary.empty() ? "" : ", ") + name;
        list.append(std::move(name));
    }
    list.setSummary(summary.empty() ? "(no bits set)" : summary);
    return list;
}

// The position in the array is the bit number, so entries must not be reordered or left out.
constexpr const char* kKeyUsageBits[] = {"digitalSignature", "nonRepudiation", "keyEncipherment",
                                         "dataEncipherment", "keyAgreement",   "keyCertSign",
                                         "cRLSign",          "encipherOnly",   "decipherOnly"};
// Indexed by bit number of ReasonFlags, which is not the numbering of CRLReason:
// privilegeWithdrawn is bit 7 here but code 9 in crlReasonName. The two tables cannot be merged.
constexpr const char* kReasonFlagBits[] = {
    "unused",      "keyCompromise",        "cACompromise",    "affiliationChanged",
    "superseded",  "cessationOfOperation", "certificateHold", "privilegeWithdrawn",
    "aACompromise"};

ORVReportNode reasonFlags(const ORVASNBitString& bits) {
    return bitNames(bits, kReasonFlagBits, std::size(kReasonFlagBits));
}

// Adds the fields of a DistributionPointName to obj.
void addDistributionPointName(ORVReportNode& obj, const ORVASNDistributionPointName& name) {
    // The name is a CHOICE, so exactly one field is added to obj. With neither alternative
    // selected the default branch raises a failure, which makes the whole extension undecodable
    // instead of showing a point without its name.
    switch (name.selected()) {
    case ORVASNDistributionPointName::FULL_NAME:
        obj.add("fullName", ORVAsnText::generalNames(name.fullName));
        break;
    case ORVASNDistributionPointName::NAME_RELATIVE_TO_CRL_ISSUER:
        obj.add("nameRelativeToCRLIssuer", ORVAsnText::rdn(name.nameRelativeToCRLIssuer));
        break;
    default:
        ORVAsnText::check(orverr::ASN_NO_SELECTION, "a distribution point name");
    }
}

// cA is read without a presence test, so the report states it even when it is false. pathLen
// appears only when encoded, because a missing limit means "no limit" and must not look like 0.
ORVReportNode basicConstraints(const ORVASNCBuffer& v) {
    auto bc = decodeAs<ORVASNXBasicConstraints>(v, "basicConstraints");
    bool ca = false;
    ORVAsnText::check(bc->cA.get_value(ca), "cA");
    ORVReportNode n = ORVReportNode::object();
    n.add("cA", ORVReportNode::boolean(ca));
    if (bc->pathLenConstraint.is_present())
        n.add("pathLen", ORVAsnText::integer(bc->pathLenConstraint));
    return n;
}

ORVReportNode keyUsage(const ORVASNCBuffer& v) {
    auto ku = decodeAs<ORVASNXKeyUsage>(v, "keyUsage");
    return bitNames(*ku, kKeyUsageBits, std::size(kKeyUsageBits));
}

// Purposes keep their encoded order, and repeated ones are listed again.
ORVReportNode extendedKeyUsage(const ORVASNCBuffer& v) {
    auto eku = decodeAs<ORVASNSequenceOf<ORVASNObjectID>>(v, "extKeyUsage");
    ORVReportNode list = ORVReportNode::list();
    for (int i = 0; i < eku->get_child_count(); ++i)
        list.append(ORVAsnText::oid(*eku->get_child(i)));
    return list;
}

// Serves three extensions whose value is a plain GeneralNames: the subject and issuer alternative
// names and the certificate issuer of a CRL entry.
ORVReportNode generalNames(const ORVASNCBuffer& v) {
    auto names = decodeAs<ORVASNGeneralNames>(v, "GeneralNames");
    return ORVAsnText::generalNames(*names);
}

// The extension value is itself an encoded OCTET STRING, and only its content is shown. For the
// bytes 04 14 followed by 20 octets, the report has the 20 octets without the two header bytes.
ORVReportNode keyIdentifier(const ORVASNCBuffer& v) {
    auto id = decodeAs<ORVASNOctetString>(v, "subjectKeyIdentifier");
    ORVASNCBuffer bytes;
    ORVAsnText::check(id->get_value(bytes), "subjectKeyIdentifier");
    return ORVReportNode::string(ORVAsnText::hex(bytes));
}

// Each of the three fields is shown only if present, so an empty SEQUENCE gives an empty object.
// The key identifier goes through the same hex conversion as in keyIdentifier, which lets a reader
// match an issuer's identifier with this one by eye.
ORVReportNode authorityKeyIdentifier(const ORVASNCBuffer& v) {
    auto aki = decodeAs<ORVASNXAuthorityKeyID>(v, "authorityKeyIdentifier");
    ORVReportNode n = ORVReportNode::object();
    if (aki->keyIdentifier.is_present()) {
        ORVASNCBuffer bytes;
        ORVAsnText::check(aki->keyIdentifier.get_value(bytes), "keyIdentifier");
        n.add("keyIdentifier", ORVAsnText::hex(bytes));
    }
    if (aki->authorityCertIssuer.is_present())
        n.add("authorityCertIssuer", ORVAsnText::generalNames(aki->authorityCertIssuer));
    // Serial numbers can run to 20 octets, far beyond a long, and are customarily compared in hex.
    if (aki->authorityCertSerialNumber.is_present())
        n.add("authorityCertSerialNumber", ORVAsnText::integerHex(aki->authorityCertSerialNumber));
    return n;
}

ORVReportNode privateKeyUsagePeriod(const ORVASNCBuffer& v) {
    auto p = decodeAs<ORVASNXPrivateKeyUsagePeriod>(v, "privateKeyUsagePeriod");
    ORVReportNode n = ORVReportNode::object();
    if (p->notBefore.is_present())
        n.add("notBefore", ORVAsnText::time(p->notBefore));
    if (p->notAfter.is_present())
        n.add("notAfter", ORVAsnText::time(p->notAfter));
    return n;
}

// Serves both the CRL distribution points and the freshest CRL extension, which share one syntax.
// A point with none of its optional fields still adds an empty object, so the list has one entry
// per encoded point.
ORVReportNode distributionPoints(const ORVASNCBuffer& v) {
    auto dps = decodeAs<ORVASNCRLDistributionPoints>(v, "cRLDistributionPoints");
    ORVReportNode list = ORVReportNode::list();
    for (int i = 0; i < dps->get_child_count(); ++i) {
        const ORVASNDistributionPoint& dp = *dps->get_child(i);
        ORVReportNode n = ORVReportNode::object();
        if (dp.distributionPoint.is_present())
            addDistributionPointName(n, dp.distributionPoint.get());
        if (dp.reasons.is_present())
            n.add("reasons", reasonFlags(dp.reasons));
        if (dp.cRLIssuer.is_present())
            n.add("cRLIssuer", ORVAsnText::generalNames(dp.cRLIssuer));
        list.append(std::move(n));
    }
    return list;
}

// The qualifier's type depends on its identifier, so it is first fetched as raw bytes and then
// decoded as a CPS URI or a user notice.
ORVReportNode policyQualifier(const ORVASNPolicyQualifierInfo& q) {
    ORVReportNode n = ORVReportNode::object();
    n.add("qualifier", ORVAsnText::oid(q.policyQualifierId));
    ORVASNCBuffer tlv;
    // This stands outside the try block: if even the raw bytes cannot be fetched, the failure goes
    // up and the whole extension counts as undecodable.
    ORVAsnText::check(q.qualifier.get_value(tlv), "a policy qualifier");
    // From here a failure is confined to this qualifier, and the other policies are still
    // reported. Fields added before the failure stay: if a notice number is bad, "organization"
    // remains and "value" then carries the error text.
    try {
        if (q.policyQualifierId.is_equal(ORVASNOID::VALUE_PolicyQualifier_CPS,
                                         orvOidArcs(ORVASNOID::VALUE_PolicyQualifier_CPS))) {
            auto uri = decodeAs<ORVASNIA5String>(tlv, "a CPS URI");
            std::string text;
            ORVAsnText::check(uri->get_text(text), "a CPS URI");
            n.add("cpsURI", text);
        } else if (q.policyQualifierId.is_equal(
                       ORVASNOID::VALUE_PolicyQualifier_UserNotice,
                       orvOidArcs(ORVASNOID::VALUE_PolicyQualifier_UserNotice))) {
            auto notice = decodeAs<UserNotice>(tlv, "a user notice");
            if (notice->noticeRef.is_present()) {
                std::string org;
                ORVAsnText::check(notice->noticeRef.organization.get_text(org), "organization");
                n.add("organization", org);
                ORVReportNode numbers = ORVReportNode::list();
                for (int i = 0; i < notice->noticeRef.noticeNumbers.get_child_count(); ++i)
                    numbers.append(
                        ORVAsnText::integer(*notice->noticeRef.noticeNumbers.get_child(i)));
                n.add("noticeNumbers", std::move(numbers));
            }
            if (notice->explicitText.is_present()) {
                std::string text;
                ORVAsnText::check(notice->explicitText.get_text(text), "explicitText");
                n.add("explicitText", text);
            }
        } else {
            // An unknown qualifier is dumped as its complete encoding, tag and length included,
            // since nothing has been stripped from it.
            n.add("value", ORVAsnText::hex(tlv));
        }
    } catch (const ORVException& e) {
        n.add("value", ORVAsnText::undecodable(e.getError()));
    }
    return n;
}

ORVReportNode certificatePolicies(const ORVASNCBuffer& v) {
    auto policies = decodeAs<ORVASNSequenceOf<ORVASNPolicyInformation>>(v, "certificatePolicies");
    ORVReportNode list = ORVReportNode::list();
    for (int i = 0; i < policies->get_child_count(); ++i) {
        const ORVASNPolicyInformation& p = *policies->get_child(i);
        ORVReportNode n = ORVReportNode::object();
        n.add("policy", ORVAsnText::oid(p.policyIdentifier));
        // An encoded but empty qualifier list is treated like a missing one, so "qualifiers" is
        // never an empty list in the report.
        if (p.policyQualifiers.is_present() && p.policyQualifiers.get_child_count() > 0) {
            ORVReportNode qualifiers = ORVReportNode::list();
            for (int k = 0; k < p.policyQualifiers.get_child_count(); ++k)
                qualifiers.append(policyQualifier(*p.policyQualifiers.get_child(k)));
            n.add("qualifiers", std::move(qualifiers));
        }
        list.append(std::move(n));
    }
    return list;
}

// Each entry keeps its direction: the issuer's policy is the one regarded as equivalent to the
// subject's policy.
ORVReportNode policyMappings(const ORVASNCBuffer& v) {
    auto maps = decodeAs<ORVASNSequenceOf<ORVASNPolicyMapping>>(v, "policyMappings");
    ORVReportNode list = ORVReportNode::list();
    for (int i = 0; i < maps->get_child_count(); ++i) {
        const ORVASNPolicyMapping& m = *maps->get_child(i);
        ORVReportNode n = ORVReportNode::object();
        n.add("issuerDomainPolicy", ORVAsnText::oid(m.issuerDomainPolicy));
        n.add("subjectDomainPolicy", ORVAsnText::oid(m.subjectDomainPolicy));
        list.append(std::move(n));
    }
    return list;
}

// Absence and zero differ here: a missing field sets no constraint, while 0 makes it apply at
// once. That is why the fields are tested for presence and not given a default.
ORVReportNode policyConstraints(const ORVASNCBuffer& v) {
    auto pc = decodeAs<ORVASNXPolicyConstraints>(v, "policyConstraints");
    ORVReportNode n = ORVReportNode::object();
    if (pc->requireExplicitPolicy.is_present())
        n.add("requireExplicitPolicy", ORVAsnText::integer(pc->requireExplicitPolicy));
    if (pc->inhibitPolicyMapping.is_present())
        n.add("inhibitPolicyMapping", ORVAsnText::integer(pc->inhibitPolicyMapping));
    return n;
}

// Builds one object per subtree, with a one-line summary next to the separate fields. A base with
// minimum 1 and maximum 3 is summed up as "<base> (minimum 1) (maximum 3)"; with minimum 0 and no
// maximum, the summary is the base alone.
ORVReportNode subtrees(const ORVASNGeneralSubtrees& trees) {
    ORVReportNode list = ORVReportNode::list();
    for (int i = 0; i < trees.get_child_count(); ++i) {
        const ORVASNGeneralSubtree& t = *trees.get_child(i);
        ORVReportNode n = ORVReportNode::object();
        std::string summary = ORVAsnText::generalName(t.base);
        n.add("base", summary);
        long minimum = 0;
        ORVAsnText::check(t.minimum.get_value(minimum), "a subtree minimum");
        n.add("minimum", ORVReportNode::integer(minimum));
        // 0 is the default minimum, so the summary leaves it out, though the "minimum" field still
        // shows it.
        if (minimum != 0)
            summary += " (minimum " + std::to_string(minimum) + ")";
        if (t.maximum.is_present()) {
            ORVReportNode maximum = ORVAsnText::integer(t.maximum);
            // The node for the maximum may be of a kind other than Integer, in which case its text
            // is used. The summary has to be built before the node is moved into n below.
            summary += " (maximum " +
                       (maximum.kind() == ORVReportNode::Kind::Integer
                            ? std::to_string(maximum.integerValue())
                            : maximum.text()) +
                       ")";
            n.add("maximum", std::move(maximum));
        }
        n.setSummary(summary);
        list.append(std::move(n));
    }
    return list;
}

// Both lists are optional, and a missing one is left out, so it can be told from a list that is
// encoded but empty.
ORVReportNode nameConstraints(const ORVASNCBuffer& v) {
    auto nc = decodeAs<ORVASNXNameConstraints>(v, "nameConstraints");
    ORVReportNode n = ORVReportNode::object();
    if (nc->permittedSubtrees.is_present())
        n.add("permitted", subtrees(nc->permittedSubtrees));
    if (nc->excludedSubtrees.is_present())
        n.add("excluded", subtrees(nc->excludedSubtrees));
    return n;
}

// Serves the extensions that are a bare INTEGER: the CRL number, the delta CRL indicator and
// inhibitAnyPolicy.
ORVReportNode integerValue(const ORVASNCBuffer& v) {
    auto i = decodeAs<ORVASNInteger>(v, "an INTEGER");
    return ORVAsnText::integer(*i);
}

// Serves authority and subject information access alike. The summary joins method and location: a
// method named "ocsp" gives "ocsp - <location>", and one without a name gives its dotted
// identifier in that place.
ORVReportNode accessDescriptions(const ORVASNCBuffer& v) {
    auto aia = decodeAs<ORVASNAuthorityInfoAccess>(v, "an access description list");
    ORVReportNode list = ORVReportNode::list();
    for (int i = 0; i < aia->get_child_count(); ++i) {
        const ORVASNAccessDescription& d = *aia->get_child(i);
        ORVReportNode method = ORVAsnText::oid(d.accessMethod);
        // This points into method, so the summary must be finished before method is moved into n.
        const ORVReportNode* methodName = method.find("name");
        const std::string location = ORVAsnText::generalName(d.accessLocation);
        ORVReportNode n = ORVReportNode::object();
        n.setSummary((methodName ? methodName->text() : d.accessMethod.toString()) + " - " +
                     location);
        n.add("method", std::move(method));
        n.add("location", location);
        list.append(std::move(n));
    }
    return list;
}

ORVReportNode issuingDistributionPoint(const ORVASNCBuffer& v) {
    auto idp = decodeAs<ORVASNXIssuingDistributionPoint>(v, "issuingDistributionPoint");
    ORVReportNode n = ORVReportNode::object();
    if (idp->distributionPoint.is_present())
        addDistributionPointName(n, idp->distributionPoint.get());
    // Each name serves both as the report key and as the label of a failure. The pointers refer to
    // fields of idp, which outlives the loop.
    const std::pair<const char*, const ORVASNBoolean*> flags[] = {
        {"onlyContainsUserCerts", &idp->onlyContainsUserCerts},
        {"onlyContainsCACerts", &idp->onlyContainsCACerts},
        {"indirectCRL", &idp->indirectCRL},
        {"onlyContainsAttributeCerts", &idp->onlyContainsAttributeCerts},
    };
    for (const auto& [name, flag] : flags) {
        bool on = false;
        ORVAsnText::check(flag->get_value(on), name);
        // Only flags that are true are reported; a missing flag name therefore means false.
        if (on)
            n.add(name, ORVReportNode::boolean(true));
    }
    if (idp->onlySomeReasons.is_present())
        n.add("onlySomeReasons", reasonFlags(idp->onlySomeReasons));
    return n;
}

// The number is kept even without a name: code 1 gives the summary "keyCompromise (1)", while 7
// gives "unassigned (7)" and no "name" field.
ORVReportNode reasonCode(const ORVASNCBuffer& v) {
    auto reason = decodeAs<ORVASNCRLReason>(v, "reasonCode");
    long code = 0;
    ORVAsnText::check(reason->get_value(code), "reasonCode");
    ORVReportNode n = ORVReportNode::object();
    n.add("code", ORVReportNode::integer(code));
    const char* name = ORVExtensionReport::crlReasonName(code);
    if (name)
        n.add("name", name);
    n.setSummary(std::string(name ? name : "unassigned") + " (" + std::to_string(code) + ")");
    return n;
}

ORVReportNode generalizedTime(const ORVASNCBuffer& v) {
    auto t = decodeAs<ORVASNGeneralizedTime>(v, "a GeneralizedTime");
    return ORVAsnText::time(*t);
}

ORVReportNode nullValue(const ORVASNCBuffer& v) {
    // The decoded object is thrown away; the call is there to raise a failure if the value is
    // anything but a NULL.
    decodeAs<ORVASNNull>(v, "a NULL");
    return ORVReportNode::string("NULL");
}

using Decoder = ORVReportNode (*)(const ORVASNCBuffer&);

// Pairs an identifier with a plain function pointer, which lets the table be a compile-time
// constant. The identifier is compared as text and must be in exact dotted form.
struct DecoderEntry {
    const char* oid;
    Decoder decode;
};

constexpr DecoderEntry kDecoders[] = {
    {"2.5.29.14", keyIdentifier},
    {"2.5.29.15", keyUsage},
    {"2.5.29.16", privateKeyUsagePeriod},
    {"2.5.29.17", generalNames},
    {"2.5.29.18", generalNames},
    {"2.5.29.19", basicConstraints},
    {"2.5.29.20", integerValue},
    {"2.5.29.21", reasonCode},
    {"2.5.29.24", generalizedTime},
    {"2.5.29.27", integerValue},
    {"2.5.29.28", issuingDistributionPoint},
    {"2.5.29.29", generalNames},
    {"2.5.29.30", nameConstraints},
    {"2.5.29.31", distributionPoints},
    {"2.5.29.32", certificatePolicies},
    {"2.5.29.33", policyMappings},
    {"2.5.29.35", authorityKeyIdentifier},
    {"2.5.29.36", policyConstraints},
    {"2.5.29.37", extendedKeyUsage},
    {"2.5.29.46", distributionPoints},
    {"2.5.29.54", integerValue},
    {"1.3.6.1.5.5.7.1.1", accessDescriptions},
    {"1.3.6.1.5.5.7.1.11", accessDescriptions},
    {"1.3.6.1.5.5.7.48.1.5", nullValue},
};

} // namespace

// The code is the index, and the null entry holds the place of unassigned code 7 so that later
// names stay aligned: 6 gives "certificateHold", 7 gives null, 8 gives "removeFromCRL" and 11 is
// out of range and gives null. Results are string constants that the caller must not free.
const char* ORVExtensionReport::crlReasonName(long reason) {
    static constexpr const char* kNames[] = {
        "unspecified",   "keyCompromise",        "cACompromise",    "affiliationChanged",
        "superseded",    "cessationOfOperation", "certificateHold", nullptr,
        "removeFromCRL", "privilegeWithdrawn",   "aACompromise"};
    // The table size is cast to long so that the comparison stays signed.
    if (reason < 0 || reason >= static_cast<long>(std::size(kNames)))
        return nullptr;
    return kNames[reason];
}

// The two ways of not understanding a value differ: an identifier without a decoder yields hex and
// no error, whereas a known identifier with a malformed value throws.
ORVReportNode ORVExtensionReport::decodeValue(const std::string& oid, const ORVASNCBuffer& value) {
    for (const auto& d : kDecoders)
        if (oid == d.oid)
            return d.decode(value);
    return ORVReportNode::string(ORVAsnText::hex(value));
}

ORVReportNode ORVExtensionReport::describe(const ORVASNx509Extension& extension) {
    ORVReportNode n = ORVReportNode::object();
    const std::string oid = extension.extnID.toString();
    n.add("oid", oid);
    if (const char* name = ORVOidNames::find(oid))
        n.add("name", name);
    bool critical = false;
    // An unreadable critical flag is noted in its own field, and the work goes on to the value.
    if (int rc = extension.critical.get_value(critical))
        n.add("critical", ORVAsnText::undecodable(rc));
    else
        n.add("critical", ORVReportNode::boolean(critical));
    ORVASNCBuffer value;
    // Without the value's bytes there is nothing to decode, so the report ends here with the error
    // text as "value".
    if (int rc = extension.extnValue.get_value(value)) {
        n.add("value", ORVAsnText::undecodable(rc));
        return n;
    }
    // decodeValue runs before add is entered, so a throw leaves no partial "value" behind and the
    // handler adds the only one. Exceptions of other types pass through to the caller.
    try {
        n.add("value", decodeValue(oid, value));
    } catch (const ORVException& e) {
        n.add("value", ORVAsnText::undecodable(e.getError()));
    }
    return n;
}

ORVReportNode ORVExtensionReport::describeAll(const ORVASNx509Extensions& extensions) {
    ORVReportNode list = ORVReportNode::list();
    for (int i = 0; i < extensions.get_child_count(); ++i)
        list.append(describe(*extensions.get_child(i)));
    return list;
}
