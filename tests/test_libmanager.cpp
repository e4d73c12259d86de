/*
 * Exercises the named registry of entry functions behind ORVLibraryManager and the loading of
 * shared libraries that register themselves in it. The registry is reached through static calls
 * and outlives a single test, so the fixture withdraws both stub functions after each registry
 * test. The loading tests take a real plugin from load, through lookup and a call of its entry, to
 * unload, then give the loader paths it must refuse. Refusals are expected as ORVException with an
 * error code and a message naming the input at fault.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orverrors.h"
#include "orvexception.h"
#include "orvlibmanager.h"

// Set by tests/libmanager/CMakeLists.txt; the fallback is where that file puts the library.
#ifndef ORV_TEST_PLUGIN_PATH
#define ORV_TEST_PLUGIN_PATH ORV_BINARY_DIR "/tests/libmanager/liborvtestplugin.so"
#endif

namespace {

// The two stubs are told apart by address alone: the tests compare pointers and do not call them.
void* entryA(void*) {
    return nullptr;
}
void* entryB(void*) {
    return nullptr;
}

// GoogleTest runs TearDown even after a fatal assertion, so a test that stops early still leaves
// no stub entry behind for the next one.
class RegistryTest : public ::testing::Test {
protected:
    void TearDown() override {
        ORVLibraryManager::removeLibEntries(&entryA);
        ORVLibraryManager::removeLibEntries(&entryB);
    }
};

// Registrations of one name stack up: A, then B on top, and removing B brings A back instead of
// leaving the name empty.
TEST_F(RegistryTest, NewestRegistrationWinsAndWithdrawalUncoversTheOlder) {
    EXPECT_EQ(ORVLibraryManager::findLibEntry("t.dup"), nullptr);
    ORVLibraryManager::addLibEntry("t.dup", &entryA);
    EXPECT_EQ(ORVLibraryManager::findLibEntry("t.dup"), &entryA);
    ORVLibraryManager::addLibEntry("t.dup", &entryB);
    EXPECT_EQ(ORVLibraryManager::findLibEntry("t.dup"), &entryB);
    ORVLibraryManager::removeLibEntries(&entryB);
    EXPECT_EQ(ORVLibraryManager::findLibEntry("t.dup"), &entryA);
    ORVLibraryManager::removeLibEntries(&entryA);
    EXPECT_EQ(ORVLibraryManager::findLibEntry("t.dup"), nullptr);
}

// Removal is keyed by function, not by name: one call takes away both names of entryA and leaves
// entryB's alone.
TEST_F(RegistryTest, RemoveWithdrawsEveryNameOfTheFunctionOnly) {
    ORVLibraryManager::addLibEntry("t.one", &entryA);
    ORVLibraryManager::addLibEntry("t.two", &entryA);
    ORVLibraryManager::addLibEntry("t.three", &entryB);
    ORVLibraryManager::removeLibEntries(&entryA);
    EXPECT_EQ(ORVLibraryManager::findLibEntry("t.one"), nullptr);
    EXPECT_EQ(ORVLibraryManager::findLibEntry("t.two"), nullptr);
    EXPECT_EQ(ORVLibraryManager::findLibEntry("t.three"), &entryB);
}

// A lookup must not ignore case, accept a prefix or match the empty name.
TEST_F(RegistryTest, NamesAreExact) {
    ORVLibraryManager::addLibEntry("t.Name", &entryA);
    EXPECT_EQ(ORVLibraryManager::findLibEntry("t.name"), nullptr);
    EXPECT_EQ(ORVLibraryManager::findLibEntry("t.Nam"), nullptr);
    EXPECT_EQ(ORVLibraryManager::findLibEntry(""), nullptr);
}

TEST_F(RegistryTest, NullEntryIsRefused) {
    // A try block, unlike EXPECT_THROW, lets the code and message be examined. FAIL leaves the
    // test if nothing is thrown.
    try {
        ORVLibraryManager::addLibEntry("t.null", nullptr);
        FAIL() << "a null entry was accepted";
    } catch (const ORVException& e) {
        EXPECT_EQ(e.getError(), orverr::INVALID_ARGUMENT);
        EXPECT_NE(e.getMessage().find("t.null"), std::string::npos);
    }
    // The refused call must not leave the name half registered.
    EXPECT_EQ(ORVLibraryManager::findLibEntry("t.null"), nullptr);
}

// Eight threads add 200 distinct names each, 1600 in all, with lookups mixed in between the
// additions.
TEST_F(RegistryTest, ConcurrentRegistrationsAreAllKept) {
    constexpr int kThreads = 8, kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::string name = "t.c" + std::to_string(t) + "." + std::to_string(i);
                // Parity picks the function, so "t.c3.17" maps to entryA and "t.c3.18" to entryB;
                // the check below recomputes the same rule.
                ORVLibraryManager::addLibEntry(name, (i % 2) ? &entryA : &entryB);
                (void)ORVLibraryManager::findLibEntry(name);
            }
        });
    // Joining first means all additions are finished before the check, and a std::thread destroyed
    // while joinable would end the process.
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(ORVLibraryManager::findLibEntry("t.c" + std::to_string(t) + "." +
                                                      std::to_string(i)),
                      (i % 2) ? &entryA : &entryB);
}

TEST(LibraryLoading, PluginRegistersWhileLoadedAndWithdrawsAtUnload) {
    // Shows that the entry found later comes from the load and was not there before.
    ASSERT_EQ(ORVLibraryManager::findLibEntry("orvtestplugin"), nullptr);
    ORVLibHandle handle = ORVLibraryManager::loadLibrary(ORV_TEST_PLUGIN_PATH);
    ASSERT_NE(handle, nullptr);
    ORVLibEntry entry = ORVLibraryManager::findLibEntry("orvtestplugin");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(static_cast<const char*>(entry(nullptr)), "orvtestplugin entry");
    // From here on the entry pointer may refer to unmapped code, so only the registry is asked.
    ORVLibraryManager::unloadLibrary(handle);
    EXPECT_EQ(ORVLibraryManager::findLibEntry("orvtestplugin"), nullptr);
}

// The message must hold the path, so that a failed load can be traced to its file.
TEST(LibraryLoading, MissingLibraryErrorNamesThePath) {
    const std::string path = "/nonexistent/dir/liborvmissing.so";
    try {
        (void)ORVLibraryManager::loadLibrary(path);
        FAIL() << "loading a missing library succeeded";
    } catch (const ORVException& e) {
        EXPECT_EQ(e.getError(), orverr::LIBRARY_ERROR);
        EXPECT_NE(e.getMessage().find(path), std::string::npos) << e.getMessage();
    }
}

// The file exists and is readable, so this failure comes from its content, unlike the missing path
// above.
TEST(LibraryLoading, FileThatIsNotALibraryIsRefused) {
    const std::string path = std::string(ORV_SOURCE_DIR) + "/tests/libmanager/CMakeLists.txt";
    try {
        (void)ORVLibraryManager::loadLibrary(path);
        FAIL() << "a text file loaded as a library";
    } catch (const ORVException& e) {
        EXPECT_EQ(e.getError(), orverr::LIBRARY_ERROR);
        EXPECT_NE(e.getMessage().find(path), std::string::npos) << e.getMessage();
    }
}

TEST(LibraryLoading, UnloadingNullIsHarmless) {
    EXPECT_NO_THROW(ORVLibraryManager::unloadLibrary(nullptr));
}

} // namespace
