/*
 * Sorts a subcommand's arguments into options, operands and a help request, using the options
 * declared beforehand. The same declarations produce the help text. Values collect per option name
 * in a map, where the mere presence of a key means the option was given.
 */
#include "options.h"

#include "command.h"

const std::string* ORVParsedOptions::value(const std::string& name) const {
    auto it = m_values.find(name);
    return it == m_values.end() || it->second.empty() ? nullptr : &it->second.back();
}

std::vector<std::string> ORVParsedOptions::values(const std::string& name) const {
    auto it = m_values.find(name);
    return it == m_values.end() ? std::vector<std::string>{} : it->second;
}

ORVOptionParser& ORVOptionParser::flag(std::string name, std::string help) {
    m_declared.push_back({std::move(name), false, {}, std::move(help)});
    return *this;
}

ORVOptionParser& ORVOptionParser::option(std::string name, std::string valueName,
                                         std::string help) {
    m_declared.push_back({std::move(name), true, std::move(valueName), std::move(help)});
    return *this;
}

const ORVOptionParser::Declared* ORVOptionParser::find(const std::string& name) const {
    for (const auto& s : m_declared)
        if (s.name == name)
            return &s;
    return nullptr;
}

ORVParsedOptions ORVOptionParser::parse(const std::vector<std::string>& args) const {
    ORVParsedOptions result;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            result.m_positionals.push_back(arg); // "-" alone is an operand too
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            // Parsing goes on after a help request, so a later unknown option still throws.
            result.m_help = true;
            continue;
        }
        const size_t eq = arg.find('=');
        // The split is at the first "=", so "--name=a=b" has the value "a=b"; an option with a
        // single dash is not split.
        const bool inlineValue = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
        const std::string name = inlineValue ? arg.substr(0, eq) : arg;
        const Declared* declared = find(name);
        if (!declared)
            throw ORVUsageError("unknown option '" + name + "'");
        if (!declared->takesValue) {
            if (inlineValue)
                throw ORVUsageError("option '" + name + "' takes no value");
            // An entry without values is enough for has(), and value() returns null for it.
            result.m_values[name].clear();
            continue;
        }
        std::string value;
        if (inlineValue) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, even "--" or another option's
            // name; the increment keeps it from being parsed again.
            value = args[++i];
        } else {
            throw ORVUsageError("option '" + name + "' needs a value (" + declared->valueName +
                                ")");
        }
        result.m_values[name].push_back(std::move(value));
    }
    return result;
}

namespace {

std::string helpLine(std::string head, const std::string& help) {
    head = "  " + head;
    // Heads shorter than 24 characters are padded to 24; longer ones get two spaces. The indented
    // "--ocsp-signer-key FILE" has exactly 24 and grows to 26.
    head.resize(head.size() < 24 ? 24 : head.size() + 2, ' ');
    return head + help + "\n";
}

} // namespace

std::string ORVOptionParser::describe() const {
    std::string out;
    for (const auto& s : m_declared)
        out += helpLine(s.name + (s.takesValue ? " " + s.valueName : ""), s.help);
    return out + helpLine("-h, --help", "show this help");
}
