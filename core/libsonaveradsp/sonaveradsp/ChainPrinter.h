#pragma once

#include <sonaveracpp/String.h>

namespace Morvex
{

class Chain;

// Draws a chain's signal flow for engineers: the modules and wires as a Graphviz graph (every
// producer's node labelled with its type, id and parameters, one edge per wire), rendered by the
// outside program "dot".
class ChainPrinter
{
public:
    // Where the graph is written; rendering reads it from there.
    static const char c_graphFile[];

    ChainPrinter() = delete;

    // Writes the graph to c_graphFile and has "dot -T <format>" render it into outputFile (a path
    // or URI, relative paths against the working folder), or nowhere when outputFile is empty.
    // Blocks until dot has finished. ParsingException for a wire that names no module (nothing
    // is written then); other failures are logged.
    static void print(const Chain &chain, const Tools::String &format, const Tools::String &outputFile);

    // The graph text: nodes for the producer of every wire, then one edge per wire, both in the
    // order of the wires' input specs.
    static Tools::String getGraph(const Chain &chain);
};

} // namespace Morvex
