// Command-line options of a subcommand: "--name", "--name value", "--name=value", "--" to end
// the options; "-h" and "--help" ask for the command's help.
#pragma once

#include <map>
#include <string>
#include <vector>

class ORVParsedOptions {
public:
    bool helpRequested() const { return m_help; }
    bool has(const std::string& name) const { return m_values.count(name) != 0; }
    // The last value given for an option that takes one, or null.
    const std::string* value(const std::string& name) const;
    // Every value given for the option, in order.
    std::vector<std::string> values(const std::string& name) const;
    const std::vector<std::string>& positionals() const { return m_positionals; }

private:
    friend class ORVOptionParser;
    bool m_help = false;
    std::map<std::string, std::vector<std::string>> m_values; // a flag holds one empty value
    std::vector<std::string> m_positionals;
};

class ORVOptionParser {
public:
    ORVOptionParser() = default;

    // An option without a value (name includes the leading "--").
    ORVOptionParser& flag(std::string name, std::string help);
    // An option with a value, shown as valueName in the help.
    ORVOptionParser& option(std::string name, std::string valueName, std::string help);

    // Throws ORVUsageError naming the unknown option, or the option whose value is missing
    // or not wanted.
    ORVParsedOptions parse(const std::vector<std::string>& args) const;
    // The help lines of the options, one per option, indented.
    std::string describe() const;

private:
    struct Declared {
        std::string name;
        bool takesValue = false;
        std::string valueName;
        std::string help;
    };
    const Declared* find(const std::string& name) const;

    std::vector<Declared> m_declared;
};
