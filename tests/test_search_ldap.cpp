// The LDAP data source against servers that misbehave (tests/support/ldap's fake server on
// loopback): one that never answers, one that answers a read with entries without end, and one
// that announces an entry of a gigabyte. Each read ends within its timeout with a status, in
// bounded memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "orvexception.h"
#include "orvfixtures.h"
#include "orvhttpserver.h"
#include "orvldapds.h"
#include "orvldaperrors.h"

namespace {

using namespace orvtest;

long maxResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(MisbehavingLdapServer, ReadsEndWithAStatusWithinTheirLimits) {
    struct Case {
        const char* mode;
        int32_t code;         // of the ORVDIRException the lookup raises
        double atMostSeconds; // a generous bound: the timeout is half a second
    } cases[] = {
        {"silent", orvldap::LDAP_TIMED_OUT, 5},
        {"endless", orvldap::LDAP_RESULT_TOO_LARGE, 5},
        // The announced message is larger than the limit: the client library drops the
        // connection, reconnects once, and gives up.
        {"huge", orvldap::LDAP_CONNECT_FAILED, 5},
    };
    ORVASNx500Name name;
    const Bytes nameBytes = nameDer(dn({{"CN", "Misbehaving CA"}}));
    ASSERT_EQ(name.read(ORVASNCBuffer(nameBytes)), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        HttpTestServer server("ldap", {"--mode", c.mode}, "ldap/orv_ldap_fake_server.py");
        ORVLDAPSettings settings;
        settings.serverURL = server.url("");
        settings.networkTimeoutMs = 500;
        settings.operationTimeoutMs = 500;
        settings.maxResultBytes = 1 << 20;
        ORVLDAPDataSource source(settings);

        const long before = maxResidentKiB();
        const auto start = std::chrono::steady_clock::now();
        int32_t code = 0;
        try {
            (void)source.lookupCRLs(name);
        } catch (const ORVDIRException& e) {
            code = e.getError();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(code, c.code);
        EXPECT_LT(seconds, c.atMostSeconds);
        // Far below what an unbounded read gathers in that time.
        EXPECT_LT(maxResidentKiB() - before, 64 * 1024);
    }
}

} // namespace
