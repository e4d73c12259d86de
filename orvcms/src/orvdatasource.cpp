/*
 * Turns the uniquely owned results of lookups into shared read-only ones, and keeps the owned data
 * sources in insertion order. The shared calls pass the virtual-style lookup result through one
 * helper, so their callers get a container even when nothing was found. The set knows a source by
 * its address and deletes it on removal.
 */
#include "orvdatasource.h"

#include "orverrors.h"
#include "orvexception.h"

ORVDataSource::~ORVDataSource() = default;

namespace {

// A lookup's answer as a shared read-only one (an empty one for none).
template <class Container>
std::shared_ptr<const Container> sharedAnswer(std::unique_ptr<Container> found) {
    if (!found)
        return std::make_shared<const Container>();
    return found;
}

} // namespace

std::shared_ptr<const ORVASNCertificateContainer>
ORVDataSource::sharedBySubject(const ORVASNx500Name& name) {
    return sharedAnswer(lookupBySubject(name));
}

std::shared_ptr<const ORVASNCRLContainer> ORVDataSource::sharedARLs(const ORVASNx500Name& name) {
    return sharedAnswer(lookupARLs(name));
}

std::shared_ptr<const ORVASNCRLContainer> ORVDataSource::sharedCRLs(const ORVASNx500Name& name) {
    return sharedAnswer(lookupCRLs(name));
}

bool ORVPrioritySet<ORVDataSource*>::insert(std::unique_ptr<ORVDataSource> source) {
    if (!source)
        ORV_THROW(ORVException, orverr::INVALID_ARGUMENT, "null data source");
    // Two objects with equal settings still count as different sources; only the same address is a
    // repeat.
    if (contains(source.get())) {
        // Already owned here: the second owner must not delete it.
        (void)source.release();
        return false;
    }
    m_items.push_back(std::move(source));
    return true;
}

bool ORVPrioritySet<ORVDataSource*>::erase(const ORVDataSource* source) {
    auto it = std::find_if(
        m_items.begin(), m_items.end(),
        [source](const std::unique_ptr<ORVDataSource>& p) { return p.get() == source; });
    if (it == m_items.end())
        return false;
    // Destroys the source as well, so the caller's pointer dangles after a true result.
    m_items.erase(it);
    return true;
}

bool ORVPrioritySet<ORVDataSource*>::contains(const ORVDataSource* source) const {
    return std::any_of(
        m_items.begin(), m_items.end(),
        [source](const std::unique_ptr<ORVDataSource>& p) { return p.get() == source; });
}

ORVPrioritySet<ORVDataSource*> ORVPrioritySet<ORVDataSource*>::copy() const {
    ORVPrioritySet out;
    out.m_items.reserve(m_items.size());
    for (const auto& source : m_items) {
        // A null or throwing copy abandons the whole set: the copies made so far die with out, and
        // this set stays unchanged.
        std::unique_ptr<ORVDataSource> c = source->copy();
        if (!c)
            ORV_THROW(ORVException, orverr::INVALID_ARGUMENT,
                      "data source copy returned null: " + source->describe().str());
        out.m_items.push_back(std::move(c));
    }
    return out;
}
