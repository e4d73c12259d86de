/*
 * Judges certificates and CRLs by the rules of the profile the method selects. A certificate is
 * wrapped in a read-only view and handed to a table of predicates in order; the first that answers
 * true supplies the status, and CRLs go through a smaller table the same way. The path-length,
 * policy and name-form functions work on an ORVChainState that is carried down the path, so what a
 * certificate leaves there binds those below it. Zero means no objection, and an extension that a
 * rule has to decode but cannot raises an exception instead of a status.
 */
#include "orvprofilerules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "asncrl.h"
#include "asnoid.h"
#include "asnx509.h"
#include "asnx509ext.h"
#include "orvchainstate.h"
#include "orverrors.h"
#include "orvkry.h"
#include "orvnativevalidator.h"
#include "orvpublicsuffix.h"
#include "orvtrace.h"
#include "orvvalcert.h"
#include "orvvalerrors.h"
#include "orvvalsupport.h"

// What the rules see of one certificate: the certificate, its place on the path, the TLS role
// the method asks for, and its extensions read from the certificate itself (the rules do not
// depend on which extensions the method's own checks recognise).
class ORVProfileCertificate {
public:
    // Keeps references to the certificate and the factory and copies neither, so a view must not
    // outlive them; check builds one on its stack for each certificate it judges.
    ORVProfileCertificate(const ORVASNx509Certificate& cert, bool anchor, bool endEntity,
                          bool clientAuth, ORVKRYAlgorithmFactory& factory)
        : cert(cert), anchor(anchor), endEntity(endEntity), clientAuth(clientAuth),
          m_factory(factory) {}

    // The first extension with this identifier, or null.
    const ORVASNx509Extension* find(const unsigned long* oid, int arcs) const {
        const auto& extensions = cert.tbsCertificate.extensions;
        return extensions.is_present() ? extensions.get().find(oid, arcs) : nullptr;
    }
    static bool critical(const ORVASNx509Extension& extension) {
        bool on = false;
        if (int rc = extension.critical.get_value(on))
            raiseToolkitError(__FILE__, __LINE__, rc);
        return on;
    }
    // The extension's value decoded as T (ORVASNException when it cannot be).
    template <class T> static std::unique_ptr<T> decode(const ORVASNx509Extension& extension) {
        // Takes two steps: the octets wrapped in the extension value are fetched, then parsed as
        // T. A failure in either raises, so a rule never judges a half-read value.
        ORVASNCBuffer der;
        if (int rc = extension.extnValue.get_value(der))
            raiseToolkitError(__FILE__, __LINE__, rc);
        auto value = std::make_unique<T>();
        if (int rc = value->read(der))
            raiseToolkitError(__FILE__, __LINE__, rc);
        return value;
    }
    // Whether basic constraints assert cA.
    bool isCA() const {
        const ORVASNx509Extension* found =
            find(ORVASNOID::VALUE_BasicConstraints, orvOidArcs(ORVASNOID::VALUE_BasicConstraints));
        // The leading :: is needed: inside the class a plain isCA would find this member, which
        // takes no argument. A certificate without basic constraints counts as no CA.
        return found != nullptr && ::isCA(*decode<ORVASNXBasicConstraints>(*found));
    }
    bool subjectEmpty() const { return cert.tbsCertificate.subject.is_empty(); }
    bool selfSigned() const { return ORVKRYUtility::isSelfSigned(cert, m_factory); }
    const ORVKRYKey& key() const { return cert.publicKey(m_factory); }
    // The subject alternative names, or null without the extension.
    std::unique_ptr<ORVASNGeneralNames> subjectAltNames() const {
        const ORVASNx509Extension* found =
            find(ORVASNOID::VALUE_SubjectAlternativeName,
                 orvOidArcs(ORVASNOID::VALUE_SubjectAlternativeName));
        return found ? decode<ORVASNGeneralNames>(*found) : nullptr;
    }

    const ORVASNx509Certificate& cert;
    const bool anchor;
    const bool endEntity;
    const bool clientAuth;

private:
    ORVKRYAlgorithmFactory& m_factory;
};

namespace {

using Cert = ORVProfileCertificate;
using ORVVALMethod::Profile;

// Expands to two arguments, the arcs of the identifier and their count, to fit the (oid, arcs)
// parameter pairs. It is undefined again after the last predicate that uses it.
#define ORV_PROFILE_EXT(name) ORVASNOID::VALUE_##name, orvOidArcs(ORVASNOID::VALUE_##name)

// False for an absent extension as well as for one that is not critical; a rule that must tell the
// two apart looks the extension up itself.
bool isCritical(const Cert& c, const unsigned long* oid, int arcs) {
    const ORVASNx509Extension* found = c.find(oid, arcs);
    return found != nullptr && Cert::critical(*found);
}

// A view of the buffer's own octets, without copy or conversion, so it is good only while that
// buffer lives unchanged.
std::string_view textOf(const ORVASNCBuffer& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.length()};
}

// --- RFC 5280 ---

bool akiMissing(const Cert& c) {
    // The look-up comes first, so the self-signed test is made only for certificates without the
    // extension. A self-signed certificate may leave it out, since its issuer's key is its own.
    return c.find(ORV_PROFILE_EXT(AuthorityKeyIdentifier)) == nullptr && !c.selfSigned();
}
bool akiCritical(const Cert& c) {
    return isCritical(c, ORV_PROFILE_EXT(AuthorityKeyIdentifier));
}
bool skiMissing(const Cert& c) {
    return c.isCA() && c.find(ORV_PROFILE_EXT(SubjectKeyIdentifier)) == nullptr;
}
bool skiCritical(const Cert& c) {
    return isCritical(c, ORV_PROFILE_EXT(SubjectKeyIdentifier));
}
bool ekuEmpty(const Cert& c) {
    const ORVASNx509Extension* found = c.find(ORV_PROFILE_EXT(ExtendedKeyUsage));
    // An absent extension passes; the rule is broken by one that is present and lists zero
    // purposes.
    return found != nullptr &&
           Cert::decode<ORVASNSequenceOf<ORVASNObjectID>>(*found)->get_child_count() == 0;
}
bool nameConstraintsOutsideCA(const Cert& c) {
    return c.find(ORV_PROFILE_EXT(NameConstraints)) != nullptr && !c.isCA();
}
bool nameConstraintsEmpty(const Cert& c) {
    const ORVASNx509Extension* found = c.find(ORV_PROFILE_EXT(NameConstraints));
    if (found == nullptr)
        return false;
    const auto constraints = Cert::decode<ORVASNXNameConstraints>(*found);
    // A subtree list counts only when it is present and has an entry. An extension with an empty
    // permitted list and no excluded list therefore breaks the rule, while a single entry in
    // either list satisfies it.
    const auto holds = [](const auto& subtrees) {
        return subtrees.is_present() && subtrees.get_child_count() > 0;
    };
    return !holds(constraints->permittedSubtrees) && !holds(constraints->excludedSubtrees);
}
ORVASNCBuffer serialOctets(const Cert& c) {
    ORVASNCBuffer octets;
    if (int rc = c.cert.tbsCertificate.serialNumber.get_bytes(octets))
        raiseToolkitError(__FILE__, __LINE__, rc);
    return octets;
}
bool serialNotPositive(const Cert& c) {
    const ORVASNCBuffer octets = serialOctets(c);
    // The octets are read as a two's complement number, so a set top bit in the first one means
    // negative: 80 is -128 and refused, 00 80 is 128 and passes. What gets past this test is zero
    // or positive, and one non-zero octet below settles which; a lone 00 is refused.
    if (octets.length() == 0 || (octets.data()[0] & 0x80) != 0)
        return true;
    for (size_t i = 0; i < octets.length(); ++i)
        if (octets.data()[i] != 0)
            return false;
    return true;
}
bool serialTooLong(const Cert& c) {
    // Counts the same octets serialNotPositive reads, a leading 00 for the sign included. Twenty
    // octets pass; a 20-octet number whose top bit is set needs that 00 in front, makes 21 and is
    // refused.
    return serialOctets(c).length() > 20;
}
bool keyCertSignWithoutCA(const Cert& c) {
    const ORVASNx509Extension* found = c.find(ORV_PROFILE_EXT(KeyUsage));
    // A certificate without key usage passes, and basic constraints are decoded only when
    // keyCertSign is set.
    return found != nullptr &&
           Cert::decode<ORVASNXKeyUsage>(*found)->is_set(ORVASNXKeyUsage::keyCertSign) && !c.isCA();
}
bool policyConstraintsNotCritical(const Cert& c) {
    const ORVASNx509Extension* found = c.find(ORV_PROFILE_EXT(PolicyConstraints));
    // Not written as !isCritical, which also holds for a certificate without the extension and
    // would refuse it.
    return found != nullptr && !Cert::critical(*found);
}
bool aiaCritical(const Cert& c) {
    return isCritical(c, ORV_PROFILE_EXT(AuthorityInfoAccess));
}
bool emptySubjectWithoutCriticalSAN(const Cert& c) {
    // Here the absent case is meant to count: with an empty subject, a missing alternative name
    // breaks the rule just as a non-critical one does, because isCritical is false for both.
    return c.subjectEmpty() && !isCritical(c, ORV_PROFILE_EXT(SubjectAlternativeName));
}

// --- Web PKI ---

// The end entity's extended key usage, or null without the extension.
std::unique_ptr<ORVASNSequenceOf<ORVASNObjectID>> endEntityEKU(const Cert& c) {
    // Does not test the place on the path itself; both callers return before this call unless the
    // certificate is the end entity.
    const ORVASNx509Extension* found = c.find(ORV_PROFILE_EXT(ExtendedKeyUsage));
    return found ? Cert::decode<ORVASNSequenceOf<ORVASNObjectID>>(*found) : nullptr;
}
// Looks for the exact identifier. anyExtendedKeyUsage in the list does not count as a match for
// another purpose.
bool ekuLists(const ORVASNSequenceOf<ORVASNObjectID>& eku, const unsigned long* oid, int arcs) {
    for (int i = 0; i < eku.get_child_count(); ++i)
        if (eku.get_child(i)->is_equal(oid, arcs))
            return true;
    return false;
}
bool ekuAny(const Cert& c) {
    if (!c.endEntity)
        return false;
    const auto eku = endEntityEKU(c);
    return eku && ekuLists(*eku, ORV_PROFILE_EXT(ExtendedKeyUsage_anyExtendedKeyUsage));
}
bool ekuPurposeMissing(const Cert& c) {
    if (!c.endEntity)
        return false;
    const auto eku = endEntityEKU(c);
    // Unlike in ekuAny, a missing extension breaks this rule, since no purpose is then stated at
    // all.
    if (!eku)
        return true;
    // Just the role the method asks for is tested: with clientAuth set, a certificate that lists
    // serverAuth alone is refused, and the other way round.
    return c.clientAuth ? !ekuLists(*eku, ORV_PROFILE_EXT(ExtendedKeyUsage_clientAuth))
                        : !ekuLists(*eku, ORV_PROFILE_EXT(ExtendedKeyUsage_serverAuth));
}
bool ekuCritical(const Cert& c) {
    return c.endEntity && isCritical(c, ORV_PROFILE_EXT(ExtendedKeyUsage));
}
// The root rules hold for an anchor that is self-issued; a trusted intermediate is held to
// the rules of the CA certificate it is.
bool isRoot(const Cert& c) {
    return c.anchor && ORVProfileRules::selfIssued(c.cert);
}
bool anchorEKU(const Cert& c) {
    return isRoot(c) && c.find(ORV_PROFILE_EXT(ExtendedKeyUsage)) != nullptr;
}

// The text form of an iPAddress name (dotted IPv4, RFC 5952 IPv6); empty for other lengths.
std::string addressText(const ORVASNCBuffer& octets) {
    // INET6_ADDRSTRLEN has room for the longest text of either family with its terminator, so one
    // buffer serves both.
    char text[INET6_ADDRSTRLEN] = {};
    // The octet count alone picks the family. Eight octets, the address-and-mask form used in name
    // constraints, thus give AF_UNSPEC and no text.
    const int family = octets.length() == 4    ? AF_INET
                       : octets.length() == 16 ? AF_INET6
                                               : AF_UNSPEC;
    if (family == AF_UNSPEC || inet_ntop(family, octets.data(), text, sizeof text) == nullptr)
        return {};
    return text;
}
// Whether value is one of the names, byte for byte: a dNSName, or an iPAddress in text form.
bool namedIn(const ORVASNGeneralNames& names, std::string_view value) {
    for (int i = 0; i < names.get_child_count(); ++i) {
        const ORVASNGeneralName& name = *names.get_child(i);
        ORVASNCBuffer bytes;
        if (name.selected() == ORVASNGeneralName::DNS_NAME) {
            // Case counts in this comparison: the common name "Example.com" is not found in a
            // dNSName "example.com". An entry whose value cannot be read is passed over, not
            // raised, so a later entry can still match.
            if (name.dNSName.get_value(bytes) == 0 && textOf(bytes) == value)
                return true;
        } else if (name.selected() == ORVASNGeneralName::IP_ADDRESS) {
            if (name.iPAddress.get_value(bytes) == 0 && addressText(bytes) == value)
                return true;
        }
    }
    return false;
}
bool commonNameNotInSAN(const Cert& c) {
    if (!c.endEntity)
        return false;
    std::unique_ptr<ORVASNGeneralNames> names;
    const ORVASNx500Name& subject = c.cert.tbsCertificate.subject;
    // All attributes of all RDNs are visited, because a subject may hold several common names and
    // the first one not found among the alternative names breaks the rule. A subject without a
    // common name passes, and the alternative names are then not decoded.
    for (int r = 0; r < subject.get_child_count(); ++r) {
        const ORVASNRDN& rdn = *subject.get_child(r);
        for (int a = 0; a < rdn.get_child_count(); ++a) {
            const ORVASNAttributeTypeAndValue& attribute = *rdn.get_child(a);
            if (!attribute.type.is_equal(ORV_PROFILE_EXT(CommonName)))
                continue;
            ORVASNCBuffer tlv;
            ORVASNDirectoryString value;
            ORVASNCBuffer bytes;
            // The attribute value is held as a complete encoding, so it is fetched raw, then read
            // as a directory string to learn which string type it is, and only then yields its
            // characters. A failure at any step raises.
            if (int rc = attribute.value.get_value(tlv))
                raiseToolkitError(__FILE__, __LINE__, rc);
            if (int rc = value.read(tlv))
                raiseToolkitError(__FILE__, __LINE__, rc);
            if (int rc = value.get_value(bytes))
                raiseToolkitError(__FILE__, __LINE__, rc);
            // Decoded at the first common name and kept for the later ones. Without the extension
            // names stays null, and the next test refuses at once.
            if (!names)
                names = c.subjectAltNames();
            if (!names || !namedIn(*names, textOf(bytes)))
                return true;
        }
    }
    return false;
}
bool rsaKey(const Cert& c) {
    const ORVKRYKeyType type = c.key().keyType();
    // Both key types count as RSA, so the length and octet rules below hold for RSA-PSS keys too.
    return type == ORVKRYKeyType::RSA || type == ORVKRYKeyType::RSA_PSS;
}
bool rsaTooShort(const Cert& c) {
    // The key type is tested first, so the limit is not applied to other algorithms, whose sizes
    // are far smaller. 2048 bits pass, 2047 do not.
    return rsaKey(c) && c.key().bits() < 2048;
}
bool rsaModulusNotOctets(const Cert& c) {
    // A key can satisfy the minimum length and still fail here: 2052 % 8 is 4 and refused, 2048 %
    // 8 is 0 and passes.
    return rsaKey(c) && c.key().bits() % 8 != 0;
}
bool dsaKey(const Cert& c) {
    return c.key().keyType() == ORVKRYKeyType::DSA;
}
// The key limits already refuse keys under 224 bits; the rule holds should they change.
bool p192Key(const Cert& c) {
    return c.key().keyType() == ORVKRYKeyType::EC && c.key().bits() == 192;
}
bool endEntityIsCA(const Cert& c) {
    // endEntity comes from the position on the path and isCA from the certificate's own extension,
    // so a CA certificate presented as the target is caught here.
    return c.endEntity && c.isCA();
}
bool anchorAKINotOwnKeyId(const Cert& c) {
    if (!isRoot(c))
        return false;
    const ORVASNx509Extension* found = c.find(ORV_PROFILE_EXT(AuthorityKeyIdentifier));
    if (found == nullptr)
        return false;
    const auto aki = Cert::decode<ORVASNXAuthorityKeyID>(*found);
    // The key identifier has to stand alone: an extension without it, or one that also names the
    // issuer or its serial number, is refused before any identifiers are compared.
    if (!aki->keyIdentifier.is_present() || aki->authorityCertIssuer.is_present() ||
        aki->authorityCertSerialNumber.is_present())
        return true;
    const ORVASNx509Extension* own = c.find(ORV_PROFILE_EXT(SubjectKeyIdentifier));
    // Without a subject key identifier there is nothing to compare with, and that counts as a
    // broken rule, not as a pass.
    if (own == nullptr)
        return true;
    ORVASNCBuffer keyId;
    ORVASNCBuffer ownKeyId;
    const auto ski = Cert::decode<ORVASNOctetString>(*own);
    if (int rc = aki->keyIdentifier.get_value(keyId))
        raiseToolkitError(__FILE__, __LINE__, rc);
    if (int rc = ski->get_value(ownKeyId))
        raiseToolkitError(__FILE__, __LINE__, rc);
    return keyId != ownKeyId;
}
bool sanCriticalWithSubject(const Cert& c) {
    // The counterpart of emptySubjectWithoutCriticalSAN. The Web PKI profile applies both, so a
    // critical alternative name is required with an empty subject and refused with any other.
    return !c.subjectEmpty() && isCritical(c, ORV_PROFILE_EXT(SubjectAlternativeName));
}

// Changes the ASCII letters A to Z alone, whatever the locale; other bytes, those of UTF-8
// sequences included, stay as they are.
std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}
// The domain a wildcard name covers ("example.com" for "*.example.com"), when its first label
// holds a wildcard.
std::optional<std::string> wildcardDomain(std::string_view name) {
    const size_t dot = name.find('.');
    // Just the text before the first dot is searched for the wildcard. "*.Example.COM" and
    // "w*.example.com" both give "example.com"; "a.*.com" and a bare "*" give nothing.
    if (dot == std::string_view::npos || name.substr(0, dot).find('*') == std::string_view::npos)
        return std::nullopt;
    std::string_view domain = name.substr(dot + 1);
    // One trailing root dot is dropped, so "*.com." is looked up as "com". For "*." an empty
    // domain remains, which is returned as such and not as nullopt, so the caller can refuse it.
    if (!domain.empty() && domain.back() == '.')
        domain.remove_suffix(1);
    return lowercase(domain);
}
bool wildcardSpansPublicSuffix(const Cert& c) {
    if (!c.endEntity)
        return false;
    const auto names = c.subjectAltNames();
    if (!names)
        return false;
    // Loaded on the first wildcard met and shared from then on.
    const ORVPublicSuffixList* suffixes = nullptr;
    for (int i = 0; i < names->get_child_count(); ++i) {
        const ORVASNGeneralName& name = *names->get_child(i);
        ORVASNCBuffer bytes;
        // Other name forms, and dNSNames whose value cannot be read, are passed over here and do
        // not end the loop.
        if (name.selected() != ORVASNGeneralName::DNS_NAME || name.dNSName.get_value(bytes) != 0)
            continue;
        const std::optional<std::string> domain = wildcardDomain(textOf(bytes));
        if (!domain)
            continue;
        if (suffixes == nullptr)
            suffixes = &ORVPublicSuffixList::shared();
        // The suffix is looked up in both sections of the list, so a wildcard directly below a
        // privately run suffix is refused as well. With "co.uk" listed as a suffix, "*.co.uk" is
        // refused, while "*.example.co.uk" passes because its domain lies one label below.
        if (domain->empty() ||
            suffixes->isPublicSuffix(*domain, ORVPublicSuffixList::Sections::ICANN_AND_PRIVATE))
            return true;
    }
    return false;
}

// --- CRLs ---

const ORVASNx509Extension* crlNumber(const ORVASNCertificateList& crl) {
    const auto& extensions = crl.tbsCertList.crlExtensions;
    // Null both for a CRL without extensions and for one whose extensions lack the number, so
    // callers need a single test.
    return extensions.is_present() ? extensions.get().find(ORV_PROFILE_EXT(CRLNumber)) : nullptr;
}
// The issuer is not looked at; the parameter is there because the CRL table holds its predicates
// under one function type.
bool crlNumberMissing(const ORVASNCertificateList& crl, ORVValCert&) {
    return crlNumber(crl) == nullptr;
}
bool crlNumberCritical(const ORVASNCertificateList& crl, ORVValCert&) {
    const ORVASNx509Extension* found = crlNumber(crl);
    return found != nullptr && Cert::critical(*found);
}
bool crlIssuerNotCRLSigner(const ORVASNCertificateList&, ORVValCert& issuer) {
    const ORVASNx509Extensions* extensions =
        issuer.certificate->tbsCertificate.extensions.is_present()
            ? &issuer.certificate->tbsCertificate.extensions.get()
            : nullptr;
    const ORVASNx509Extension* found =
        extensions ? extensions->find(ORV_PROFILE_EXT(KeyUsage)) : nullptr;
    // A certificate without extensions or without key usage passes: the missing extension places
    // no restriction on the key. Once key usage is present, cRLSign has to be among its bits.
    return found != nullptr &&
           !Cert::decode<ORVASNXKeyUsage>(*found)->is_set(ORVASNXKeyUsage::cRLSign);
}

#undef ORV_PROFILE_EXT

// checkCRL tries these from top to bottom and stops at the first broken one. The two rows on the
// CRL number exclude each other, as the first needs it absent and the second needs it present.
constexpr ORVProfileRules::CRLRule kCRLRules[] = {
    {"rfc5280.crl-number-present", "RFC 5280 5.2.3", orvval::PROFILE_CRL_NUMBER_MISSING,
     &crlNumberMissing},
    {"rfc5280.crl-number-not-critical", "RFC 5280 5.2.3", orvval::PROFILE_CRL_NUMBER_CRITICAL,
     &crlNumberCritical},
    {"rfc5280.crl-issuer-crl-sign", "RFC 5280 6.3.3", orvval::PROFILE_CRL_ISSUER_NOT_CRL_SIGNER,
     &crlIssuerNotCRLSigner},
};

// Fills the predicate slot of the rules kept outside the table, whose own functions decide when
// they are broken. The pointer stays callable that way and refuses nothing.
bool neverBroken(const Cert&) {
    return false;
}

// The order decides which status is returned when a certificate breaks several rules. An end
// entity that lists anyExtendedKeyUsage alone breaks webpki.eku-no-any and webpki.eku-tls-purpose,
// and is refused under the first. The RFC 5280 rows stand before the Web PKI ones, so under that
// profile their statuses take precedence.
constexpr ORVProfileRules::Rule kRules[] = {
    // RFC 5280: the certificate profile rules a validator may enforce.
    {"rfc5280.serial-positive", "RFC 5280 4.1.2.2", orvval::PROFILE_SERIAL_NOT_POSITIVE,
     Profile::RFC5280, &serialNotPositive},
    {"rfc5280.serial-length", "RFC 5280 4.1.2.2", orvval::PROFILE_SERIAL_TOO_LONG, Profile::RFC5280,
     &serialTooLong},
    {"rfc5280.aki-present", "RFC 5280 4.2.1.1", orvval::PROFILE_AKI_MISSING, Profile::RFC5280,
     &akiMissing},
    {"rfc5280.aki-not-critical", "RFC 5280 4.2.1.1", orvval::PROFILE_AKI_CRITICAL, Profile::RFC5280,
     &akiCritical},
    {"rfc5280.ski-in-ca", "RFC 5280 4.2.1.2", orvval::PROFILE_SKI_MISSING, Profile::RFC5280,
     &skiMissing},
    {"rfc5280.ski-not-critical", "RFC 5280 4.2.1.2", orvval::PROFILE_SKI_CRITICAL, Profile::RFC5280,
     &skiCritical},
    {"rfc5280.san-critical-for-empty-subject", "RFC 5280 4.2.1.6", orvval::PROFILE_SAN_NOT_CRITICAL,
     Profile::RFC5280, &emptySubjectWithoutCriticalSAN},
    {"rfc5280.key-cert-sign-needs-ca", "RFC 5280 4.2.1.9", orvval::PROFILE_KEY_CERT_SIGN_WITHOUT_CA,
     Profile::RFC5280, &keyCertSignWithoutCA},
    {"rfc5280.name-constraints-in-ca", "RFC 5280 4.2.1.10", orvval::PROFILE_NAME_CONSTRAINTS_NOT_CA,
     Profile::RFC5280, &nameConstraintsOutsideCA},
    {"rfc5280.name-constraints-not-empty", "RFC 5280 4.2.1.10",
     orvval::PROFILE_NAME_CONSTRAINTS_EMPTY, Profile::RFC5280, &nameConstraintsEmpty},
    {"rfc5280.policy-constraints-critical", "RFC 5280 4.2.1.11",
     orvval::PROFILE_POLICY_CONSTRAINTS_NOT_CRITICAL, Profile::RFC5280,
     &policyConstraintsNotCritical},
    {"rfc5280.eku-not-empty", "RFC 5280 4.2.1.12", orvval::PROFILE_EKU_EMPTY, Profile::RFC5280,
     &ekuEmpty},
    {"rfc5280.aia-not-critical", "RFC 5280 4.2.2.1", orvval::PROFILE_AIA_CRITICAL, Profile::RFC5280,
     &aiaCritical},
    // The Web PKI: the CA/Browser Forum Baseline Requirements as TLS validators enforce them.
    {"webpki.rsa-2048", "BR 6.1.5", orvval::PROFILE_RSA_KEY_TOO_SHORT, Profile::WEBPKI,
     &rsaTooShort},
    {"webpki.rsa-modulus-octets", "BR 6.1.5", orvval::PROFILE_RSA_MODULUS_NOT_OCTETS,
     Profile::WEBPKI, &rsaModulusNotOctets},
    {"webpki.no-dsa", "BR 6.1.5", orvval::PROFILE_DSA_KEY, Profile::WEBPKI, &dsaKey},
    {"webpki.no-p192", "BR 6.1.5", orvval::PROFILE_P192_KEY, Profile::WEBPKI, &p192Key},
    {"webpki.anchor-no-eku", "BR 7.1.2.1", orvval::PROFILE_ANCHOR_EKU, Profile::WEBPKI, &anchorEKU},
    {"webpki.anchor-aki-key-id", "BR 7.1.2.1", orvval::PROFILE_ANCHOR_AKI, Profile::WEBPKI,
     &anchorAKINotOwnKeyId},
    {"webpki.end-entity-not-ca", "BR 7.1.2.7", orvval::PROFILE_CA_AS_END_ENTITY, Profile::WEBPKI,
     &endEntityIsCA},
    {"webpki.eku-no-any", "BR 7.1.2.7", orvval::PROFILE_EKU_ANY, Profile::WEBPKI, &ekuAny},
    {"webpki.eku-tls-purpose", "BR 7.1.2.7", orvval::PROFILE_EKU_PURPOSE_MISSING, Profile::WEBPKI,
     &ekuPurposeMissing},
    {"webpki.eku-not-critical", "BR 7.1.2.7", orvval::PROFILE_EKU_CRITICAL, Profile::WEBPKI,
     &ekuCritical},
    {"webpki.san-not-critical", "BR 7.1.2.7", orvval::PROFILE_SAN_CRITICAL, Profile::WEBPKI,
     &sanCriticalWithSubject},
    {"webpki.cn-in-san", "BR 7.1.4.3", orvval::PROFILE_CN_NOT_IN_SAN, Profile::WEBPKI,
     &commonNameNotInSAN},
    {"webpki.wildcard-not-public-suffix", "BR 3.2.2.6", orvval::PROFILE_WILDCARD_PUBLIC_SUFFIX,
     Profile::WEBPKI, &wildcardSpansPublicSuffix},
};

} // namespace

std::span<const ORVProfileRules::Rule> ORVProfileRules::rules() {
    // The span points into a constant table with static storage, so callers may keep it for the
    // whole run.
    return kRules;
}

bool ORVProfileRules::inProfile(const Rule& rule, Profile profile) {
    switch (profile) {
    case Profile::NONE:
        return false;
    case Profile::RFC5280:
        return rule.profile == Profile::RFC5280;
    case Profile::WEBPKI:
        // The Web PKI profile builds on the other: it takes in the RFC 5280 rules, whereas the
        // RFC5280 profile leaves the Web PKI rows out.
        return rule.profile == Profile::RFC5280 || rule.profile == Profile::WEBPKI;
    }
    return false;
}

int ORVProfileRules::check(ORVValCert& cert, const ORVChainState& chainState,
                           ORVKRYAlgorithmFactory& algorithmFactory) {
    // This is the method object of the running call, which is a private copy when another call
    // runs at the same time, so the profile and the TLS role are read from it and not from the
    // validator's own.
    const ORVVALMethod::OBJECT& method = cert.getValidator().getValidationMethod();
    const Profile profile = method.getProfile();
    if (profile == Profile::NONE)
        return 0;
    ORV_TRACE_SCOPE("ORVProfileRules::check");
    // The target of the path is taken as the end entity whatever its basic constraints say;
    // endEntityIsCA depends on that.
    const Cert view(*cert.certificate, chainState.isAnchor(), chainState.isTarget(),
                    method.isClientAuthUsage(), algorithmFactory);
    for (const Rule& rule : kRules) {
        // Membership is tested first, so a predicate outside the profile does not run and cannot
        // raise over an extension the profile does not look at.
        if (!inProfile(rule, profile) || !rule.breaks(view))
            continue;
        traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
            text << "Profile " << ORVVALMethod::profileName(profile) << " rule " << rule.name
                 << " (" << rule.source << ") refused certificate " << chainState.index << " of "
                 << chainState.length << ": ";
            // A subject that cannot be turned into text must not replace the refusal by an
            // exception. The record gets a placeholder, and the rule's status is still returned.
            try {
                text << nameText(cert.certificate->tbsCertificate.subject);
            } catch (...) {
                text << "(Undecipherable)";
            }
        });
        return rule.status;
    }
    return 0;
}

std::span<const ORVProfileRules::CRLRule> ORVProfileRules::crlRules() {
    return kCRLRules;
}

int ORVProfileRules::checkCRL(const ORVASNCertificateList& crl, ORVValCert& certificate,
                              ORVValCert& issuer) {
    // The profile comes from the validator of the certificate whose revocation is being checked;
    // issuer is used just as the object the rules judge.
    const Profile profile = certificate.getValidator().getValidationMethod().getProfile();
    if (profile == Profile::NONE)
        return 0;
    ORV_TRACE_SCOPE("ORVProfileRules::checkCRL");
    for (const CRLRule& rule : kCRLRules) {
        // There is no membership test as in check: CRL rules carry no profile and hold under every
        // one but NONE.
        if (!rule.breaks(crl, issuer))
            continue;
        traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
            text << "Profile " << ORVVALMethod::profileName(profile) << " rule " << rule.name
                 << " (" << rule.source << ") refused a CRL of ";
            try {
                text << nameText(crl.tbsCertList.issuer);
            } catch (...) {
                text << "(Undecipherable)";
            }
        });
        return rule.status;
    }
    return 0;
}

// Not in the table of certificate rules: it judges the revocation check's outcome, not the
// certificate.
const ORVProfileRules::Rule ORVProfileRules::kCRLRequired = {"rfc5280.crl-required", "RFC 5280 6.3",
                                                             orvval::PROFILE_CRL_REQUIRED,
                                                             Profile::RFC5280, &neverBroken};

// Turns a tolerated lack of revocation information into a refusal. It does not find out itself
// whether a CRL decided the matter, so it is to be called only when none did.
int ORVProfileRules::undeterminedRevocation(ORVValCert& cert, int status) {
    const Profile profile = cert.getValidator().getValidationMethod().getProfile();
    // A status that is already a failure is kept, so the more specific reason survives. What is
    // left is a 0 for a certificate that names CRL distribution points, and that becomes
    // PROFILE_CRL_REQUIRED.
    if (profile == Profile::NONE || status != 0 ||
        !cert.hasExtension(ORVValCert::EXT_CRL_DISTRIBUTION_POINTS))
        return status;
    traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
        text << "Profile " << ORVVALMethod::profileName(profile) << " rule " << kCRLRequired.name
             << " (" << kCRLRequired.source << ") refused certificate ";
        try {
            text << nameText(cert.certificate->tbsCertificate.subject);
        } catch (...) {
            text << "(Undecipherable)";
        }
        text << ": no usable CRL determined its revocation status";
    });
    return kCRLRequired.status;
}

bool ORVProfileRules::processesAsRFC5280(ORVValCert& cert) {
    return cert.getValidator().getValidationMethod().getProfile() != Profile::NONE;
}

bool ORVProfileRules::selfIssued(const ORVASNx509Certificate& cert) {
    // Compares names and checks no signature. A certificate signed by another key of the
    // same-named issuer is self-issued too, though it is not self-signed.
    return ORVASNx500Name::compare(cert.tbsCertificate.subject, cert.tbsCertificate.issuer) == 0;
}

// Certificates have to come in path order, anchor first. A negative remainingPathLength means that
// no limit has been set so far. Suppose the anchor sets 1: the next CA certificate takes it to 0,
// its own constraint of 3 does not raise it again, and another CA certificate that is not
// self-issued is refused.
int ORVProfileRules::pathLength(ORVValCert& cert, ORVChainState& chainState,
                                const ORVASNXBasicConstraints& constraints) {
    // The anchor is outside the count (a name and a key); every other CA certificate that is
    // not self-issued takes one from what the constraints above it left.
    if (!chainState.isAnchor() && !selfIssued(*cert.certificate)) {
        if (chainState.remainingPathLength == 0) {
            traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
                text << "Profile path length (RFC 5280 6.1.4 (l)) refused certificate "
                     << chainState.index << " of " << chainState.length;
            });
            return orvval::PATH_LENGTH_EXCEEDED;
        }
        // A negative count stays as it is, since it stands for no limit and not for a number.
        if (chainState.remainingPathLength > 0)
            --chainState.remainingPathLength;
    }
    // The certificate's own constraint is applied after the count, because it limits those below
    // it and not itself. The other way round, an intermediate with a constraint of 0 would refuse
    // itself.
    if (constraints.pathLenConstraint.is_present()) {
        long pathLen = 0;
        if (int rc = constraints.pathLenConstraint.get_value(pathLen))
            raiseToolkitError(__FILE__, __LINE__, rc);
        // Has to be stopped here: stored as it is, a negative value would read as no limit at all.
        if (pathLen < 0)
            raiseToolkitError(__FILE__, __LINE__, orverr::ASN_VALUE_RANGE);
        // The limit can only shrink. With 2 left, a constraint of 5 changes nothing and one of 0
        // lowers it to 0.
        if (chainState.remainingPathLength < 0 || pathLen < chainState.remainingPathLength)
            chainState.remainingPathLength = pathLen;
    }
    return 0;
}

int ORVProfileRules::narrowPolicies(ORVChainState& chainState, const ORVCertPolicySet* own) {
    // The anchor's own policies do not narrow the set; it stays as the chain state holds it.
    if (!chainState.isAnchor()) {
        if (own != nullptr) {
            (void)intersect(chainState.authorityPolicies, *own);
        } else {
            // A certificate without policies leaves no policy valid for the path. The universal
            // mark is taken away explicitly, so that the emptied set cannot still stand for all
            // policies.
            chainState.authorityPolicies.clear();
            chainState.authorityPolicies.universal = false;
        }
    }
    // Tested after the narrowing, so this certificate's policies already count. An empty set is
    // tolerated until an explicit policy is required; from then on it has nothing in common with
    // the initial policies and the path is refused.
    if (chainState.isExplicitPolicyRequired() &&
        !intersects(chainState.authorityPolicies, chainState.initialPolicies))
        return orvval::EXPLICIT_POLICY_REQUIRED;
    return 0;
}

const ORVProfileRules::Rule ORVProfileRules::kMappingAnyPolicy = {
    "rfc5280.mapping-not-any-policy", "RFC 5280 6.1.4 (a)",
    orvval::PROFILE_POLICY_MAPPING_ANY_POLICY, Profile::RFC5280, &neverBroken};

// Refuses at the first mapping with anyPolicy on either side; one side is enough. The profile is
// not consulted here, so deciding when the rule applies is left to the caller.
int ORVProfileRules::checkMappings(ORVValCert& cert,
                                   const ORVASNSequenceOf<ORVASNPolicyMapping>& mappings) {
    const auto any = [](const ORVASNObjectID& id) {
        return id.is_equal(ORVASNOID::VALUE_CertificatePolicies_anyPolicy,
                           orvOidArcs(ORVASNOID::VALUE_CertificatePolicies_anyPolicy));
    };
    for (int i = 0; i < mappings.get_child_count(); ++i) {
        const ORVASNPolicyMapping& mapping = *mappings.get_child(i);
        if (!any(mapping.issuerDomainPolicy) && !any(mapping.subjectDomainPolicy))
            continue;
        traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
            text << "Profile rule " << kMappingAnyPolicy.name << " (" << kMappingAnyPolicy.source
                 << ") refused certificate ";
            try {
                text << nameText(cert.certificate->tbsCertificate.subject);
            } catch (...) {
                text << "(Undecipherable)";
            }
        });
        return kMappingAnyPolicy.status;
    }
    return 0;
}

const ORVProfileRules::Rule ORVProfileRules::kUnsupportedNameForm = {
    "rfc5280.unsupported-name-form", "RFC 5280 4.2.1.10", orvval::PROFILE_UNSUPPORTED_NAME_FORM,
    Profile::RFC5280, &neverBroken};

// Both the recording of constraints and the check of names go through this test, so a form listed
// here is noted and refused consistently.
bool ORVProfileRules::isUnsupportedNameForm(int form) {
    switch (form) {
    case ORVASNGeneralName::OTHER_NAME:
    case ORVASNGeneralName::X400_ADDRESS:
    case ORVASNGeneralName::EDI_PARTY_NAME:
    case ORVASNGeneralName::REGISTERED_ID:
        return true;
    default:
        return false;
    }
}

// Adds to the state and clears nothing, so a constraint noted high on the path holds for all
// certificates below. Whether the subtrees are permitted or excluded is not recorded, as either
// kind makes names of the form undecidable.
void ORVProfileRules::noteUnsupportedForms(ORVChainState& chainState,
                                           const ORVASNGeneralSubtrees& subtrees) {
    for (int i = 0; i < subtrees.get_child_count(); ++i) {
        const ORVASNGeneralName& base = subtrees.get_child(i)->base;
        const int form = base.selected();
        if (!isUnsupportedNameForm(form))
            continue;
        // One bit for each form: a form value of 3 sets 1 << 3, which is 8. Setting a bit twice is
        // harmless.
        chainState.unsupportedNameForms |= 1u << static_cast<unsigned>(form);
        // The bit says just that some otherName is constrained, so the type identifiers are kept
        // beside it. Duplicates do no harm, as the list is merely searched.
        if (form == ORVASNGeneralName::OTHER_NAME)
            chainState.otherNameTypes.push_back(base.otherName.typeId.toString());
    }
}

int ORVProfileRules::checkUnsupportedNames(ORVValCert& cert, const ORVChainState& chainState,
                                           const ORVASNSequenceOf<ORVASNGeneralName>* altNames) {
    // The state should hold the constraints of the certificates above at this point. If this
    // certificate's own were noted first, its names would be held to them as well.
    if (chainState.unsupportedNameForms == 0 || altNames == nullptr)
        return 0;
    for (int i = 0; i < altNames->get_child_count(); ++i) {
        const ORVASNGeneralName& name = *altNames->get_child(i);
        const int form = name.selected();
        // The form test stands before the shift, so only the listed forms are used as a bit
        // position.
        if (!isUnsupportedNameForm(form) ||
            (chainState.unsupportedNameForms & (1u << static_cast<unsigned>(form))) == 0)
            continue;
        // An otherName is governed by the constraints of its own type only.
        if (form == ORVASNGeneralName::OTHER_NAME &&
            std::find(chainState.otherNameTypes.begin(), chainState.otherNameTypes.end(),
                      name.otherName.typeId.toString()) == chainState.otherNameTypes.end())
            continue;
        traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
            text << "Profile rule " << kUnsupportedNameForm.name << " ("
                 << kUnsupportedNameForm.source << ") refused certificate " << chainState.index
                 << " of " << chainState.length << " ";
            try {
                text << nameText(cert.certificate->tbsCertificate.subject);
            } catch (...) {
                text << "(Undecipherable)";
            }
            text << ": it holds a name of form " << form
                 << ", which a name constraint above constrains and the validator cannot match";
        });
        // The first such name settles it: a name that cannot be compared with its constraint is
        // refused, not assumed to lie within it.
        return kUnsupportedNameForm.status;
    }
    return 0;
}
