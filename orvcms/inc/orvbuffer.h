// Byte views, owning byte buffers, the encoder's output buffer and the toolkit string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// A borrowed view of bytes: pointer and length, never owning.
class ORVASNCBuffer {
public:
    ORVASNCBuffer() = default;
    // The view stores only the pointer, so the bytes must outlive it and every copy or sub-view
    // taken from it.
    ORVASNCBuffer(const unsigned char* data, size_t length) : m_data(data), m_length(length) {}
    ORVASNCBuffer(const void* data, size_t length)
        : m_data(static_cast<const unsigned char*>(data)), m_length(length) {}
    // Explicit, so text becomes a byte view only where the caller asks for it; a view made from a
    // temporary std::string dangles once the full expression ends.
    explicit ORVASNCBuffer(std::string_view s)
        : m_data(reinterpret_cast<const unsigned char*>(s.data())), m_length(s.size()) {}
    // Anything that makes the vector reallocate leaves this view pointing at freed memory.
    explicit ORVASNCBuffer(const std::vector<unsigned char>& v)
        : m_data(v.data()), m_length(v.size()) {}

    const unsigned char* data() const { return m_data; }
    size_t length() const { return m_length; }
    size_t size() const { return m_length; }
    bool empty() const { return m_length == 0; }
    // No range check: i must be below length(), so a default-constructed view, whose pointer is
    // null, must not be indexed at all.
    unsigned char operator[](size_t i) const { return m_data[i]; }
    const unsigned char* begin() const { return m_data; }
    const unsigned char* end() const { return m_data + m_length; }
    // Shares the same bytes and checks nothing: off + len must not exceed length(). On a 10-byte
    // view sub(4, 6) covers bytes 4 to 9.
    ORVASNCBuffer sub(size_t off, size_t len) const { return {m_data + off, len}; }
    std::string_view view() const { return {reinterpret_cast<const char*>(m_data), m_length}; }

    // Lexicographic byte order, a shorter prefix first: negative, 0 or positive.
    int compare(const ORVASNCBuffer& other) const {
        size_t n = m_length < other.m_length ? m_length : other.m_length;
        // An empty view may hold a null pointer, which memcmp must not be given even for zero
        // bytes, hence the test of n. Bytes compare as unsigned, so 0x80 sorts after 0x7F.
        int c = n ? std::memcmp(m_data, other.m_data, n) : 0;
        if (c != 0)
            return c < 0 ? -1 : 1;
        // Reached when the common prefix is equal, so length decides: 01 02 against 01 02 00 has n
        // = 2 and c = 0, and gives -1 because 2 < 3.
        return m_length < other.m_length ? -1 : (m_length > other.m_length ? 1 : 0);
    }
    bool operator==(const ORVASNCBuffer& o) const { return compare(o) == 0; }

private:
    const unsigned char* m_data = nullptr;
    size_t m_length = 0;
};

// Owning, growable bytes.
class ORVBuffer {
public:
    ORVBuffer() = default;
    ORVBuffer(const void* data, size_t length) { assign(data, length); }
    explicit ORVBuffer(const ORVASNCBuffer& v) { assign(v.data(), v.length()); }

    void assign(const void* data, size_t length) {
        auto p = static_cast<const unsigned char*>(data);
        // The source must not lie inside this buffer's own bytes: vector::assign does not allow a
        // range taken from the vector itself.
        m_bytes.assign(p, p + length);
    }
    void assign(const ORVASNCBuffer& v) { assign(v.data(), v.length()); }
    void append(const void* data, size_t length) {
        auto p = static_cast<const unsigned char*>(data);
        // The same rule holds here, so a buffer cannot be appended to itself through its own
        // get().
        m_bytes.insert(m_bytes.end(), p, p + length);
    }
    void append(const ORVASNCBuffer& v) { append(v.data(), v.length()); }
    void append(unsigned char b) { m_bytes.push_back(b); }
    int compare(const ORVBuffer& other) const { return get().compare(other.get()); }
    void clear() { m_bytes.clear(); }
    size_t getLength() const { return m_bytes.size(); }
    // The view is borrowed: a later append, assign, resize or reserve may move the bytes and leave
    // it dangling.
    ORVASNCBuffer get() const { return {m_bytes.data(), m_bytes.size()}; }
    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }
    // Bytes added by growing are zero; shrinking drops bytes from the end.
    void resize(size_t n) { m_bytes.resize(n); }
    void reserve(size_t n) { m_bytes.reserve(n); }
    std::vector<unsigned char>& bytes() { return m_bytes; }
    const std::vector<unsigned char>& bytes() const { return m_bytes; }
    // Hex dump, 16 bytes a line.
    void dump(std::ostream& os) const;

private:
    std::vector<unsigned char> m_bytes;
};

// The encoder's output: DER is appended to it.
class ORVASNBuffer : public ORVBuffer {
public:
    using ORVBuffer::ORVBuffer;
};

// Immutable bytes shared by a decoded object tree: decoded objects keep views into them.
using ORVASNSharedBytes = std::shared_ptr<const std::vector<unsigned char>>;

// The toolkit's string: UTF-8 or plain bytes, always NUL-terminated for c_str.
class ORVString {
public:
    ORVString() = default;
    // Building a std::string from a null pointer is undefined, so null is turned into the empty
    // string first.
    ORVString(const char* s) : m_s(s ? s : "") {}
    // Takes exactly length bytes, embedded NULs included; length() then counts them, while a
    // reader of c_str() stops at the first.
    ORVString(const char* s, size_t length) : m_s(s, length) {}
    ORVString(std::string s) : m_s(std::move(s)) {}
    // Copies a substring: length is cut at the end of s, so "abcdef" with pos 2 and length 10
    // gives "cdef". A pos beyond the end raises std::out_of_range.
    ORVString(const ORVString& s, size_t pos, size_t length) : m_s(s.m_s, pos, length) {}

    const char* c_str() const { return m_s.c_str(); }
    size_t length() const { return m_s.size(); }
    bool empty() const { return m_s.empty(); }
    int compare(const ORVString& o) const {
        int c = m_s.compare(o.m_s);
        // std::string::compare promises only a sign, so the result is reduced to -1, 0 or 1.
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // ASCII letters compared without regard to case.
    int compare_ignorecase(const ORVString& o) const;
    ORVString& append(const ORVString& o) {
        m_s += o.m_s;
        return *this;
    }
    ORVString& append(const char* s, size_t n) {
        m_s.append(s, n);
        return *this;
    }
    void display(std::ostream& os) const { os << m_s; }
    const std::string& str() const { return m_s; }
    bool operator==(const ORVString& o) const { return m_s == o.m_s; }
    bool operator<(const ORVString& o) const { return m_s < o.m_s; }

private:
    std::string m_s;
};

inline std::ostream& operator<<(std::ostream& os, const ORVString& s) {
    return os << s.str();
}
