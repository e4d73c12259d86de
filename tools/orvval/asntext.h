// Text forms of decoded ASN.1 values for orvval's reports.
#pragma once

#include <cstdint>
#include <string>

#include "asnx509.h"
#include "report.h"

class ORVAsnText {
public:
    // "<SYMBOLIC_NAME>: <text>" of a toolkit code.
    static std::string errorText(int code);
    // "(undecodable: <SYMBOLIC_NAME>: <text>)", the placeholder of a value that did not decode.
    static std::string undecodable(int code);
    // Raises ORVASNException with the code when rc is not 0; what names the value read.
    static void check(int rc, const char* what);

    // Uppercase hex, two digits a byte.
    static std::string hex(const ORVASNCBuffer& bytes);
    // The value of an INTEGER in hex, as serial numbers are written: no superfluous leading
    // zeros, "-" before the magnitude of a negative value.
    static std::string integerHex(const ORVASNInteger& value);
    // The same for an INTEGER's content octets.
    static std::string integerHex(const ORVASNCBuffer& content);
    // An INTEGER as a number when it fits, otherwise as "0x<hex>".
    static ORVReportNode integer(const ORVASNInteger& value);

    // {text, iso} of an instant: orv_ctime's text and ISO 8601 ("2026-01-01T00:00:00Z").
    static ORVReportNode time(int64_t seconds);
    static ORVReportNode time(const ORVASNPelanTime& value);
    static ORVReportNode time(const ORVASNTimeBase& value);
    static std::string isoTime(int64_t seconds);

    // {oid, name} of an identifier; name only when it is a known one.
    static ORVReportNode oid(const ORVASNObjectID& value);

    // RFC 2253 text with UTF-8 values.
    static std::string name(const ORVASNx500Name& value);
    // RFC 2253 text of one relative distinguished name.
    static std::string rdn(const ORVASNRDN& value);
    // The general name's one-line text; a directory name is written "DirName:<RFC 2253>".
    static std::string generalName(const ORVASNGeneralName& value);
    static ORVReportNode generalNames(const ORVASNGeneralNames& value);
};
