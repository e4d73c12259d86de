// X.509 certificate types (RFC 5280): names, algorithm identifiers, extensions, general
// names, and the certificate itself.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <string>

#include "asnoid.h"
#include "asnprim.h"
#include "asnsignedmemo.h"

// AttributeTypeAndValue ::= SEQUENCE { type AttributeType, value AttributeValue }
// AttributeValue ::= ANY -- DEFINED BY AttributeType
class ORVASNAttributeTypeAndValue : public ORVASNSequence {
public:
    ORVASNAttributeTypeAndValue() {
        register_child(&type);
        register_child(&value);
    }
    ORVASNObjectID type;
    ORVASNAny value;
};

// RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
class ORVASNRDN : public ORVASNSetOf<ORVASNAttributeTypeAndValue> {
public:
    // RFC 5280 section 7.1 comparison; multi-valued RDNs compare as sets. A total order.
    static int compare(const ORVASNRDN& a, const ORVASNRDN& b);
    // Appends the comparison key (normalised values, sorted) of this RDN.
    void appendKey(std::string& key) const;

protected:
    [[nodiscard]] int decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                    int depth) override;
};

// Name ::= CHOICE { rdnSequence RDNSequence }   -- the only alternative, encoded as itself
// RDNSequence ::= SEQUENCE OF RelativeDistinguishedName
class ORVASNx500Name : public ORVASNSequenceOf<ORVASNRDN> {
public:
    // RFC 5280 section 7.1 comparison: letter case and white space of directory strings do
    // not count, PrintableString and UTF8String compare by text, IA5String values ignore
    // ASCII case (caseIgnoreIA5Match), RDNs as sets. A total order:
    // negative, 0 or positive.
    static int compare(const ORVASNx500Name& a, const ORVASNx500Name& b);
    // The normalised form behind compare: equal names have equal keys. Built once and kept
    // until the name changes; threads reading one name may ask at the same time.
    const std::string& key() const;
    // Takes the key of a name known to be equal (decoded from the same bytes, or found by this
    // key in an index) instead of building it again; call it before the name is shared with
    // other threads. Does nothing when same has no key yet or this name has one.
    void adoptKey(const ORVASNx500Name& same);
    void adoptKey(const std::string& key);
    bool is_empty() const { return get_child_count() == 0; }
    // Name is a CHOICE in ASN.1: it cannot be implicitly tagged.
    bool isPolymorphic() const override { return true; }

protected:
    void clearValue() override {
        ORVASNSequenceOf<ORVASNRDN>::clearValue();
        m_keyState.store(kKeyStale, std::memory_order_relaxed);
    }
    // Changing a name is exclusive (no reader runs meanwhile): a plain reset suffices.
    void valueChanged(ORVASNObject*) override {
        m_keyState.store(kKeyStale, std::memory_order_relaxed);
    }

private:
    enum : int { kKeyStale, kKeyBuilding, kKeyReady };
    mutable std::string m_key;
    mutable std::atomic<int> m_keyState{kKeyStale};
};

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER,
//                                    parameters ANY DEFINED BY algorithm OPTIONAL }
class ORVASNAlgorithmID : public ORVASNSequence {
public:
    ORVASNAlgorithmID() {
        register_child(&algorithm);
        register_child(&parameters);
        parameters.set_optional();
    }
    ORVASNObjectID algorithm;
    ORVASNAny parameters;
};

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier,
//                                     subjectPublicKey BIT STRING }
class ORVASNSubjectPublicKeyInfo : public ORVASNSequence {
public:
    ORVASNSubjectPublicKeyInfo() {
        register_child(&algorithm);
        register_child(&subjectPublicKey);
    }
    ORVASNAlgorithmID algorithm;
    ORVASNBitString subjectPublicKey;
};

// Validity ::= SEQUENCE { notBefore Time, notAfter Time }
class ORVASNValidity : public ORVASNSequence {
public:
    ORVASNValidity() {
        register_child(&notBefore);
        register_child(&notAfter);
    }
    ORVASNPelanTime notBefore;
    ORVASNPelanTime notAfter;
};

// Extension ::= SEQUENCE { extnID OBJECT IDENTIFIER, critical BOOLEAN DEFAULT FALSE,
//                          extnValue OCTET STRING }
class ORVASNx509Extension : public ORVASNSequence {
public:
    ORVASNx509Extension() {
        register_child(&extnID);
        register_child(&critical);
        register_child(&extnValue);
        critical.set_default(false);
    }
    ORVASNObjectID extnID;
    ORVASNBoolean critical;
    ORVASNOctetString extnValue;
};

// Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension
class ORVASNx509Extensions : public ORVASNSequenceOf<ORVASNx509Extension> {
public:
    // The first extension with this identifier, or null.
    const ORVASNx509Extension* find(const unsigned long* oid, int arcs) const;
};

// AnotherName ::= SEQUENCE { type-id OBJECT IDENTIFIER, value [0] EXPLICIT ANY DEFINED BY type-id }
class ORVASNOtherName : public ORVASNSequence {
public:
    ORVASNOtherName() {
        register_child(&typeId);
        register_child(&value);
    }
    ORVASNObjectID typeId;
    ORVASNExplicit<ORVASNAny, ORVASN_CONTEXT, 0> value;
};

// GeneralName ::= CHOICE {
//     otherName                 [0] AnotherName,
//     rfc822Name                [1] IA5String,
//     dNSName                   [2] IA5String,
//     x400Address               [3] ORAddress,
//     directoryName             [4] Name,
//     ediPartyName              [5] EDIPartyName,
//     uniformResourceIdentifier [6] IA5String,
//     iPAddress                 [7] OCTET STRING,
//     registeredID              [8] OBJECT IDENTIFIER }
// (IMPLICIT tags; Name is a CHOICE, so directoryName is explicitly tagged.)
// Alternatives as selected() numbers them: 0 otherName, 1 rfc822Name, 2 dNSName,
// 3 directoryName, 4 ediPartyName, 5 uniformResourceIdentifier, 6 iPAddress, 7 registeredID,
// 8 x400Address.
class ORVASNGeneralName : public ORVASNChoice {
public:
    enum Form {
        OTHER_NAME = 0,
        RFC822_NAME = 1,
        DNS_NAME = 2,
        DIRECTORY_NAME = 3,
        EDI_PARTY_NAME = 4,
        URI = 5,
        IP_ADDRESS = 6,
        REGISTERED_ID = 7,
        X400_ADDRESS = 8,
    };
    ORVASNGeneralName() {
        register_child(&otherName);
        register_child(&rfc822Name);
        register_child(&dNSName);
        register_child(&directoryName);
        register_child(&ediPartyName);
        register_child(&uniformResourceIdentifier);
        register_child(&iPAddress);
        register_child(&registeredID);
        register_child(&x400Address);
    }
    // Orders by form, then by encoding.
    static int compare(const ORVASNGeneralName& a, const ORVASNGeneralName& b);
    // A one-line text of the name, e.g. "DNS:www.example.com" (for display and traces).
    std::string toString() const;

    ORVASNImplicit<ORVASNOtherName, ORVASN_CONTEXT, 0> otherName;
    ORVASNImplicit<ORVASNIA5String, ORVASN_CONTEXT, 1> rfc822Name;
    ORVASNImplicit<ORVASNIA5String, ORVASN_CONTEXT, 2> dNSName;
    ORVASNExplicit<ORVASNx500Name, ORVASN_CONTEXT, 4> directoryName;
    ORVASNImplicit<ORVASNOpaque, ORVASN_CONTEXT, 5> ediPartyName;
    ORVASNImplicit<ORVASNIA5String, ORVASN_CONTEXT, 6> uniformResourceIdentifier;
    ORVASNImplicit<ORVASNOctetString, ORVASN_CONTEXT, 7> iPAddress;
    ORVASNImplicit<ORVASNObjectID, ORVASN_CONTEXT, 8> registeredID;
    ORVASNImplicit<ORVASNOpaque, ORVASN_CONTEXT, 3> x400Address;
};

// GeneralNames ::= SEQUENCE SIZE (1..MAX) OF GeneralName
using ORVASNGeneralNames = ORVASNSequenceOf<ORVASNGeneralName>;

// Version ::= INTEGER { v1(0), v2(1), v3(2) }, as [0] EXPLICIT Version DEFAULT v1.
class ORVASNVersion : public ORVASNExplicit<ORVASNInteger, ORVASN_CONTEXT, 0> {
public:
    ORVASNVersion() { set_optional(); }
    // The version number as encoded (0 for v1, also when absent).
    [[nodiscard]] int get_value(long& v) const;
    // 0 makes the field absent (DEFAULT v1).
    void set_value(long v);
    // A fresh encoding leaves out an explicit v1, as DER requires.
    [[nodiscard]] int encodeElement(ORVASNBuffer& out) const override;
};

// TBSCertificate ::= SEQUENCE {
//     version         [0] EXPLICIT Version DEFAULT v1,
//     serialNumber         CertificateSerialNumber,
//     signature            AlgorithmIdentifier,
//     issuer               Name,
//     validity             Validity,
//     subject              Name,
//     subjectPublicKeyInfo SubjectPublicKeyInfo,
//     issuerUniqueID  [1] IMPLICIT UniqueIdentifier OPTIONAL,
//     subjectUniqueID [2] IMPLICIT UniqueIdentifier OPTIONAL,
//     extensions      [3] EXPLICIT Extensions OPTIONAL }
class ORVASNTBSCertificate : public ORVASNSequence {
public:
    ORVASNTBSCertificate() {
        register_child(&version);
        register_child(&serialNumber);
        register_child(&signature);
        register_child(&issuer);
        register_child(&validity);
        register_child(&subject);
        register_child(&subjectPublicKeyInfo);
        register_child(&issuerUniqueID);
        register_child(&subjectUniqueID);
        register_child(&extensions);
        issuerUniqueID.set_optional();
        subjectUniqueID.set_optional();
        extensions.set_optional();
    }
    ORVASNVersion version;
    ORVASNInteger serialNumber;
    ORVASNAlgorithmID signature;
    ORVASNx500Name issuer;
    ORVASNValidity validity;
    ORVASNx500Name subject;
    ORVASNSubjectPublicKeyInfo subjectPublicKeyInfo;
    ORVASNImplicit<ORVASNBitString, ORVASN_CONTEXT, 1> issuerUniqueID;
    ORVASNImplicit<ORVASNBitString, ORVASN_CONTEXT, 2> subjectUniqueID;
    ORVASNExplicit<ORVASNx509Extensions, ORVASN_CONTEXT, 3> extensions;
};

class ORVKRYAlgorithmFactory;
class ORVKRYKey;

// Certificate ::= SEQUENCE { tbsCertificate TBSCertificate,
//                            signatureAlgorithm AlgorithmIdentifier,
//                            signatureValue BIT STRING }
class ORVASNx509Certificate : public ORVASNSequence {
public:
    ORVASNx509Certificate();
    ~ORVASNx509Certificate() override;

    // The subject's public key, parsed on first use and kept (throws ORVKRYException when it
    // cannot be parsed). With a factory, the key comes from the factory's key cache, so copies
    // of one certificate share one parsed key.
    const ORVKRYKey& publicKey() const;
    const ORVKRYKey& publicKey(const ORVKRYAlgorithmFactory& factory) const;
    // What was derived from the received certificate (the digest of tbsCertificate, the cache
    // entry under an issuer's key, the decoded extension values, what readers concluded), kept
    // while the certificate is unchanged: a certificate a data source keeps decoded is hashed
    // and decoded once. Null for a certificate not read from bytes or changed since (the memo
    // answers only for the encoding it was made for).
    ORVASNSignedMemo* signedMemo() const {
        return m_memo && m_memo->isFor(encoding()) ? m_memo.get() : nullptr;
    }

    ORVASNTBSCertificate tbsCertificate;
    ORVASNAlgorithmID signatureAlgorithm;
    ORVASNBitString signatureValue;

protected:
    [[nodiscard]] int decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                    int depth) override;
    void clearValue() override;
    // Any change to the certificate may change its key and what was derived from its bytes:
    // the key is parsed again on next use, the memo is dropped.
    void valueChanged(ORVASNObject*) override;

private:
    // Set once (threads reading one certificate may ask at the same time) and kept until the
    // certificate changes, which is exclusive.
    mutable std::shared_ptr<const ORVKRYKey> m_key;
    mutable std::mutex m_keyMutex;
    mutable std::atomic<bool> m_keySet{false};
    // Made when the certificate is read, dropped when it changes (both exclusive).
    std::unique_ptr<ORVASNSignedMemo> m_memo;
};
