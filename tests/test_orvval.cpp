// End-to-end tests of the orvval host program: the built binary is run as a user would run
// it, and its exit status, standard output and standard error are checked. Facts about the
// shipped example files are read with OpenSSL, independently of the toolkit's decoder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "asnutility.h"
#include "asnx509ext.h"
#include "orvfixtures.h"
#include "orvspawn.h"
#include "orvutility.h"

namespace {

using orvtest::Bytes;
using orvtest::jsonQuery;
using orvtest::runProgram;
using orvtest::RunResult;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

using orvtest::kExamples;
using orvtest::kOrvval;

// The list holds what follows the program name, so an empty one runs the program with no
// arguments, as the NoArguments case does. The result carries status, out and err together, which
// lets a test check the three against one run.
RunResult orvval(const std::vector<std::string>& args) {
    return runProgram(kOrvval, args);
}

// --- what OpenSSL reads from the same files -----------------------------------------------

std::string bioText(BIO* bio) {
    // BIO_get_mem_data points into the BIO's own buffer, which has no terminating NUL. The text
    // must therefore be copied by its length, and before the caller frees the BIO.
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(n));
}

// XN_FLAG_RFC2253 prints the name last component first and escapes special characters, so a name
// encoded as C=ZZ, O=Example PKI, CN=Example Root CA comes out as "CN=Example Root CA,O=Example
// PKI,C=ZZ". The text is copied out before BIO_free, since the BIO owns it.
std::string rfc2253(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    std::string s = bioText(bio);
    BIO_free(bio);
    return s;
}

// Going through a BIGNUM drops padding octets and keeps the sign. BN_bn2hex writes upper-case
// digits, two to a byte, so 01 23 becomes "0123" and not "123". The string it returns belongs to
// the caller and has to go back through OPENSSL_free, not free or delete.
std::string serialHex(const ASN1_INTEGER* serial) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
    char* hex = BN_bn2hex(bn);
    std::string s(hex);
    OPENSSL_free(hex);
    BN_free(bn);
    return s;
}

// ASN1_TIME_to_tm accepts both UTCTime and GeneralizedTime and fills the tm in GMT, which is why a
// literal Z can be appended with no zone conversion. The result, such as 2026-01-01T00:00:00Z, is
// 20 characters and fits the 32-byte buffer with its NUL.
std::string isoTime(const ASN1_TIME* t) {
    struct tm tm {};
    ASN1_TIME_to_tm(t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The last argument, 1, forces the numeric form. With 0, OpenSSL would give a name for the OIDs it
// knows and digits for the others, and the comparison would then depend on OpenSSL's own table.
std::string dottedOid(const ASN1_OBJECT* obj) {
    char buf[128];
    OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return buf;
}

// Certificates come back in file order. PEM_read_bio_X509 passes over blocks of other types and
// returns null at the end of the file as well as on a block it cannot read, so either one ends the
// loop. Each X509 is owned by its X509Ptr from the moment it is added.
std::vector<orvtest::X509Ptr> readPemCertificates(const std::string& path) {
    std::vector<orvtest::X509Ptr> certs;
    BIO* bio = BIO_new_file(path.c_str(), "r");
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
        certs.emplace_back(x);
    BIO_free(bio);
    return certs;
}

// The lines every certificate's text output must hold, as OpenSSL reads the certificate.
std::vector<std::string> expectedCertificateLines(X509* x) {
    // X509_get_version gives the encoded number, which counts from zero, hence the + 1: an encoded
    // 2 is v3. Times are looked for in their bracketed ISO form only, because the report prints a
    // second, human-readable form before it. The algorithm is read from the signed part; it
    // matches the outer "signatureAlgorithm" line as long as the two agree, which the caller
    // checks separately.
    std::vector<std::string> lines = {
        "  serial: " + serialHex(X509_get0_serialNumber(x)),
        "  issuer: " + rfc2253(X509_get_issuer_name(x)),
        "  subject: " + rfc2253(X509_get_subject_name(x)),
        "  version: v" + std::to_string(X509_get_version(x) + 1),
        "(" + isoTime(X509_get0_notBefore(x)) + ")",
        "(" + isoTime(X509_get0_notAfter(x)) + ")",
        "  signatureAlgorithm: " + dottedOid(X509_get0_tbs_sigalg(x)->algorithm),
    };
    // The dotted OID is expected for each extension, even one the toolkit has a name for. The
    // lines are later searched for one by one, so neither their order nor repeats are checked
    // here.
    for (int i = 0; i < X509_get_ext_count(x); ++i) {
        X509_EXTENSION* e = X509_get_ext(x, i);
        lines.push_back("- oid: " + dottedOid(X509_EXTENSION_get_object(e)));
    }
    return lines;
}

// --- the shipped examples -----------------------------------------------------------------

struct ExampleCertificate {
    // Relative to kExamples. The part before the first dot also becomes the test's name, so it has
    // to be unique in the list and made of letters, digits and underscores.
    const char* file;
    std::vector<std::string> facts; // further lines the output must hold
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the type. Without it, a failing case would be described by a dump of the struct's bytes rather
// than by its file name.
void PrintTo(const ExampleCertificate& c, std::ostream* os) {
    *os << c.file;
}

// Holds no state of its own; the class exists so that the cases below can be bound to one test
// body.
class ShowExampleCertificate : public ::testing::TestWithParam<ExampleCertificate> {};

// Two readings of one file are compared: the lines built from OpenSSL's view must appear in the
// program's report, and so must the hand-written facts, which cover decoded extension values and
// key details that expectedCertificateLines leaves out.
TEST_P(ShowExampleCertificate, PrintsWhatOpenSSLReads) {
    const std::string path = kExamples + "/" + GetParam().file;
    const auto certs = readPemCertificates(path);
    // This has to be an ASSERT, as certs[0] is used further down and would be out of range on an
    // empty vector.
    ASSERT_FALSE(certs.empty()) << "OpenSSL reads no certificate from " << path;

    const RunResult r = orvval({"show", path});
    ASSERT_EQ(r.status, 0) << r.err;
    // A skipped PEM block is noted on stderr even when the run succeeds, so an empty stderr also
    // shows that nothing in the file was passed over.
    EXPECT_EQ(r.err, "");
    // Only the first certificate of the file is compared.
    for (const auto& line : expectedCertificateLines(certs[0].get()))
        EXPECT_THAT(r.out, HasSubstr(line)) << r.out;
    for (const auto& fact : GetParam().facts)
        EXPECT_THAT(r.out, HasSubstr(fact)) << r.out;
    // An extension value that does not decode is only marked in the report and leaves the exit
    // status at 0, so the status check above would not notice it.
    EXPECT_THAT(r.out, Not(HasSubstr("undecodable")));
    // The report has this line just when the inner and outer algorithms differ. Its absence is
    // what makes it valid to have compared the inner OID with the outer line.
    EXPECT_THAT(r.out, Not(HasSubstr("tbsSignatureAlgorithm")));
}

// The three files complement each other: an RSA root, an intermediate with a secp384r1 key and
// policy data, and a leaf with alternative names and access locations. Each fact is a plain
// substring, so it may be the middle of a line, but its spacing must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Examples, ShowExampleCertificate,
    ::testing::Values(
        ExampleCertificate{"root.pem",
                           {"certificate (PEM block 1):", "name: basicConstraints", "cA: true",
                            "value: keyCertSign, cRLSign",
                            "algorithm: 1.2.840.113549.1.1.1 (rsaEncryption)", "bits: 3072"}},
        ExampleCertificate{"intermediate.pem",
                           {"pathLen: 0", "- policy: 2.999.1.1",
                            "cpsURI: http://pki.example.test/cps",
                            "- DirName:CN=Example Root CA,O=Example PKI,C=ZZ",
                            "authorityCertSerialNumber: 4E2A0001",
                            "caIssuers - URI:http://pki.example.test/root.crt",
                            "parameters: 1.3.132.0.34 (secp384r1)"}},
        ExampleCertificate{"server.pem",
                           {"cA: false", "value: digitalSignature",
                            "- 1.3.6.1.5.5.7.3.1 (serverAuth)", "- DNS:server.example.test",
                            "- IP:192.0.2.10", "- URI:http://pki.example.test/intermediate.crl",
                            "ocsp - URI:http://ocsp.example.test/",
                            "signatureAlgorithm: 1.2.840.10045.4.3.3 (ecdsaWithSHA384)"}}),
    [](const auto& info) {
        // GoogleTest rejects a dot in a parameter name, so "root.pem" is cut to "root".
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

TEST(ShowExampleCRL, PrintsHeaderExtensionsAndEntries) {
    const std::string path = kExamples + "/intermediate.crl";
    const std::string der = orvtest::readFileText(path);
    // d2i_X509_CRL moves the pointer it is given past the bytes it has read. A separate variable
    // takes that change, and the string itself stays untouched.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    orvtest::X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(crl) << "OpenSSL cannot read " << path;
    // The stack and its entries are borrowed from crl, which must outlive them. If the CRL had no
    // list at all, sk_X509_REVOKED_num would give -1, so the next check covers that case too and
    // keeps the access to entry 0 in range.
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl.get());
    ASSERT_EQ(sk_X509_REVOKED_num(revoked), 1);
    const X509_REVOKED* entry = sk_X509_REVOKED_value(revoked, 0);

    const RunResult r = orvval({"show", path});
    ASSERT_EQ(r.status, 0) << r.err;
    // The readable dates are written out by hand, while the ISO forms come from OpenSSL, so both
    // halves of a time line are pinned. The day is padded to two columns, which explains the two
    // spaces in "Apr  1". The distribution point substring spans a line break to tie "critical:
    // true" to that extension and not to another one.
    EXPECT_THAT(r.out,
                AllOf(HasSubstr("CRL (DER):\n"), HasSubstr("  version: v2\n"),
                      HasSubstr("  issuer: " + rfc2253(X509_CRL_get_issuer(crl.get()))),
                      HasSubstr("thisUpdate: Wed Apr  1 00:00:00 2026 (" +
                                isoTime(X509_CRL_get0_lastUpdate(crl.get())) + ")"),
                      HasSubstr("(" + isoTime(X509_CRL_get0_nextUpdate(crl.get())) + ")"),
                      HasSubstr("name: cRLNumber"), HasSubstr("name: authorityKeyIdentifier"),
                      HasSubstr("name: issuingDistributionPoint\n      critical: true"),
                      HasSubstr("- URI:http://pki.example.test/intermediate.crl"),
                      HasSubstr("- DirName:CN=Example Intermediate CA,O=Example PKI,C=ZZ"),
                      HasSubstr("revokedCount: 1")))
        << r.out;
    // One substring covers the whole entry, so the order of its fields and their indentation are
    // part of what is checked.
    EXPECT_THAT(r.out, HasSubstr("- serial: " + serialHex(X509_REVOKED_get0_serialNumber(entry)) +
                                 "\n      revocationDate: Sun Mar 15 12:00:00 2026 (" +
                                 isoTime(X509_REVOKED_get0_revocationDate(entry)) +
                                 ")\n      reason: keyCompromise (1)"))
        << r.out;
}

// The JSON report is written one object at a time; whatever the file holds, the output is
// one document per file laid out exactly as a JSON library lays it out (indented by two, or
// one compact line per file when several files are shown).
TEST(ShowJson, WrittenPieceByPieceIsTheCanonicalDocument) {
    // The shipped CRL is binary DER. It has to be turned into a PEM block before it can share a
    // file with the other blocks.
    const std::string crlDer = orvtest::readFileText(kExamples + "/intermediate.crl");
    // The chain file brings two certificates, the key is a block that show skips, and the CRL
    // comes last. That gives four objects and all three kinds seen in mixedTypes.
    const std::string mixed = orvtest::writeTempFile(
        "mixed.pem",
        orvtest::readFileText(kExamples + "/server-chain.pem") +
            orvtest::readFileText(kExamples + "/keys/server.key") +
            ORVASNUtility::encodePEM(
                ORVASNCBuffer(reinterpret_cast<const unsigned char*>(crlDer.data()), crlDer.size()),
                "X509 CRL"));
    // A file with nothing to show still has to yield a complete document, although the run then
    // ends with status 2.
    const std::string keyOnly =
        orvtest::writeTempFile("key-only.pem", orvtest::readFileText(kExamples + "/keys/root.key"));
    // Prints the object types of each document, or why a document is not in canonical form.
    const std::string check = "import json, sys\n"
                              "out = open(sys.argv[1], encoding='utf-8').read()\n"
                              "several = sys.argv[2] == '1'\n"
                              "docs = out.splitlines() if several else [out[:-1]]\n"
                              "for doc in docs:\n"
                              "    d = json.loads(doc)\n"
                              "    again = json.dumps(d, ensure_ascii=False,\n"
                              "        indent=None if several else 2,\n"
                              "        separators=(',', ':') if several else (',', ': '))\n"
                              "    print([o['type'] for o in d['objects']] if again == doc\n"
                              "          else 'not canonical: ' + doc)\n";
    // This is how Python prints a list of strings, quotes included, because the script above
    // prints the list itself. A skipped block keeps its place among the objects.
    const std::string mixedTypes = "['certificate', 'certificate', 'skipped', 'crl']";
    struct Case {
        std::vector<std::string> files;
        std::string types; // a line per file
        // A single file without a certificate or CRL is enough to make the whole run end with 2,
        // even when the other files were shown, as the third case expects.
        int status;
    };
    // One file selects the indented layout and several select the compact one, so the first two
    // cases exercise the former and the last case the latter, with one file of each sort.
    for (const Case& c : {Case{{mixed}, mixedTypes, 0}, Case{{keyOnly}, "['skipped']", 2},
                          Case{{kExamples + "/root.pem", mixed, keyOnly},
                               "['certificate']\n" + mixedTypes + "\n['skipped']",
                               2}}) {
        std::vector<std::string> args{"show", "--json"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const RunResult r = orvval(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // The script parses each document, writes it again and compares the two texts. Python
        // keeps object keys in the order read, so a difference means wrong layout or escaping, and
        // a repeated key would show up too, since parsing drops the earlier one. With -c,
        // sys.argv[0] is "-c" itself, so the file is argv[1] and the flag argv[2].
        const RunResult checked =
            orvtest::runProgram("python3", {"-c", check, orvtest::writeTempFile("show.json", r.out),
                                            c.files.size() > 1 ? "1" : "0"});
        EXPECT_EQ(checked.status, 0) << checked.err << r.out;
        // print ends each line with a newline, so the comparison also fixes the number of
        // documents: one too many or too few changes the text.
        EXPECT_EQ(checked.out, c.types + "\n");
    }
}

// A PEM file may hold several blocks; each is shown, in order.
TEST(ShowBundle, ShowsEveryBlockInOrder) {
    const std::string path = kExamples + "/server-chain.pem";
    const RunResult r = orvval({"show", path});
    ASSERT_EQ(r.status, 0) << r.err;
    // Order is judged by offsets into the output: header 1, the server's subject, header 2, then
    // the intermediate's subject. A header that is missing would give npos, the largest size_t, so
    // both are checked before any offset is compared.
    const size_t first = r.out.find("certificate (PEM block 1):");
    const size_t second = r.out.find("certificate (PEM block 2):");
    ASSERT_NE(first, std::string::npos) << r.out;
    ASSERT_NE(second, std::string::npos) << r.out;
    // The "subject: " prefix matters, because a CA's name can also stand on the issuer line of the
    // certificate before it.
    const size_t serverSubject = r.out.find("subject: CN=server.example.test");
    const size_t intermediateSubject = r.out.find("subject: CN=Example Intermediate CA");
    EXPECT_LT(first, serverSubject);
    EXPECT_LT(serverSubject, second);
    EXPECT_LT(second, intermediateSubject);
}

// DER and PEM of one certificate give the same report.
TEST(ShowEncodings, DerAndPemGiveTheSameFields) {
    const auto certs = readPemCertificates(kExamples + "/server.pem");
    ASSERT_EQ(certs.size(), 1u);
    // The DER is made by OpenSSL from the parsed PEM certificate, so both files describe the same
    // certificate without relying on the toolkit to convert it.
    const std::string derPath =
        orvtest::writeTempFile("server.der", orvtest::toDer(certs[0].get()));

    const RunResult pem = orvval({"show", kExamples + "/server.pem"});
    const RunResult der = orvval({"show", derPath});
    ASSERT_EQ(pem.status, 0) << pem.err;
    ASSERT_EQ(der.status, 0) << der.err;
    // Searching backwards from position 0 can only match at the very start, which makes rfind a
    // "starts with" test here.
    ASSERT_EQ(der.out.rfind("certificate (DER):\n", 0), 0u) << der.out;
    ASSERT_EQ(pem.out.rfind("certificate (PEM block 1):\n", 0), 0u) << pem.out;
    // The first line names the encoding and must differ. Each output is cut at its first newline,
    // and everything from there on has to be identical.
    EXPECT_EQ(der.out.substr(der.out.find('\n')), pem.out.substr(pem.out.find('\n')));
}

TEST(ShowJson, IsOneValidObjectWithTheFields) {
    const std::string path = kExamples + "/server-chain.pem";
    // The option stands after the file here and before the files in the test above, so both orders
    // have to be accepted.
    const RunResult r = orvval({"show", path, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jsonQuery(r.out, "d['file']"), path);
    EXPECT_EQ(jsonQuery(r.out, "len(d['objects'])"), "2");
    // jsonQuery evaluates a Python expression in which d is the parsed output. A tuple or list is
    // compared in Python's notation, with quotes and brackets, while a plain string such as the
    // serial comes back bare.
    EXPECT_EQ(jsonQuery(r.out, "d['objects'][0]['type'], d['objects'][0]['source']"),
              "('certificate', 'PEM block 1')");
    EXPECT_EQ(jsonQuery(r.out, "d['objects'][0]['serial']"), "7B100001");
    EXPECT_EQ(jsonQuery(r.out, "d['objects'][1]['subject']"),
              "CN=Example Intermediate CA,O=Example PKI,C=ZZ");
    EXPECT_EQ(jsonQuery(r.out, "d['objects'][0]['validity']['notBefore']['iso']"),
              "2026-01-01T00:00:00Z");
    // Extensions are picked by OID and not by position, so the order in the certificate does not
    // matter here. The Boolean appears as Python's True, which shows that critical is a real JSON
    // Boolean and not the string "true".
    EXPECT_EQ(jsonQuery(r.out, "[(e['name'], e['critical']) for e in d['objects'][0]['extensions']"
                               " if e['oid'] == '2.5.29.19']"),
              "[('basicConstraints', True)]");
    EXPECT_EQ(jsonQuery(r.out, "[e['value'] for e in d['objects'][0]['extensions']"
                               " if e['oid'] == '2.5.29.17'][0]"),
              "['DNS:server.example.test', 'DNS:www.example.test', 'IP:192.0.2.10']");
    // The chain of indexes takes the first matching extension, then its first policy, then that
    // policy's first qualifier.
    EXPECT_EQ(jsonQuery(r.out, "[e['value'] for e in d['objects'][1]['extensions']"
                               " if e['oid'] == '2.5.29.32'][0][0]['qualifiers'][0]['cpsURI']"),
              "http://pki.example.test/cps");
}

// The script makes the whole example again, and what it makes is shown without a fault.
TEST(ExampleScript, RegeneratesTheExamples) {
    orvtest::TempDir dir;
    const RunResult made = runProgram("sh", {kExamples + "/make-example.sh", dir.path()});
    // Everything that follows reads files the script has to have written, so a failed run stops
    // the test with the script's own stderr.
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* file :
         {"root.pem", "intermediate.pem", "server.pem", "revoked.pem", "server-chain.pem",
          "intermediate.crl", "root.crl", "pkix/intermediate.pem", "pkix/server.pem",
          "pkix/outside.pem", "pkix/excluded.pem", "pkix/client.pem"}) {
        // A failure on one file does not end the loop, and each message starts with the file name,
        // so one run tells which of the files are at fault.
        const RunResult r = orvval({"show", dir.path() + "/" + file});
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
        EXPECT_THAT(r.out, Not(HasSubstr("undecodable"))) << r.out;
    }
    // Serial numbers and dates must come out the same each time the script runs, because other
    // tests expect them literally: 7B100001 is also the serial that the JSON test reads from the
    // shipped chain.
    const RunResult server = orvval({"show", dir.path() + "/server.pem"});
    EXPECT_THAT(server.out, AllOf(HasSubstr("serial: 7B100001\n"),
                                  HasSubstr("notBefore: Thu Jan  1 00:00:00 2026")));
    const RunResult crl = orvval({"show", dir.path() + "/intermediate.crl"});
    EXPECT_THAT(crl.out, HasSubstr("- serial: 7B100002\n"));
    // The regenerated PKIX example keeps its verdicts.
    for (const auto& [file, status] :
         {std::pair{"server", "status: 0 "}, std::pair{"outside", "status: 575049 "}}) {
        // The fixed --at date keeps the verdict independent of the clock on the test machine. The
        // space at the end of the expected prefix closes the number, so "status: 575049 " would
        // not accept a longer code that begins with the same digits.
        const RunResult v = orvval({"verify", dir.path() + "/pkix/" + file + ".pem", "--method",
                                    "pkix", "--trust", dir.path() + "/root.pem", "--certs",
                                    dir.path() + "/pkix/intermediate.pem", "--at", "2027-01-01"});
        EXPECT_THAT(v.out, ::testing::StartsWith(status)) << file << ": " << v.out << v.err;
    }
}

// --- bad input and bad usage ----------------------------------------------------------------

struct ErrorCase {
    // Used as the test's name, so it has to be unique among the cases and may hold only letters,
    // digits and underscores.
    const char* title;
    std::vector<std::string> args; // "@FILE" is replaced by the case's file
    std::string fileContent;       // written to @FILE when not empty; "@KEY": a private key
    // The expected exit status. It is 2 in each of the cases below, for unusable input and for
    // wrong usage alike.
    int status;
    std::vector<std::string> stderrHas;
    // Set where the message must contain the path made for the case. It stays false where the case
    // uses no @FILE, since that path would not appear.
    bool stderrNamesFile;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.title;
}

class ShowErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ShowErrors, ExitStatusAndMessage) {
    const ErrorCase& c = GetParam();
    orvtest::TempDir dir;
    // This path is only a name until something is written to it. A case with empty content
    // therefore leaves it missing, which is what MissingFile relies on.
    std::string file = dir.path() + "/input.bin";
    // The key is fetched here and not in the case table, so no key is needed while the test cases
    // are being registered.
    if (c.fileContent == "@KEY")
        file = dir.write("input.bin", orvtest::pooledEc(0).pem());
    else if (!c.fileContent.empty())
        file = dir.write("input.bin", c.fileContent);
    // GetParam returns a const reference, so the placeholders are replaced in a copy. An argument
    // is replaced only if it equals the placeholder as a whole; "x@FILE" would be passed on
    // unchanged. Besides @FILE, @DIR stands for the temporary directory itself.
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
        if (a == "@FILE")
            a = file;
        if (a == "@DIR")
            a = dir.path();
    }

    const RunResult r = orvval(args);
    // The checks from here on are EXPECTs, so a wrong status does not hide what was wrong with the
    // message.
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const auto& s : c.stderrHas)
        EXPECT_THAT(r.err, HasSubstr(s));
    if (c.stderrNamesFile) {
        EXPECT_THAT(r.err, HasSubstr(file));
    }
    // A failed run must not leave part of a certificate report on stdout.
    EXPECT_EQ(r.out.find("subject:"), std::string::npos) << r.out;
}

// In TruncatedDer the length 6 is given explicitly because the bytes include a zero, at which a
// string built from the bare literal would end. ShowTwoMissingFiles expects both names, so the
// first file that fails must not stop the run. Messages that end in "ORVASN_ERR_" or
// "ORVASN_ERR_BAD_PEM: " are matched only up to there, which leaves the rest of the wording free.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShowErrors,
    ::testing::Values(
        ErrorCase{"MissingFile", {"show", "@FILE"}, "", 2, {"cannot open: No such file"}, true},
        ErrorCase{"Directory", {"show", "@DIR"}, "", 2, {"is a directory"}, false},
        ErrorCase{"TextNotACertificate",
                  {"show", "@FILE"},
                  "hello, this is not a certificate\n",
                  2,
                  // Text is named as such rather than by the DER error it gives.
                  {"neither PEM nor DER: the file is text without a \"-----BEGIN\" line"},
                  true},
        ErrorCase{"TruncatedDer",
                  {"show", "@FILE"},
                  std::string("\x30\x82\x01\x00\x30\x03", 6),
                  2,
                  {"neither a certificate"},
                  true},
        ErrorCase{"BadPemArmour",
                  {"show", "@FILE"},
                  "-----BEGIN CERTIFICATE-----\nnot base64 !!\n-----END CERTIFICATE-----\n",
                  2,
                  {"malformed PEM: ORVASN_ERR_BAD_PEM: "},
                  true},
        ErrorCase{"CertificateBlockWithGarbage",
                  {"show", "@FILE"},
                  "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n",
                  2,
                  {"PEM block 1 (CERTIFICATE): cannot decode the certificate: ORVASN_ERR_"},
                  true},
        ErrorCase{"OnlyAPrivateKey",
                  {"show", "@FILE"},
                  "@KEY",
                  2,
                  {"holds no certificate or CRL (only PEM block 1 (PRIVATE KEY))"},
                  true},
        ErrorCase{"NoArguments", {}, "", 2, {"Usage: orvval COMMAND"}, false},
        ErrorCase{
            "UnknownSubcommand", {"frobnicate"}, "", 2, {"unknown subcommand 'frobnicate'"}, false},
        ErrorCase{"UnknownGlobalOption",
                  {"--frobnicate"},
                  "",
                  2,
                  {"unknown option '--frobnicate'"},
                  false},
        ErrorCase{"UnknownShowOption",
                  {"show", "--bogus", "x.pem"},
                  "",
                  2,
                  {"orvval show: unknown option '--bogus'", "Try 'orvval show --help'"},
                  false},
        ErrorCase{"ShowWithoutFile", {"show", "--json"}, "", 2, {"missing FILE"}, false},
        ErrorCase{"ShowTwoMissingFiles",
                  {"show", "a.pem", "b.pem"},
                  "",
                  2,
                  {"a.pem: cannot open", "b.pem: cannot open"},
                  false},
        ErrorCase{"FlagWithValue",
                  {"show", "--json=yes", "a.pem"},
                  "",
                  2,
                  {"option '--json' takes no value"},
                  false}),
    [](const auto& info) { return std::string(info.param.title); });

// An empty file is its own problem, not an unreadable one.
TEST(ShowErrorsFile, EmptyFileIsNamed) {
    // This cannot be a row in the table above, because there empty content means that no file is
    // written at all.
    orvtest::TempDir dir;
    const std::string file = dir.write("empty.pem", std::string());
    const RunResult r = orvval({"show", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(file + ": the file is empty"));
}

TEST(ShowErrorsFile, FileOverTheLimitIsRefused) {
    orvtest::TempDir dir;
    const std::string file = dir.path() + "/huge.der";
    // Opened directly and not through dir.write, so that the size can be set without building 64
    // MiB of content in memory.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // 64 << 20 is 67108864, the limit itself; one byte more gives 67108865, the smallest size that
    // has to be refused. Both numbers appear in the expected message.
    ASSERT_EQ(::ftruncate(fd, (off_t{64} << 20) + 1), 0); // sparse: no disk space used
    ::close(fd);
    const RunResult r = orvval({"show", file});
    EXPECT_EQ(r.status, 2);
    // Worded as the data sources word it, with the option that changes the limit.
    EXPECT_THAT(r.err, HasSubstr(file + ": file too large: 67108865 bytes, the limit is "
                                        "67108864 bytes (--max-input-bytes)"));
}

TEST(Help, PrintsUsageAndSucceeds) {
    // Help that was asked for goes to stdout with status 0 and leaves stderr empty. The same usage
    // line goes to stderr with status 2 when no command is given, as the NoArguments case expects.
    const RunResult top = orvval({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_THAT(top.out, AllOf(HasSubstr("Usage: orvval COMMAND"), HasSubstr("  show")));
    EXPECT_EQ(top.err, "");

    const RunResult show = orvval({"show", "--help"});
    EXPECT_EQ(show.status, 0);
    EXPECT_THAT(show.out,
                AllOf(HasSubstr("Usage: orvval show FILE... [--json]"), HasSubstr("--json")));

    // "help show" and "show --help" must print the same text to the byte, so the usage of a
    // command cannot drift apart between the two.
    const RunResult helpShow = orvval({"help", "show"});
    EXPECT_EQ(helpShow.status, 0);
    EXPECT_EQ(helpShow.out, show.out);
}

// --- fixture-built certificates for what the examples do not hold --------------------------

orvtest::CertTemplate baseTemplate() {
    // A common starting point for the certificates below; a test changes only the part it is
    // about. Attributes are listed in the order they are encoded, and the report shows them
    // reversed: "CN=fixture.example.test,O=Fixture,C=ZZ". The template stores the address of the
    // key, so the key has to outlive it.
    orvtest::CertTemplate tmpl;
    tmpl.subject = orvtest::dn({{"C", "ZZ"}, {"O", "Fixture"}, {"CN", "fixture.example.test"}});
    tmpl.subjectKey = &orvtest::pooledEc(1);
    tmpl.serial = {0x01, 0x23};
    return tmpl;
}

// Gives the text report only. A test that needs the JSON form, or a second run on the same bytes,
// writes the file itself and calls orvval.
RunResult showBytes(const std::string& name, const Bytes& der) {
    return orvval({"show", orvtest::writeTempFile(name, der)});
}

// A value that does not decode is flagged with the toolkit's error and the rest still shows.
TEST(ShowFixture, UndecodableExtensionValueKeepsTheRest) {
    orvtest::CertTemplate tmpl = baseTemplate();
    // A NULL is well-formed DER but the wrong type for key usage, which is a BIT STRING. The
    // certificate as a whole can thus still be decoded, and only this value fails.
    const Bytes notABitString = orvtest::derNull();
    tmpl.add(orvtest::ext::unknown("2.5.29.15", true, notABitString));
    // Added after the faulty extension on purpose: its name in the output shows that the report
    // went on past the failure.
    tmpl.add(orvtest::ext::subjectAltName({orvtest::GeneralName::dns("after.example.test")}));

    // The toolkit's own decoder is run on the same bytes to learn which error they give. The
    // expected text is built from that code, so the test does not break if the decoder reports a
    // different error for this input.
    ORVASNXKeyUsage probe;
    const int rc = probe.read(ORVASNCBuffer(notABitString));
    ASSERT_NE(rc, 0);
    const std::string expected = "value: (undecodable: " + ORVUtility::getErrorName(rc).str() +
                                 ": " + ORVUtility::getErrorString(rc).str() + ")";

    const RunResult r = showBytes("badku.der", orvtest::makeCert(tmpl));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, AllOf(HasSubstr("name: keyUsage\n      critical: true\n      " + expected),
                             HasSubstr("- DNS:after.example.test"),
                             HasSubstr("subject: CN=fixture.example.test,O=Fixture,C=ZZ"),
                             HasSubstr("serial: 0123")))
        << r.out;
}

struct ExtensionCase {
    // Becomes the test's name, so it is limited to letters, digits and underscores.
    const char* title;
    // Built when the test runs, not while test cases are registered.
    std::vector<orvtest::Extension> (*extensions)();
    std::vector<std::string> lines; // substrings of the text output
};
void PrintTo(const ExtensionCase& c, std::ostream* os) {
    *os << c.title;
}

class ShowExtension : public ::testing::TestWithParam<ExtensionCase> {};

// The case's extensions are put into one certificate on top of the base template, so a case may
// test several related extensions at once. The last check is needed because an undecodable value
// does not change the exit status.
TEST_P(ShowExtension, DecodesTheValue) {
    orvtest::CertTemplate tmpl = baseTemplate();
    for (const auto& e : GetParam().extensions())
        tmpl.add(e);
    const RunResult r = showBytes("ext.der", orvtest::makeCert(tmpl));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& l : GetParam().lines)
        EXPECT_THAT(r.out, HasSubstr(l)) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("undecodable"))) << r.out;
}

using orvtest::GeneralName;
namespace ext = orvtest::ext;

// Many expected strings run over several lines with their exact indentation. That ties a value to
// the heading it belongs under, where separate substrings could each match somewhere else in the
// report.
INSTANTIATE_TEST_SUITE_P(
    Extensions, ShowExtension,
    ::testing::Values(
        ExtensionCase{"UnknownAsHex",
                      [] {
                          // An OID the toolkit has no decoder for is shown as the raw bytes of its
                          // value, tag and length included: 04 02 AB CD gives "0402ABCD". No name
                          // line may come between the OID and the critical line.
                          return std::vector<orvtest::Extension>{
                              ext::unknown("1.2.3.4.5", false, {0x04, 0x02, 0xAB, 0xCD})};
                      },
                      {"- oid: 1.2.3.4.5\n      critical: false\n      value: 0402ABCD"}},
        ExtensionCase{"KeyUsageAllBits",
                      [] {
                          // These six are the usages the example files do not show. decipherOnly
                          // is the ninth bit, so it also needs the second octet of the BIT STRING
                          // to be read.
                          return std::vector<orvtest::Extension>{
                              ext::keyUsage(orvtest::kuNonRepudiation | orvtest::kuKeyEncipherment |
                                            orvtest::kuDataEncipherment | orvtest::kuKeyAgreement |
                                            orvtest::kuEncipherOnly | orvtest::kuDecipherOnly)};
                      },
                      {"value: nonRepudiation, keyEncipherment, dataEncipherment, keyAgreement, "
                       "encipherOnly, decipherOnly"}},
        ExtensionCase{"AltNamesOfEveryCommonForm",
                      [] {
                          // The IPv6 address is expected with its zero groups written out, so
                          // "2001:db8::1" appears as "2001:db8:0:0:0:0:0:1". The directory name is
                          // reversed like any other name: O then CN is shown as "CN=Name,O=Dir".
                          return std::vector<orvtest::Extension>{
                              ext::subjectAltName(
                                  {GeneralName::email("a@example.test"),
                                   GeneralName::uri("https://example.test/x"),
                                   GeneralName::ip("2001:db8::1"),
                                   GeneralName::dir(orvtest::dn({{"O", "Dir"}, {"CN", "Name"}})),
                                   GeneralName::rid("1.2.3.4")}),
                              ext::issuerAltName({GeneralName::dns("issuer.example.test")})};
                      },
                      {"- email:a@example.test", "- URI:https://example.test/x",
                       "- IP:2001:db8:0:0:0:0:0:1", "- DirName:CN=Name,O=Dir", "- RID:1.2.3.4",
                       "name: issuerAltName", "- DNS:issuer.example.test"}},
        ExtensionCase{"DistributionPointsWithReasonsAndIssuer",
                      [] {
                          // The two points take different forms: the first has a full name,
                          // reasons and a CRL issuer, the second only a name relative to the
                          // issuer. Zero as the reason flags means that no reasons are given.
                          return std::vector<orvtest::Extension>{
                              ext::crlDistributionPoints(
                                  {orvtest::DistPoint{
                                       {GeneralName::uri("http://crl.example.test/a")},
                                       std::nullopt,
                                       orvtest::rfKeyCompromise | orvtest::rfSuperseded,
                                       {GeneralName::dir(orvtest::dn({{"CN", "CRL Issuer"}}))}},
                                   orvtest::DistPoint{{}, orvtest::Rdn{{"CN", "part2"}}, 0, {}}}),
                              ext::freshestCrl({orvtest::DistPoint{
                                  {GeneralName::uri("http://crl.example.test/delta")},
                                  std::nullopt,
                                  0,
                                  {}}})};
                      },
                      {"- URI:http://crl.example.test/a", "reasons: keyCompromise, superseded",
                       "cRLIssuer:\n            - DirName:CN=CRL Issuer",
                       "- nameRelativeToCRLIssuer: CN=part2", "name: freshestCRL",
                       "- URI:http://crl.example.test/delta"}},
        ExtensionCase{"PolicyExtensions",
                      [] {
                          // The zero in policyConstraints is a real value and must be printed as
                          // "requireExplicitPolicy: 0", not treated as absent. The policy 2.999.7
                          // carries two qualifiers of different types, so both have to be shown
                          // under the same policy.
                          return std::vector<orvtest::Extension>{
                              ext::certificatePolicies(std::vector<orvtest::Policy>{
                                  {"2.5.29.32.0", {}, {}},
                                  {"2.999.7",
                                   {"http://cps.example.test/"},
                                   {orvtest::UserNotice{"Org", {1, 2}, "Notice text"}}}}),
                              ext::policyMappings({{"2.999.7", "2.999.8"}}),
                              ext::policyConstraints(0, 3), ext::inhibitAnyPolicy(2)};
                      },
                      {"- policy: 2.5.29.32.0 (anyPolicy)", "- policy: 2.999.7",
                       "cpsURI: http://cps.example.test/",
                       "qualifier: 1.3.6.1.5.5.7.2.2 (userNotice)", "organization: Org",
                       "noticeNumbers:\n                - 1\n                - 2",
                       "explicitText: Notice text",
                       "- issuerDomainPolicy: 2.999.7\n          subjectDomainPolicy: 2.999.8",
                       "requireExplicitPolicy: 0\n        inhibitPolicyMapping: 3",
                       "name: inhibitAnyPolicy\n      critical: true\n      value: 2"}},
        ExtensionCase{
            "NameConstraintsBothLists",
            [] {
                return std::vector<orvtest::Extension>{ext::nameConstraints(
                    {GeneralName::dns(".example.test"), GeneralName::ip("10.0.0.0/8")},
                    {GeneralName::email("bad@example.test"),
                     GeneralName::dir(orvtest::dn({{"O", "Excluded"}}))})};
            },
            {"permitted:\n          - DNS:.example.test\n          - IP:10.0.0.0/255.0.0.0",
             "excluded:\n          - email:bad@example.test\n          - DirName:O=Excluded"}},
        ExtensionCase{"PrivateKeyUsagePeriodAndAccess",
                      [] {
                          // 1767225600 is 2026-01-01T00:00:00Z in seconds since 1970. The period
                          // has no end, so only its notBefore line is expected.
                          return std::vector<orvtest::Extension>{
                              ext::privateKeyUsagePeriod(1767225600, std::nullopt),
                              ext::subjectInfoAccess({orvtest::AccessDescription{
                                  "caRepository", GeneralName::uri("http://repo.example.test/")}}),
                              ext::ocspNoCheck()};
                      },
                      {"notBefore: Thu Jan  1 00:00:00 2026 (2026-01-01T00:00:00Z)",
                       "name: subjectInfoAccess", "caRepository - URI:http://repo.example.test/",
                       "name: ocspNoCheck"}}),
    [](const auto& info) { return std::string(info.param.title); });

struct SerialCase {
    const char* title;
    Bytes rawSerial; // INTEGER content octets
    // The hexadecimal text expected after "serial: ", two digits to an octet, with a leading minus
    // for a negative number.
    std::string shown;
};
void PrintTo(const SerialCase& c, std::ostream* os) {
    *os << c.title;
}

class ShowSerial : public ::testing::TestWithParam<SerialCase> {};

TEST_P(ShowSerial, HexOfTheValue) {
    orvtest::CertTemplate tmpl = baseTemplate();
    // Setting the raw octets gives full control over the encoding, so the test can build negative
    // and non-minimal serials.
    tmpl.rawSerial = GetParam().rawSerial;
    const RunResult r = showBytes("serial.der", orvtest::makeCert(tmpl));
    ASSERT_EQ(r.status, 0) << r.err;
    // The text before the value and the newline after it make this an exact match: for the value
    // "12", a report of "0012" or "1234" would fail.
    EXPECT_THAT(r.out, HasSubstr("  serial: " + GetParam().shown + "\n")) << r.out;
}

// The first octet 00 only keeps 80 01 from being read as negative, so it is not shown. FF 7F is a
// two's complement number: 0x10000 - 0xFF7F = 0x81, so the result is "-81". The second zero before
// 12 is not minimal DER, yet the value must still be shown. The long one has 20 octets, too many
// for any built-in integer type.
INSTANTIATE_TEST_SUITE_P(
    Serials, ShowSerial,
    ::testing::Values(SerialCase{"HighBitPadded", {0x00, 0x80, 0x01}, "8001"},
                      SerialCase{"Negative", {0xFF, 0x7F}, "-81"},
                      SerialCase{"SuperfluousLeadingZero", {0x00, 0x00, 0x12}, "12"},
                      SerialCase{"Long",
                                 {0x3A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                  0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13},
                                 "3A0102030405060708090A0B0C0D0E0F10111213"}),
    [](const auto& info) { return std::string(info.param.title); });

// Names are shown with the toolkit's one table of attribute names, as OpenSSL prints them.
TEST(ShowFixture, NamesOfEveryNamedAttributeTypeAsOpenSSLPrintsThem) {
    // One attribute of each named type, in encoding order. The whole subject is compared with
    // OpenSSL's text, so a different name for any one type makes the test fail.
    orvtest::CertTemplate tmpl = baseTemplate();
    tmpl.subject = orvtest::dn({{"C", "DE"},
                                {"street", "Main Street 1"},
                                {"postalCode", "80331"},
                                {"O", "Fixture"},
                                {"title", "Head"},
                                {"serialNumber", "4711"},
                                {"GN", "Jane"},
                                {"SN", "Doe"},
                                {"dnQualifier", "CA"},
                                {"generationQualifier", "III"},
                                {"initials", "J.R."},
                                {"pseudonym", "Qualified"},
                                {"emailAddress", "jane@example.test"},
                                {"CN", "Jane Doe"}});
    const Bytes der = orvtest::makeCert(tmpl);
    const orvtest::X509Ptr x = orvtest::parseCert(der);
    const RunResult r = showBytes("names.der", der);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string subject = rfc2253(X509_get_subject_name(x.get()));
    // Checks the reference itself before it is used. The attributes GN, SN, dnQualifier were added
    // in that order and must come back reversed and under these short names; otherwise the
    // comparison below would rest on another form of the name.
    EXPECT_THAT(subject, HasSubstr("dnQualifier=CA,SN=Doe,GN=Jane"));
    EXPECT_THAT(r.out, HasSubstr("  subject: " + subject + "\n")) << r.out;
}

TEST(ShowFixture, VersionOneAndUniqueIdentifiers) {
    // Versions are given to the template as people count them. A version 1 certificate has no
    // extensions, and the report must then leave out the heading instead of printing an empty
    // list.
    orvtest::CertTemplate v1 = baseTemplate();
    v1.version = 1;
    RunResult r = showBytes("v1.der", orvtest::makeCert(v1));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("  version: v1\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("extensions:")));

    // The unique identifiers exist only from version 2 on, so they get a certificate of their own.
    // They have different lengths and values, so a mix-up of issuer and subject would be noticed.
    orvtest::CertTemplate v2 = baseTemplate();
    v2.version = 2;
    v2.issuerUniqueId = Bytes{0xA1, 0xB2};
    v2.subjectUniqueId = Bytes{0xC3};
    r = showBytes("v2.der", orvtest::makeCert(v2));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, AllOf(HasSubstr("  version: v2\n"), HasSubstr("  issuerUniqueID: A1B2\n"),
                             HasSubstr("  subjectUniqueID: C3\n")));
}

// The algorithm inside the signed part is shown only when it differs from the outer one.
TEST(ShowFixture, DifferingInnerSignatureAlgorithmIsShown) {
    orvtest::CertTemplate tmpl = baseTemplate();
    // The signed part is split into its fields and joined again with one of them replaced. Field 2
    // is the signature algorithm, after version and serial number. That index depends on the
    // version being encoded: in a version 1 certificate the version is left out and the algorithm
    // would be field 1.
    tmpl.patchTbs = [](Bytes& tbs) {
        std::vector<Bytes> fields = orvtest::splitSequence(tbs);
        fields[2] =
            orvtest::signatureAlgorithm(orvtest::pooledEc(1), orvtest::Digest::SHA384, false);
        tbs = orvtest::seq(fields);
    };
    const RunResult r = showBytes("inner.der", orvtest::makeCert(tmpl));
    ASSERT_EQ(r.status, 0) << r.err;
    // Both lines are needed: the outer one must still say SHA256, which shows that the patched
    // value was not simply reported in both places.
    EXPECT_THAT(
        r.out, AllOf(HasSubstr("  signatureAlgorithm: 1.2.840.10045.4.3.2 (ecdsaWithSHA256)\n"),
                     HasSubstr("  tbsSignatureAlgorithm: 1.2.840.10045.4.3.3 (ecdsaWithSHA384)\n")))
        << r.out;
}

// Text from a certificate may hold control characters (IA5String allows them): they must not
// break the line structure of the text, and the JSON form must carry the exact text.
TEST(ShowFixture, ControlCharactersStayOnTheirLine) {
    // The newline is placed in two kinds of text, which are escaped by different rules: in the
    // subject it becomes \0A, in the manner of RFC 2253, and in the alternative name \x0A. The
    // escape character that starts a terminal colour code must likewise come out as \x1B.
    orvtest::CertTemplate tmpl = baseTemplate();
    tmpl.subject = orvtest::dn({{"CN", "two\nlines"}});
    tmpl.add(ext::subjectAltName({GeneralName::dns("bad\nname.example.test\x1b[31m")}));
    // Written once, as the text run and the JSON run below must read the same certificate.
    const std::string file = orvtest::writeTempFile("ctl.der", orvtest::makeCert(tmpl));

    const RunResult text = orvval({"show", file});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, AllOf(HasSubstr("  subject: CN=two\\0Alines\n"),
                                HasSubstr("- DNS:bad\\x0Aname.example.test\\x1B[31m\n")))
        << text.out;

    const RunResult json = orvval({"show", file, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // The comparison is made inside Python, and only its result is printed, so the newline and the
    // escape character never have to pass through the query's own output. The doubled backslashes
    // leave the escapes for Python to resolve.
    EXPECT_EQ(jsonQuery(json.out, "[e['value'] for e in d['objects'][0]['extensions']][0] == "
                                  "['DNS:bad\\nname.example.test\\x1b[31m']"),
              "True");
}

// Serials are 10 00, 10 01 and so on, with the index in one byte, so they stay distinct for up to
// 256 entries. Only the first entry has a reason and an invalidity date, which lets a test look at
// a full entry and at plain ones in the same list.
orvtest::CrlTemplate crlTemplate(size_t entries) {
    orvtest::CrlTemplate tmpl;
    tmpl.issuer = orvtest::dn({{"CN", "Fixture CRL Issuer"}});
    tmpl.issuerKey = &orvtest::pooledEc(2);
    for (size_t i = 0; i < entries; ++i) {
        orvtest::RevokedEntry e;
        e.serial = {0x10, static_cast<unsigned char>(i)};
        if (i == 0) {
            e.reason = orvtest::crCessationOfOperation;
            // One day, in seconds, before the default start date. The report is expected to show
            // 2019-12-31 next to a revocation date of 2020-01-01.
            e.invalidityDate = orvtest::kDefaultNotBefore - 86400;
        }
        tmpl.revoked.push_back(e);
    }
    // Nine octets do not fit a 64-bit integer, so the CRL number has to be carried as a big
    // number. It is expected in hexadecimal with a 0x prefix.
    tmpl.add(ext::crlNumber(Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}));
    return tmpl;
}

TEST(ShowCRL, ListsTwentyEntriesAndCountsTheRest) {
    // 25 entries have the serials 1000 to 1018 in hexadecimal. The twentieth is 1013, as 0x13 is
    // 19 counted from zero, so 1013 must be listed, 1014 must not, and five are left for the
    // closing line. The count still gives the full 25.
    const RunResult r = showBytes("many.crl", orvtest::makeCrl(crlTemplate(25)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, AllOf(HasSubstr("  revokedCount: 25\n"), HasSubstr("- serial: 1013\n"),
                             Not(HasSubstr("- serial: 1014\n")), HasSubstr("    ... 5 more\n"),
                             HasSubstr("value: 0x010203040506070809")))
        << r.out;
    EXPECT_THAT(r.out,
                HasSubstr("- serial: 1000\n      revocationDate: Wed Jan  1 00:00:00 2020 "
                          "(2020-01-01T00:00:00Z)\n      reason: cessationOfOperation (5)\n"
                          "      extensions:\n        - oid: 2.5.29.24\n"
                          "          name: invalidityDate\n          critical: false\n"
                          "          value: Tue Dec 31 00:00:00 2019 (2019-12-31T00:00:00Z)"))
        << r.out;

    // Exactly twenty entries is the boundary: the last one is still listed, and there must be no
    // line saying that zero more follow.
    const RunResult exact = showBytes("twenty.crl", orvtest::makeCrl(crlTemplate(20)));
    ASSERT_EQ(exact.status, 0) << exact.err;
    EXPECT_THAT(exact.out, AllOf(HasSubstr("- serial: 1013\n"), Not(HasSubstr("more"))));
}

TEST(ShowCRL, VersionOneWithoutEntriesOrNextUpdate) {
    // Built from scratch and not with crlTemplate, which would add a CRL number; a version 1 CRL
    // has no extensions.
    orvtest::CrlTemplate tmpl;
    tmpl.version = 1;
    tmpl.issuer = orvtest::dn({{"CN", "Old Issuer"}});
    tmpl.issuerKey = &orvtest::pooledEc(2);
    tmpl.nextUpdate = std::nullopt;
    const RunResult r = showBytes("v1.crl", orvtest::makeCrl(tmpl));
    ASSERT_EQ(r.status, 0) << r.err;
    // An absent date and an empty list leave out their headings, while the count is still printed
    // as 0. "revoked:" with its colon does not match "revokedCount:", so the two checks do not
    // conflict.
    EXPECT_THAT(r.out, AllOf(HasSubstr("  version: v1\n"), HasSubstr("  issuer: CN=Old Issuer\n"),
                             HasSubstr("  revokedCount: 0\n"), Not(HasSubstr("nextUpdate")),
                             Not(HasSubstr("revoked:"))));
}

TEST(ShowCRL, IssuingDistributionPointFlags) {
    // Only one of the flags is set. A flag that is false must not be printed at all, which the
    // check for onlyContainsCACerts covers.
    orvtest::CrlTemplate tmpl = crlTemplate(0);
    orvtest::IssuingDistPoint idp;
    idp.fullName = {GeneralName::uri("http://crl.example.test/users.crl")};
    idp.onlyContainsUserCerts = true;
    // The two reasons are combined as flags and are expected back as a list of names on a single
    // line.
    idp.onlySomeReasons = orvtest::rfKeyCompromise | orvtest::rfCaCompromise;
    tmpl.add(ext::issuingDistributionPoint(idp));
    const RunResult r = showBytes("idp.crl", orvtest::makeCrl(tmpl));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, AllOf(HasSubstr("- URI:http://crl.example.test/users.crl"),
                             HasSubstr("onlyContainsUserCerts: true"),
                             Not(HasSubstr("onlyContainsCACerts")),
                             HasSubstr("onlySomeReasons: keyCompromise, cACompromise")))
        << r.out;
}

// Blocks of other types are skipped with a note; a broken block fails the run but the good
// ones are still shown.
TEST(ShowMixedPem, OtherBlocksSkippedBrokenBlocksReported) {
    const Bytes cert = orvtest::makeCert(baseTemplate());
    const Bytes crl = orvtest::makeCrl(crlTemplate(1));
    // Block numbers count each block in the file, skipped ones included, so the CRL is block 3
    // even though it is only the second object shown.
    const std::string mixed = orvtest::pemEncode(cert, "CERTIFICATE") + orvtest::pooledEc(0).pem() +
                              orvtest::pemEncode(crl, "X509 CRL");
    const std::string mixedFile = orvtest::writeTempFile("mixed.pem", mixed);
    RunResult r = orvval({"show", mixedFile});
    // A skipped block is not an error as long as something else could be shown. A file that holds
    // nothing but a key ends with 2 instead.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out,
                AllOf(HasSubstr("certificate (PEM block 1):"), HasSubstr("CRL (PEM block 3):"),
                      HasSubstr("issuer: CN=Fixture CRL Issuer")));
    EXPECT_THAT(r.err, HasSubstr(mixedFile + ": PEM block 2 (PRIVATE KEY): skipped"));

    Bytes broken = cert;
    // Cutting ten bytes off the end leaves the outer length claiming more than there is. The PEM
    // encoding around it is still correct, so the failure lies in the certificate and not in the
    // armour.
    broken.resize(broken.size() - 10);
    const std::string brokenFile =
        orvtest::writeTempFile("broken.pem", orvtest::pemEncode(cert, "CERTIFICATE") +
                                                 orvtest::pemEncode(broken, "CERTIFICATE"));
    // The good certificate comes first and the broken one second. The JSON must keep both, with an
    // object of type "error" in the place of the broken block, while stderr names the same block
    // for someone reading the terminal.
    r = orvval({"show", brokenFile, "--json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(brokenFile + ": PEM block 2 (CERTIFICATE): cannot decode the "
                                              "certificate: ORVASN_ERR_"));
    EXPECT_EQ(jsonQuery(r.out, "[o['type'] for o in d['objects']]"), "['certificate', 'error']");
    // Only the prefix of the error name is compared, so the test does not fix which decoding error
    // the cut produces.
    EXPECT_EQ(jsonQuery(r.out, "d['objects'][1]['error']['name'].startswith('ORVASN_ERR_')"),
              "True");
}

} // namespace
