#pragma once

// A wire into a port that a module does not have: like ParsingException, the message is built
// from a pattern with "%0"/"%1" placeholders and written to standard error when the exception is
// created (here without a line end), and what() returns it.

#include <sonaveracpp/FormatString.h>

#include <exception>
#include <iostream>
#include <string>

namespace Morvex
{

class IllegalArgumentException : public std::exception
{
public:
    template <typename... Arguments>
    explicit IllegalArgumentException(const std::string &pattern, const Arguments &...arguments)
        : m_message(Tools::formatString(pattern, arguments...))
    {
        std::cerr << m_message;
    }
    ~IllegalArgumentException() override = default;

    const char *what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

} // namespace Morvex
