/*
 * Compares property names like strcmp, but the first letters may differ in case, and a hyphen
 * before a lowercase letter matches that letter's uppercase on the other side: "power-state"
 * equals "PowerState".
 */
#include <sonaveracpp/PropertyName.h>

#include <glib.h>

namespace Morvex
{
namespace HW
{
namespace Detail
{

int comparePropertyName(const char *a, const char *b)
{
    // A null name counts as empty.
    const unsigned char *pa = reinterpret_cast<const unsigned char *>(a ? a : "");
    const unsigned char *pb = reinterpret_cast<const unsigned char *>(b ? b : "");

    // The first letter may differ in case only ("power" against "Power").
    if (g_ascii_tolower(pa[0]) != g_ascii_tolower(pb[0]))
        return int(pa[0]) - int(pb[0]);
    if (pa[0] == '\0')
        return 0;
    ++pa;
    ++pb;

    bool hyphenSideIsA = false;
    for (;;) {
        if (*pa == '\0' || *pb == '\0' || *pa != *pb) {
            if (*pa == '\0' || *pb == '\0')
                return int(*pa) - int(*pb);
            // Once a has supplied a hyphen, later hyphens are looked for on a only.
            if (*pa == '-')
                hyphenSideIsA = true;
            const unsigned char *&hyphenSide = hyphenSideIsA ? pa : pb;
            const unsigned char *&otherSide = hyphenSideIsA ? pb : pa;
            if (hyphenSide[0] == '-' && g_ascii_isupper(otherSide[0]) &&
                hyphenSide[1] == g_ascii_tolower(otherSide[0])) {
                hyphenSide += 2;
                otherSide += 1;
                continue;
            }
            // Otherwise the raw bytes decide: "power-x" against "powerY" returns '-' minus 'Y',
            // which is -44.
            return int(*pa) - int(*pb);
        }
        ++pa;
        ++pb;
    }
}

} // namespace Detail
} // namespace HW
} // namespace Morvex
