// A set that may stand for every possible value: an ordered set of distinct elements plus a
// universal flag. Path processing uses it for certificate-policy sets (where "universal" is
// "any policy") and for name-constraint sets (where it is "no constraint of this form").
//
// The operations keep one invariant: once an element has been inserted the set is no longer
// universal, so a universal set never holds elements. An empty non-universal set stands for
// nothing at all (isEmpty()).
#pragma once

#include <functional>
#include <iterator>
#include <set>
#include <utility>

template <class T, class Compare = std::less<T>> class ORVISet {
public:
    using Elements = std::set<T, Compare>;
    using iterator = typename Elements::iterator;
    using const_iterator = typename Elements::const_iterator;
    using value_type = T;

    // Universal by default: the set stands for every value and holds no elements.
    explicit ORVISet(bool isUniversal = true) : universal(isUniversal) {}

    // Neither universal nor holding any element: the set matches nothing.
    bool isEmpty() const { return !universal && elements.empty(); }
    bool isUniversal() const { return universal; }

    // Inserts x unless an equal element is present. The set is universal afterwards only if it
    // was and still holds no element, which is never the case after an insert.
    std::pair<iterator, bool> insert(const T& x) {
        std::pair<iterator, bool> r = elements.insert(x);
        universal = universal && elements.empty();
        return r;
    }
    // Removes every element; the universal flag is kept.
    void clear() { elements.clear(); }

    bool contains(const T& x) const { return elements.find(x) != elements.end(); }
    iterator find(const T& x) { return elements.find(x); }
    const_iterator find(const T& x) const { return elements.find(x); }
    iterator erase(iterator it) { return elements.erase(it); }
    iterator erase(iterator first, iterator last) { return elements.erase(first, last); }
    size_t size() const { return elements.size(); }

    iterator begin() { return elements.begin(); }
    iterator end() { return elements.end(); }
    const_iterator begin() const { return elements.begin(); }
    const_iterator end() const { return elements.end(); }

    // Whether two sets share a value: a universal set shares one with every set that is not
    // isEmpty(); two listed sets share one when some element of a is an element of b.
    friend bool intersects(const ORVISet& a, const ORVISet& b) {
        if (a.universal)
            return !b.isEmpty();
        if (b.universal)
            return !a.isEmpty();
        for (const T& x : a.elements)
            if (b.elements.find(x) != b.elements.end())
                return true;
        return false;
    }

    // Changes a to a ∩ b; true unless a isEmpty() afterwards.
    //  - a universal, b listed: a becomes a copy of b (also when b holds nothing);
    //  - both listed: a keeps the elements also in b (a sorted merge in place);
    //  - b universal: a is unchanged.
    friend bool intersect(ORVISet& a, const ORVISet& b) {
        if (b.universal)
            return !a.isEmpty();
        if (a.universal) {
            if (&a != &b) {
                a.elements = b.elements;
                a.universal = b.universal;
            }
            return !a.isEmpty();
        }
        const Compare& less = a.elements.key_comp();
        iterator i = a.elements.begin();
        const_iterator j = b.elements.begin();
        while (i != a.elements.end() && j != b.elements.end()) {
            if (less(*i, *j))
                i = a.elements.erase(i);
            else if (less(*j, *i))
                ++j;
            else
                ++i;
        }
        a.elements.erase(i, a.elements.end());
        return !a.isEmpty();
    }

    // Public, as the path-processing code reads and sets them directly; the operations above
    // keep universal and a non-empty element set from occurring together.
    bool universal;
    Elements elements;
};
