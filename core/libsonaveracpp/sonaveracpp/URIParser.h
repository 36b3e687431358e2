#pragma once

// A URI split into its parts and a table of its query parameters; rebuilt with one parameter
// exchanged (an access token in a streaming URL, say).

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/String.h>

#include <map>

namespace Morvex
{
namespace Tools
{

class URIParser
{
public:
    explicit URIParser(const String &text);
    virtual ~URIParser() = default;

    // Parses a new text; the table holds only the new text's parameters.
    URIParser &operator=(const String &text);

    // Empty (port 0) when the text was no absolute URI.
    String getScheme() const;
    String getHost() const;
    String getPath() const;
    int getPort() const;
    String getQueryValue(const String &name, const String &defaultValue) const;
    String getURIString() const;

    // Sets (non-empty value) or removes (empty value) one parameter and rebuilds the URI from its
    // scheme, host, port, path and the whole table in name order; user and fragment are dropped.
    void exchangeQueryValue(const String &name, const String &value);

private:
    void parse(const String &text);

    CPointer<GUri> m_uri;
    std::map<String, String> m_query;
};

} // namespace Tools
} // namespace Morvex
