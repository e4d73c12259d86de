// The toolkit's exceptions: a source file, a line, a numeric code and a message.
#pragma once

#include <exception>
#include <string>

class ORVException : public std::exception {
public:
    ORVException(const char* file, int line, int code, std::string message)
        : m_file(file ? file : ""), m_line(line), m_code(code), m_message(std::move(message)) {}
    ~ORVException() override = default;

    static const char* getClassName() { return "ORVException"; }
    // The class name of the object as built (the static getClassName names only the type).
    virtual const char* className() const { return getClassName(); }
    virtual bool isKindOf(const char* name) const;

    [[nodiscard]] int getError() const { return m_code; }
    const std::string& getMessage() const { return m_message; }
    const std::string& getFile() const { return m_file; }
    int getLine() const { return m_line; }
    const char* what() const noexcept override { return m_message.c_str(); }

    // Writes the exception as one trace record (component 16, level 1).
    void trace() const;
    // "<Class>: <code> <SYMBOL>: <text> (message) at file:line" for messages to users.
    std::string describe() const;

private:
    std::string m_file;
    int m_line;
    int m_code;
    std::string m_message;
};

#define ORV_DECLARE_EXCEPTION(Name, Base)                                                          \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        static const char* getClassName() { return #Name; }                                        \
        const char* className() const override { return getClassName(); }                          \
        bool isKindOf(const char* name) const override;                                            \
    };

ORV_DECLARE_EXCEPTION(ORVASNException, ORVException)
ORV_DECLARE_EXCEPTION(ORVKRYException, ORVException)
ORV_DECLARE_EXCEPTION(ORVVALException, ORVException)
ORV_DECLARE_EXCEPTION(ORVDBException, ORVException)
ORV_DECLARE_EXCEPTION(ORVDIRException, ORVException)

#undef ORV_DECLARE_EXCEPTION

// Raise an exception of the given class at the current source position.
#define ORV_THROW(Class, code, message) throw Class(__FILE__, __LINE__, (code), (message))
