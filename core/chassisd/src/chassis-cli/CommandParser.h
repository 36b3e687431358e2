#pragma once

// The command line of chassis-cli: a list of commands, each its name followed by exactly as many
// tokens as it takes arguments. Every argument is validated before any command runs; the parser
// knows nothing of what a command does.

#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace Morvex
{
namespace HardwareCli
{

using Tools::String;

class UnrecognizedCommandException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An invalid or missing argument; names the command so that its help can be shown.
class MalformedCommandException : public std::runtime_error
{
public:
    MalformedCommandException(const String &command, const String &message)
        : std::runtime_error(message), m_command(command)
    {
    }
    const String &getCommand() const { return m_command; }

private:
    String m_command;
};

class CommandParser
{
public:
    struct ArgumentDescription;
    using Validator = bool (*)(const String &text, const ArgumentDescription &description);

    struct ArgumentDescription {
        String name;
        String typeName;
        Validator validator = nullptr;
        std::vector<String> allowedValues;
    };

    using Handler = std::function<bool(const std::vector<String> &arguments)>;

    class Command
    {
    public:
        Command(String name, String help, std::vector<ArgumentDescription> arguments, Handler handler);
        Command(String name, String help, Handler handler);

        const String &getName() const { return m_name; }
        const String &getHelp() const { return m_help; }
        size_t getNumArgs() const { return m_arguments.size(); }
        // std::out_of_range for an index beyond the last argument.
        const ArgumentDescription &getArgument(size_t index) const { return m_arguments.at(index); }
        bool execute(const std::vector<String> &arguments) const;

    private:
        String m_name;
        String m_help;
        std::vector<ArgumentDescription> m_arguments;
        Handler m_handler;
    };

    using ParsedCommands = std::vector<std::pair<const Command *, std::vector<String>>>;

    // Help goes to out, errors to err.
    explicit CommandParser(std::ostream &out = std::cout, std::ostream &err = std::cerr);

    // False, keeping the first, when a command of that name exists already.
    bool addCommand(const Command &command);
    // False when no command may run: an empty line or an error, each reported on the way.
    bool parse(int argc, const char *const *argv);
    const ParsedCommands &getParsedCommands() const { return m_parsed; }

    void printUsage();
    void printHelp();
    void printHelpCommand(const String &name);

private:
    // Parses one command at tokens[position]; returns the position after its arguments.
    size_t parseCommand(const std::vector<String> &tokens, size_t position);

    std::ostream &m_out;
    std::ostream &m_err;
    std::map<String, Command> m_commands;
    ParsedCommands m_parsed;
};

using ArgumentDescription = CommandParser::ArgumentDescription;

// A base-10 integer that uses the whole text and lies within T's limits.
template <typename T> bool isInt(const String &text, const ArgumentDescription &)
{
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size()) {
        return false;
    }
    return value >= static_cast<long long>(std::numeric_limits<T>::min()) &&
           value <= static_cast<long long>(std::numeric_limits<T>::max());
}

// A real number that uses the whole text and lies within T's finite range (no infinity, no NaN).
template <typename T> bool isReal(const String &text, const ArgumentDescription &)
{
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) {
        return false;
    }
    const double max = static_cast<double>(std::numeric_limits<T>::max());
    return value >= -max && value <= max;
}

// Any text when nothing is listed, else exactly one of the listed values.
bool isAllowedValue(const String &text, const ArgumentDescription &description);

template <typename T> ArgumentDescription arg(const String &name);
template <> ArgumentDescription arg<signed char>(const String &name);
template <> ArgumentDescription arg<unsigned char>(const String &name);
template <> ArgumentDescription arg<int>(const String &name);
template <> ArgumentDescription arg<unsigned int>(const String &name);
template <> ArgumentDescription arg<float>(const String &name);
template <> ArgumentDescription arg<double>(const String &name);
// "enum" with the values in their order, or "string" when there are none.
ArgumentDescription arg(const String &name, const std::vector<String> &values);

namespace Detail
{
// The integer part of a JSON number or boolean, as the ranged arguments read it; false for any
// other text.
bool readJsonIntegerPart(const String &text, long double &integerPart);
} // namespace Detail

// Arguments of the ranged hardware numbers: one JSON number (or true/false) whose integer part
// lies within the property's range.
template <typename P> struct ArgHandler {
    static_assert(HW::IsNumeric<P>::value, "ArgHandler takes a ranged numeric property");

    static bool validate(const String &text, const ArgumentDescription &)
    {
        long double value = 0;
        return Detail::readJsonIntegerPart(text, value) && value >= static_cast<long double>(P::c_min) &&
               value <= static_cast<long double>(P::c_max);
    }

    // The value the validation read, limited to the range; only for validated texts.
    static P read(const String &text)
    {
        long double value = 0;
        Detail::readJsonIntegerPart(text, value);
        return P(static_cast<long long>(
            std::fmax(static_cast<long double>(P::c_min), std::fmin(value, static_cast<long double>(P::c_max)))));
    }

    static ArgumentDescription arg(const String &name)
    {
        ArgumentDescription description;
        description.name = name;
        description.typeName = "[" + std::to_string(P::c_min) + ":" + std::to_string(P::c_max) + "]";
        description.validator = &ArgHandler::validate;
        return description;
    }
};

} // namespace HardwareCli
} // namespace Morvex
