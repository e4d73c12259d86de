// Judges one CRL for one certificate: whether the CRL may be used and, if so, whether it lists
// the certificate. The CRL is taken to be issued by the certificate's issuer, whose
// certificate object supplies the verification key, subject key identifier and key usage.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "asncrl.h"
#include "asnx509.h"
#include "orvkry.h"
#include "orvvalwrapper.h"

class ORVCallContext;
class ORVValCert;

// The uniformResourceIdentifier alternative of a GeneralName, as distribution points and
// issuing distribution points carry it (compared by its encoding, tag included).
using ORVASNGeneralNameURI = decltype(ORVASNGeneralName::uniformResourceIdentifier);

class ORVValCRL : public ORVValWrapper {
public:
    // Takes ownership of crl at once (also when construction fails); a null crl raises
    // ORVException 571002. The CRL's extensions are recorded here. context, when given, is
    // the call the list is judged for (borrowed; it outlives this object): unless it records
    // every check, the extensions are taken from what an earlier judge of the list recorded.
    explicit ORVValCRL(ORVASNCertificateList* crl, const ORVCallContext* context = nullptr);
    // Reads a list shared read-only (a data source's kept answer), held while this object
    // lives; a null one raises ORVException 571002.
    explicit ORVValCRL(std::shared_ptr<const ORVASNCertificateList> shared,
                       const ORVCallContext* context = nullptr);
    // Reads a list borrowed read-only, which the caller holds while this object lives.
    explicit ORVValCRL(const ORVASNCertificateList& borrowed,
                       const ORVCallContext* context = nullptr);
    ~ORVValCRL() override;

    ExtensionMapping mapExtension(const ORVASNx509Extension& extension) const override;

    // Runs every check in order, one table of steps (see kSteps in the .cpp): 0 when the CRL
    // is usable and lists certificate as revoked, 575035 when it is usable and does not list
    // it, any other code when it is rejected. directoryName and uri (either may be null) name
    // the distribution point through which the CRL was obtained; they are borrowed for the
    // call. Never raises. The judgement is made at the instant of certificate's call. What the
    // CRL alone decides (version, algorithms, its own extensions, the reasons it covers, its
    // times as read) is remembered in the CRL's memo, and each step recalls its part from
    // there unless the call records every check; every check of the certificate, the issuer,
    // the time or a setting runs every time.
    [[nodiscard]] virtual int validate(ORVValCert& certificate, ORVValCert& issuer,
                                       const ORVASNx500Name* directoryName,
                                       const ORVASNGeneralNameURI* uri,
                                       ORVKRYAlgorithmFactory& algorithmFactory);
    [[nodiscard]] virtual int validateAuthorityKeyIdentifier(ORVValCert& issuer);
    [[nodiscard]] virtual int validateInnerOuterSignatureAlgorithm();
    [[nodiscard]] virtual int validateSignature(ORVValCert& issuer,
                                                ORVKRYAlgorithmFactory& algorithmFactory);
    // The second attempt: the signature checked over the canonical re-encoding of tbsCertList.
    [[nodiscard]] virtual int validateSignatureEx(ORVValCert& issuer,
                                                  ORVKRYAlgorithmFactory& algorithmFactory);
    [[nodiscard]] virtual int validateValidityTimeFrame();
    [[nodiscard]] virtual int validateVersion();
    [[nodiscard]] virtual int validateCertificateInChain(ORVValCert& certificate);
    [[nodiscard]] virtual int validateExtensions(ORVValCert& certificate,
                                                 const ORVASNx500Name* directoryName,
                                                 const ORVASNGeneralNameURI* uri);
    [[nodiscard]] virtual int validateIssuerAltName();
    [[nodiscard]] virtual int validateIssuingDistributionPoint(ORVValCert& certificate,
                                                               const ORVASNx500Name* directoryName,
                                                               const ORVASNGeneralNameURI* uri);
    [[nodiscard]] virtual int validateKeyUsage(ORVValCert& issuer);

    // Revocation reasons as a mask in which ReasonFlags bit b has the value 2^b; every reason
    // is keyCompromise (1) to aACompromise (8).
    static constexpr uint32_t kAllReasons = 0x1FE;
    // The reasons this CRL covers: its issuing distribution point's onlySomeReasons, or every
    // reason. Raises ORVASNException when the extension cannot be decoded.
    [[nodiscard]] uint32_t coveredReasons();
    // The reasons of a mask by their ReasonFlags names, comma-separated, in bit order.
    [[nodiscard]] static std::string reasonNames(uint32_t reasons);

    // Whether a CRL's nextUpdate is present and before now, as a judge would find it; read from
    // the CRL's remembered judgement unless recording.
    [[nodiscard]] static bool pastNextUpdate(const ORVASNCertificateList& list, int64_t now,
                                             bool recording);
    // For a list past its nextUpdate at some instant: the nextUpdate, as the instant up to
    // which (included) it would not be; none when the time cannot be read (past for ever).
    [[nodiscard]] static std::optional<int64_t> nextUpdateOf(const ORVASNCertificateList& list,
                                                             bool recording);

    // What one judgement of the list for a certificate gives the CRL search.
    struct Outcome {
        // validate's status: 0 listed, 575035 not listed, otherwise the list is rejected.
        int status = 0;
        // For a list that does not list the certificate, the reasons it covers.
        uint32_t reasons = 0;
        // Whether the outcome is one a note of the search may rest on (see ORVCRLNote): every
        // step passed from what the list remembers, without an issuing distribution point
        // (whose match depends on how the list was found), the list has no entry for the
        // serial at all, and its signature verified over the list as received.
        bool noteable = false;
        // The instants between which (both included) the list's time checks pass as they did:
        // thisUpdate (INT64_MIN when it could not be read) and nextUpdate (INT64_MAX when
        // absent).
        int64_t currentFrom = 0;
        int64_t currentUntil = 0;
    };
    // Judges the list for certificate (validate) and gives the one outcome the search takes.
    // Raises ORVASNException when the covered reasons cannot be read.
    [[nodiscard]] Outcome judge(ORVValCert& certificate, ORVValCert& issuer,
                                const ORVASNx500Name* directoryName,
                                const ORVASNGeneralNameURI* uri,
                                ORVKRYAlgorithmFactory& algorithmFactory);

    // The list judged, read only: the one this object owns, holds or borrows.
    const ORVASNCertificateList* crl;

private:
    // One judgement's inputs, and a step of the table validate runs over them.
    struct Judging;
    struct Step;
    static const Step kSteps[];

    // thisUpdate and nextUpdate as read (read false: the time could not be read).
    struct Times {
        bool thisRead = false;
        bool nextPresent = false;
        bool nextRead = false;
        int64_t thisUpdate = 0;
        int64_t nextUpdate = 0;
    };
    // What the CRL alone decides: the outcome of each check of it alone, and its times.
    struct Judgement {
        int version = 0;
        int algorithms = 0;
        int extensions = 0;   // validateExtensions short of the issuing distribution point
        uint32_t reasons = 0; // coveredReasons
        Times times;
    };
    static Times readTimes(const ORVASNCertificateList& list);
    // The checks' outcomes from their inputs.
    [[nodiscard]] static int timesStatus(const Times& times, int64_t now);
    [[nodiscard]] static int keyIdentifierStatus(const ORVASNXAuthorityKeyID* authorityKeyId,
                                                 ORVValCert& issuer);
    [[nodiscard]] static int keyUsageStatus(ORVValCert& issuer);
    // entryFound, when given, tells whether the list has an entry for the serial at all.
    [[nodiscard]] static int listedStatus(const ORVASNCertificateList& list,
                                          ORVValCert& certificate, int64_t now,
                                          bool* entryFound = nullptr);
    static std::optional<Judgement> recalled(const ORVASNCertificateList& list);
    // Recalls the judgement from the CRL's memo, or makes it and keeps it there; none when the
    // call records every check, the CRL has no memo or a check of it raised (the checks then
    // run in full, in order).
    void judgeList(bool recording);
    [[nodiscard]] int versionStatus() const;
    [[nodiscard]] int algorithmStatus() const;
    [[nodiscard]] int listExtensionStatus();
    [[nodiscard]] uint32_t listReasons();

    // The instant the current validate call judges at; outside one, that of the context given
    // at construction, else the clock's.
    [[nodiscard]] int64_t currentTime() const;

    std::optional<Judgement> m_judged;      // for the current validate call
    const ORVCallContext* m_context;        // given at construction; may be null
    const ORVCallContext* m_call = nullptr; // the current validate call's
    // Facts of the last validate call that its outcome depends on.
    bool m_entryFound = false;       // the list has an entry for the serial, whatever its date
    bool m_signedAsReceived = false; // the signature verified over the list as received
    std::unique_ptr<ORVASNCertificateList> m_owned;
    std::shared_ptr<const ORVASNCertificateList> m_shared;
};
