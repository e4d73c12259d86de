// The in-memory data source: certificates held as DER, CRLs as DER with their decoding, made
// once when they are added, indexed by normalised name so that a lookup costs the same with
// ten objects or a hundred thousand. A CRL handed out shares its stored decoding (see
// ORVASNCertificateList::readShared), so a large list is indexed and hashed once however many
// validations use it. Loads PEM and DER files, PEM bundles, directories and the system trust
// store.
//
// Lookups only read (the shared lookups' kept answers are guarded), so threads may look up in one
// source at the same time; adding or loading must not overlap with any other use of the same
// source.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "orvdatasource.h"

class ORVMemoryDataSource : public ORVDataSource {
public:
    // The bundle the system trust store keeps (Debian layout).
    static constexpr const char* SYSTEM_TRUST_STORE = "/etc/ssl/certs/ca-certificates.crt";
    // Larger files are refused rather than read.
    static constexpr size_t MAX_FILE_SIZE = size_t(64) << 20;

    // Objects found by one load (duplicates of stored objects included).
    struct LoadCount {
        size_t certificates = 0;
        size_t crls = 0;
    };

    ORVMemoryDataSource();
    ~ORVMemoryDataSource() override;

    // A copy shares the stored (immutable) DER bytes and nothing else: objects added to either
    // afterwards are not seen by the other.
    [[nodiscard]] std::unique_ptr<ORVDataSource> copy() const override;
    [[nodiscard]] std::unique_ptr<ORVASNCertificateContainer>
    lookupBySubject(const ORVASNx500Name& name) override;
    // Decoded once per name and kept (up to 4,096 certificates), shared read-only by every
    // caller and by copies of this source; adding or loading drops what was kept. Kept answers
    // are given only while contentStamp() is the one they were drawn under: a subclass (whose
    // lookups may answer as it likes) is asked on every call unless it gives a stamp of its
    // own, one that changes whenever its answers do.
    [[nodiscard]] std::shared_ptr<const ORVASNCertificateContainer>
    sharedBySubject(const ORVASNx500Name& name) override;
    // The same for the CRL lookups (up to 4,096 lists each; the copies share each stored
    // list's decoding).
    [[nodiscard]] std::shared_ptr<const ORVASNCRLContainer>
    sharedARLs(const ORVASNx500Name& name) override;
    [[nodiscard]] std::shared_ptr<const ORVASNCRLContainer>
    sharedCRLs(const ORVASNx500Name& name) override;
    // Changes with every change of the stored objects; copies that share them share it. 0 for a
    // subclass, whose lookups may answer differently (it may give one of its own).
    uint64_t contentStamp() const override;
    [[nodiscard]] std::unique_ptr<ORVASNCertificateContainer>
    lookupByIssuerAndSerial(const ORVASNx500Name& issuer, const ORVASNInteger& serial) override;
    // The CRLs under name whose issuing distribution point says onlyContainsCACerts; where
    // there are none, what lookupCRLs gives (a combined list serves CA certificates too).
    [[nodiscard]] std::unique_ptr<ORVASNCRLContainer>
    lookupARLs(const ORVASNx500Name& name) override;
    // The CRLs under name that are not restricted to CA certificates. A CRL is under its
    // issuer's name and under every directoryName of its issuing distribution point's fullName.
    [[nodiscard]] std::unique_ptr<ORVASNCRLContainer>
    lookupCRLs(const ORVASNx500Name& name) override;
    // The CRLs whose issuing distribution point's fullName holds exactly this URI.
    [[nodiscard]] std::unique_ptr<ORVASNCRLContainer>
    lookupCRLsByURL(const ORVString& url) override;
    ORVString describe() const override;

    // Adding single objects. Each is decoded to check and index it; a malformed one raises
    // ORVASNException with the decoder's code and nothing is stored. An object whose DER equals
    // a stored one is stored once. True when the object was new.
    bool addCertificate(const ORVASNCBuffer& der);
    // Keeps the given bytes (no copy); they must not change afterwards.
    bool addCertificate(ORVASNSharedBytes der);
    bool addCertificate(const ORVASNx509Certificate& cert);
    bool addCRL(const ORVASNCBuffer& der);
    bool addCRL(ORVASNSharedBytes der);
    bool addCRL(const ORVASNCertificateList& crl);

    // Loading files. A file is PEM (any number of "CERTIFICATE" and "X509 CRL" blocks; other
    // blocks are skipped) or one DER certificate or CRL. A file that cannot be read, exceeds
    // maxFileSize() or holds no certificate or CRL raises ORVException FILE_ERROR; a malformed
    // object raises ORVASNException with the decoder's code. The message starts with the path
    // and names the problem ("<path>: certificate 2 is malformed: <error name>"). A load that
    // raises stores nothing.
    LoadCount loadFile(const std::string& path);
    // Every file of the directory (not its subdirectories) whose name ends in .pem, .crt, .cer,
    // .der or .crl (any letter case), or is a name of OpenSSL's hashed layout (eight hex digits,
    // a dot and a number, "r" before it for CRLs: 1a2b3c4d.0, 1a2b3c4d.r0), in name order. One bad
    // file fails the whole load with that file's message, and nothing of the directory is stored; a
    // directory without such files raises FILE_ERROR too.
    LoadCount loadDirectory(const std::string& path);
    // loadDirectory for a directory, loadFile for anything else.
    LoadCount loadPath(const std::string& path);
    // The system trust store (a bundle file or a directory); a missing store raises
    // ORVException FILE_ERROR naming its path.
    LoadCount loadSystemTrustStore(const std::string& path = SYSTEM_TRUST_STORE);

    // The largest file the loads read [MAX_FILE_SIZE]; 0 is taken as 1.
    size_t maxFileSize() const { return m_maxFileSize; }
    void setMaxFileSize(size_t bytes) { m_maxFileSize = bytes == 0 ? 1 : bytes; }

    size_t certificateCount() const;
    size_t crlCount() const;

protected:
    // The stamp of the stored objects, whatever the class: for a subclass whose lookups answer
    // from them alone, as its contentStamp.
    uint64_t storedContentStamp() const;

private:
    struct Index;
    struct Batch;

    ORVMemoryDataSource(const ORVMemoryDataSource& other);
    // Whether the lookups are this class's own, answering from the stored objects alone.
    bool answersFromOwnContent() const;
    // The index for writing, unshared first if a copy still uses it.
    Index& writableIndex();
    // Stores a batch of parsed objects; returns the number of new ones.
    size_t commit(Batch& batch);
    void noteOrigin(const std::string& path);

    // Shared with copies and never changed while shared: writableIndex unshares it first.
    std::shared_ptr<Index> m_index;
    std::vector<std::string> m_origins; // paths loaded, for describe()
    size_t m_maxFileSize = MAX_FILE_SIZE;
};
