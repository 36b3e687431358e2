/*
 * Wraps libxml2's tree and XPath APIs so that lookups return Strings and every failure ends as an
 * empty result, zero or false. Each query builds its own XPath context with error reporting
 * silenced and frees the context and result through unique_ptr deleters. A case-insensitive query
 * works on a deep copy of the document: it case-folds the copy's element and attribute names and
 * then evaluates the case-folded expression on that copy. The printf-style overload turns its
 * arguments into expression text before running the plain query.
 */
#include <sonaveracpp/Xml.h>

#include <sonaveracpp/Tracer.h>

#include <sonavera/tools/tools_preferences_snapshot.h>

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <memory>

namespace Morvex
{
namespace Tools
{
namespace Xml
{

namespace
{

const xmlChar *x(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

// Takes ownership of a libxml-allocated string, copies it into a String and frees the original
// with xmlFree.
String takeXmlText(xmlChar *text)
{
    String result(reinterpret_cast<const char *>(text));
    xmlFree(text);
    return result;
}

// Empty handler installed on each context, so evaluation errors produce no output and the
// evaluation just returns null.
void ignoreXPathError(void *, xmlErrorPtr) {}

struct XPathContextDeleter {
    void operator()(xmlXPathContext *context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectDeleter {
    void operator()(xmlXPathObject *object) const { xmlXPathFreeObject(object); }
};
struct DocDeleter {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using XPathContext = std::unique_ptr<xmlXPathContext, XPathContextDeleter>;
using XPathObject = std::unique_ptr<xmlXPathObject, XPathObjectDeleter>;
using OwnedDoc = std::unique_ptr<xmlDoc, DocDeleter>;

// A fresh context whose errors stay quiet: an expression that does not evaluate just finds nothing.
XPathContext newContext(xmlDoc *doc)
{
    XPathContext context(xmlXPathNewContext(doc));
    if (context) {
        context->error = ignoreXPathError;
    }
    return context;
}

XPathObject evaluate(xmlXPathContext *context, const String &xpath)
{
    // A null context gives a null result, which every caller treats as "nothing found".
    return XPathObject(context ? xmlXPathEvalExpression(x(xpath.c_str()), context) : nullptr);
}

String casefold(const char *text)
{
    return String(UniqueGChars<char>(g_utf8_casefold(text, -1)));
}

// Walks the node and its following siblings, renames each element and each of its attributes to
// the case-folded name, and then recurses into the children. Text content and attribute values are
// left as they are.
void foldNames(xmlNode *node)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        // The folded String is a temporary that lasts until the end of the statement, so its
        // c_str() is still valid while xmlNodeSetName copies it.
        xmlNodeSetName(node, x(casefold(reinterpret_cast<const char *>(node->name)).c_str()));
        for (xmlAttr *attribute = node->properties; attribute; attribute = attribute->next) {
            xmlNodeSetName(reinterpret_cast<xmlNode *>(attribute),
                           x(casefold(reinterpret_cast<const char *>(attribute->name)).c_str()));
        }
        foldNames(node->children);
    }
}

String firstContent(xmlDoc *doc, const String &xpath)
{
    XPathContext context = newContext(doc);
    XPathObject result = evaluate(context.get(), xpath);
    // Empty is returned when there is no result, the result is not a node set (nodesetval null),
    // or the set is empty. For example, "count(//a)" yields a number, so it returns empty here.
    if (!result || !result->nodesetval || result->nodesetval->nodeNr < 1) {
        return String();
    }
    // xmlNodeGetContent joins all descendant text of the first node, so "<a>x<b>y</b></a>" gives
    // "xy".
    return takeXmlText(xmlNodeGetContent(result->nodesetval->nodeTab[0]));
}

String literal(const char *text)
{
    // A null or empty argument becomes the two-character literal "", an empty XPath string, rather
    // than disappearing from the expression.
    if (!text || !*text) {
        return String("\"\"");
    }
    return String(UniqueGChars<char>(xpath_build_acceptable_literal(text)));
}

// Builds the expression; false for a conversion it does not know.
bool formatExpression(String &out, const char *format, va_list args)
{
    for (const char *p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            continue;
        }
        int longs = 0;
        // Accepts at most two 'l' modifiers. With "%llld", the third 'l' reaches the switch and
        // falls to default, which returns false.
        while (*p == 'l' && longs < 2) {
            ++longs;
            ++p;
        }
        switch (*p) {
        case 's':
            // "%ls" is refused, because only narrow strings can be turned into a literal.
            if (longs) {
                return false;
            }
            out += literal(va_arg(args, const char *));
            break;
        case 'd':
        case 'i':
            // The number of 'l's picks the va_arg type, which must match what the caller passed.
            // For example, "%ld" with 42L appends "42".
            out += longs == 0   ? String::printString("%d", va_arg(args, int))
                   : longs == 1 ? String::printString("%ld", va_arg(args, long))
                                : String::printString("%lld", va_arg(args, long long));
            break;
        case 'u':
            out += longs == 0   ? String::printString("%u", va_arg(args, unsigned))
                   : longs == 1 ? String::printString("%lu", va_arg(args, unsigned long))
                                : String::printString("%llu", va_arg(args, unsigned long long));
            break;
        case 'x':
            out += longs == 0   ? String::printString("%x", va_arg(args, unsigned))
                   : longs == 1 ? String::printString("%lx", va_arg(args, unsigned long))
                                : String::printString("%llx", va_arg(args, unsigned long long));
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

String getPropertyString(const xmlNode *node, const char *name)
{
    if (!node || !name) {
        return String();
    }
    for (xmlNode *child = node->children; child; child = child->next) {
        // Only direct children are checked, the name must match exactly, and case counts; the
        // first match wins.
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, x(name))) {
            return takeXmlText(xmlNodeGetContent(child));
        }
    }
    return String();
}

String getAttributeString(const xmlNode *node, const char *name)
{
    if (!node || !name) {
        return String();
    }
    return takeXmlText(xmlGetProp(node, x(name)));
}

String queryPath(xmlDoc *doc, bool ignoreCase, const String &xpath)
{
    if (!doc) {
        return String();
    }
    if (!ignoreCase) {
        return firstContent(doc, xpath);
    }
    // A recursive copy (second argument 1), so folding names never changes the caller's document.
    OwnedDoc copy(xmlCopyDoc(doc, 1));
    if (!copy) {
        return String();
    }
    foldNames(xmlDocGetRootElement(copy.get()));
    // The whole expression is case-folded, string literals and function names included. For
    // example, "//Item[@ID]" becomes "//item[@id]", which matches the folded names of the copy.
    return firstContent(copy.get(), casefold(xpath.c_str()));
}

String queryPath(const String &xmlText, bool ignoreCase, const String &xpath)
{
    // If the text does not parse, doc is null and the overload above returns empty.
    XmlDocPointer doc = xmlText.toXML();
    return queryPath(doc.get(), ignoreCase, xpath);
}

String queryPath(xmlDoc *doc, bool ignoreCase, const char *format, ...)
{
    if (!doc || !format) {
        return String();
    }
    String xpath;
    va_list args;
    va_start(args, format);
    const bool formatted = formatExpression(xpath, format, args);
    // va_end runs before either return, once formatting is done.
    va_end(args);
    if (!formatted) {
        trace(Tracer::Warning, "Xml::queryPath: unsupported conversion in", format);
        return String();
    }
    return queryPath(doc, ignoreCase, xpath);
}

int queryCount(xmlDoc *doc, const String &xpath)
{
    if (!doc) {
        return 0;
    }
    XPathContext context = newContext(doc);
    XPathObject result = evaluate(context.get(), xpath);
    // Only a finite numeric result counts. A node-set expression, a string, NaN or infinity all
    // give 0.
    if (!result || result->type != XPATH_NUMBER || !std::isfinite(result->floatval)) {
        return 0;
    }
    // Truncation goes toward zero, so 3.9 gives 3 and -2.5 gives -2. A value such as 3e9 is above
    // INT_MAX and gives 0 instead of overflowing the cast.
    const double value = std::trunc(result->floatval);
    if (value > INT_MAX || value < INT_MIN) {
        return 0;
    }
    return static_cast<int>(value);
}

bool replaceNodeContent(xmlDoc *doc, const String &xpath, const String &content,
                        const std::list<std::pair<String, String>> &namespaces)
{
    if (!doc) {
        return false;
    }
    XPathContext context = newContext(doc);
    if (!context) {
        return false;
    }
    // Prefixes must be registered before evaluation for a prefixed expression to resolve; a pair
    // that is not registered makes the expression select nothing.
    for (const auto &ns : namespaces) {
        xmlXPathRegisterNs(context.get(), x(ns.first.c_str()), x(ns.second.c_str()));
    }
    XPathObject result = evaluate(context.get(), xpath);
    // Zero matches and more than one match are both refused before anything is written, so the
    // document is left unchanged.
    if (!result || !result->nodesetval || result->nodesetval->nodeNr != 1) {
        return false;
    }
    // xmlNodeSetContent reads entity references in its input, so the content is escaped first;
    // "a&b" is then stored as the literal text a&b.
    xmlChar *encoded = xmlEncodeSpecialChars(doc, x(content.c_str()));
    xmlNodeSetContent(result->nodesetval->nodeTab[0], encoded);
    xmlFree(encoded);
    return true;
}

} // namespace Xml
} // namespace Tools
} // namespace Morvex
