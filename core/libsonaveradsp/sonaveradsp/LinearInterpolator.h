#pragma once

#include <sonaveracpp/FixedPoint.h>
#include <sonaveracpp/String.h>

#include <map>

namespace Morvex
{

// A piecewise-linear table of breakpoints read from "key=value,key=value,...": flat below the
// first key and above the last, straight lines in between. Keys and values are fixed point with
// 19 fraction bits (-4096 up to just below 4096).
class LinearInterpolator
{
public:
    using tKey = FixedPoint<12, 19, true>;
    using tValue = FixedPoint<12, 19, true>;

    LinearInterpolator();
    virtual ~LinearInterpolator();

    // Replaces the table with the breakpoints of the text. Tokens end at commas (at most 1023
    // characters; a longer one is cut and ends the text); tokens without "=" are skipped. The
    // exceptions of loadBreakpoint leave the previous table in force.
    void load(const Tools::String &text);
    // Adds or replaces one "key=value" breakpoint; a text without "=" is ignored. The numbers are
    // read as strtod does (std::invalid_argument / std::out_of_range "stod"); a key beyond the
    // range saturates; ParsingException for a value the table cannot hold or a number that is not
    // finite.
    void loadBreakpoint(const Tools::String &text);
    // std::invalid_argument for an empty table.
    tValue getInterpolated(tKey key) const;
    bool isEmpty() const { return m_table.empty(); }

private:
    std::map<tKey, tValue> m_table;
};

} // namespace Morvex
