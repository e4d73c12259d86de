// The public suffix list through libpsl.
#include "orvpublicsuffix.h"

#include "orverrors.h"
#include "orvexception.h"

#include <libpsl.h>

void ORVPublicSuffixList::Free::operator()(psl_ctx_st* p) const {
    psl_free(p);
}

ORVPublicSuffixList::ORVPublicSuffixList() : m_psl(psl_latest(nullptr)) {
    if (!m_psl)
        ORV_THROW(ORVException, orverr::FILE_ERROR,
                  "the system's public suffix list cannot be loaded");
}

ORVPublicSuffixList::ORVPublicSuffixList(const std::string& path)
    : m_psl(psl_load_file(path.c_str())) {
    if (!m_psl)
        ORV_THROW(ORVException, orverr::FILE_ERROR,
                  "the public suffix list " + path + " cannot be loaded");
}

ORVPublicSuffixList::~ORVPublicSuffixList() = default;

bool ORVPublicSuffixList::isPublicSuffix(std::string_view domain) const {
    const std::string text(domain); // libpsl wants a terminated string
    return psl_is_public_suffix2(m_psl.get(), text.c_str(), PSL_TYPE_ICANN) != 0;
}
