// X.509 certificate revocation lists (RFC 5280 section 5).
#pragma once

#include <array>
#include <memory>

#include "asnsignedmemo.h"
#include "asnx509.h"

// RevokedCertificate ::= SEQUENCE {
//     userCertificate    CertificateSerialNumber,
//     revocationDate     Time,
//     crlEntryExtensions Extensions OPTIONAL }
class ORVASNRevokedCertificate : public ORVASNSequence {
public:
    ORVASNRevokedCertificate() {
        register_child(&userCertificate);
        register_child(&revocationDate);
        register_child(&crlEntryExtensions);
        crlEntryExtensions.set_optional();
    }
    ORVASNInteger userCertificate;
    ORVASNPelanTime revocationDate;
    ORVASNx509Extensions crlEntryExtensions;
};

// Told of a buffer before it is first written (its address and size), so that a loader of large
// lists may give the system advice on its pages; advice only, the buffer is used either way.
using ORVASNBufferAdvice = void (*)(void* data, size_t bytes);

// revokedCertificates SEQUENCE OF RevokedCertificate, decoded lazily: reading checks the
// structure of every entry without building objects and records a hash of each serial; the
// first lookup groups those by hash (or a loader with a core to spare does, see groupIndex),
// and only the entry found is decoded into an object. Read-only.
class ORVASNRevokedCertificates : public ORVASNObject {
public:
    ORVASNRevokedCertificates();
    ~ORVASNRevokedCertificates() override;

    // The advice the serial index of later decodings gives its buffers to (none by default).
    void setBufferAdvice(ORVASNBufferAdvice advice) { m_advice = advice; }
    // Groups the serial index now unless it is grouped already (the first lookup otherwise
    // does): for a loader that has time to spare while it waits for something else.
    void groupIndex() const;

    size_t get_child_count() const { return m_count; }
    bool isEmptyValue() const override { return m_count == 0; }
    // Finds the entry for a serial number (compared by value). entry is null when the serial
    // is not listed. Returns 0, or a toolkit code when an entry is malformed.
    [[nodiscard]] int find(const ORVASNCBuffer& serialContent,
                           std::unique_ptr<ORVASNRevokedCertificate>& entry) const;
    // Decodes every entry in order, calling fn(entry); stops at fn's first non-zero result.
    template <class F> [[nodiscard]] int forEach(F&& fn) const {
        size_t off = 0;
        while (off < m_content.length()) {
            ORVASNRevokedCertificate e;
            size_t len = 0;
            if (int rc = decodeAt(off, e, len))
                return rc;
            if (int rc = fn(e))
                return rc;
            off += len;
        }
        return 0;
    }

    [[nodiscard]] int encodeContent(ORVASNBuffer& out) const override {
        out.append(m_content);
        return 0;
    }

protected:
    [[nodiscard]] int decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                    int depth) override;
    void clearValue() override;

private:
    struct Index;
    [[nodiscard]] int decodeAt(size_t offset, ORVASNRevokedCertificate& e, size_t& length) const;
    [[nodiscard]] int buildIndex(Index& index) const;
    ORVASNCBuffer m_content;
    ORVASNBufferAdvice m_advice = nullptr;
    size_t m_count = 0;
    // Grouped once, under its own once-flag (lookups may run on several threads); shared with
    // every list decoded from the same bytes through readShared.
    std::shared_ptr<Index> m_index;
    // The state of a list decoded from the same bytes, taken over by the next decode when its
    // content is exactly those bytes (then the entries are not checked again).
    struct Adopted {
        ORVASNCBuffer content;
        size_t count = 0;
        std::shared_ptr<Index> index;
    };
    Adopted m_adopt;
    friend class ORVASNCertificateList;
};

// TBSCertList ::= SEQUENCE {
//     version             Version OPTIONAL,  -- if present, MUST be v2
//     signature           AlgorithmIdentifier,
//     issuer              Name,
//     thisUpdate          Time,
//     nextUpdate          Time OPTIONAL,
//     revokedCertificates SEQUENCE OF RevokedCertificate OPTIONAL,
//     crlExtensions       [0] EXPLICIT Extensions OPTIONAL }
template <class RevokedList> class ORVASNTBSCertListT : public ORVASNSequence {
public:
    ORVASNTBSCertListT() {
        register_child(&version);
        register_child(&signature);
        register_child(&issuer);
        register_child(&thisUpdate);
        register_child(&nextUpdate);
        register_child(&revokedCertificates);
        register_child(&crlExtensions);
        version.set_optional();
        nextUpdate.set_optional();
        revokedCertificates.set_optional();
        crlExtensions.set_optional();
    }
    ORVASNInteger version;
    ORVASNAlgorithmID signature;
    ORVASNx500Name issuer;
    ORVASNPelanTime thisUpdate;
    ORVASNPelanTime nextUpdate;
    RevokedList revokedCertificates;
    ORVASNExplicit<ORVASNx509Extensions, ORVASN_CONTEXT, 0> crlExtensions;
};

class ORVASNTBSCertList : public ORVASNTBSCertListT<ORVASNRevokedCertificates> {
public:
    // The entry listing this serial number, or null (entry) when it is not listed.
    // Returns 0, or a toolkit code when the list cannot be read.
    [[nodiscard]] int
    findRevokedCertificate(const ORVASNInteger& serial,
                           std::unique_ptr<ORVASNRevokedCertificate>& entry) const;
};

// CertificateList ::= SEQUENCE { tbsCertList TBSCertList,
//                                signatureAlgorithm AlgorithmIdentifier,
//                                signatureValue BIT STRING }
// Keeps the encoding as received.
class ORVASNCertificateList : public ORVASNSequence {
public:
    ORVASNCertificateList() {
        register_child(&tbsCertList);
        register_child(&signatureAlgorithm);
        register_child(&signatureValue);
    }
    ~ORVASNCertificateList() override;

    // Decodes the bytes decoded was read from, without copying them, and shares what was built
    // from them once (the serial index, the digest of the signed part): a data source hands
    // out lists this way, so a large list is checked, indexed and hashed once however many
    // validations use it. Each copy stays the caller's own; changing it unshares it. Returns
    // 0 or the decoder's code (ASN_EMPTY_INPUT when decoded holds no decoded bytes).
    [[nodiscard]] int readShared(const ORVASNCertificateList& decoded);

    // What the signature verifier and readers derived from the list's received bytes, shared,
    // as the digest is, with the copies made by readShared; null when the list has no received
    // encoding or has changed since it was read.
    ORVASNSignedMemo* signedMemo() const {
        return m_memo && m_memo->isFor(encoding()) ? m_memo.get() : nullptr;
    }

    ORVASNTBSCertList tbsCertList;
    ORVASNAlgorithmID signatureAlgorithm;
    ORVASNBitString signatureValue;

protected:
    [[nodiscard]] int decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                    int depth) override;
    void clearValue() override;
    // A changed list is unshared: what was derived from the received bytes is dropped.
    void valueChanged(ORVASNObject*) override { m_memo.reset(); }

private:
    std::shared_ptr<ORVASNSignedMemo> m_memo;
    std::shared_ptr<ORVASNSignedMemo> m_adoptMemo;
};

// The same structure decoded in full, whose tbsCertList is written in canonical DER rather
// than as received (for issuers that sign the canonical form of a list they emit otherwise).
class ORVASNCertificateListEx : public ORVASNSequence {
public:
    ORVASNCertificateListEx() {
        register_child(&tbsCertList);
        register_child(&signatureAlgorithm);
        register_child(&signatureValue);
    }
    ORVASNTBSCertListT<ORVASNSequenceOf<ORVASNRevokedCertificate>> tbsCertList;
    ORVASNAlgorithmID signatureAlgorithm;
    ORVASNBitString signatureValue;

protected:
    [[nodiscard]] int decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                    int depth) override {
        int rc = ORVASNSequence::decodeContent(h, content, depth);
        if (rc == 0)
            tbsCertList.forgetEncoding();
        return rc;
    }
};
