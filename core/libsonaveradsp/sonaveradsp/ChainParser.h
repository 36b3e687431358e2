#pragma once

#include <sonaveradsp/Module.h>
#include <sonaveradsp/Parameters.h>

#include <sonaveracpp/String.h>

#include <glib.h>

#include <exception>
#include <map>
#include <memory>

namespace Morvex
{

class Chain;

// Reads a chain configuration file into a chain:
//   <module type="T" id="I"> and <stereo-module type="T" id="I"> add a module and open it for
//   <parameter id="K">value</parameter> elements; <cable out="P" in="Q"/> adds a wire from port
//   P to port Q. Every other element is ignored, the elements inside it are still read.
// Parameters are kept until the whole file has been read and are handed to the modules by
// applyDelayedParameters(), so that every module exists when the first one is configured.
class ChainParser
{
public:
    // Reads and parses the whole file. A file that cannot be read or is not well-formed ends the
    // process with GLib's error log; an error of the chain (an unknown module type) is thrown.
    ChainParser(Chain &chain, const Tools::String &configFile);
    // Nothing read yet: parse() takes the content.
    explicit ChainParser(Chain &chain);
    virtual ~ChainParser();
    ChainParser(const ChainParser &) = delete;
    ChainParser &operator=(const ChainParser &) = delete;

    // Parses a whole document, the end-of-document check included (a document that ends inside
    // an element is malformed). False with error set for malformed content; an exception the
    // chain raised while an element was handled is thrown after the parser has been freed.
    bool parse(const char *content, gsize length, GError **error);

    // Each module that had an element gets one setParameters call with its parameters and the
    // chain's sample rate, in the order of the modules' addresses.
    void applyDelayedParameters();

    static void startElementCB(GMarkupParseContext *context, const gchar *elementName, const gchar **attributeNames,
                               const gchar **attributeValues, gpointer userData, GError **error);
    static void endElementCB(GMarkupParseContext *context, const gchar *elementName, gpointer userData, GError **error);
    static void elementTextCB(GMarkupParseContext *context, const gchar *text, gsize textLength, gpointer userData,
                              GError **error);
    // The value of the attribute, or "" when it is missing.
    static Tools::String findAttribute(const gchar **names, const gchar **values, const Tools::String &name);

private:
    void startElement(const Tools::String &name, const gchar **attributeNames, const gchar **attributeValues);
    void endElement(const Tools::String &name);
    void elementText(const Tools::String &text);
    // Runs a callback's work; what it throws is kept and the parse stopped with an error, since
    // exceptions must not unwind through GLib's parser.
    template <typename F> static void guarded(gpointer userData, GError **error, F &&work);

    Chain &m_chain;
    std::shared_ptr<Module> m_currentModule;
    Tools::String m_currentParameterId;
    Parameters m_currentParameters;
    std::map<std::shared_ptr<Module>, Parameters> m_delayedParameters;
    GMarkupParser m_parser;
    std::exception_ptr m_pendingException;
};

} // namespace Morvex
