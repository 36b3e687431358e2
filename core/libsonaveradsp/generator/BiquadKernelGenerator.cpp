// Writes the bank of fixed-coefficient biquad kernels as C++ source: one kernel per listed design
// at each listed rate, with the coefficients the library's own designer computes for it, and the
// table the lookup walks. Built and run on the build machine before the library is compiled.
//
//   sonaveradsp-biquad-kernel-generator OUTPUT.cpp

#include <sonaveradsp/BiquadCoefficients.h>
#include <sonaveradsp/BiquadKernelBank.h>
#include <sonaveradsp/Sample.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

using namespace Morvex;

namespace
{

// One filter to bake into the bank: the type text goes through the designer's translateType, the
// frequency is in Hz, and the gain is in dB (Q and gain of 0 are passed to the designer as they
// stand).
struct Design {
    const char *type;
    double frequency;
    double q;
    double gain;
};

// Every design is generated at every rate in c_rates, so 42 designs times 6 rates gives 252
// kernels, which must equal the header's c_numPrecalculatedBiQuads. The order here does not
// matter, because main sorts a copy.
const Design c_designs[] = {
    {"hipass", 15, 0.7, 0},     {"hipass", 15, 0.8, 0},     {"hipass", 35, 1.0, 0},      {"hipass", 35, 1.3, 0},
    {"hipass", 55, 0.7, 0},     {"hipass", 60, 0.7, 0},     {"hipass", 250, 0.7, 0},     {"hipass", 3250, 0.9, 0},
    {"hipass", 3300, 1.1, 0},   {"hishelf", 1300, 0, -5},   {"hishelf", 2500, 0.7, 2.5}, {"hishelf", 10000, 0.7, 1},
    {"lopass", 250, 0.7, 0},    {"lopass", 2510, 0.5, 0},   {"lopass", 2510, 1.0, 0},    {"loshelf", 250, 1.0, 0},
    {"loshelf", 450, 0.7, 4.5}, {"loshelf", 600, 0, 5},     {"peak", 45, 2.0, 10},       {"peak", 69, 3.0, 5},
    {"peak", 90, 1.0, 4},       {"peak", 120, 2.0, -2},     {"peak", 580, 3.0, 0},       {"peak", 950, 4.0, -2},
    {"peak", 1000, 6.3, -0.8},  {"peak", 1210, 1.3, -5.6},  {"peak", 1270, 4.5, 5},      {"peak", 1300, 3.5, -11},
    {"peak", 1450, 6.0, -1},    {"peak", 1700, 5.0, -7},    {"peak", 2100, 1.5, -5},     {"peak", 2460, 4.0, 0},
    {"peak", 2900, 4.0, 6},     {"peak", 4020, 3.5, -8},    {"peak", 4200, 1.2, -3},     {"peak", 4870, 10.0, -2},
    {"peak", 4900, 1.8, -5},    {"peak", 7470, 6.3, 3},     {"peak", 7500, 2.0, -14},    {"peak", 7540, 4.0, 6},
    {"peak", 10500, 1.5, 5},    {"peak", 11000, 6.3, -2.1},
};

// This is the outer loop in main, so the emitted table is grouped by rate in this order.
const unsigned c_rates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// The bank has always stored these two with a b1 key one above their own, so the lookup never
// returns them and their designs run the module's own loop. That costs nothing but speed: both
// kernels have the two-product form, which computes what the loop computes.
const char *const c_b1KeyRaised[] = {"hipass_44100_f250_q700_g0", "loshelf_48000_f600_q0_g5000"};

// Gives the enumerator spelling written into the generated source, so each case must match the
// AudioFilter name exactly. The return after the switch covers values outside the listed cases.
const char *enumeratorOf(AudioFilter::Characteristic type)
{
    switch (type) {
    case AudioFilter::Passthru:
        return "Passthru";
    case AudioFilter::Lopass:
        return "Lopass";
    case AudioFilter::Hipass:
        return "Hipass";
    case AudioFilter::Bandpass:
        return "Bandpass";
    case AudioFilter::Notch:
        return "Notch";
    case AudioFilter::Peak:
        return "Peak";
    case AudioFilter::Loshelf:
        return "Loshelf";
    case AudioFilter::Hishelf:
        return "Hishelf";
    }
    return "Passthru";
}

// Rounds to the nearest thousandth and writes an integer, with "m" in place of a minus sign, so
// the text can sit inside an identifier. For example, 0.7 becomes "700" and -0.8 becomes "m800".
std::string thousandths(double value)
{
    const long long scaled = std::llround(value * 1000.0);
    return (scaled < 0 ? "m" : "") + std::to_string(scaled < 0 ? -scaled : scaled);
}

// Builds both the kernel's function name and its table key, in the same form as the c_b1KeyRaised
// entries. For example, {"peak", 1000, 6.3, -0.8} at 48000 gives "peak_48000_f1000_q6300_gm800".
std::string nameOf(const Design &design, unsigned rate)
{
    return std::string(design.type) + "_" + std::to_string(rate) + "_f" +
           std::to_string(std::llround(design.frequency)) + "_q" + thousandths(design.q) + "_g" +
           thousandths(design.gain);
}

// %.17g prints enough significant digits for a double to read back unchanged. Checking for "n"
// leaves "nan" and "inf" alone, and 15 prints as "15", which then gains ".0".
std::string literal(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    std::string result = text;
    // Always a floating-point literal, exact to the last bit.
    if (result.find_first_of(".en") == std::string::npos) {
        result += ".0";
    }
    return result;
}

// One generated entry. The coefficients are tSample raw integers, emitted as template arguments
// and table values. b1KeyOffset is 0 unless the name is in c_b1KeyRaised.
struct Kernel {
    std::string name;
    AudioFilter::Characteristic type;
    unsigned rate;
    Design design;
    int32_t coefficients[5];
    int b1KeyOffset;
};

} // namespace

int main(int argc, char **argv)
{
    // Exits with 2 for a usage error and with 1 for every other failure.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    using Designer = AudioFilter::BiquadCoefficients<double, tSample>;

    // Sorts a copy because c_designs is const.
    std::vector<Design> designs(std::begin(c_designs), std::end(c_designs));
    // The lookup's order within a rate: type text, then frequency, then Q.
    std::stable_sort(designs.begin(), designs.end(), [](const Design &a, const Design &b) {
        // The strings are built so that types compare by text rather than by pointer. The stable
        // sort keeps equal keys in list order.
        return std::make_tuple(std::string(a.type), a.frequency, a.q) <
               std::make_tuple(std::string(b.type), b.frequency, b.q);
    });

    std::vector<Kernel> kernels;
    for (unsigned rate : c_rates) {
        for (const Design &design : designs) {
            // Passthru is only a placeholder; translateType overwrites it or the run stops.
            Kernel kernel{nameOf(design, rate), AudioFilter::Passthru, rate, design, {}, 0};
            if (!Designer::translateType(design.type, kernel.type)) {
                std::fprintf(stderr, "unknown filter type %s\n", design.type);
                return 1;
            }
            tSample c[5];
            // The coefficients come from the same designer the library uses, so a baked kernel
            // holds the raw values a runtime design would produce.
            Designer::get(kernel.type, rate, design.frequency, design.q, design.gain, c[0], c[1], c[2], c[3], c[4]);
            for (int i = 0; i < 5; ++i) {
                kernel.coefficients[i] = c[i].getRaw();
            }
            for (const char *raised : c_b1KeyRaised) {
                if (kernel.name == raised) {
                    kernel.b1KeyOffset = 1;
                }
            }
            kernels.push_back(kernel);
        }
    }
    // Catches any mismatch between these lists and the array size declared in the header before
    // any output is written.
    if (kernels.size() != c_numPrecalculatedBiQuads) {
        std::fprintf(stderr, "the lists give %zu kernels, the header declares %zu\n", kernels.size(),
                     c_numPrecalculatedBiQuads);
        return 1;
    }

    const std::string output = argv[1];
    // Writing to a ".part" file and renaming it means an interrupted run never leaves a truncated
    // OUTPUT.cpp under the final name.
    const std::string scratch = output + ".part";
    FILE *file = std::fopen(scratch.c_str(), "w");
    if (!file) {
        std::perror(scratch.c_str());
        return 1;
    }
    std::fprintf(file, "// Written by sonaveradsp-biquad-kernel-generator at build time; not to be edited.\n\n"
                       "#include <sonaveradsp/BiquadKernelBank.h>\n"
                       "#include <sonaveradsp/BiquadKernelPrivate.h>\n\n"
                       "namespace Morvex\n{\n\n");
    // First pass: one function per kernel, instantiating runFixedBiQuad with its five coefficients
    // as compile-time constants.
    for (const Kernel &kernel : kernels) {
        const int32_t *c = kernel.coefficients;
        std::fprintf(file,
                     "void %s(const tSample *input, tSample *output, unsigned frames, tSample &s1, tSample &s2)\n"
                     "{\n"
                     "    runFixedBiQuad<%" PRId32 ", %" PRId32 ", %" PRId32 ", %" PRId32 ", %" PRId32
                     ">(input, output, frames, s1, s2);\n"
                     "}\n\n",
                     kernel.name.c_str(), c[0], c[1], c[2], c[3], c[4]);
    }
    // Second pass: the table rows, in the same order as the functions, each pointing to its
    // function by address.
    std::fprintf(file, "const PrecalculatedBiQuad c_precalculatedBiQuads[c_numPrecalculatedBiQuads] = {\n");
    for (const Kernel &kernel : kernels) {
        const int32_t *c = kernel.coefficients;
        std::fprintf(file,
                     "    {\"%s\", AudioFilter::%s, %u, %s, %s, %s, {%" PRId32 ", %" PRId32 ", %" PRId32 ", %" PRId32
                     ", %" PRId32 "}, %d, &%s},\n",
                     kernel.name.c_str(), enumeratorOf(kernel.type), kernel.rate,
                     literal(kernel.design.frequency).c_str(), literal(kernel.design.q).c_str(),
                     literal(kernel.design.gain).c_str(), c[0], c[1], c[2], c[3], c[4], kernel.b1KeyOffset,
                     kernel.name.c_str());
    }
    std::fprintf(file, "};\n\n} // namespace Morvex\n");
    // The short-circuit skips the rename when the close fails, for example on a failed flush, and
    // the ".part" file is left behind.
    if (std::fclose(file) != 0 || std::rename(scratch.c_str(), output.c_str()) != 0) {
        std::perror(output.c_str());
        return 1;
    }
    return 0;
}
