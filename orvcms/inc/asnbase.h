// The ASN.1 object model: a strict DER decoder and encoder over a tree of objects.
//
// Every ASN.1 type is a class derived from ORVASNObject. Composite types register their
// fields (members of the derived class) in order in their constructor. Decoding keeps a
// shared, reference-counted copy of the input and every decoded object remembers the span of
// bytes it came from; writing an unchanged decoded object yields exactly those bytes, so
// signatures are always verified over the encoding as received. Every change of an object,
// whichever setter makes it, takes one path (ORVASNObject::markModified) that drops the
// remembered encoding of it and of every object containing it, and what each of them derived
// from its value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "orvbuffer.h"
#include "orverrors.h"
#include "orvexception.h"

// Tag classes as the templates take them.
enum ORVASNTagClass : uint8_t {
    ORVASN_UNIVERSAL = 0,
    ORVASN_APPLICATION = 1,
    ORVASN_CONTEXT = 2,
    ORVASN_PRIVATE = 3,
};

struct ORVASNTag {
    uint8_t cls = ORVASN_UNIVERSAL;
    bool constructed = false;
    uint32_t number = 0;
    bool operator==(const ORVASNTag& o) const {
        return cls == o.cls && constructed == o.constructed && number == o.number;
    }
};

// One parsed identifier-and-length header.
struct ORVDERHeader {
    ORVASNTag tag;
    size_t headerLength = 0;
    size_t contentLength = 0;
    size_t totalLength() const { return headerLength + contentLength; }
};

// The nesting bound of the decoder.
inline constexpr int ORVASN_MAX_DEPTH = 64;

// Parses the header at p (avail bytes readable). Definite, minimal lengths only; the content
// must fit in the bytes that remain. Returns 0 or a toolkit code.
[[nodiscard]] int orvDerParseHeader(const unsigned char* p, size_t avail, ORVDERHeader& h);
// Appends an identifier and a definite length.
void orvDerAppendHeader(ORVASNBuffer& out, const ORVASNTag& tag, size_t contentLength);
// Checks that [p, p+n) is a sequence of well-formed DER elements, nested at most to the bound.
[[nodiscard]] int orvDerValidateElements(const unsigned char* p, size_t n, int depth);

// One element found by ORVDERReader: its tag and content.
struct ORVDERElement {
    ORVASNTag tag;
    const unsigned char* content = nullptr;
    size_t length = 0;
};

// Walks the elements of one content, one after another, with orvDerParseHeader: for callers
// that pick a few fields out of a structure without building its object tree.
class ORVDERReader {
public:
    ORVDERReader(const unsigned char* p, size_t n) : m_p(p), m_end(p + n) {}
    explicit ORVDERReader(const ORVDERElement& e) : ORVDERReader(e.content, e.length) {}

    bool atEnd() const { return m_p == m_end; }

    // The next element; false (nothing consumed) at the end or when the bytes are not DER.
    [[nodiscard]] bool next(ORVDERElement& out) {
        ORVDERHeader h;
        if (m_p == m_end || orvDerParseHeader(m_p, static_cast<size_t>(m_end - m_p), h) != 0)
            return false;
        out = {h.tag, m_p + h.headerLength, h.contentLength};
        m_p += h.totalLength();
        return true;
    }

private:
    const unsigned char* m_p;
    const unsigned char* m_end;
};

class ORVASNObject {
public:
    explicit ORVASNObject(ORVASNTag tag) : m_tag(tag) {}
    virtual ~ORVASNObject() = default;
    ORVASNObject(const ORVASNObject&) = delete;
    ORVASNObject& operator=(const ORVASNObject&) = delete;

    // Decodes exactly one element filling the whole input. The bytes are copied once into
    // storage shared by the decoded tree. Reading into a field of a containing object changes
    // that object as any setter does.
    [[nodiscard]] int read(const ORVASNCBuffer& in);
    // As above, without copying: the tree keeps the given bytes alive.
    [[nodiscard]] int read(ORVASNSharedBytes bytes);
    // Appends the DER encoding. An absent optional object writes nothing.
    [[nodiscard]] int write(ORVASNBuffer& out) const;

    bool is_present() const { return m_present; }
    // Marks the object OPTIONAL; an optional object starts absent until decoded or given a value.
    void set_optional(bool optional = true);
    bool is_optional() const { return m_optional; }
    // Makes an optional object absent (or present with its current value).
    void set_present(bool present);

    // Orders two objects by their DER encodings (bytewise): negative, 0 or positive.
    // An object that cannot be encoded orders before every object that can.
    static int compare(const ORVASNObject& a, const ORVASNObject& b);

    // The bytes this object was decoded from, while it is unchanged; empty otherwise.
    ORVASNCBuffer encoding() const { return m_encoding; }
    // The shared bytes read was given, while the object is unchanged and they hold its
    // encoding alone; null otherwise. A copy read from them equals this object without an
    // encode and a second copy of the bytes.
    ORVASNSharedBytes sharedEncoding() const {
        if (!m_keep || m_encoding.data() != m_keep->data() || m_encoding.length() != m_keep->size())
            return nullptr;
        return m_keep;
    }

    const ORVASNTag& tag() const { return m_tag; }
    // CHOICE and ANY have no tag of their own and cannot be implicitly tagged.
    virtual bool isPolymorphic() const { return false; }
    // Whether an element with this tag can be decoded by this object.
    virtual bool matchesTag(const ORVASNTag& t) const { return t == m_tag; }
    // An empty SEQUENCE OF / SET OF value (an optional wrapper around it is then omitted).
    virtual bool isEmptyValue() const { return false; }

    // Appends the content octets of a fresh encoding.
    [[nodiscard]] virtual int encodeContent(ORVASNBuffer& out) const = 0;
    // Appends the whole element, remembered bytes if unchanged.
    [[nodiscard]] virtual int encodeElement(ORVASNBuffer& out) const;
    // Forgets remembered encodings here and below, so that the next write re-encodes every
    // value canonically; a change of this object and of what contains it like any other.
    void forgetEncoding();

    ORVASNObject* parent() const { return m_parent; }

protected:
    // The one path of every change to a value: drops the remembered encoding of this object
    // and of every object containing it, up to the root, and calls valueChanged on each of
    // them. present: the object holds a value now (its containers too); false: it was made
    // absent. Every setter ends here, and so do read on a field, set_present, set_optional
    // and forgetEncoding; the state it resets is private to this class.
    void markModified(bool present = true);
    // What an object keeps derived from its value (a parsed key, a signed object's memo, a
    // name's comparison key) is dropped here. Called by markModified on the changed object
    // (via null) and on each container up to the root (via: the field the change came
    // through).
    virtual void valueChanged(ORVASNObject* via) { (void)via; }

    // --- decoder internals: reached through read, and by the composites for their fields ---

    // Decodes one element at p, advancing p. depth counts enclosing elements.
    [[nodiscard]] virtual int decodeElement(const unsigned char*& p, const unsigned char* end,
                                            int depth);
    // Decodes the content of an element whose header matched.
    [[nodiscard]] virtual int decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                            int depth) = 0;
    // Resets the value before decoding (composites reset their children), including what is
    // derived from it. Reports nothing: the decoding that follows is reported by read.
    virtual void clearValue() = 0;
    // Makes the object absent, as an omitted OPTIONAL field is (reports nothing either).
    virtual void makeAbsent();
    // forgetEncoding's work on this object and below, without reporting it.
    virtual void forgetBelow() { m_encoding = {}; }
    // Records, while decoding, the element this object was decoded from.
    void setDecoded(const unsigned char* start, size_t length) {
        m_encoding = ORVASNCBuffer(start, length);
        m_present = true;
        m_held = true;
    }
    // While constructing: the tag in use (an implicit tag replaces the type's own).
    void setTag(const ORVASNTag& t) { m_tag = t; }
    // While constructing: makes child a field of parent without registering it (the field of
    // an explicit tag).
    static void attach(ORVASNObject& child, ORVASNObject& parent) { child.m_parent = &parent; }
    // Decodes one element at p into target, which is part of no other object, as a
    // container decodes its fields (for lists that decode their entries on demand).
    [[nodiscard]] static int decodeDetached(ORVASNObject& target, const unsigned char*& p,
                                            const unsigned char* end, int depth);

private:
    // markModified's walk from the first container up.
    void reportToContainers(bool present);

    // Keeps the shared input alive (only the object on which read was called holds it).
    ORVASNSharedBytes m_keep;
    ORVASNTag m_tag;
    ORVASNCBuffer m_encoding;
    ORVASNObject* m_parent = nullptr;
    ORVASNObject* m_next = nullptr; // the next field of the containing composite
    bool m_present = true;
    bool m_optional = false;
    // The object has held a value (decoded or set) since it was made: before that nothing can
    // have been derived from it, so declaring it optional reports nothing.
    bool m_held = false;

    // The composites decode, reset and register their fields.
    friend class ORVASNComposite;
    friend class ORVASNSequence;
    friend class ORVASNSet;
    friend class ORVASNChoice;
    friend class ORVASNListBase;
    friend class ORVASNExplicitBase;
};

// A type with a fixed list of fields, registered in order by the derived constructor.
// The fields are members of the derived object: the composite does not own them.
class ORVASNComposite : public ORVASNObject {
public:
    using ORVASNObject::ORVASNObject;

    void register_child(ORVASNObject* child);
    ORVASNObject* get_child(int index) const;
    int get_child_count() const { return m_count; }

protected:
    void clearValue() override;
    void forgetBelow() override;

    // The fields, linked through their m_next: registering costs no allocation.
    ORVASNObject* m_first = nullptr;
    ORVASNObject* m_last = nullptr;
    int m_count = 0;
};

// SEQUENCE: fields in order; an absent OPTIONAL or DEFAULT field is recognised by its tag.
class ORVASNSequence : public ORVASNComposite {
public:
    ORVASNSequence() : ORVASNComposite({ORVASN_UNIVERSAL, true, 16}) {}
    [[nodiscard]] int encodeContent(ORVASNBuffer& out) const override;

protected:
    [[nodiscard]] int decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                    int depth) override;
};

// SET: fields in any order on input, each at most once; written in tag order.
class ORVASNSet : public ORVASNComposite {
public:
    ORVASNSet() : ORVASNComposite({ORVASN_UNIVERSAL, true, 17}) {}
    [[nodiscard]] int encodeContent(ORVASNBuffer& out) const override;

protected:
    [[nodiscard]] int decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                    int depth) override;
};

// CHOICE: the registered children are the alternatives, numbered in registration order.
// Giving an alternative a value (by a setter or read) selects it.
class ORVASNChoice : public ORVASNComposite {
public:
    ORVASNChoice() : ORVASNComposite(ORVASNTag{}) {}
    // Selects an alternative (marks it present and this object changed); returns 0 or
    // ASN_INDEX_RANGE.
    [[nodiscard]] int select(int alternative);
    // The selected alternative's number, or -1.
    int selected() const { return m_selected; }
    ORVASNObject* get_selected() const { return get_child(m_selected); }

    bool isPolymorphic() const override { return true; }
    bool matchesTag(const ORVASNTag& t) const override;
    [[nodiscard]] int encodeElement(ORVASNBuffer& out) const override;
    [[nodiscard]] int encodeContent(ORVASNBuffer&) const override {
        return orverr::ASN_NO_SELECTION;
    }

protected:
    [[nodiscard]] int decodeElement(const unsigned char*& p, const unsigned char* end,
                                    int depth) override;
    [[nodiscard]] int decodeContent(const ORVDERHeader&, const unsigned char*, int) override {
        return orverr::ASN_TAG_MISMATCH;
    }
    void clearValue() override;
    void valueChanged(ORVASNObject* via) override;

private:
    int m_selected = -1;
};

// ANY: one element of any type, kept as its encoding (validated as well-formed DER).
class ORVASNAny : public ORVASNObject {
public:
    ORVASNAny() : ORVASNObject(ORVASNTag{}) {}
    // The element's whole encoding (identifier, length, content).
    [[nodiscard]] int get_value(ORVASNCBuffer& tlv) const;
    // Sets the value from one complete DER element.
    [[nodiscard]] int set_value(const ORVASNCBuffer& tlv);
    // The tag of the element held.
    const ORVASNTag& valueTag() const { return m_valueTag; }

    bool isPolymorphic() const override { return true; }
    bool matchesTag(const ORVASNTag&) const override { return true; }
    [[nodiscard]] int encodeElement(ORVASNBuffer& out) const override;
    [[nodiscard]] int encodeContent(ORVASNBuffer&) const override { return 0; }

protected:
    [[nodiscard]] int decodeElement(const unsigned char*& p, const unsigned char* end,
                                    int depth) override;
    [[nodiscard]] int decodeContent(const ORVDERHeader&, const unsigned char*, int) override {
        return orverr::ASN_TAG_MISMATCH;
    }
    void clearValue() override;

private:
    ORVASNCBuffer m_value; // view into shared input or into m_own
    std::vector<unsigned char> m_own;
    ORVASNTag m_valueTag;
};

// A constructed element with a fixed tag whose content is kept as bytes, not decoded
// (used for the rarely met general-name forms). Content is validated as well-formed DER.
class ORVASNOpaque : public ORVASNObject {
public:
    ORVASNOpaque() : ORVASNObject({ORVASN_UNIVERSAL, true, 16}) {}
    ORVASNCBuffer get_content() const { return m_content; }
    void set_content(const ORVASNCBuffer& content);
    [[nodiscard]] int encodeContent(ORVASNBuffer& out) const override;

protected:
    [[nodiscard]] int decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                    int depth) override;
    void clearValue() override { m_content = {}; }

private:
    ORVASNCBuffer m_content;
    std::vector<unsigned char> m_own;
};

// Common part of SEQUENCE OF and SET OF: an owning list of elements of one type.
class ORVASNListBase : public ORVASNObject {
public:
    int get_child_count() const { return static_cast<int>(m_items.size()); }
    ORVASNObject* get_child(int i) const {
        return i >= 0 && i < static_cast<int>(m_items.size()) ? m_items[i].get() : nullptr;
    }
    bool isEmptyValue() const override { return m_items.empty(); }
    // Removes element i; returns ASN_INDEX_RANGE when there is none.
    [[nodiscard]] int remove_child(int i);
    void clear() {
        m_items.clear();
        markModified();
    }
    [[nodiscard]] int encodeContent(ORVASNBuffer& out) const override;

protected:
    // sortOnEncode: SET OF, whose fresh encodings are in DER order.
    ORVASNListBase(ORVASNTag tag, bool sortOnEncode)
        : ORVASNObject(tag), m_sortOnEncode(sortOnEncode) {}
    [[nodiscard]] int decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                    int depth) override;
    void clearValue() override { m_items.clear(); }
    void forgetBelow() override;
    virtual std::unique_ptr<ORVASNObject> makeElement() const = 0;
    // Appends a new, empty element (a change of the list).
    ORVASNObject* appendNew();

private:
    std::vector<std::unique_ptr<ORVASNObject>> m_items;
    const bool m_sortOnEncode;
};

// SEQUENCE OF T: owns its elements. A new list is valid while empty.
template <class T> class ORVASNSequenceOf : public ORVASNListBase {
public:
    ORVASNSequenceOf() : ORVASNListBase({ORVASN_UNIVERSAL, true, 16}, false) {}
    T* get_child(int i) const { return static_cast<T*>(ORVASNListBase::get_child(i)); }
    // Appends a new, empty element owned by the list and returns it.
    T* add_child() { return static_cast<T*>(appendNew()); }

protected:
    std::unique_ptr<ORVASNObject> makeElement() const override { return std::make_unique<T>(); }
};

// SET OF T: as SEQUENCE OF; any order is accepted on input, fresh encodings are sorted.
template <class T> class ORVASNSetOf : public ORVASNListBase {
public:
    ORVASNSetOf() : ORVASNListBase({ORVASN_UNIVERSAL, true, 17}, true) {}
    T* get_child(int i) const { return static_cast<T*>(ORVASNListBase::get_child(i)); }
    T* add_child() { return static_cast<T*>(appendNew()); }

protected:
    std::unique_ptr<ORVASNObject> makeElement() const override { return std::make_unique<T>(); }
};

// [CLS NUM] EXPLICIT T: a constructed wrapper holding one T. When an optional wrapper is absent,
// its child is absent too; an optional wrapper around an empty list is omitted when written.
class ORVASNExplicitBase : public ORVASNObject {
public:
    // inner is a member of the derived class, not yet constructed here: only its address is kept.
    ORVASNExplicitBase(ORVASNTag tag, ORVASNObject& inner) : ORVASNObject(tag), m_inner(inner) {}
    [[nodiscard]] int encodeContent(ORVASNBuffer& out) const override;
    [[nodiscard]] int encodeElement(ORVASNBuffer& out) const override;

protected:
    [[nodiscard]] int decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                    int depth) override;
    void clearValue() override { m_inner.clearValue(); }
    void makeAbsent() override {
        ORVASNObject::makeAbsent();
        m_inner.makeAbsent();
    }
    void forgetBelow() override {
        ORVASNObject::forgetBelow();
        m_inner.forgetBelow();
    }

private:
    ORVASNObject& m_inner;
};

template <class T, int CLS, int NUM> class ORVASNExplicit : public ORVASNExplicitBase {
public:
    ORVASNExplicit() : ORVASNExplicitBase({CLS, true, NUM}, m_value) { attach(m_value, *this); }
    T& get() { return m_value; }
    const T& get() const { return m_value; }
    T* operator->() { return &m_value; }
    const T* operator->() const { return &m_value; }

private:
    T m_value;
};

// [CLS NUM] IMPLICIT T: T with its own tag replaced. CHOICE and ANY cannot be implicitly
// tagged: constructing such a type raises ORVASNException.
template <class T, int CLS, int NUM> class ORVASNImplicit : public T {
public:
    ORVASNImplicit() {
        if (T::isPolymorphic())
            throw ORVASNException(__FILE__, __LINE__, orverr::ASN_IMPLICIT_POLYMORPHIC,
                                  "Attempted to implicitly tag polymorphic object");
        ORVASNTag t = T::tag();
        t.cls = static_cast<uint8_t>(CLS);
        t.number = static_cast<uint32_t>(NUM);
        T::setTag(t);
    }
};
