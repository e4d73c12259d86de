// Names, GeneralNames and extension values, all encoded by OpenSSL's X509V3 code.
#include "orvfixtures_internal.h"

#include <openssl/objects.h>

namespace orvtest {

using namespace detail;

namespace {

// Turns plain fixture descriptions (names, general names, extension settings) into OpenSSL
// structures and then DER. Names pass through makeEntry into toX509Name, and general names through
// the toOpenSsl overloads, which extension builders reuse for nested fields. Most builders in ext
// fill one OpenSSL structure and hand it to viaOpenSsl, which returns an Extension holding a
// dotted OID, the critical flag and the value octets; unknown skips encoding and fromConf uses
// OpenSSL's configuration syntax. Ownership follows one pattern: a unique_ptr holds an object
// until its parent has taken it, then release() is called. Failures throw through check or fail.
void freePolicyMappings(POLICY_MAPPINGS* m) {
    sk_POLICY_MAPPING_pop_free(m, POLICY_MAPPING_free);
}

// UTF-8 to code points; rejects malformed input so BMP/Universal values are what was meant.
std::vector<uint32_t> decodeUtf8(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The number of continuation bytes comes from the top bits of the lead: 110 gives 1, 1110
        // gives 2, 11110 gives 3. A stray continuation byte or a lead of 0xF8 and above gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // The length test comes before the inner loop, which reads s[i + extra] unchecked. A
        // sequence cut off by the end of the string is refused here.
        if (extra < 0 || i + static_cast<size_t>(extra) >= s.size())
            fail("malformed UTF-8 in '" + s + "'");
        // The shifted mask removes the length marker from the lead byte: 0x1F for one continuation
        // byte, 0x0F for two, 0x07 for three.
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80)
                fail("malformed UTF-8 in '" + s + "'");
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// The ASN.1 string type and content octets for value written as t.
std::pair<int, Bytes> stringContent(const std::string& attrType, const std::string& value,
                                    StrType t) {
    if (t == StrType::Auto) {
        // An attribute OpenSSL does not know yields NID_undef, which falls through to UTF8 below.
        const int nid = OBJ_txt2nid(attrType.c_str());
        if (nid == NID_countryName || nid == NID_serialNumber || nid == NID_dnQualifier)
            t = StrType::Printable;
        else if (nid == NID_pkcs9_emailAddress || nid == NID_domainComponent)
            t = StrType::IA5;
        else
            t = StrType::UTF8;
    }
    Bytes raw(value.begin(), value.end());
    switch (t) {
    case StrType::Auto:
    case StrType::UTF8:
        return {V_ASN1_UTF8STRING, raw};
    case StrType::Printable:
        return {V_ASN1_PRINTABLESTRING, raw};
    case StrType::IA5:
        return {V_ASN1_IA5STRING, raw};
    case StrType::T61:
        return {V_ASN1_T61STRING, raw};
    case StrType::BMP: {
        Bytes out;
        for (uint32_t cp : decodeUtf8(value)) {
            // BMPString has exactly two octets per character and no surrogate pairs, so a larger
            // code point cannot be written. 'A' becomes 00 41.
            if (cp > 0xFFFF)
                fail("character outside the BMP in '" + value + "'");
            out.push_back(static_cast<unsigned char>(cp >> 8));
            out.push_back(static_cast<unsigned char>(cp));
        }
        return {V_ASN1_BMPSTRING, out};
    }
    case StrType::Universal: {
        Bytes out;
        // UniversalString takes four octets per character, high octet first: 'A' becomes 00 00 00
        // 41.
        for (uint32_t cp : decodeUtf8(value))
            for (int s = 24; s >= 0; s -= 8)
                out.push_back(static_cast<unsigned char>(cp >> s));
        return {V_ASN1_UNIVERSALSTRING, out};
    }
    }
    fail("unknown string type");
}

// The content is copied, so the caller's buffer may go away. The length is passed explicitly, so
// zero octets inside the content survive and empty content gives an empty string instead of a
// strlen call.
Asn1StringPtr makeString(int type, const Bytes& content) {
    Asn1StringPtr s(ASN1_STRING_type_new(type));
    check(s && ASN1_STRING_set(s.get(), content.data(), static_cast<int>(content.size())) == 1,
          "ASN1_STRING_set");
    return s;
}

Asn1StringPtr makeIa5(const std::string& text) {
    return makeString(V_ASN1_IA5STRING, Bytes(text.begin(), text.end()));
}

Owned<X509_NAME_ENTRY, X509_NAME_ENTRY_free> makeEntry(const Attr& a) {
    Asn1ObjectPtr obj = toObject(a.type);
    auto [type, content] = stringContent(a.type, a.value, a.strType);
    // A concrete V_ASN1_ type makes OpenSSL store the octets as they are. An MBSTRING_ type would
    // let it convert them and choose the string type itself, undoing the choice made by
    // stringContent.
    Owned<X509_NAME_ENTRY, X509_NAME_ENTRY_free> e(X509_NAME_ENTRY_create_by_OBJ(
        nullptr, obj.get(), type, content.data(), static_cast<int>(content.size())));
    if (!e)
        fail("cannot make name attribute " + a.type + "=" + a.value);
    return e;
}

// The fixed-length octets of an IP address in text form.
Bytes ipOctets(const std::string& text) {
    Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> os(a2i_IPADDRESS(text.c_str()));
    if (!os)
        fail("not an IP address: '" + text + "'");
    return Bytes(os->data, os->data + os->length);
}

// A DIST_POINT_NAME from a fullName list or a relative name (nullptr when both are empty).
DIST_POINT_NAME* makeDistPointName(const GeneralNames& fullName,
                                   const std::optional<Rdn>& relative) {
    if (!fullName.empty() && relative)
        fail("a distribution point name is fullName or relative, not both");
    // A null result leaves the optional field of the enclosing structure out of the encoding. The
    // test is on whether relative is set, so a set but empty Rdn still takes the relative branch.
    if (fullName.empty() && !relative)
        return nullptr;
    Owned<DIST_POINT_NAME, DIST_POINT_NAME_free> dpn(DIST_POINT_NAME_new());
    check(dpn != nullptr, "DIST_POINT_NAME_new");
    if (!fullName.empty()) {
        // The type selects the union member that OpenSSL encodes and frees, so it is set before
        // the pointer: 0 for fullname, 1 for relativename.
        dpn->type = 0;
        dpn->name.fullname = toOpenSsl(fullName);
    } else {
        dpn->type = 1;
        dpn->name.relativename = sk_X509_NAME_ENTRY_new_null();
        check(dpn->name.relativename != nullptr, "sk_X509_NAME_ENTRY_new_null");
        for (const auto& a : *relative) {
            auto e = makeEntry(a);
            check(sk_X509_NAME_ENTRY_push(dpn->name.relativename, e.get()) > 0, "push entry");
            // The entry is given up after the push has succeeded. Releasing earlier would leak it
            // when the push fails, and not releasing would free it twice.
            e.release();
        }
    }
    return dpn.release();
}

// Bit n of the argument becomes named bit n of the BIT STRING, which ASN.1 counts from the top of
// the first octet. The value 0x06 sets bits 1 and 2 and gives the octet 0x60. Trailing zero bits
// are dropped in the encoding, and 0 gives an empty bit string. The caller owns the result.
ASN1_BIT_STRING* makeBits(unsigned bits) {
    Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> bs(ASN1_BIT_STRING_new());
    check(bs != nullptr, "ASN1_BIT_STRING_new");
    for (int n = 0; n < 32; ++n)
        if (bits & (1u << n))
            check(ASN1_BIT_STRING_set_bit(bs.get(), n, 1) == 1, "set bit");
    return bs.release();
}

// The caller owns the result and stores it in a structure field or a smart pointer. Negative
// values are accepted and encode as negative INTEGERs, with no range check for the field they go
// to.
ASN1_INTEGER* makeLong(long v) {
    ASN1_INTEGER* i = ASN1_INTEGER_new();
    check(i && ASN1_INTEGER_set(i, v) == 1, "ASN1_INTEGER_set");
    return i;
}

// Encodes structure through the X509V3 method registered for nid.
Extension viaOpenSsl(int nid, bool critical, void* structure) {
    ExtensionPtr x(X509V3_EXT_i2d(nid, critical ? 1 : 0, structure));
    if (!x)
        fail(std::string("cannot encode extension ") + OBJ_nid2sn(nid));
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(x.get());
    char oid[80];
    // The last argument 1 asks for dotted digits instead of a name, so the Extension's oid does
    // not depend on OpenSSL's name table.
    OBJ_obj2txt(oid, sizeof oid, OBJ_nid2obj(nid), 1);
    return Extension{oid, critical, Bytes(data->data, data->data + data->length)};
}

} // namespace

// ---- Names

Name dn(std::initializer_list<Attr> attrs) {
    Name n;
    for (const auto& a : attrs)
        n.push_back(Rdn{a});
    return n;
}

// RDNs and the attributes within them are added in the order given. An empty Name is allowed and
// gives an empty SEQUENCE (30 00). The caller owns the result.
X509_NAME* toX509Name(const Name& name) {
    X509NamePtr out(X509_NAME_new());
    check(out != nullptr, "X509_NAME_new");
    for (size_t r = 0; r < name.size(); ++r) {
        // The inner loop would add nothing for an empty RDN, so it would vanish from the name
        // without notice; it is refused instead.
        if (name[r].empty())
            fail("empty RDN at position " + std::to_string(r));
        for (size_t j = 0; j < name[r].size(); ++j) {
            auto e = makeEntry(name[r][j]);
            // set 0 opens a new RDN; -1 adds to the previous one (multi-valued RDN).
            check(X509_NAME_add_entry(out.get(), e.get(), -1, j == 0 ? 0 : -1) == 1,
                  "X509_NAME_add_entry");
        }
    }
    return out.release();
}

Bytes nameDer(const Name& name) {
    X509NamePtr n(toX509Name(name));
    return i2dBytes<X509_NAME>(i2d_X509_NAME, n.get(), "Name");
}

// ---- GeneralName

GeneralName GeneralName::dns(std::string s) {
    // The braces fill kind, text, octets, dirName and otherValue by position. Each factory sets
    // the one or two slots that toOpenSsl reads for its kind, so a change in field order has to be
    // carried through all of them.
    return {Kind::DNS, std::move(s), {}, {}, {}};
}
GeneralName GeneralName::email(std::string s) {
    return {Kind::Email, std::move(s), {}, {}, {}};
}
GeneralName GeneralName::uri(std::string s) {
    return {Kind::URI, std::move(s), {}, {}, {}};
}
// The octets are used as given, with no check of their length, so a test can build an address of
// an unusual size.
GeneralName GeneralName::ipRaw(Bytes octets) {
    return {Kind::IP, {}, std::move(octets), {}, {}};
}
GeneralName GeneralName::dir(Name n) {
    return {Kind::DirName, {}, {}, std::move(n), {}};
}
GeneralName GeneralName::rid(std::string oid) {
    return {Kind::RID, std::move(oid), {}, {}, {}};
}
// The value must be a complete DER element including its tag and length, since toOpenSsl parses it
// with d2i_ASN1_TYPE.
GeneralName GeneralName::other(std::string typeOid, Bytes valueDer) {
    return {Kind::Other, std::move(typeOid), {}, {}, std::move(valueDer)};
}
GeneralName GeneralName::otherUtf8(std::string typeOid, const std::string& value) {
    return other(std::move(typeOid), derUtf8(value));
}

GeneralName GeneralName::ip(const std::string& s) {
    const auto slash = s.find('/');
    if (slash == std::string::npos)
        return ipRaw(ipOctets(s));
    Bytes addr = ipOctets(s.substr(0, slash));
    const std::string m = s.substr(slash + 1);
    Bytes mask;
    // A dot or colon after the slash means a mask written as an address, which need not be
    // contiguous; otherwise the text is a prefix length.
    if (m.find_first_of(".:") != std::string::npos) {
        mask = ipOctets(m);
    } else {
        size_t prefix = 0;
        try {
            prefix = std::stoul(m);
        } catch (const std::exception&) {
            fail("bad prefix length in '" + s + "'");
        }
        // The limit follows the address family, 32 or 128 bits. It also keeps the loop below
        // inside mask.
        if (prefix > addr.size() * 8)
            fail("prefix too long in '" + s + "'");
        mask.assign(addr.size(), 0);
        // Bits are set from the top of each octet. For prefix 12, b from 0 to 7 fills mask[0] to
        // FF and b from 8 to 11 makes mask[1] F0.
        for (size_t b = 0; b < prefix; ++b)
            mask[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
    }
    // This can fail just for a mask written as an address, such as an IPv4 address with an IPv6
    // mask; the prefix branch sizes the mask from the address.
    if (mask.size() != addr.size())
        fail("address and mask differ in family in '" + s + "'");
    addr.insert(addr.end(), mask.begin(), mask.end());
    return ipRaw(std::move(addr));
}

// Builds the OpenSSL form of one name, owned by the caller. GENERAL_NAME_set0_value takes over the
// pointer it gets, which is why the values are released into it. Text for DNS, Email and URI is
// not checked for syntax or for 7-bit characters.
GENERAL_NAME* toOpenSsl(const GeneralName& g) {
    Owned<GENERAL_NAME, GENERAL_NAME_free> gen(GENERAL_NAME_new());
    check(gen != nullptr, "GENERAL_NAME_new");
    using K = GeneralName::Kind;
    switch (g.kind) {
    case K::DNS:
        GENERAL_NAME_set0_value(gen.get(), GEN_DNS, makeIa5(g.text).release());
        break;
    case K::Email:
        GENERAL_NAME_set0_value(gen.get(), GEN_EMAIL, makeIa5(g.text).release());
        break;
    case K::URI:
        GENERAL_NAME_set0_value(gen.get(), GEN_URI, makeIa5(g.text).release());
        break;
    case K::IP:
        GENERAL_NAME_set0_value(gen.get(), GEN_IPADD,
                                makeString(V_ASN1_OCTET_STRING, g.octets).release());
        break;
    case K::DirName:
        GENERAL_NAME_set0_value(gen.get(), GEN_DIRNAME, toX509Name(g.dirName));
        break;
    case K::RID:
        GENERAL_NAME_set0_value(gen.get(), GEN_RID, toObject(g.text).release());
        break;
    case K::Other: {
        Asn1ObjectPtr oid = toObject(g.text);
        const unsigned char* p = g.otherValue.data();
        Owned<ASN1_TYPE, ASN1_TYPE_free> value(
            d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(g.otherValue.size())));
        if (!value)
            fail("otherName value is not one DER element (" + g.text + ")");
        // Both parts keep their owners until the call has succeeded, because OpenSSL takes them
        // over on success alone.
        check(GENERAL_NAME_set0_othername(gen.get(), oid.get(), value.get()) == 1, "otherName");
        oid.release();
        value.release();
        break;
    }
    }
    return gen.release();
}

// The order of the names is kept. An empty list gives an empty stack, not null, and so encodes as
// an empty SEQUENCE; callers that want an optional field left out must test for emptiness first.
GENERAL_NAMES* toOpenSsl(const GeneralNames& names) {
    GeneralNamesPtr out(GENERAL_NAMES_new());
    check(out != nullptr, "GENERAL_NAMES_new");
    for (const auto& g : names) {
        GENERAL_NAME* gen = toOpenSsl(g);
        if (sk_GENERAL_NAME_push(out.get(), gen) <= 0) {
            GENERAL_NAME_free(gen);
            fail("sk_GENERAL_NAME_push");
        }
    }
    return out.release();
}

Bytes generalNamesDer(const GeneralNames& g) {
    GeneralNamesPtr n(toOpenSsl(g));
    return i2dBytes<GENERAL_NAMES>(i2d_GENERAL_NAMES, n.get(), "GeneralNames");
}

// ---- Extension objects

namespace detail {

// The value octets are wrapped in an OCTET STRING without being parsed, so contents made by
// ext::unknown reach the certificate or CRL extension unchanged. OpenSSL copies both the object
// and the value, so the local owners free theirs.
X509_EXTENSION* toX509Extension(const Extension& e) {
    Asn1ObjectPtr obj = toObject(e.oid);
    Asn1StringPtr value = makeString(V_ASN1_OCTET_STRING, e.value);
    X509_EXTENSION* x =
        X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), e.critical ? 1 : 0, value.get());
    if (!x)
        fail("cannot make extension " + e.oid);
    return x;
}

} // namespace detail

namespace ext {

// The two settings are independent: a path length is encoded even when ca is false. With neither,
// the value is an empty SEQUENCE (30 00).
Extension basicConstraints(bool ca, std::optional<long> pathLen, bool critical) {
    Owned<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free> bc(BASIC_CONSTRAINTS_new());
    check(bc != nullptr, "BASIC_CONSTRAINTS_new");
    bc->ca = ca ? 0xFF : 0; // DER TRUE; FALSE is the default and left out
    if (pathLen)
        bc->pathlen = makeLong(*pathLen);
    return viaOpenSsl(NID_basic_constraints, critical, bc.get());
}

// Bits follow the X.509 numbering, not OpenSSL's KU_ macros. Setting bits 5 and 6 (keyCertSign and
// cRLSign, 0x60) gives the octet 0x06 with one unused bit, encoded 03 02 01 06.
Extension keyUsage(unsigned bits, bool critical) {
    Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> bs(makeBits(bits));
    return viaOpenSsl(NID_key_usage, critical, bs.get());
}

Extension extendedKeyUsage(const std::vector<std::string>& oids, bool critical) {
    Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> eku(sk_ASN1_OBJECT_new_null());
    check(eku != nullptr, "EXTENDED_KEY_USAGE");
    for (const auto& o : oids) {
        Asn1ObjectPtr obj = toObject(o);
        check(sk_ASN1_OBJECT_push(eku.get(), obj.get()) > 0, "push OID");
        obj.release();
    }
    return viaOpenSsl(NID_ext_key_usage, critical, eku.get());
}

Extension subjectAltName(const GeneralNames& names, bool critical) {
    GeneralNamesPtr g(toOpenSsl(names));
    return viaOpenSsl(NID_subject_alt_name, critical, g.get());
}

Extension issuerAltName(const GeneralNames& names, bool critical) {
    GeneralNamesPtr g(toOpenSsl(names));
    return viaOpenSsl(NID_issuer_alt_name, critical, g.get());
}

Extension subjectKeyIdentifier(const Bytes& keyId) {
    Asn1StringPtr os = makeString(V_ASN1_OCTET_STRING, keyId);
    return viaOpenSsl(NID_subject_key_identifier, false, os.get());
}

Extension subjectKeyIdentifier(const Key& subjectKey) {
    return subjectKeyIdentifier(subjectKey.keyId());
}

// Each of the three fields is written when given, on its own; nothing requires issuer and serial
// to appear together. An empty issuer list means no field, while a set but empty keyId gives a
// field with no octets.
Extension authorityKeyIdentifier(std::optional<Bytes> keyId, const GeneralNames& issuer,
                                 std::optional<Bytes> serial) {
    Owned<AUTHORITY_KEYID, AUTHORITY_KEYID_free> aki(AUTHORITY_KEYID_new());
    check(aki != nullptr, "AUTHORITY_KEYID_new");
    if (keyId)
        aki->keyid = makeString(V_ASN1_OCTET_STRING, *keyId).release();
    if (!issuer.empty())
        aki->issuer = toOpenSsl(issuer);
    if (serial)
        aki->serial = toInteger(*serial).release();
    return viaOpenSsl(NID_authority_key_identifier, false, aki.get());
}

Extension authorityKeyIdentifier(const Bytes& keyId) {
    return authorityKeyIdentifier(keyId, {}, std::nullopt);
}

Extension authorityKeyIdentifier(const Key& issuerKey) {
    return authorityKeyIdentifier(issuerKey.keyId());
}

// Both bounds are GeneralizedTime because this extension's syntax has no UTCTime choice, whatever
// the year. Either bound may be missing, and their order is not checked.
Extension privateKeyUsagePeriod(std::optional<int64_t> notBefore, std::optional<int64_t> notAfter) {
    Owned<PKEY_USAGE_PERIOD, PKEY_USAGE_PERIOD_free> p(PKEY_USAGE_PERIOD_new());
    check(p != nullptr, "PKEY_USAGE_PERIOD_new");
    if (notBefore)
        p->notBefore = toTime(*notBefore, TimeForm::Generalized).release();
    if (notAfter)
        p->notAfter = toTime(*notAfter, TimeForm::Generalized).release();
    return viaOpenSsl(NID_private_key_usage_period, false, p.get());
}

namespace {

// Shared by crlDistributionPoints and freshestCrl, whose values have the same syntax. Parts left
// empty are omitted, with reasons 0 meaning no reasons field, so a DistPoint with nothing set
// becomes an empty SEQUENCE. The caller owns the result.
CRL_DIST_POINTS* makeDistPoints(const std::vector<DistPoint>& points) {
    Owned<CRL_DIST_POINTS, CRL_DIST_POINTS_free> out(sk_DIST_POINT_new_null());
    check(out != nullptr, "CRL_DIST_POINTS");
    for (const auto& p : points) {
        Owned<DIST_POINT, DIST_POINT_free> dp(DIST_POINT_new());
        check(dp != nullptr, "DIST_POINT_new");
        dp->distpoint = makeDistPointName(p.fullName, p.nameRelativeToCrlIssuer);
        if (p.reasons)
            dp->reasons = makeBits(p.reasons);
        if (!p.crlIssuer.empty())
            dp->CRLissuer = toOpenSsl(p.crlIssuer);
        check(sk_DIST_POINT_push(out.get(), dp.get()) > 0, "push DIST_POINT");
        dp.release();
    }
    return out.release();
}

// Authority and subject information access share this syntax, so nid alone decides which extension
// comes out.
Extension accessDescriptions(int nid, const std::vector<AccessDescription>& descriptions,
                             bool critical) {
    Owned<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free> aia(sk_ACCESS_DESCRIPTION_new_null());
    check(aia != nullptr, "AUTHORITY_INFO_ACCESS");
    for (const auto& d : descriptions) {
        Owned<ACCESS_DESCRIPTION, ACCESS_DESCRIPTION_free> ad(ACCESS_DESCRIPTION_new());
        check(ad != nullptr, "ACCESS_DESCRIPTION_new");
        ASN1_OBJECT_free(ad->method);
        ad->method = toObject(d.method).release();
        GENERAL_NAME_free(ad->location);
        ad->location = toOpenSsl(d.location);
        check(sk_ACCESS_DESCRIPTION_push(aia.get(), ad.get()) > 0, "push ACCESS_DESCRIPTION");
        ad.release();
    }
    return viaOpenSsl(nid, critical, aia.get());
}

ASN1_STRING* displayText(const std::string& text, StrType t) {
    // Auto means VisibleString here, while stringContent would choose by attribute type. Handling
    // it first also means the attribute type passed below is never looked at.
    if (t == StrType::Auto)
        return makeString(V_ASN1_VISIBLESTRING, Bytes(text.begin(), text.end())).release();
    auto [type, content] = stringContent("", text, t);
    return makeString(type, content).release();
}

} // namespace

Extension crlDistributionPoints(const std::vector<DistPoint>& points, bool critical) {
    Owned<CRL_DIST_POINTS, CRL_DIST_POINTS_free> dps(makeDistPoints(points));
    return viaOpenSsl(NID_crl_distribution_points, critical, dps.get());
}

Extension freshestCrl(const std::vector<DistPoint>& points, bool critical) {
    Owned<CRL_DIST_POINTS, CRL_DIST_POINTS_free> dps(makeDistPoints(points));
    return viaOpenSsl(NID_freshest_crl, critical, dps.get());
}

// Within each policy, CPS URIs come before user notices, each group in its given order. Policies
// are not checked for duplicates.
Extension certificatePolicies(const std::vector<Policy>& policies, bool critical) {
    Owned<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free> cps(sk_POLICYINFO_new_null());
    check(cps != nullptr, "CERTIFICATEPOLICIES");
    for (const auto& p : policies) {
        Owned<POLICYINFO, POLICYINFO_free> pi(POLICYINFO_new());
        check(pi != nullptr, "POLICYINFO_new");
        ASN1_OBJECT_free(pi->policyid);
        pi->policyid = toObject(p.oid).release();
        // The qualifiers field is optional, so the stack is made just when something will go into
        // it; an empty stack would encode as an empty SEQUENCE. Both loops below push into it and
        // rely on it being there.
        if (!p.cpsUris.empty() || !p.notices.empty()) {
            pi->qualifiers = sk_POLICYQUALINFO_new_null();
            check(pi->qualifiers != nullptr, "qualifiers");
        }
        for (const auto& uri : p.cpsUris) {
            Owned<POLICYQUALINFO, POLICYQUALINFO_free> q(POLICYQUALINFO_new());
            check(q != nullptr, "POLICYQUALINFO_new");
            // The qualifier OID tells OpenSSL which union member is in use, both when encoding and
            // when freeing, so it is set before the member. OBJ_nid2obj returns a built-in object
            // that needs no owner.
            q->pqualid = OBJ_nid2obj(NID_id_qt_cps);
            q->d.cpsuri = makeIa5(uri).release();
            check(sk_POLICYQUALINFO_push(pi->qualifiers, q.get()) > 0, "push qualifier");
            q.release();
        }
        for (const auto& n : p.notices) {
            Owned<POLICYQUALINFO, POLICYQUALINFO_free> q(POLICYQUALINFO_new());
            check(q != nullptr, "POLICYQUALINFO_new");
            q->pqualid = OBJ_nid2obj(NID_id_qt_unotice);
            q->d.usernotice = USERNOTICE_new();
            check(q->d.usernotice != nullptr, "USERNOTICE_new");
            // A notice reference has two mandatory parts, so either one being given creates it.
            // Numbers without an organization get an empty organization string, and an
            // organization without numbers gets an empty list.
            if (n.organization || !n.noticeNumbers.empty()) {
                NOTICEREF* ref = NOTICEREF_new();
                check(ref != nullptr, "NOTICEREF_new");
                q->d.usernotice->noticeref = ref;
                ASN1_STRING_free(ref->organization);
                ref->organization = displayText(n.organization.value_or(""), n.explicitTextType);
                for (long num : n.noticeNumbers)
                    check(sk_ASN1_INTEGER_push(ref->noticenos, makeLong(num)) > 0,
                          "push notice number");
            }
            if (n.explicitText)
                q->d.usernotice->exptext = displayText(*n.explicitText, n.explicitTextType);
            check(sk_POLICYQUALINFO_push(pi->qualifiers, q.get()) > 0, "push qualifier");
            q.release();
        }
        check(sk_POLICYINFO_push(cps.get(), pi.get()) > 0, "push POLICYINFO");
        pi.release();
    }
    return viaOpenSsl(NID_certificate_policies, critical, cps.get());
}

Extension certificatePolicies(const std::vector<std::string>& oids, bool critical) {
    std::vector<Policy> policies;
    for (const auto& o : oids)
        policies.push_back(Policy{o, {}, {}});
    return certificatePolicies(policies, critical);
}

Extension policyMappings(const std::vector<std::pair<std::string, std::string>>& issuerToSubject,
                         bool critical) {
    // The deleter frees the mappings along with the stack, so a throw midway releases the pairs
    // already pushed.
    Owned<POLICY_MAPPINGS, freePolicyMappings> maps(sk_POLICY_MAPPING_new_null());
    check(maps != nullptr, "POLICY_MAPPINGS");
    for (const auto& [from, to] : issuerToSubject) {
        Owned<POLICY_MAPPING, POLICY_MAPPING_free> m(POLICY_MAPPING_new());
        check(m != nullptr, "POLICY_MAPPING_new");
        ASN1_OBJECT_free(m->issuerDomainPolicy);
        m->issuerDomainPolicy = toObject(from).release();
        ASN1_OBJECT_free(m->subjectDomainPolicy);
        m->subjectDomainPolicy = toObject(to).release();
        check(sk_POLICY_MAPPING_push(maps.get(), m.get()) > 0, "push POLICY_MAPPING");
        m.release();
    }
    return viaOpenSsl(NID_policy_mappings, critical, maps.get());
}

// An unset value leaves its field out, whereas a set 0 is encoded and means the constraint applies
// at once.
Extension policyConstraints(std::optional<long> requireExplicitPolicy,
                            std::optional<long> inhibitPolicyMapping, bool critical) {
    Owned<POLICY_CONSTRAINTS, POLICY_CONSTRAINTS_free> pc(POLICY_CONSTRAINTS_new());
    check(pc != nullptr, "POLICY_CONSTRAINTS_new");
    if (requireExplicitPolicy)
        pc->requireExplicitPolicy = makeLong(*requireExplicitPolicy);
    if (inhibitPolicyMapping)
        pc->inhibitPolicyMapping = makeLong(*inhibitPolicyMapping);
    return viaOpenSsl(NID_policy_constraints, critical, pc.get());
}

Extension nameConstraints(const std::vector<Subtree>& permitted,
                          const std::vector<Subtree>& excluded, bool critical) {
    Owned<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free> nc(NAME_CONSTRAINTS_new());
    check(nc != nullptr, "NAME_CONSTRAINTS_new");
    auto subtrees = [](const std::vector<Subtree>& list) -> STACK_OF(GENERAL_SUBTREE) * {
        // Null leaves the optional field out. An empty stack would be written as an empty SEQUENCE
        // instead.
        if (list.empty())
            return nullptr;
        STACK_OF(GENERAL_SUBTREE)* st = sk_GENERAL_SUBTREE_new_null();
        check(st != nullptr, "GENERAL_SUBTREES");
        for (const Subtree& t : list) {
            GENERAL_SUBTREE* s = GENERAL_SUBTREE_new();
            check(s != nullptr, "GENERAL_SUBTREE_new");
            GENERAL_NAME_free(s->base);
            s->base = toOpenSsl(t.base);
            // A minimum of 0 is the DEFAULT and is left out.
            if (t.minimum != 0)
                s->minimum = makeLong(t.minimum);
            if (t.maximum)
                s->maximum = makeLong(*t.maximum);
            sk_GENERAL_SUBTREE_push(st, s);
        }
        return st;
    };
    nc->permittedSubtrees = subtrees(permitted);
    nc->excludedSubtrees = subtrees(excluded);
    return viaOpenSsl(NID_name_constraints, critical, nc.get());
}

// Wraps each name as a subtree with minimum 0 and no maximum, so neither bound appears in the
// encoding.
Extension nameConstraints(const GeneralNames& permitted, const GeneralNames& excluded,
                          bool critical) {
    auto subtrees = [](const GeneralNames& names) {
        std::vector<Subtree> list;
        for (const GeneralName& g : names)
            list.push_back({g, 0, std::nullopt});
        return list;
    };
    return nameConstraints(subtrees(permitted), subtrees(excluded), critical);
}

Extension inhibitAnyPolicy(long skipCerts, bool critical) {
    Asn1IntegerPtr i(makeLong(skipCerts));
    return viaOpenSsl(NID_inhibit_any_policy, critical, i.get());
}

Extension authorityInfoAccess(const std::vector<AccessDescription>& descriptions, bool critical) {
    return accessDescriptions(NID_info_access, descriptions, critical);
}

Extension authorityInfoAccess(const std::vector<std::string>& ocspUris,
                              const std::vector<std::string>& caIssuersUris) {
    std::vector<AccessDescription> d;
    for (const auto& u : ocspUris)
        d.push_back({"OCSP", GeneralName::uri(u)});
    for (const auto& u : caIssuersUris)
        d.push_back({"caIssuers", GeneralName::uri(u)});
    return authorityInfoAccess(d);
}

Extension subjectInfoAccess(const std::vector<AccessDescription>& descriptions, bool critical) {
    return accessDescriptions(NID_sinfo_access, descriptions, critical);
}

// The value is an ASN.1 NULL (05 00); the extension carries its meaning by being present.
Extension ocspNoCheck() {
    Owned<ASN1_NULL, ASN1_NULL_free> n(ASN1_NULL_new());
    return viaOpenSsl(NID_id_pkix_OCSP_noCheck, false, n.get());
}

// Nothing is parsed or encoded, so value may be any octets, including malformed DER. The OID text
// is also kept as given and gets resolved later, in toX509Extension.
Extension unknown(const std::string& oid, bool critical, const Bytes& value) {
    return Extension{oid, critical, value};
}

// The value uses OpenSSL's configuration syntax, for instance "CA:TRUE" for basicConstraints. The
// context has no configuration database and no certificates, so values that refer to a section, or
// need the subject or issuer such as a key identifier of "hash", fail.
Extension fromConf(const std::string& name, const std::string& value, bool critical) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
    // Criticality is part of the configuration text: "CA:TRUE" becomes "critical,CA:TRUE". The
    // result's flag is read back from the extension, so a prefix already in value counts too.
    const std::string v = critical ? "critical," + value : value;
    ExtensionPtr x(X509V3_EXT_nconf(nullptr, &ctx, name.c_str(), v.c_str()));
    if (!x)
        fail("OpenSSL cannot make extension " + name + " from '" + value + "'");
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(x.get());
    char oid[80];
    OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(x.get()), 1);
    return Extension{oid, X509_EXTENSION_get_critical(x.get()) != 0,
                     Bytes(data->data, data->data + data->length)};
}

Extension crlNumber(long number) {
    Asn1IntegerPtr i(makeLong(number));
    return viaOpenSsl(NID_crl_number, false, i.get());
}

// Takes a big-endian magnitude, for CRL numbers too large for a long.
Extension crlNumber(const Bytes& bigEndian) {
    Asn1IntegerPtr i = toInteger(bigEndian);
    return viaOpenSsl(NID_crl_number, false, i.get());
}

// The critical flag is fixed to true because RFC 5280 requires it for this extension; a verifier
// that ignored it would take a delta CRL for a complete one.
Extension deltaCrlIndicator(long baseCrlNumber) {
    Asn1IntegerPtr i(makeLong(baseCrlNumber));
    return viaOpenSsl(NID_delta_crl, true, i.get());
}

// The flags are copied independently, so a test can set combinations that RFC 5280 forbids, such
// as user and CA certificates both. A reasons value of 0 leaves that field out.
Extension issuingDistributionPoint(const IssuingDistPoint& idp, bool critical) {
    Owned<ISSUING_DIST_POINT, ISSUING_DIST_POINT_free> p(ISSUING_DIST_POINT_new());
    check(p != nullptr, "ISSUING_DIST_POINT_new");
    p->distpoint = makeDistPointName(idp.fullName, idp.nameRelativeToCrlIssuer);
    // DER TRUE is 0xFF; FALSE is the default and left out.
    p->onlyuser = idp.onlyContainsUserCerts ? 0xFF : 0;
    p->onlyCA = idp.onlyContainsCaCerts ? 0xFF : 0;
    if (idp.onlySomeReasons)
        p->onlysomereasons = makeBits(idp.onlySomeReasons);
    p->indirectCRL = idp.indirectCrl ? 0xFF : 0;
    p->onlyattr = idp.onlyContainsAttributeCerts ? 0xFF : 0;
    return viaOpenSsl(NID_issuing_distribution_point, critical, p.get());
}

Extension reasonCode(int reason) {
    // The reason is an ENUMERATED, not an INTEGER, so makeLong does not fit here. Reason 1 encodes
    // as 0A 01 01.
    Owned<ASN1_ENUMERATED, ASN1_ENUMERATED_free> e(ASN1_ENUMERATED_new());
    check(e && ASN1_ENUMERATED_set(e.get(), reason) == 1, "ASN1_ENUMERATED_set");
    return viaOpenSsl(NID_crl_reason, false, e.get());
}

Extension invalidityDate(int64_t when) {
    // The syntax allows GeneralizedTime alone, so the form is fixed even for dates that UTCTime
    // could hold.
    Asn1TimePtr t = toTime(when, TimeForm::Generalized);
    return viaOpenSsl(NID_invalidity_date, false, t.get());
}

Extension certificateIssuer(const GeneralNames& names, bool critical) {
    GeneralNamesPtr g(toOpenSsl(names));
    return viaOpenSsl(NID_certificate_issuer, critical, g.get());
}

} // namespace ext

} // namespace orvtest
