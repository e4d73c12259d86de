/*
 * Turns decoded ASN.1 values into the strings and report nodes that orvval prints. The functions
 * are static and keep no state. Each kind of value has one path to its text: big integers go
 * through integerHex, instants through isoTime, and names, single RDNs and directory names through
 * name. A toolkit read that returns a code other than 0 goes to check, which throws, so a caller
 * gets either the whole text or an exception.
 */
#include "asntext.h"

#include <cstdio>

#include "asnutility.h"
#include "oidnames.h"
#include "orvexception.h"
#include "orvsys.h"
#include "orvutility.h"

std::string ORVAsnText::errorText(int code) {
    return ORVUtility::getErrorName(code).str() + ": " + ORVUtility::getErrorString(code).str();
}

std::string ORVAsnText::undecodable(int code) {
    return "(undecodable: " + errorText(code) + ")";
}

void ORVAsnText::check(int rc, const char* what) {
    if (rc != 0)
        ORV_THROW(ORVASNException, rc, std::string("cannot read ") + what);
}

std::string ORVAsnText::hex(const ORVASNCBuffer& bytes) {
    return ORVUtility::binaryToHexString(bytes).str();
}

std::string ORVAsnText::integerHex(const ORVASNInteger& value) {
    ORVASNCBuffer content;
    check(value.get_bytes(content), "an INTEGER");
    return integerHex(content);
}

// Works on the big-endian two's complement octets directly, so the length of the number is not
// limited by a machine type. The octets 00 80 give "80", the single octet 80 gives "-80", and FF
// 00 gives "-0100".
std::string ORVAsnText::integerHex(const ORVASNCBuffer& content) {
    std::vector<unsigned char> magnitude(content.begin(), content.end());
    // The top bit of the first octet is the sign; the empty test comes first because there may be
    // no octet to look at.
    const bool negative = !magnitude.empty() && (magnitude[0] & 0x80);
    if (negative) {
        // Two's complement: invert and add one.
        for (auto& b : magnitude)
            b = static_cast<unsigned char>(~b);
        // Adds the one from the last octet backwards and goes on only while an octet wraps to 0.
        // FF 00 is inverted to 00 FF; the last octet wraps to 00 and the carry makes the first 01,
        // giving 01 00.
        for (size_t i = magnitude.size(); i-- > 0;)
            if (++magnitude[i] != 0)
                break;
    }
    // Drops leading zero octets but keeps the last one, so zero prints as "00". Writing first + 1
    // < size rather than subtracting from the size also keeps empty content from wrapping around.
    size_t first = 0;
    while (first + 1 < magnitude.size() && magnitude[first] == 0)
        ++first;
    const std::string digits =
        hex(ORVASNCBuffer(magnitude.data() + first, magnitude.size() - first));
    return negative ? "-" + digits : digits;
}

ORVReportNode ORVAsnText::integer(const ORVASNInteger& value) {
    long v = 0;
    const int rc = value.get_value(v);
    if (rc == 0)
        return ORVReportNode::integer(v);
    // A value too large for long is the one failure that is not an error here: it falls through to
    // the hex form. Any other code throws.
    if (rc != orverr::ASN_VALUE_RANGE)
        check(rc, "an INTEGER");
    const std::string h = integerHex(value);
    // The sign has to stay in front of the prefix, so "-0100" becomes "-0x0100".
    return ORVReportNode::string(h[0] == '-' ? "-0x" + h.substr(1) : "0x" + h);
}

std::string ORVAsnText::isoTime(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division truncates toward zero, so an instant before the epoch leaves a negative rest. For
    // -1 second, days 0 and rest -1 become day -1 and rest 86399, which prints as 23:59:59 of the
    // day before.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t y = 0;
    unsigned m = 0, d = 0;
    orvCivilFromDays(days, y, m, d);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(y), m,
                  d, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return buf;
}

ORVReportNode ORVAsnText::time(int64_t seconds) {
    const std::string text = orv_ctime(seconds).str();
    const std::string iso = isoTime(seconds);
    ORVReportNode n = ORVReportNode::object();
    n.add("text", text);
    n.add("iso", iso);
    // Without a ctime text the summary is the ISO form alone, not an empty text followed by
    // parentheses.
    n.setSummary(text.empty() ? iso : text + " (" + iso + ")");
    return n;
}

ORVReportNode ORVAsnText::time(const ORVASNPelanTime& value) {
    int64_t s = 0;
    check(value.get_value(s), "a time");
    return time(s);
}

ORVReportNode ORVAsnText::time(const ORVASNTimeBase& value) {
    int64_t s = 0;
    check(value.get_value(s), "a time");
    return time(s);
}

ORVReportNode ORVAsnText::oid(const ORVASNObjectID& value) {
    if (!value.has_value())
        check(orverr::ASN_NOT_PRESENT, "an OBJECT IDENTIFIER");
    const std::string dotted = value.toString();
    ORVReportNode n = ORVReportNode::object();
    n.add("oid", dotted);
    if (const char* friendly = ORVOidNames::find(dotted)) {
        n.add("name", friendly);
        n.setSummary(dotted + " (" + friendly + ")");
    } else {
        n.setSummary(dotted);
    }
    return n;
}

std::string ORVAsnText::name(const ORVASNx500Name& value) {
    return ORVASNUtility::getRFC2253String(value, false, 5).str();
}

std::string ORVAsnText::rdn(const ORVASNRDN& value) {
    // Render the RDN as a one-RDN name: SEQUENCE { SET { its attributes } }.
    ORVBuffer der;
    check(ORVASNUtility::getDEREncoding(value, der), "a relative distinguished name");
    ORVDERHeader h;
    check(orvDerParseHeader(der.data(), der.getLength(), h), "a relative distinguished name");
    // Only the content octets are kept; both headers around them are built anew. With 11 content
    // octets the SET is 31 0B plus content, 13 octets in all, and the SEQUENCE header in front of
    // it is 30 0D.
    const ORVASNCBuffer content(der.data() + h.headerLength, h.contentLength);
    ORVASNBuffer set;
    orvDerAppendHeader(set, {ORVASN_UNIVERSAL, true, 17}, content.length());
    set.append(content);
    ORVASNBuffer seq;
    orvDerAppendHeader(seq, {ORVASN_UNIVERSAL, true, 16}, set.getLength());
    seq.append(set.get());
    ORVASNx500Name single;
    check(single.read(seq.get()), "a relative distinguished name");
    return name(single);
}

std::string ORVAsnText::generalName(const ORVASNGeneralName& value) {
    if (value.selected() == ORVASNGeneralName::DIRECTORY_NAME)
        return "DirName:" + name(value.directoryName.get());
    return value.toString();
}

ORVReportNode ORVAsnText::generalNames(const ORVASNGeneralNames& value) {
    ORVReportNode list = ORVReportNode::list();
    for (int i = 0; i < value.get_child_count(); ++i)
        list.append(generalName(*value.get_child(i)));
    return list;
}
