/*
 * Turns argv into a list of commands with validated arguments, and prints general and per-command
 * help. Commands sit in a map ordered by name. parse walks the tokens, and each parseCommand call
 * looks up one name, checks the following tokens against that command's argument descriptions and
 * records the command with its texts in m_parsed. Errors travel as the two exception types, and
 * parse catches them, reports them and picks the matching help. The free arg helpers build the
 * descriptions whose validators the parser calls; readJsonIntegerPart backs the ranged-number
 * check.
 */
#include "CommandParser.h"

#include <cmath>

namespace Morvex
{
namespace HardwareCli
{

namespace
{

// Standard terminal escape sequences that switch to bold and back, used to highlight command names
// in help.
const char c_bold[] = "\x1b[1m";
const char c_plain[] = "\x1b[0m";

// allowedValues stays empty, so the enum message in parseCommand is never chosen for a description
// built only here.
ArgumentDescription makeDescription(const String &name, const char *typeName, CommandParser::Validator validator)
{
    ArgumentDescription description;
    description.name = name;
    description.typeName = typeName;
    description.validator = validator;
    return description;
}

// Each value in single quotes, comma separated: {"on", "off"} gives 'on', 'off'; an empty vector
// gives an empty string.
String quotedList(const std::vector<String> &values)
{
    String list;
    for (const String &value : values) {
        if (!list.empty()) {
            list += ", ";
        }
        list += "'" + value + "'";
    }
    return list;
}

} // namespace

CommandParser::Command::Command(String name, String help, std::vector<ArgumentDescription> arguments, Handler handler)
    : m_name(std::move(name)), m_help(std::move(help)), m_arguments(std::move(arguments)), m_handler(std::move(handler))
{
}

CommandParser::Command::Command(String name, String help, Handler handler)
    : Command(std::move(name), std::move(help), {}, std::move(handler))
{
}

// A command without a handler counts as succeeded.
bool CommandParser::Command::execute(const std::vector<String> &arguments) const
{
    return m_handler ? m_handler(arguments) : true;
}

CommandParser::CommandParser(std::ostream &out, std::ostream &err) : m_out(out), m_err(err) {}

bool CommandParser::addCommand(const Command &command)
{
    // emplace leaves an existing entry untouched, so the bool it reports is false for a duplicate
    // name.
    return m_commands.emplace(command.getName(), command).second;
}

bool CommandParser::parse(int argc, const char *const *argv)
{
    // Cleared first so that a second parse does not keep the commands of an earlier one; argv[0],
    // the program name, is skipped.
    m_parsed.clear();
    std::vector<String> tokens;
    for (int i = 1; i < argc; ++i) {
        tokens.emplace_back(argv[i]);
    }
    if (tokens.empty()) {
        printUsage();
        printHelp();
        return false;
    }

    static const String helpPrefix = "--help=";
    size_t position = 0;
    try {
        while (position < tokens.size()) {
            const String &token = tokens[position];
            // Help ends the walk: with 'a --help b c', help for b is printed, c is never examined,
            // and the result is true.
            if (token == "-h" || token == "--help") {
                // Commands before the help option stay parsed and will run.
                if (position + 1 == tokens.size()) {
                    printUsage();
                    printHelp();
                } else {
                    printHelpCommand(tokens[position + 1]);
                }
                return true;
            }
            // Matches tokens that start with '--help='; the name is everything after the first
            // '=', so '--help=x' shows help for x.
            if (token.compare(0, helpPrefix.size(), helpPrefix) == 0) {
                const String name = token.substr(token.find('=') + 1);
                if (!name.empty()) {
                    printHelpCommand(name);
                } else {
                    m_out << "help=<command> expects a command name as argument" << std::endl;
                    printHelp();
                }
                return true;
            }
            // parseCommand returns the index after the command's arguments, so each round consumes
            // one whole command.
            position = parseCommand(tokens, position);
        }
    } catch (const UnrecognizedCommandException &e) {
        // Commands parsed before the error stay in m_parsed; only the false result marks them as
        // not to run.
        m_err << "chassis-cli: error: " << e.what() << std::endl;
        printHelp();
        return false;
    } catch (const MalformedCommandException &e) {
        m_err << "chassis-cli: error: " << e.what() << std::endl;
        // Only the failing command's help is shown, not the whole list.
        printHelpCommand(e.getCommand());
        return false;
    }
    return true;
}

// For a command with one argument and tokens {"set-x", "5", "mcu-version"}, position 0 returns 2,
// where the next command begins.
size_t CommandParser::parseCommand(const std::vector<String> &tokens, size_t position)
{
    const String &name = tokens[position];
    auto found = m_commands.find(name);
    if (found == m_commands.end()) {
        throw UnrecognizedCommandException("Unrecognized command: '" + name + "'");
    }
    const Command &command = found->second;
    ++position;

    std::vector<String> arguments;
    for (size_t i = 0; i < command.getNumArgs(); ++i, ++position) {
        const ArgumentDescription &description = command.getArgument(i);
        // Running out of tokens before all arguments are read is reported with the 1-based
        // argument number.
        if (position >= tokens.size()) {
            throw MalformedCommandException(name, "'" + name + "': missing argument " + std::to_string(i + 1) + " ('" +
                                                      description.name + "')");
        }
        const String &token = tokens[position];
        // A description without a validator accepts any text.
        if (description.validator != nullptr && !description.validator(token, description)) {
            // Listed values give the more useful message naming them; otherwise the type name is
            // reported.
            if (!description.allowedValues.empty()) {
                throw MalformedCommandException(
                    name, "'" + name + "': invalid value '" + token + "' for argument '" + description.name +
                              "'; valid values are: " + quotedList(description.allowedValues));
            }
            throw MalformedCommandException(name, "'" + name + "': expected value of type " + description.typeName +
                                                      " for argument '" + description.name + "'");
        }
        arguments.push_back(token);
    }
    // The pointer refers into m_commands; std::map elements do not move on insert and nothing here
    // erases them, so it stays valid while the parser lives.
    m_parsed.emplace_back(&command, std::move(arguments));
    return position;
}

void CommandParser::printUsage()
{
    m_out << "Usage: <command> [<command>...]" << std::endl;
}

void CommandParser::printHelp()
{
    m_out << "\nAvailable commands:\n\n";
    // Iteration follows the map's ordering, so commands appear sorted by name.
    for (const auto &entry : m_commands) {
        m_out << c_bold << entry.first << c_plain << ": " << entry.second.getHelp() << "\n\n";
    }
    m_out << "For help with a particular command, use --help <command>" << std::endl;
}

// Prints the name and one '<label:type>' per argument, then the help text, then one 'Possible
// values' line per argument with listed values.
void CommandParser::printHelpCommand(const String &name)
{
    auto found = m_commands.find(name);
    if (found == m_commands.end()) {
        m_err << "chassis-cli: error: no help available for cmd '" << name << "'; no such cmd exists" << std::endl;
        printHelp();
        return;
    }
    const Command &command = found->second;
    m_out << c_bold << command.getName() << c_plain;
    String values;
    for (size_t i = 0; i < command.getNumArgs(); ++i) {
        const ArgumentDescription &description = command.getArgument(i);
        // Unnamed arguments show as arg1, arg2 and so on; an empty type name shows as string.
        const String label = description.name.empty() ? String("arg" + std::to_string(i + 1)) : description.name;
        const String type = description.typeName.empty() ? String("string") : description.typeName;
        m_out << " <" << label << ":" << type << ">";
        if (!description.allowedValues.empty()) {
            // Value lines are collected and printed after the help text, each on its own indented
            // line.
            if (!values.empty()) {
                values += "\n  ";
            }
            values += "Possible values for <" + label + ">: {";
            for (size_t v = 0; v < description.allowedValues.size(); ++v) {
                values += (v == 0 ? String() : String(", ")) + description.allowedValues[v];
            }
            values += "}";
        }
    }
    m_out << "\n  " << command.getHelp() << "\n";
    if (!values.empty()) {
        m_out << "  " << values << "\n";
    }
    m_out.flush();
}

bool isAllowedValue(const String &text, const ArgumentDescription &description)
{
    // No list means free text; otherwise the match is exact and case-sensitive.
    if (description.allowedValues.empty()) {
        return true;
    }
    for (const String &value : description.allowedValues) {
        if (value == text) {
            return true;
        }
    }
    return false;
}

// Each typed helper pairs a validator with the type name shown in help and in the 'expected value
// of type' error.
template <> ArgumentDescription arg<signed char>(const String &name)
{
    return makeDescription(name, "int8", &isInt<signed char>);
}

template <> ArgumentDescription arg<unsigned char>(const String &name)
{
    return makeDescription(name, "uint8", &isInt<unsigned char>);
}

template <> ArgumentDescription arg<int>(const String &name)
{
    return makeDescription(name, "int32", &isInt<int>);
}

template <> ArgumentDescription arg<unsigned int>(const String &name)
{
    return makeDescription(name, "uint32", &isInt<unsigned int>);
}

template <> ArgumentDescription arg<float>(const String &name)
{
    return makeDescription(name, "float", &isReal<float>);
}

template <> ArgumentDescription arg<double>(const String &name)
{
    return makeDescription(name, "double", &isReal<double>);
}

ArgumentDescription arg(const String &name, const std::vector<String> &values)
{
    // With no values the description is typed string, and isAllowedValue then accepts any text.
    ArgumentDescription description = makeDescription(name, values.empty() ? "string" : "enum", &isAllowedValue);
    description.allowedValues = values;
    return description;
}

namespace Detail
{

// Parses the whole text as JSON. true and false give 1 and 0, integers are taken as they are, and
// floating numbers are truncated toward zero ('2.9' gives 2, '-2.9' gives -2). Strings, arrays,
// objects, null and parse errors give false.
bool readJsonIntegerPart(const String &text, long double &integerPart)
{
    try {
        const nlohmann::json value = nlohmann::json::parse(text);
        if (value.is_boolean()) {
            integerPart = value.get<bool>() ? 1 : 0;
        } else if (value.is_number_unsigned()) {
            // The unsigned check comes first because nlohmann reports unsigned numbers as integers
            // too; reading them as long long would wrap values above its maximum.
            integerPart = static_cast<long double>(value.get<unsigned long long>());
        } else if (value.is_number_integer()) {
            integerPart = static_cast<long double>(value.get<long long>());
        } else if (value.is_number_float()) {
            const double number = value.get<double>();
            // Non-finite numbers are rejected before truncation.
            if (!std::isfinite(number)) {
                return false;
            }
            integerPart = std::trunc(static_cast<long double>(number));
        } else {
            return false;
        }
        return true;
    } catch (const nlohmann::json::exception &) {
        return false;
    }
}

} // namespace Detail

} // namespace HardwareCli
} // namespace Morvex
