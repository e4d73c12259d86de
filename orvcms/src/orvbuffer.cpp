/*
 * Prints bytes as hex rows of up to sixteen, each led by its offset, and orders strings after
 * tolower on each byte, a prefix before the longer string.
 */
#include "orvbuffer.h"

#include <cctype>
#include <cstdio>

void ORVBuffer::dump(std::ostream& os) const {
    // The longest row is 16 offset digits, a space and 16 times 3 characters: 65, plus the
    // terminator.
    char line[80];
    for (size_t i = 0; i < m_bytes.size(); i += 16) {
        int n = std::snprintf(line, sizeof line, "%08zx ", i);
        for (size_t j = i; j < i + 16 && j < m_bytes.size(); ++j)
            n += std::snprintf(line + n, sizeof line - n, " %02x", m_bytes[j]);
        os << line << '\n';
    }
}

int ORVString::compare_ignorecase(const ORVString& o) const {
    size_t n = m_s.size() < o.m_s.size() ? m_s.size() : o.m_s.size();
    for (size_t i = 0; i < n; ++i) {
        // The cast matters: tolower is undefined for negative values other than EOF.
        int a = std::tolower(static_cast<unsigned char>(m_s[i]));
        int b = std::tolower(static_cast<unsigned char>(o.m_s[i]));
        if (a != b)
            return a < b ? -1 : 1;
    }
    return m_s.size() < o.m_s.size() ? -1 : (m_s.size() > o.m_s.size() ? 1 : 0);
}
