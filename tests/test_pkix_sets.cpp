// Policy identifiers, sets that may stand for every value, the policy-mapping table and the
// owning pointer container: the value types of PKIX path processing, tested directly.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "asnx509ext.h"
#include "orvasntest.h"
#include "orvcertpolicy.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orviset.h"
#include "orvptrcontainer.h"
#include "orvtracecapture.h"

namespace {

using namespace orvtest;

// Exercises the building blocks of policy processing from the bottom up: identifiers, then sets of
// them, then the table that maps a policy to a set, and last the container that may own the
// pointers it holds. Sets are written and compared as short texts, with one helper parsing them
// and another printing them back, so a table row shows input and result in the same notation. The
// helpers rely on the identifiers' parsing, ordering and printing, so a fault there shows up in
// the later tests as well. The container tests use a small element type that counts its
// destructions in a variable of the test.
ORVCertPolicy policy(const char* dotted) {
    ORVASNObjectID oid;
    EXPECT_EQ(oid.set_value(dotted), 0) << dotted;
    return ORVCertPolicy(oid);
}

// A set written as text: "*" is universal, "-" empty, otherwise dotted policies joined by
// spaces.
ORVCertPolicySet policySet(const std::string& text) {
    if (text == "*")
        return ORVCertPolicySet(true);
    // The flag has to be given, because a default-constructed set is universal.
    ORVCertPolicySet set(false);
    size_t at = 0;
    // An empty text gives the empty set too, just like "-". For "1.1 1.5" the first pass takes
    // characters 0 to 2 and sets at to 4; the second finds no space, takes the rest up to 7 and
    // sets at to 8, which ends the loop.
    while (text != "-" && at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        // The temporary string lives until the end of this statement, so the pointer stays valid
        // during the call. The order of the words does not matter, since the set sorts them
        // itself.
        set.insert(policy(text.substr(at, end - at).c_str()));
        at = end + 1;
    }
    return set;
}

// Prints the elements in the set's own order, so a comparison with an expected text checks the
// sorting as well as the content.
std::string describe(const ORVCertPolicySet& set) {
    // A universal set should hold no elements. If some are left behind, the odd text matches no
    // expected result and the test fails.
    if (set.universal)
        return set.elements.empty() ? "*" : "* with elements";
    if (set.elements.empty())
        return "-";
    std::string text;
    for (const ORVCertPolicy& p : set) {
        if (!text.empty())
            text += ' ';
        text += p.toString();
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Policy identifiers

TEST(CertPolicy, OrdersArcByArcNumerically) {
    // The two rows around 4294967296 (2 to the power 32) catch arcs cut to 32 bits: the value
    // would become 0, sorting below 4294967295 and comparing equal to the 0 of "1.2.0".
    struct Case {
        const char* a;
        const char* b;
        int order; // sign of compare(a, b)
    } cases[] = {
        {"1.2", "1.2.0", -1}, // a proper prefix orders first
        {"1.9", "1.10", -1},  // numbers, not text
        {"1.2.840.113549", "1.2.840.113549", 0},
        {"2.5", "1.39.1", 1}, // the first differing arc decides
        {"1.2.3.4", "1.2.4", -1},
        {"1.2.4294967295", "1.2.4294967296", -1}, // arcs above 32 bits stay distinct
        {"1.2.4294967296", "1.2.0", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const ORVCertPolicy a = policy(c.a), b = policy(c.b);
        const int got = ORVCertPolicy::compare(a, b);
        // Reduces the result to -1, 0 or 1, because compare may return any magnitude.
        EXPECT_EQ((got > 0) - (got < 0), c.order);
        // Stricter than a sign check: swapping the arguments must give the exact negative.
        EXPECT_EQ(ORVCertPolicy::compare(b, a), -got);
        EXPECT_EQ(a < b, c.order < 0);
        EXPECT_EQ(a == b, c.order == 0);
        EXPECT_EQ(a.toString(), c.a);
    }
}

TEST(CertPolicy, TakesTheArcsOfDecodedPolicies) {
    const std::vector<std::string> oids = {"1.3.6.1.4.1.99999.1.1", "2.5.29.32.0",
                                           "2.16.840.1.101.3.2.1.48.1"};
    const Extension e = ext::certificatePolicies(oids);
    ORVASNSequenceOf<ORVASNPolicyInformation> policies;
    // Asserted, not just expected, because the loop below dereferences the children.
    ASSERT_EQ(policies.read(view(e.value)), 0);
    ASSERT_EQ(policies.get_child_count(), 3);
    for (int i = 0; i < 3; ++i) {
        const ORVCertPolicy p(policies.get_child(i)->policyIdentifier);
        EXPECT_EQ(p.toString(), oids[static_cast<size_t>(i)]);
        // Only the middle identifier, at index 1, is anyPolicy.
        EXPECT_EQ(p.isAnyPolicy(), i == 1);
    }
    const ORVCertPolicy copy = ORVCertPolicy(policies.get_child(0)->policyIdentifier);
    EXPECT_EQ(copy, ORVCertPolicy(policies.get_child(0)->policyIdentifier));
}

TEST(CertPolicy, AnIdentifierWithoutValueRaisesTheToolkitCode) {
    ORVASNObjectID absent;
    absent.set_optional();
    // The constructor itself must throw; reaching FAIL means it accepted an identifier without a
    // value. An exception of another type passes this handler and is reported by GoogleTest as a
    // failure.
    try {
        ORVCertPolicy p(absent);
        FAIL() << "no exception for " << p.toString();
    } catch (const ORVASNException& e) {
        EXPECT_EQ(e.getError(), orverr::ASN_NOT_PRESENT);
        EXPECT_EQ(e.getMessage(), "");
    }
}

// ---------------------------------------------------------------------------------------------
// Sets with a universal flag

TEST(ISet, InsertEndsUniversalityAndClearKeepsTheFlag) {
    ORVCertPolicySet set;
    EXPECT_TRUE(set.universal);
    // Emptiness is not the same as having no elements: a universal set lists none and still stands
    // for every value.
    EXPECT_FALSE(set.isEmpty());
    auto [at, inserted] = set.insert(policy("1.2.3"));
    EXPECT_TRUE(inserted);
    EXPECT_EQ(at->toString(), "1.2.3");
    EXPECT_EQ(describe(set), "1.2.3");
    // A second insert of an equal policy reports false and leaves the size at 1, as with std::set.
    EXPECT_FALSE(set.insert(policy("1.2.3")).second);
    EXPECT_EQ(set.size(), 1u);
    set.clear();
    EXPECT_TRUE(set.isEmpty()); // not universal any more, and nothing left

    ORVCertPolicySet universal(true);
    universal.clear();
    EXPECT_TRUE(universal.universal);
    EXPECT_FALSE(universal.isEmpty());
}

TEST(ISet, Intersects) {
    // The question is whether a common value exists, so a universal set meets any set that holds
    // something but not an empty one. The rows give both orders for the universal cases.
    struct Case {
        const char* a;
        const char* b;
        bool want;
    } cases[] = {
        {"*", "*", true},
        {"*", "-", false},
        {"-", "*", false},
        {"*", "1.1", true},
        {"1.1", "*", true},
        {"-", "-", false},
        {"1.1", "1.2", false},
        {"1.1 1.2", "1.2 1.3", true},
        {"1.3 1.4", "1.1 1.4", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(intersects(policySet(c.a), policySet(c.b)), c.want);
    }
}

TEST(ISet, Intersect) {
    // In "1.2 1.9" with "1.10 1.9", numeric order makes b 1.9 then 1.10, so 1.2 is dropped and 1.9
    // kept. A merge that assumed text order would expect 1.10 first and could step past the match.
    struct Case {
        const char* a;
        const char* b;
        const char* result; // a afterwards
        bool nonEmpty;      // the answer
    } cases[] = {
        {"*", "1.1 1.2", "1.1 1.2", true}, // a becomes a copy of b
        {"*", "-", "-", false},            // also when b holds nothing
        {"1.1 1.2", "*", "1.1 1.2", true}, // b universal: a unchanged
        {"-", "*", "-", false},
        {"*", "*", "*", true},
        {"1.1 1.2 1.3", "1.2 1.3 1.4", "1.2 1.3", true},
        {"1.1 1.5", "1.2 1.3 1.4", "-", false},
        {"1.2 1.9", "1.10 1.9", "1.9", true}, // the merge follows the numeric order
        {"1.1 1.2 1.3", "1.1", "1.1", true},  // elements after b's end are removed
        {"1.3", "1.1 1.2 1.3 1.4", "1.3", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " & " + c.b);
        // Needs a named variable because intersect changes its first argument in place.
        ORVCertPolicySet a = policySet(c.a);
        EXPECT_EQ(intersect(a, policySet(c.b)), c.nonEmpty);
        EXPECT_EQ(describe(a), c.result);
    }
    // A universal set intersected with itself stays universal.
    ORVCertPolicySet self(true);
    // Both arguments are the same object, so the function must not lose elements by changing the
    // set it is still reading.
    EXPECT_TRUE(intersect(self, self));
    EXPECT_EQ(describe(self), "*");
    ORVCertPolicySet listed = policySet("1.1 1.2");
    EXPECT_TRUE(intersect(listed, listed));
    EXPECT_EQ(describe(listed), "1.1 1.2");
}

// ---------------------------------------------------------------------------------------------
// The mapping table

TEST(PolicyMappingTable, AMissingKeyIsUniversalUntilItsFirstInsert) {
    ORVCertPolicyMap table;
    // Looking up a missing key creates its entry with a default-constructed set, hence universal.
    // The first insert through this reference ends that and leaves just 1.5.
    ORVCertPolicySet& subjects = table[policy("1.1")];
    EXPECT_EQ(describe(subjects), "*");
    subjects.insert(policy("1.5"));
    EXPECT_EQ(describe(table[policy("1.1")]), "1.5");
    table[policy("1.1")].insert(policy("1.4"));
    EXPECT_EQ(describe(table[policy("1.1")]), "1.4 1.5");
    // The repeated lookups of 1.1 found the same entry and added no further keys.
    EXPECT_EQ(table.size(), 1u);
    // Keys in policy order.
    table[policy("1.10")].insert(policy("2.1"));
    table[policy("1.9")].insert(policy("2.2"));
    std::vector<std::string> keys;
    for (const auto& entry : table)
        keys.push_back(entry.first.toString());
    EXPECT_EQ(keys, (std::vector<std::string>{"1.1", "1.9", "1.10"}));
}

TEST(PolicyMappingTable, UnionMap) {
    struct Mapping {
        const char* issuer;
        const char* subject;
    };
    // The results fit one pass over the keys in ascending order. From {1.1}, key 1.1 adds 1.2, and
    // key 1.2, still to come, adds 1.3. From {1.9}, key 1.5 has been passed before 1.9 adds 1.5,
    // so 1.7 does not appear.
    struct Case {
        const char* what;
        const char* policies;
        std::vector<Mapping> mappings;
        const char* result;
    } cases[] = {
        {"direct image added, mapped policy kept", "1.1 1.7", {{"1.1", "1.5"}}, "1.1 1.5 1.7"},
        {"every subject policy of an entry",
         "1.1",
         {{"1.1", "1.5"}, {"1.1", "1.6"}},
         "1.1 1.5 1.6"},
        {"policies outside the set are not mapped", "1.2", {{"1.1", "1.5"}}, "1.2"},
        {"images of earlier keys are mapped by later keys",
         "1.1",
         {{"1.1", "1.2"}, {"1.2", "1.3"}},
         "1.1 1.2 1.3"},
        {"images of later keys are not mapped by earlier keys",
         "1.9",
         {{"1.9", "1.5"}, {"1.5", "1.7"}},
         "1.5 1.9"},
        {"universal set unchanged", "*", {{"1.1", "1.5"}}, "*"},
        {"empty table", "1.1", {}, "1.1"},
        {"empty set stays empty", "-", {{"1.1", "1.5"}}, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ORVCertPolicyMap table;
        for (const Mapping& m : c.mappings)
            table[policy(m.issuer)].insert(policy(m.subject));
        ORVCertPolicySet set = policySet(c.policies);
        unionMap(set, table);
        EXPECT_EQ(describe(set), c.result);
    }
    // An entry that was looked up but never given a subject policy adds nothing: its universal
    // flag is not consulted.
    ORVCertPolicyMap table;
    (void)table[policy("1.1")];
    ORVCertPolicySet set = policySet("1.1");
    unionMap(set, table);
    EXPECT_EQ(describe(set), "1.1");
}

TEST(PolicyMappingTable, UnionMapOfDecodedPolicyMappings) {
    const Extension e = ext::policyMappings(
        {{"1.2.3.1", "1.2.3.2"}, {"1.2.3.1", "1.2.3.9"}, {"1.2.3.3", "1.2.3.4"}});
    ORVASNSequenceOf<ORVASNPolicyMapping> mappings;
    ASSERT_EQ(mappings.read(view(e.value)), 0);
    ORVCertPolicyMap table;
    for (int i = 0; i < mappings.get_child_count(); ++i)
        table[ORVCertPolicy(mappings.get_child(i)->issuerDomainPolicy)].insert(
            ORVCertPolicy(mappings.get_child(i)->subjectDomainPolicy));
    ORVCertPolicySet set = policySet("1.2.3.1 1.2.3.7");
    unionMap(set, table);
    EXPECT_EQ(describe(set), "1.2.3.1 1.2.3.2 1.2.3.7 1.2.3.9");
}

TEST(PolicyMappingTable, PolicyConstructionAndUnionMapAreTraced) {
    ORVASNObjectID oid;
    ASSERT_EQ(oid.set_value("1.2.3"), 0);
    ORVCertPolicyMap table;
    ORVCertPolicySet set(false);
    // Declared after the setup so that only the steps below are recorded. One constructor record
    // is expected although p is also copied into the set and the table, so copies must not be
    // traced.
    TraceCapture capture;
    const ORVCertPolicy p(oid);
    set.insert(p);
    table[p].insert(p);
    unionMap(set, table);
    using V = std::vector<std::string>;
    EXPECT_EQ(capture.texts(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_ENTRY),
              (V{"ORVCertPolicy::ctor", "unionMap"}));
    EXPECT_EQ(capture.texts(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_EXIT),
              (V{"ORVCertPolicy::ctor", "unionMap"}));
}

// ---------------------------------------------------------------------------------------------
// The owning pointer container

struct Counted {
    // Keeps a reference to the caller's counter, so that variable must outlive the object.
    explicit Counted(int v, int& deaths) : value(v), deaths(deaths) {}
    ~Counted() { ++deaths; }
    int value;
    int& deaths;
};
// Compares the values pointed to, so two separate objects with the same value are duplicates. It
// reads through the pointers, which means an element must stay alive while the set still holds it.
struct CountedLess {
    bool operator()(const Counted* a, const Counted* b) const { return a->value < b->value; }
};
using CountedSet = ORVISet<Counted*, CountedLess>;

TEST(PtrContainer, OwnershipModes) {
    // Owned: the rejected second 3 is deleted (1), erasing 1 makes it 2, erasing 4 and 5 makes it
    // 4, and destroying the container deletes 2 and 3 (6). Borrowed: the container deletes
    // nothing, so the count stays 0 throughout.
    struct Case {
        int mode;
        int deathsAfterDuplicate, deathsAfterErase, deathsAfterDestruction;
    } cases[] = {
        {ORVPtrContainer<CountedSet>::OWNED, 1, 4, 6},
        {ORVPtrContainer<CountedSet>::BORROWED, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        int deaths = 0;
        std::vector<std::unique_ptr<Counted>> keep; // the owner of borrowed elements
        // Gives each new object exactly one owner: the vector when the container borrows, the
        // container itself when it owns. Storing the pointer in both would delete it twice.
        auto make = [&](int v) {
            auto* p = new Counted(v, deaths);
            if (c.mode == ORVPtrContainer<CountedSet>::BORROWED)
                keep.emplace_back(p);
            return p;
        };
        {
            ORVPtrContainer<CountedSet> container(c.mode, false);
            EXPECT_EQ(container.getOwnership(), c.mode);
            for (int v : {1, 2, 3, 4, 5})
                EXPECT_TRUE(container.insert(make(v)).second);
            auto dup = container.insert(make(3));
            EXPECT_FALSE(dup.second);
            // The returned iterator points to the element already held, not to the rejected
            // object, which no longer exists in owned mode.
            EXPECT_EQ((*dup.first)->value, 3);
            EXPECT_EQ(deaths, c.deathsAfterDuplicate);
            auto it = container.erase(container.begin());
            EXPECT_EQ((*it)->value, 2);
            // The iterator stands at 2, so two steps on is 4, and the range to the end covers 4
            // and 5.
            it = container.erase(std::next(it, 2), container.end()); // 4 and 5
            EXPECT_TRUE(it == container.end());
            EXPECT_EQ(deaths, c.deathsAfterErase);
            EXPECT_EQ(container.get().size(), 2u);
            EXPECT_FALSE(container.get().universal);
        }
        // Checked after the inner block has closed, so the container's destructor has run. In
        // borrowed mode the objects are still alive here and are released by the clear that
        // follows.
        EXPECT_EQ(deaths, c.deathsAfterDestruction);
        keep.clear();
    }
}

TEST(PtrContainer, ClearDeletesOwnedElementsAndKeepsTheFlag) {
    // Declared before the container, so it is still there when the container is destroyed.
    int deaths = 0;
    ORVPtrContainer<CountedSet> container(ORVPtrContainer<CountedSet>::OWNED, true);
    EXPECT_TRUE(container.get().universal);
    container.insert(new Counted(1, deaths));
    container.insert(new Counted(2, deaths));
    EXPECT_FALSE(container.get().universal);
    container.clear();
    EXPECT_EQ(deaths, 2);
    // The inserts had already ended universality, and clear does not bring it back; if it did, the
    // set would not count as empty.
    EXPECT_TRUE(container.get().isEmpty());
}

} // namespace
