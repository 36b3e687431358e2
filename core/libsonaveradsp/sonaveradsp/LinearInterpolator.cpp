/*
 * Reads comma-separated "key=value" text into an ordered map of fixed-point breakpoints and
 * answers lookups by straight-line interpolation between the two neighbouring keys. Parsing fills
 * a scratch table first, so a bad token leaves the table in force unchanged. Interpolation works
 * on the raw Q19 words in 64-bit integers.
 */
#include <sonaveradsp/LinearInterpolator.h>

#include <sonaveracpp/ParsingException.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace Morvex
{

using Tools::String;

namespace
{

// The token buffer holds this many characters plus the terminating null.
constexpr std::streamsize c_maxTokenLength = 1023;

double numberOf(const std::string &text)
{
    const double number = std::stod(text);
    if (!std::isfinite(number)) {
        throw ParsingException("The breakpoint number %0 is not finite", text);
    }
    return number;
}

} // namespace

LinearInterpolator::LinearInterpolator() = default;

LinearInterpolator::~LinearInterpolator() = default;

void LinearInterpolator::load(const String &text)
{
    // Read into a table of its own, so that a bad breakpoint leaves the one in force.
    LinearInterpolator fresh;
    std::istringstream stream(text);
    char token[c_maxTokenLength + 1];
    while (stream.getline(token, sizeof token, ',')) {
        fresh.loadBreakpoint(token);
    }
    // getline sets failbit when it fills the buffer without meeting a comma, and gcount is then
    // 1023. At the plain end of the text gcount is 0, so no empty token is loaded twice.
    if (stream.fail() && stream.gcount() == c_maxTokenLength) {
        // A token cut at its maximum length is the last one read.
        fresh.loadBreakpoint(token);
    }
    m_table.swap(fresh.m_table);
}

void LinearInterpolator::loadBreakpoint(const String &text)
{
    const size_t equals = text.find('=');
    if (equals == String::npos) {
        return;
    }
    const double key = numberOf(text.substr(0, equals));
    const double value = numberOf(text.substr(equals + 1));
    const float valueFloat = static_cast<float>(value);
    // The check is made on the float because that is what gets converted. For example, 4095.9999
    // rounds to 4096.0f and is refused.
    if (!(valueFloat < 4096.0f && valueFloat >= -4096.0f)) {
        throw ParsingException("The breakpoint value %0 is not within -4096 and 4096", text.substr(equals + 1));
    }
    // The key is not range-checked. A repeated key overwrites the earlier value.
    m_table[tKey::fromFloat(static_cast<float>(key))] = tValue::fromFloat(valueFloat);
}

LinearInterpolator::tValue LinearInterpolator::getInterpolated(tKey key) const
{
    if (m_table.empty()) {
        throw std::invalid_argument("linear interpolator is not set up properly");
    }
    const float wanted = key.toFloat();
    auto upper = m_table.begin();
    // A wanted key at or below the first key gives the first value (flat below).
    if (upper->first.toFloat() >= wanted) {
        return upper->second;
    }
    while (upper != m_table.end() && upper->first.toFloat() < wanted) {
        ++upper;
    }
    if (upper == m_table.end()) {
        return m_table.rbegin()->second;
    }
    const auto lower = std::prev(upper);
    const int64_t kL = lower->first.getRaw();
    const int64_t kU = upper->first.getRaw();
    const int64_t vL = lower->second.getRaw();
    const int64_t vU = upper->second.getRaw();
    const int64_t one = int64_t(1) << tKey::c_fractionBits;
    // t is the fraction of the way from the lower to the upper key, in Q19. For keys 0 and 2 and
    // wanted key 0.5: t = 2^18·2^19/2^20 = 2^17, which is 0.25. Map keys are distinct, so kU − kL
    // is never zero.
    const int64_t t = ((key.getRaw() - kL) * one) / (kU - kL);
    // Each weighted value is shifted back to Q19, and the two are added as 32-bit unsigned words
    // before being reinterpreted as signed.
    const auto sum = static_cast<uint32_t>((t * vU) >> tKey::c_fractionBits) +
                     static_cast<uint32_t>(((one - t) * vL) >> tKey::c_fractionBits);
    return tValue::fromRaw(static_cast<int32_t>(sum));
}

} // namespace Morvex
