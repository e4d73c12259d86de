// Data sources: where validators find certificates and CRLs, and the ordered sets that hold
// them in a validation method.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "asncontainer.h"
#include "asncrl.h"
#include "asnx509.h"
#include "orvbuffer.h"

// A source of certificates and CRLs (a directory, a file set, a database). Lookups return a
// new container owned by the caller, possibly empty, never null; the objects in it are the
// caller's own copies, so nothing a caller does to them reaches the source or another caller.
// A copy may share with the source what was built once from the same bytes and is never
// changed (a CRL's checked entries, serial index and signed-part digest); changing the copy
// unshares it. Lookups may raise ORVException when the source itself fails.
class ORVDataSource {
public:
    ORVDataSource() = default;
    virtual ~ORVDataSource();
    ORVDataSource(const ORVDataSource&) = delete;
    ORVDataSource& operator=(const ORVDataSource&) = delete;

    // A new source of the same class and contents that shares nothing a lookup or a load
    // changes.
    [[nodiscard]] virtual std::unique_ptr<ORVDataSource> copy() const = 0;
    // The certificates whose subject is name (RFC 5280 name comparison). The empty name asks
    // for every certificate of the source.
    [[nodiscard]] virtual std::unique_ptr<ORVASNCertificateContainer>
    lookupBySubject(const ORVASNx500Name& name) = 0;
    // The certificates with this issuer name and serial number (compared by value).
    [[nodiscard]] virtual std::unique_ptr<ORVASNCertificateContainer>
    lookupByIssuerAndSerial(const ORVASNx500Name& issuer, const ORVASNInteger& serial) = 0;
    // Revocation lists for CA certificates published under name: the authority revocation
    // lists, or, where the source has none, its certificate revocation lists.
    [[nodiscard]] virtual std::unique_ptr<ORVASNCRLContainer>
    lookupARLs(const ORVASNx500Name& name) = 0;
    // Revocation lists for end-entity certificates published under name.
    [[nodiscard]] virtual std::unique_ptr<ORVASNCRLContainer>
    lookupCRLs(const ORVASNx500Name& name) = 0;
    // Revocation lists named by a URL taken unchanged from a distribution point.
    [[nodiscard]] virtual std::unique_ptr<ORVASNCRLContainer>
    lookupCRLsByURL(const ORVString& url) = 0;
    // A short description for messages and traces ("memory data source: 3 certificates ...").
    virtual ORVString describe() const = 0;
    // Whether lookups go over the network, so that a validation counts them against its
    // network limits; a source in memory answers at once.
    virtual bool isRemote() const { return false; }
    // A value that changes whenever what sharedARLs and sharedCRLs can answer changes, and
    // that no other source or state of one has had (see ORVCMSGlobal::newStamp), so that a
    // caller may remember what those answers gave it; 0 when the source cannot tell (the
    // default, and right for a remote source or a subclass that answers differently).
    virtual uint64_t contentStamp() const { return 0; }

    // What lookupBySubject finds, read only: the source may keep the answer decoded and hand
    // the same objects to every caller, so nobody may change them. They stay valid while the
    // returned pointer is held, whatever the source does meanwhile; never null. For a caller
    // that only reads what it finds (a path search). This default answers with
    // lookupBySubject.
    [[nodiscard]] virtual std::shared_ptr<const ORVASNCertificateContainer>
    sharedBySubject(const ORVASNx500Name& name);
    // What lookupARLs and lookupCRLs find, read only and shared in the same way (for a
    // revocation check); the defaults answer with those lookups.
    [[nodiscard]] virtual std::shared_ptr<const ORVASNCRLContainer>
    sharedARLs(const ORVASNx500Name& name);
    [[nodiscard]] virtual std::shared_ptr<const ORVASNCRLContainer>
    sharedCRLs(const ORVASNx500Name& name);
};

// An ordered set: iterated first to last in insertion order; inserting an element that is
// already present changes nothing. Membership is tested by equality, element by element, which
// suits the short lists a validation method holds.
template <class T> class ORVPrioritySet {
public:
    using const_iterator = typename std::vector<T>::const_iterator;

    // True when value was added, false when it was already present.
    bool insert(const T& value) {
        if (contains(value))
            return false;
        m_items.push_back(value);
        return true;
    }
    // True when value was present.
    bool erase(const T& value) {
        auto it = std::find(m_items.begin(), m_items.end(), value);
        if (it == m_items.end())
            return false;
        m_items.erase(it);
        return true;
    }
    void clear() { m_items.clear(); }
    bool contains(const T& value) const {
        return std::find(m_items.begin(), m_items.end(), value) != m_items.end();
    }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

private:
    std::vector<T> m_items;
};

// The set of a validation method's data sources. It OWNS its data sources: erase, clear and
// the set's destruction delete them. Iteration yields borrowed pointers, first inserted first.
// Not copyable (a copy would own the same sources twice); copy() makes a deep copy.
template <> class ORVPrioritySet<ORVDataSource*> {
    using Storage = std::vector<std::unique_ptr<ORVDataSource>>;

public:
    // Iterates over the sources as borrowed ORVDataSource pointers.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ORVDataSource*;
        using difference_type = std::ptrdiff_t;
        using pointer = ORVDataSource* const*;
        using reference = ORVDataSource*;

        const_iterator() = default;
        explicit const_iterator(Storage::const_iterator it) : m_it(it) {}
        ORVDataSource* operator*() const { return m_it->get(); }
        const_iterator& operator++() {
            ++m_it;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++m_it;
            return old;
        }
        bool operator==(const const_iterator& o) const { return m_it == o.m_it; }
        bool operator!=(const const_iterator& o) const { return m_it != o.m_it; }

    private:
        Storage::const_iterator m_it;
    };

    ORVPrioritySet() = default;
    ORVPrioritySet(ORVPrioritySet&&) noexcept = default;
    ORVPrioritySet& operator=(ORVPrioritySet&&) noexcept = default;
    ORVPrioritySet(const ORVPrioritySet&) = delete;
    ORVPrioritySet& operator=(const ORVPrioritySet&) = delete;
    ~ORVPrioritySet() = default;

    // Takes ownership of source and appends it. A source already in the set is left where it
    // is (and stays owned once). A null source raises ORVException INVALID_ARGUMENT.
    // True when the source was added.
    bool insert(std::unique_ptr<ORVDataSource> source);
    // The same for a raw pointer: ownership passes to the set.
    bool insert(ORVDataSource* source) { return insert(std::unique_ptr<ORVDataSource>(source)); }
    // Deletes source if it is in the set; true when it was.
    bool erase(const ORVDataSource* source);
    // Deletes every source.
    void clear() { m_items.clear(); }
    bool contains(const ORVDataSource* source) const;
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const_iterator begin() const { return const_iterator(m_items.begin()); }
    const_iterator end() const { return const_iterator(m_items.end()); }

    // A new set holding a copy of each source (made by its copy operation), in the same order.
    [[nodiscard]] ORVPrioritySet copy() const;

private:
    Storage m_items;
};

using ORVDataSourceSet = ORVPrioritySet<ORVDataSource*>;
