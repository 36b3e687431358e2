/*
 * Translates between error codes and WAMP error URIs in both directions using two lookup tables.
 * An errno value without a URI of its own travels as c_errnoPrefix followed by its decimal number,
 * and any text that cannot be read back becomes EINVAL.
 */
#include <sonaveramessaging/wamp/ErrorUri.h>

#include <cerrno>
#include <cstring>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{
namespace ErrorUri
{

namespace
{

// One errno value and its URI. c_received lists ENOTCONN three times, so several URIs decode to
// one value, while encoding uses the single ENOTCONN entry in c_sent.
struct Pair {
    int value;
    const char *uri;
};

// Sending direction: one URI per errno value.
constexpr Pair c_sent[] = {
    {ENOTCONN, c_noSuchProcedure}, {EINVAL, c_invalidArgument},  {EEXIST, c_procedureAlreadyExists},
    {ECANCELED, c_canceled},       {ENETDOWN, c_networkFailure},
};

// Receiving direction: every URI that names a known failure.
constexpr Pair c_received[] = {
    {ECANCELED, c_canceled},
    {EINVAL, c_invalidArgument},
    {ENOTCONN, c_noSuchRegistration},
    {ENOTCONN, c_noSuchSubscription},
    {ENOTCONN, c_noSuchProcedure},
    {ENETDOWN, c_networkFailure},
    {EEXIST, c_procedureAlreadyExists},
};

constexpr int c_maxErrno = 4095;

} // namespace

std::string fromErrorCode(const std::error_code &code)
{
    // Only the generic and system categories hold errno values, so a code from any other category
    // never reaches the table lookup.
    if (code.category() != std::generic_category() && code.category() != std::system_category()) {
        return c_invalidArgument;
    }
    for (const Pair &pair : c_sent) {
        if (pair.value == code.value()) {
            return pair.uri;
        }
    }
    // Zero, negative values and values above c_maxErrno cannot travel as a number and fall back to
    // invalid_argument; the value 12, for instance, becomes c_errnoPrefix followed by "12".
    if (code.value() <= 0 || code.value() > c_maxErrno) {
        return c_invalidArgument;
    }
    return std::string(c_errnoPrefix) + std::to_string(code.value());
}

std::error_code toErrorCode(const std::string &uri)
{
    if (uri.empty()) {
        // An empty URI means no error: value 0, which converts to false.
        return std::error_code(0, std::system_category());
    }
    for (const Pair &pair : c_received) {
        if (uri == pair.uri) {
            return std::error_code(pair.value, std::generic_category());
        }
    }
    const size_t prefixLength = std::strlen(c_errnoPrefix);
    // One to four characters after the prefix, the first not '0'. So "prefix7" and "prefix4095"
    // parse; "prefix0", "prefix012" and "prefix12345" fail the length or zero test; "prefix4096"
    // fails the range test. All of these failures give EINVAL.
    if (uri.size() > prefixLength && uri.size() <= prefixLength + 4 &&
        uri.compare(0, prefixLength, c_errnoPrefix) == 0 && uri[prefixLength] != '0') {
        int value = 0;
        for (size_t i = prefixLength; i < uri.size(); ++i) {
            if (uri[i] < '0' || uri[i] > '9') {
                return std::error_code(EINVAL, std::generic_category());
            }
            value = value * 10 + (uri[i] - '0');
        }
        if (value <= c_maxErrno) {
            return std::error_code(value, std::generic_category());
        }
    }
    return std::error_code(EINVAL, std::generic_category());
}

} // namespace ErrorUri
} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
