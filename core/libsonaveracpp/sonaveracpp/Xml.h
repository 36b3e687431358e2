#pragma once

// Reading and changing libxml2 documents by XPath. The caller owns the documents; no function keeps
// a pointer into one.

#include <sonaveracpp/String.h>

#include <glib.h>

#include <list>
#include <utility>

struct _xmlNode;
typedef struct _xmlNode xmlNode;

namespace Morvex
{
namespace Tools
{
namespace Xml
{

// The content of the first child element of node named name; empty when there is none.
String getPropertyString(const xmlNode *node, const char *name);
// The value of node's attribute name; empty when there is none.
String getAttributeString(const xmlNode *node, const char *name);

// The content of the first node the expression selects; empty when none or when it does not
// evaluate. With ignoreCase, element and attribute names and the whole expression are compared in
// their case-folded forms; the query works on a copy, so doc stays as it was.
String queryPath(xmlDoc *doc, bool ignoreCase, const String &xpath);
String queryPath(const String &xmlText, bool ignoreCase, const String &xpath);
// The expression is built from format: every %s argument enters as an XPath string literal (quoted,
// never as expression syntax, whatever it holds); %d, %i, %u and %x with optional l or ll print
// numbers, %% a percent sign. Any other conversion gives an empty result.
String queryPath(xmlDoc *doc, bool ignoreCase, const char *format, ...) G_GNUC_PRINTF(3, 4);

// The number an expression such as count(...) evaluates to, truncated; 0 for anything else.
int queryCount(xmlDoc *doc, const String &xpath);

// Sets the text of the one node the expression selects (namespaces: prefix and URI pairs to
// register first); false, and the document unchanged, unless exactly one node is selected.
bool replaceNodeContent(xmlDoc *doc, const String &xpath, const String &content,
                        const std::list<std::pair<String, String>> &namespaces);

} // namespace Xml
} // namespace Tools
} // namespace Morvex
