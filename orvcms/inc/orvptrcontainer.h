// A container of pointers that may own what it points to. The ownership mode is fixed at
// construction: OWNED (1) deletes every element when it is removed through the container or
// when the container is destroyed; BORROWED (0) never deletes anything.
//
// Container is a set-like type of pointers with insert(p) -> pair<iterator, bool>,
// erase(iterator) -> iterator, erase(first, last), begin(), end() and clear(), such as
// ORVISet<T*, Compare> or std::set<T*>.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

template <class Container> class ORVPtrContainer {
public:
    enum Ownership { BORROWED = 0, OWNED = 1 };
    using container_type = Container;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using pointer = typename Container::value_type;

    template <class... Args>
    explicit ORVPtrContainer(int ownership, Args&&... containerArgs)
        : items(std::forward<Args>(containerArgs)...), m_ownership(ownership) {}
    virtual ~ORVPtrContainer() { deleteRange(items.begin(), items.end()); }
    ORVPtrContainer(const ORVPtrContainer&) = delete;
    ORVPtrContainer& operator=(const ORVPtrContainer&) = delete;

    int getOwnership() const { return m_ownership; }
    bool isOwning() const { return m_ownership == OWNED; }

    // Inserts p. Ownership of p passes to the container when it is OWNED: a p that is not
    // inserted (an equal element is already held) is deleted at once and the iterator then
    // points at the element already held.
    std::pair<iterator, bool> insert(pointer p) {
        std::unique_ptr<std::remove_pointer_t<pointer>> guard(isOwning() ? p : nullptr);
        std::pair<iterator, bool> r = items.insert(p);
        if (r.second)
            (void)guard.release();
        return r;
    }
    // Removes the element at it (deleting it when OWNED); returns the next position.
    iterator erase(iterator it) {
        pointer p = *it;
        iterator next = items.erase(it);
        if (isOwning())
            delete p;
        return next;
    }
    // Removes [first, last), deleting the elements when OWNED.
    iterator erase(iterator first, iterator last) {
        deleteRange(first, last);
        return items.erase(first, last);
    }
    // Removes every element (deleting them when OWNED). Flags the container type keeps, such
    // as ORVISet's universal flag, are not changed.
    void clear() {
        deleteRange(items.begin(), items.end());
        items.clear();
    }

    iterator begin() { return items.begin(); }
    iterator end() { return items.end(); }
    const_iterator begin() const { return items.begin(); }
    const_iterator end() const { return items.end(); }

    // The container itself, for reading (flags, size, lookups). Elements must not be removed
    // through it, as that would bypass the ownership rule.
    const Container& get() const { return items; }

protected:
    Container items;

private:
    void deleteRange(iterator first, iterator last) {
        if (!isOwning())
            return;
        for (iterator i = first; i != last; ++i)
            delete *i;
    }

    int m_ownership;
};
