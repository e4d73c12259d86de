#include "orvmemds.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "asnoid.h"
#include "asnutility.h"
#include "asnx509ext.h"
#include "orvcmsglobal.h"
#include "orvcrlload.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvutility.h"

namespace {

// Where the objects under one key are stored: nearly always one, which needs no allocation of
// its own. In the order they were stored.
class Positions {
public:
    void push_back(uint32_t p) {
        if (m_count++ == 0)
            m_first = p;
        else
            m_more.push_back(p);
    }
    template <class Visit> void forEach(Visit&& visit) const {
        if (m_count == 0)
            return;
        visit(m_first);
        for (uint32_t p : m_more)
            visit(p);
    }

private:
    uint32_t m_count = 0;
    uint32_t m_first = 0;
    std::vector<uint32_t> m_more;
};
using NameIndex = std::unordered_map<std::string, Positions>;
// Issuer name key, then serial number: the issuer's key is kept once for all it issued.
using IssuerSerialIndex = std::unordered_map<std::string, NameIndex>;

// An object decoded once to learn where it belongs, not yet stored.
struct ParsedCert {
    ORVASNSharedBytes der;
    std::string subjectKey;
    // Shared by consecutive certificates of one issuer, so that a bundle does not hold the
    // issuer's key once per certificate while it loads.
    std::shared_ptr<const std::string> issuerKey;
    std::string serial; // normalised
};

struct ParsedCRL {
    ORVASNSharedBytes der;
    // Decoded once here and kept: lookups hand out copies that share its checked entries,
    // serial index and signed-part digest.
    std::shared_ptr<const ORVASNCertificateList> decoded;
    std::vector<std::string> nameKeys; // issuer first, then IDP directory names; no repeats
    std::vector<std::string> urls;     // IDP URIs; no repeats
    bool caOnly = false;
};

std::string errorName(int code) {
    return ORVUtility::getErrorName(code).str();
}

[[noreturn]] void raiseMalformed(const std::string& what, int code) {
    ORV_THROW(ORVASNException, code, what + " is malformed: " + errorName(code));
}

// commit files a CRL's position once per list element, so a repeated value here would make a
// single lookup return the same CRL twice. The search is linear and keeps the order in which
// values were first seen.
void addUnique(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(std::move(value));
}

// Decodes a certificate; 0 or the decoder's code. previous is the certificate parsed before
// it, if any, whose issuer key is shared when it is the same.
int parseCert(const ORVASNSharedBytes& der, ParsedCert& out, const ParsedCert* previous = nullptr) {
    ORVASNx509Certificate cert;
    if (int rc = cert.read(der))
        return rc;
    const ORVASNTBSCertificate& tbs = cert.tbsCertificate;
    out.der = der;
    out.subjectKey = tbs.subject.key();
    const std::string& issuerKey = tbs.issuer.key();
    if (previous && previous->issuerKey && *previous->issuerKey == issuerKey)
        out.issuerKey = previous->issuerKey;
    else
        out.issuerKey = std::make_shared<const std::string>(issuerKey);
    ORVASNCBuffer serial = tbs.serialNumber.normalized();
    out.serial.assign(reinterpret_cast<const char*>(serial.data()), serial.length());
    return 0;
}

// Reads the issuing distribution point of a decoded CRL into out; 0 or the decoder's code.
int parseIDP(const ORVASNCertificateList& crl, ParsedCRL& out) {
    const auto& extensions = crl.tbsCertList.crlExtensions;
    if (!extensions.is_present())
        return 0;
    const ORVASNx509Extension* ext =
        extensions->find(ORVASNOID::VALUE_IssuingDistributionPoint,
                         orvOidArcs(ORVASNOID::VALUE_IssuingDistributionPoint));
    // A CRL without this extension is normal: it keeps caOnly false and is indexed under its
    // issuer name alone.
    if (!ext)
        return 0;
    ORVASNCBuffer value;
    if (int rc = ext->extnValue.get_value(value))
        return rc;
    ORVASNXIssuingDistributionPoint idp;
    if (int rc = idp.read(value))
        return rc;
    bool caOnly = false;
    if (int rc = idp.onlyContainsCACerts.get_value(caOnly))
        return rc;
    // Stored before the distribution point is examined, because an extension may carry the flag
    // without naming any point, and the returns below would otherwise lose it.
    out.caOnly = caOnly;
    if (!idp.distributionPoint.is_present())
        return 0;
    const ORVASNDistributionPointName& dpName = idp.distributionPoint.get();
    // Any other form of the name adds no keys, so such a CRL is still found through its issuer but
    // not by URL.
    if (dpName.selected() != ORVASNDistributionPointName::FULL_NAME)
        return 0;
    // Directory names join the issuer in nameKeys, so one CRL can be found under several names; a
    // directory name equal to the issuer is dropped by addUnique. General names of other kinds are
    // skipped without an error.
    for (int i = 0; i < dpName.fullName.get_child_count(); ++i) {
        const ORVASNGeneralName* gn = dpName.fullName.get_child(i);
        if (gn->selected() == ORVASNGeneralName::DIRECTORY_NAME) {
            addUnique(out.nameKeys, gn->directoryName.get().key());
        } else if (gn->selected() == ORVASNGeneralName::URI) {
            ORVASNCBuffer uri;
            if (int rc = gn->uniformResourceIdentifier.get_value(uri))
                return rc;
            addUnique(out.urls, std::string(uri.view()));
        }
    }
    return 0;
}

// Decodes a CRL; 0 or the decoder's code.
int parseCRL(const ORVASNSharedBytes& der, ParsedCRL& out) {
    auto decoded = std::make_shared<ORVASNCertificateList>();
    if (int rc = orvReadCRLForKeeping(*decoded, der))
        return rc;
    const ORVASNCertificateList& crl = *decoded;
    out.der = der;
    out.decoded = std::move(decoded);
    out.nameKeys.clear();
    out.urls.clear();
    out.nameKeys.push_back(crl.tbsCertList.issuer.key());
    return parseIDP(crl, out);
}

// Copies the bytes, so what is stored does not depend on how long the caller's buffer lives.
ORVASNSharedBytes share(const ORVASNCBuffer& bytes) {
    return std::make_shared<const std::vector<unsigned char>>(bytes.begin(), bytes.end());
}

// Objects handed in already decoded are turned back into DER, so that they pass through the same
// parsing, duplicate check and indexing as raw bytes.
ORVASNSharedBytes encode(const ORVASNObject& obj, const char* what) {
    ORVBuffer der;
    if (int rc = ORVASNUtility::getDEREncoding(obj, der))
        ORV_THROW(ORVASNException, rc, std::string(what) + " cannot be encoded: " + errorName(rc));
    return std::make_shared<const std::vector<unsigned char>>(std::move(der.bytes()));
}

[[noreturn]] void raiseFile(const std::string& path, const std::string& problem) {
    ORV_THROW(ORVException, orverr::FILE_ERROR, path + ": " + problem);
}

// The whole file, refused when it is not a regular file or exceeds the size limit.
ORVASNSharedBytes readFile(const std::string& path, size_t limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat refuses it below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        raiseFile(path, std::string("cannot open: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        raiseFile(path, std::string("cannot read: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        raiseFile(path, "cannot read: Is a directory");
    if (!S_ISREG(st.st_mode))
        raiseFile(path, "cannot read: not a regular file");
    const size_t kLimit = limit;
    auto tooLarge = [&path, kLimit](const std::string& size) {
        raiseFile(path, "file too large: " + size + " bytes, the limit is " +
                            std::to_string(kLimit) + " bytes");
    };
    if (static_cast<uint64_t>(st.st_size) > kLimit)
        tooLarge(std::to_string(st.st_size));
    // One spare byte notices a file that grew past the limit while it was read.
    std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size) + 1);
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > kLimit)
                tooLarge("more than " + std::to_string(kLimit));
            bytes.resize(std::min(std::max<size_t>(bytes.size() * 2, 4096), kLimit + 1));
        }
        ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raiseFile(path, std::string("cannot read: ") + std::strerror(errno));
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    bytes.resize(used);
    return std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
}

// OpenSSL's hashed directory layout (c_rehash): eight hex digits of the subject name's hash,
// a dot, and a sequence number, with "r" before it for CRLs ("1a2b3c4d.0", "1a2b3c4d.r0").
bool isHashedName(const std::string& name) {
    if (name.size() < 10 || name[8] != '.')
        return false;
    for (size_t i = 0; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    size_t digits = name[9] == 'r' ? 10 : 9;
    if (digits == name.size())
        return false;
    for (; digits < name.size(); ++digits)
        if (!std::isdigit(static_cast<unsigned char>(name[digits])))
            return false;
    return true;
}

bool hasLoadableSuffix(const std::string& name) {
    static const char* const kSuffixes[] = {".pem", ".crt", ".cer", ".der", ".crl"};
    if (isHashedName(name))
        return true;
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(std::begin(kSuffixes), std::end(kSuffixes),
                       [&tail](const char* s) { return tail == s; });
}

// Hashes a CRL's DER by its length and its last octets (within the signature), so that
// storing a large list does not read its megabytes again; equal hashes still compare in full.
struct CRLDerHash {
    size_t operator()(std::string_view der) const noexcept {
        const size_t tail = std::min<size_t>(der.size(), 64);
        return std::hash<std::string_view>{}(der.substr(der.size() - tail)) ^
               (der.size() * 0x9e3779b97f4a7c15ull);
    }
};

} // namespace

namespace {

// The answers of the shared lookups, decoded once and kept for later lookups: one read-only
// container per name, shared by every caller, each kept under the content stamp of the source
// it was drawn from (an answer of another stamp is not given, and keeping one of a new stamp
// drops the others). Bounded in decoded objects (an empty answer counts as one): past the
// bound, answers are decoded per lookup and not kept. A copy starts empty.
template <class Container> class SharedAnswers {
public:
    static constexpr size_t kMaxObjects = 4096;
    using Answer = std::shared_ptr<const Container>;

    SharedAnswers() = default;
    SharedAnswers(const SharedAnswers&) {}
    SharedAnswers& operator=(const SharedAnswers&) {
        clear();
        return *this;
    }

    // The answer kept under key for stamp, or null.
    Answer find(const std::string& key, uint64_t stamp) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (stamp != m_stamp)
            return nullptr;
        auto it = m_byName.find(key);
        return it == m_byName.end() ? nullptr : it->second;
    }
    // Keeps answer, drawn from the source's state stamp, under key if there is room; the one
    // kept first when another caller got there before.
    Answer keep(const std::string& key, Answer answer, uint64_t stamp) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (stamp != m_stamp) {
            m_byName.clear();
            m_objects = 0;
            m_stamp = stamp;
        }
        auto it = m_byName.find(key);
        if (it != m_byName.end())
            return it->second;
        const size_t weight = std::max<size_t>(answer->size(), 1);
        if (m_objects + weight <= kMaxObjects) {
            m_objects += weight;
            m_byName.emplace(key, answer);
        }
        return answer;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_byName.clear();
        m_objects = 0;
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Answer> m_byName;
    size_t m_objects = 0;
    uint64_t m_stamp = 0;
};

} // namespace

// The stored objects and their indexes. Shared between copies until one of them changes.
struct ORVMemoryDataSource::Index {
    struct CRLEntry {
        ORVASNSharedBytes der;
        std::shared_ptr<const ORVASNCertificateList> decoded; // immutable, shared by copies
        bool caOnly = false;
    };
    std::vector<ORVASNSharedBytes> certs;
    std::vector<CRLEntry> crls;
    NameIndex certsBySubject;
    IssuerSerialIndex certsByIssuerSerial;
    NameIndex crlsByName;
    NameIndex crlsByURL;
    // The DER of every stored object, to store each once. The views point into the stored
    // bytes, which live as long as the index that holds them.
    std::unordered_set<std::string_view> certDer;
    std::unordered_set<std::string_view, CRLDerHash> crlDer;
    // Decoded answers by name (safe for concurrent lookups; emptied when the index is
    // written).
    mutable SharedAnswers<ORVASNCertificateContainer> shared;
    mutable SharedAnswers<ORVASNCRLContainer> sharedARLs, sharedCRLs;
    // This state of the stored objects (see contentStamp), renewed with every write.
    uint64_t stamp = ORVCMSGlobal::instance().newStamp();

    void dropShared() {
        shared.clear();
        sharedARLs.clear();
        sharedCRLs.clear();
    }
};

// Objects parsed from one load, committed only when all of them parsed.
// Deques: a large load grows them without reallocating and copying what they hold.
struct ORVMemoryDataSource::Batch {
    std::deque<ParsedCert> certs;
    std::deque<ParsedCRL> crls;
};

namespace {

// Needs a non-null pointer. The view refers to the vector's own storage, so it stays valid when
// the shared pointer is copied or moved, as long as one owner remains.
std::string_view viewOf(const ORVASNSharedBytes& b) {
    return {reinterpret_cast<const char*>(b->data()), b->size()};
}

// Parses the bytes of one file, appending what it holds; what names the file in messages.
void parseFileBytes(const std::string& what, const ORVASNSharedBytes& bytes,
                    std::deque<ParsedCert>& certs, std::deque<ParsedCRL>& crls) {
    ORVASNCBuffer view(bytes->data(), bytes->size());
    if (ORVASNUtility::looksLikePEM(view)) {
        // A malformed block anywhere is the file's error, before any object's: checked first,
        // then the blocks are decoded one at a time, so the file's DER is never held twice.
        if (int rc = ORVASNUtility::checkPEM(view))
            ORV_THROW(ORVASNException, rc, what + ": malformed PEM: " + errorName(rc));
        size_t certNo = 0, crlNo = 0;
        int rc = ORVASNUtility::scanPEM(view, [&](ORVASNUtility::PEMBlock& block) {
            if (block.label == "CERTIFICATE") {
                ++certNo;
                auto der = std::make_shared<const std::vector<unsigned char>>(
                    std::move(block.der.bytes()));
                ParsedCert cert;
                if (int certRc = parseCert(der, cert, certs.empty() ? nullptr : &certs.back()))
                    raiseMalformed(what + ": certificate " + std::to_string(certNo), certRc);
                certs.push_back(std::move(cert));
            } else if (block.label == "X509 CRL") {
                ++crlNo;
                auto der = std::make_shared<const std::vector<unsigned char>>(
                    std::move(block.der.bytes()));
                ParsedCRL crl;
                if (int crlRc = parseCRL(der, crl))
                    raiseMalformed(what + ": CRL " + std::to_string(crlNo), crlRc);
                crls.push_back(std::move(crl));
            }
        });
        if (rc)
            ORV_THROW(ORVASNException, rc, what + ": malformed PEM: " + errorName(rc));
        if (certNo + crlNo == 0)
            raiseFile(what, "no certificate or CRL found");
        return;
    }
    // One DER object: a certificate or a CRL, told apart by which decodes.
    if (bytes->empty() || (*bytes)[0] != 0x30)
        raiseFile(what, "no certificate or CRL found");
    ParsedCert cert;
    int certRc = parseCert(bytes, cert);
    if (certRc == 0) {
        certs.push_back(std::move(cert));
        return;
    }
    ParsedCRL crl;
    int crlRc = parseCRL(bytes, crl);
    if (crlRc == 0) {
        crls.push_back(std::move(crl));
        return;
    }
    ORV_THROW(ORVASNException, certRc,
              what + ": DER is malformed: not a certificate (" + errorName(certRc) +
                  ") nor a CRL (" + errorName(crlRc) + ")");
}

template <class Entry, class Make>
std::unique_ptr<ORVASNOwningList<Entry>> decodeAll(const Positions* positions, Make&& make) {
    auto out = std::make_unique<ORVASNOwningList<Entry>>();
    if (positions)
        positions->forEach([&](uint32_t p) {
            if (auto obj = make(p))
                out->push_back(std::move(obj));
        });
    return out;
}

// The same bytes were decoded successfully before they were stored, so a failure here is reported
// as an exception and not as a missing certificate.
std::unique_ptr<ORVASNx509Certificate> decodeCert(const ORVASNSharedBytes& der) {
    auto cert = std::make_unique<ORVASNx509Certificate>();
    if (int rc = cert->read(der))
        ORV_THROW(ORVASNException, rc, "stored certificate cannot be decoded: " + errorName(rc));
    return cert;
}

// The caller's own copy of a stored CRL, sharing what its stored decoding built.
std::unique_ptr<ORVASNCertificateList>
decodeCRL(const std::shared_ptr<const ORVASNCertificateList>& stored) {
    auto crl = std::make_unique<ORVASNCertificateList>();
    if (int rc = crl->readShared(*stored))
        ORV_THROW(ORVASNException, rc, "stored CRL cannot be decoded: " + errorName(rc));
    return crl;
}

// The pointer refers into the map, so use it before the index is next changed; null means an
// unknown key.
const Positions* find(const NameIndex& index, const std::string& key) {
    auto it = index.find(key);
    return it == index.end() ? nullptr : &it->second;
}

} // namespace

ORVMemoryDataSource::ORVMemoryDataSource() : m_index(std::make_shared<Index>()) {}

ORVMemoryDataSource::ORVMemoryDataSource(const ORVMemoryDataSource& other)
    : ORVDataSource(), m_index(other.m_index), m_origins(other.m_origins),
      m_maxFileSize(other.m_maxFileSize) {}

ORVMemoryDataSource::~ORVMemoryDataSource() = default;

std::unique_ptr<ORVDataSource> ORVMemoryDataSource::copy() const {
    return std::unique_ptr<ORVDataSource>(new ORVMemoryDataSource(*this));
}

ORVMemoryDataSource::Index& ORVMemoryDataSource::writableIndex() {
    // An index no copy holds any more is this object's alone and is written in place.
    if (m_index.use_count() > 1)
        m_index = std::make_shared<Index>(*m_index);
    m_index->dropShared();
    m_index->stamp = ORVCMSGlobal::instance().newStamp();
    return *m_index;
}

size_t ORVMemoryDataSource::commit(Batch& batch) {
    Index& idx = writableIndex();
    size_t added = 0;
    // A first load is sized once for the whole batch, leaving no doubling slack behind; later
    // ones grow as usual, so that many small loads stay linear.
    if (idx.certs.empty()) {
        idx.certs.reserve(batch.certs.size());
        idx.certDer.reserve(batch.certs.size());
        idx.certsBySubject.reserve(batch.certs.size());
    }
    // The batch is spent from the front, so what it held is freed while the index grows.
    for (; !batch.certs.empty(); batch.certs.pop_front()) {
        ParsedCert& c = batch.certs.front();
        if (!idx.certDer.insert(viewOf(c.der)).second)
            continue;
        auto pos = static_cast<uint32_t>(idx.certs.size());
        idx.certs.push_back(c.der);
        // Its keys move into the index rather than being copied.
        idx.certsBySubject[std::move(c.subjectKey)].push_back(pos);
        idx.certsByIssuerSerial[*c.issuerKey][std::move(c.serial)].push_back(pos);
        ++added;
    }
    for (ParsedCRL& c : batch.crls) {
        if (!idx.crlDer.insert(viewOf(c.der)).second)
            continue;
        auto pos = static_cast<uint32_t>(idx.crls.size());
        idx.crls.push_back({c.der, c.decoded, c.caOnly});
        for (const std::string& key : c.nameKeys)
            idx.crlsByName[key].push_back(pos);
        for (const std::string& url : c.urls)
            idx.crlsByURL[url].push_back(pos);
        ++added;
    }
    return added;
}

void ORVMemoryDataSource::noteOrigin(const std::string& path) {
    m_origins.push_back(path);
}

// Returns true if the certificate was added and false if the same DER was already stored. The
// other overloads end up here, so the null check covers them too.
bool ORVMemoryDataSource::addCertificate(ORVASNSharedBytes der) {
    if (!der)
        ORV_THROW(ORVException, orverr::INVALID_ARGUMENT, "null certificate bytes");
    Batch batch;
    batch.certs.emplace_back();
    if (int rc = parseCert(der, batch.certs.back()))
        raiseMalformed("certificate", rc);
    // The batch holds one object, so commit returns 1 for a new one and 0 for a duplicate.
    return commit(batch) == 1;
}

bool ORVMemoryDataSource::addCertificate(const ORVASNCBuffer& der) {
    return addCertificate(share(der));
}

bool ORVMemoryDataSource::addCertificate(const ORVASNx509Certificate& cert) {
    return addCertificate(encode(cert, "certificate"));
}

bool ORVMemoryDataSource::addCRL(ORVASNSharedBytes der) {
    if (!der)
        ORV_THROW(ORVException, orverr::INVALID_ARGUMENT, "null CRL bytes");
    Batch batch;
    batch.crls.emplace_back();
    if (int rc = parseCRL(der, batch.crls.back()))
        raiseMalformed("CRL", rc);
    return commit(batch) == 1;
}

bool ORVMemoryDataSource::addCRL(const ORVASNCBuffer& der) {
    return addCRL(share(der));
}

bool ORVMemoryDataSource::addCRL(const ORVASNCertificateList& crl) {
    return addCRL(encode(crl, "CRL"));
}

ORVMemoryDataSource::LoadCount ORVMemoryDataSource::loadFile(const std::string& path) {
    Batch batch;
    parseFileBytes(path, readFile(path, m_maxFileSize), batch.certs, batch.crls);
    LoadCount count{batch.certs.size(), batch.crls.size()};
    (void)commit(batch);
    noteOrigin(path);
    return count;
}

ORVMemoryDataSource::LoadCount ORVMemoryDataSource::loadDirectory(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec)
        raiseFile(path, "cannot open: " + ec.message());
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::string name = it->path().filename().string();
        if (!hasLoadableSuffix(name))
            continue;
        std::error_code statEc;
        if (fs::is_directory(it->path(), statEc))
            continue;
        names.push_back(std::move(name));
    }
    if (ec)
        raiseFile(path, "cannot read: " + ec.message());
    std::sort(names.begin(), names.end());
    if (names.empty())
        raiseFile(path, "no .pem, .crt, .cer, .der or .crl file found (nor a hashed name such as "
                        "1a2b3c4d.0)");

    Batch batch;
    for (const std::string& name : names) {
        std::string file = (fs::path(path) / name).string();
        parseFileBytes(file, readFile(file, m_maxFileSize), batch.certs, batch.crls);
    }
    LoadCount count{batch.certs.size(), batch.crls.size()};
    (void)commit(batch);
    noteOrigin(path);
    return count;
}

// If the check itself fails, for example because the path does not exist, is_directory returns
// false and loadFile raises the error.
ORVMemoryDataSource::LoadCount ORVMemoryDataSource::loadPath(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return loadDirectory(path);
    return loadFile(path);
}

ORVMemoryDataSource::LoadCount ORVMemoryDataSource::loadSystemTrustStore(const std::string& path) {
    struct stat st {};
    // Checked up front only so that a missing store gets a message of its own; loadPath then
    // accepts a bundle file or a directory.
    if (::stat(path.c_str(), &st) != 0)
        raiseFile(path, std::string("cannot open the system trust store: ") + std::strerror(errno));
    return loadPath(path);
}

size_t ORVMemoryDataSource::certificateCount() const {
    return m_index->certs.size();
}

size_t ORVMemoryDataSource::crlCount() const {
    return m_index->crls.size();
}

std::unique_ptr<ORVASNCertificateContainer>
ORVMemoryDataSource::lookupBySubject(const ORVASNx500Name& name) {
    const Index& idx = *m_index;
    auto make = [&idx, &name](uint32_t p) {
        auto cert = decodeCert(idx.certs[p]);
        // Found by the name's key: the subject's key is that one, not built again.
        cert->tbsCertificate.subject.adoptKey(name.key());
        return cert;
    };
    if (name.is_empty()) {
        auto out = std::make_unique<ORVASNCertificateContainer>();
        for (uint32_t p = 0; p < idx.certs.size(); ++p)
            out->push_back(decodeCert(idx.certs[p]));
        return out;
    }
    return decodeAll<ORVASNx509Certificate>(find(idx.certsBySubject, name.key()), make);
}

namespace {

// A shared answer for a name: kept under stamp, or made by lookup and kept if there is room.
// With index (the source's own content), only names the index holds are kept, so a kept
// answer needs no look in the index and lookups for other names cost nothing here.
template <class Container, class Lookup>
std::shared_ptr<const Container>
sharedLookup(const NameIndex* index, SharedAnswers<Container>& answers, const std::string& key,
             uint64_t stamp, Lookup&& lookup) {
    if (auto kept = answers.find(key, stamp))
        return kept;
    if (index != nullptr && index->find(key) == index->end())
        return std::make_shared<const Container>();
    return answers.keep(key, lookup(), stamp);
}

} // namespace

bool ORVMemoryDataSource::answersFromOwnContent() const {
    return typeid(*this) == typeid(ORVMemoryDataSource);
}

std::shared_ptr<const ORVASNCertificateContainer>
ORVMemoryDataSource::sharedBySubject(const ORVASNx500Name& name) {
    const bool own = answersFromOwnContent();
    const uint64_t stamp = own ? m_index->stamp : contentStamp();
    if (name.is_empty() || stamp == 0)
        return ORVDataSource::sharedBySubject(name);
    const Index& idx = *m_index;
    return sharedLookup(own ? &idx.certsBySubject : nullptr, idx.shared, name.key(), stamp,
                        [&] { return lookupBySubject(name); });
}

uint64_t ORVMemoryDataSource::contentStamp() const {
    return answersFromOwnContent() ? m_index->stamp : 0;
}

uint64_t ORVMemoryDataSource::storedContentStamp() const {
    return m_index->stamp;
}

std::shared_ptr<const ORVASNCRLContainer>
ORVMemoryDataSource::sharedARLs(const ORVASNx500Name& name) {
    const bool own = answersFromOwnContent();
    const uint64_t stamp = own ? m_index->stamp : contentStamp();
    if (stamp == 0)
        return ORVDataSource::sharedARLs(name);
    const Index& idx = *m_index;
    return sharedLookup(own ? &idx.crlsByName : nullptr, idx.sharedARLs, name.key(), stamp,
                        [&] { return lookupARLs(name); });
}

std::shared_ptr<const ORVASNCRLContainer>
ORVMemoryDataSource::sharedCRLs(const ORVASNx500Name& name) {
    const bool own = answersFromOwnContent();
    const uint64_t stamp = own ? m_index->stamp : contentStamp();
    if (stamp == 0)
        return ORVDataSource::sharedCRLs(name);
    const Index& idx = *m_index;
    return sharedLookup(own ? &idx.crlsByName : nullptr, idx.sharedCRLs, name.key(), stamp,
                        [&] { return lookupCRLs(name); });
}

std::unique_ptr<ORVASNCertificateContainer>
ORVMemoryDataSource::lookupByIssuerAndSerial(const ORVASNx500Name& issuer,
                                             const ORVASNInteger& serial) {
    const Index& idx = *m_index;
    auto make = [&idx](uint32_t p) { return decodeCert(idx.certs[p]); };
    if (!serial.has_value())
        return std::make_unique<ORVASNCertificateContainer>();
    auto byIssuer = idx.certsByIssuerSerial.find(issuer.key());
    if (byIssuer == idx.certsByIssuerSerial.end())
        return std::make_unique<ORVASNCertificateContainer>();
    ORVASNCBuffer number = serial.normalized();
    return decodeAll<ORVASNx509Certificate>(
        find(byIssuer->second,
             std::string(reinterpret_cast<const char*>(number.data()), number.length())),
        make);
}

std::unique_ptr<ORVASNCRLContainer> ORVMemoryDataSource::lookupARLs(const ORVASNx500Name& name) {
    const Index& idx = *m_index;
    const Positions* all = find(idx.crlsByName, name.key()); // the name's key taken once
    auto out = std::make_unique<ORVASNCRLContainer>();
    // The CA-only lists, or else the others, as lookupCRLs gives them.
    for (const bool caOnly : {true, false}) {
        if (all)
            all->forEach([&](uint32_t p) {
                if (idx.crls[p].caOnly == caOnly)
                    out->push_back(decodeCRL(idx.crls[p].decoded));
            });
        if (!out->empty())
            break;
    }
    return out;
}

std::unique_ptr<ORVASNCRLContainer> ORVMemoryDataSource::lookupCRLs(const ORVASNx500Name& name) {
    const Index& idx = *m_index;
    const Positions* all = find(idx.crlsByName, name.key());
    auto out = std::make_unique<ORVASNCRLContainer>();
    if (all)
        all->forEach([&](uint32_t p) {
            if (!idx.crls[p].caOnly)
                out->push_back(decodeCRL(idx.crls[p].decoded));
        });
    return out;
}

std::unique_ptr<ORVASNCRLContainer> ORVMemoryDataSource::lookupCRLsByURL(const ORVString& url) {
    const Index& idx = *m_index;
    auto make = [&idx](uint32_t p) { return decodeCRL(idx.crls[p].decoded); };
    return decodeAll<ORVASNCertificateList>(find(idx.crlsByURL, url.str()), make);
}

ORVString ORVMemoryDataSource::describe() const {
    std::string s = "memory data source: " + std::to_string(certificateCount()) +
                    " certificates, " + std::to_string(crlCount()) + " CRLs";
    if (!m_origins.empty()) {
        s += ", from ";
        // Keeps the text short after many loads: with five origins it names the first three and
        // adds "and 2 more".
        constexpr size_t kShown = 3;
        for (size_t i = 0; i < m_origins.size() && i < kShown; ++i) {
            if (i)
                s += ", ";
            s += m_origins[i];
        }
        if (m_origins.size() > kShown)
            s += " and " + std::to_string(m_origins.size() - kShown) + " more";
    }
    return s;
}
