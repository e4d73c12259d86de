// Helpers of the tests that drive the validation plug-in as a host does: the plug-in loaded
// through the library manager, validators made by its entry function from a method object
// whose sources are in-memory data sources, fixture certificates decoded into chains, the
// toolkit's clock pinned (the trace records a validation writes: orvtracecapture.h). Header only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "asncontainer.h"
#include "asnx509.h"
#include "orvcmsglobal.h"
#include "orvfixtures.h"
#include "orvlibmanager.h"
#include "orvmemds.h"
#include "orvtracecapture.h"
#include "orvutility.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace orvtest {

// The instant the tests validate at: 2030-01-01T00:00:00Z, inside the fixtures' default
// validity.
inline constexpr int64_t kNow = 1893456000;

// The plug-in's entry function, the plug-in loaded at the first call and kept loaded for the
// rest of the program; null when it registered none.
inline ORVLibEntry peltrixEntry() {
    static const ORVLibEntry entry = [] {
        (void)ORVLibraryManager::loadLibrary(ORV_PELTRIX_PATH);
        return ORVLibraryManager::findLibEntry("orv7peltrix");
    }();
    return entry;
}

// The validator entry makes from method; null, with a test failure, when there is no entry.
inline std::unique_ptr<ORVValidator> makeValidator(ORVLibEntry entry,
                                                   const ORVVALMethod::OBJECT& method) {
    if (entry == nullptr) {
        ADD_FAILURE() << "the plug-in registered no entry function";
        return nullptr;
    }
    return std::unique_ptr<ORVValidator>(
        static_cast<ORVValidator*>(entry(const_cast<ORVVALMethod::OBJECT*>(&method))));
}

// An in-memory source holding these certificates.
inline std::unique_ptr<ORVMemoryDataSource> certStore(const std::vector<const Bytes*>& certs) {
    auto ds = std::make_unique<ORVMemoryDataSource>();
    for (const Bytes* c : certs)
        (void)ds->addCertificate(ORVASNCBuffer(*c));
    return ds;
}

// An in-memory source holding these CRLs.
inline std::unique_ptr<ORVMemoryDataSource> crlStore(const std::vector<Bytes>& crls) {
    auto ds = std::make_unique<ORVMemoryDataSource>();
    for (const Bytes& crl : crls)
        (void)ds->addCRL(ORVASNCBuffer(crl));
    return ds;
}

// A fixture certificate decoded; a test failure when it does not decode.
inline std::unique_ptr<ORVASNx509Certificate> decodeCert(const Bytes& der) {
    auto cert = std::make_unique<ORVASNx509Certificate>();
    EXPECT_EQ(cert->read(ORVASNCBuffer(der)), 0) << "fixture certificate does not decode";
    return cert;
}

// The certificates decoded, in the given order.
inline ORVASNCertificateContainer certChain(std::initializer_list<const Bytes*> ders) {
    ORVASNCertificateContainer chain;
    for (const Bytes* der : ders)
        chain.push_back(decodeCert(*der));
    return chain;
}
inline ORVASNCertificateContainer certChain(const std::vector<Bytes>& ders) {
    ORVASNCertificateContainer chain;
    for (const Bytes& der : ders)
        chain.push_back(decodeCert(der));
    return chain;
}

// A status with its name, for failure messages.
inline std::string codeText(int32_t code) {
    return std::to_string(code) + " " + ORVUtility::getErrorName(code).str();
}

// Pins the toolkit's clock to an instant while alive.
class PinnedClock {
public:
    explicit PinnedClock(int64_t now = kNow) { ORVCMSGlobal::instance().pinClock(now); }
    ~PinnedClock() { ORVCMSGlobal::instance().unpinClock(); }
    PinnedClock(const PinnedClock&) = delete;
    PinnedClock& operator=(const PinnedClock&) = delete;
};

// A test fixture (Base: ::testing::Test or a ::testing::TestWithParam) that runs each test with
// the clock pinned to kNow.
template <class Base = ::testing::Test> class PinnedClockTest : public Base {
protected:
    void SetUp() override { ORVCMSGlobal::instance().pinClock(kNow); }
    void TearDown() override { ORVCMSGlobal::instance().unpinClock(); }
};

// Loads the plug-in for each test (and unloads it after), as a host does; the clock pinned to
// kNow meanwhile.
class LoadedPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ORVCMSGlobal::instance().pinClock(kNow);
        handle = ORVLibraryManager::loadLibrary(ORV_PELTRIX_PATH);
        entry = ORVLibraryManager::findLibEntry("orv7peltrix");
        ASSERT_NE(entry, nullptr);
    }
    void TearDown() override {
        ORVLibraryManager::unloadLibrary(handle);
        ORVCMSGlobal::instance().unpinClock();
    }

    std::unique_ptr<ORVValidator> validatorFor(const ORVVALMethod::OBJECT& method) {
        return makeValidator(entry, method);
    }

    ORVLibHandle handle = nullptr;
    ORVLibEntry entry = nullptr;
};

} // namespace orvtest
