#pragma once

// A configuration error (ALSA control texts, chain configurations): the message is built from a
// pattern with "%0"/"%1" placeholders, written to standard error when the exception is created,
// and returned by what().

#include <sonaveracpp/FormatString.h>

#include <exception>
#include <iostream>
#include <string>

namespace Morvex
{

class ParsingException : public std::exception
{
public:
    template <typename... Arguments>
    explicit ParsingException(const std::string &pattern, const Arguments &...arguments)
        : m_message(Tools::formatString(pattern, arguments...))
    {
        std::cerr << m_message << std::endl;
    }
    ~ParsingException() override = default;

    const char *what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

} // namespace Morvex
