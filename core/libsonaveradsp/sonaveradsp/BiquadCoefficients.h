#pragma once

// The second-order filter designer: filter type, frequency, Q and gain to the five coefficients
// b0, b1, b2, a1, a2 of y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2] (a0 = 1).
//
// Header-only on purpose: the build runs the same designer in a small program that writes the
// fixed-coefficient kernels, so the kernels and the modules can never disagree on a design.

#include <cmath>
#include <map>
#include <string>

namespace Morvex
{
namespace AudioFilter
{

enum Characteristic {
    Passthru = 0,
    Lopass = 1,
    Hipass = 2,
    Bandpass = 3,
    Notch = 4,
    Peak = 5,
    Loshelf = 6,
    Hishelf = 7,
};

// Calc is the type the design is computed in, Coef the coefficient type (with fromFloat).
template <typename Calc, typename Coef> class BiquadCoefficients
{
public:
    using TypeMap = std::map<std::string, Characteristic>;
    static constexpr int c_numCoefficients = 5;

    // The type texts, made on first use and constant afterwards.
    static const TypeMap &getTypes()
    {
        static const TypeMap s_types = {
            {"passthru", Passthru}, {"lopass", Lopass}, {"hipass", Hipass},   {"bandpass", Bandpass},
            {"notch", Notch},       {"peak", Peak},     {"loshelf", Loshelf}, {"hishelf", Hishelf},
        };
        return s_types;
    }

    // False for a text that names no type (texts are case-sensitive).
    static bool translateType(const std::string &text, Characteristic &type)
    {
        const TypeMap &types = getTypes();
        auto found = types.find(text);
        if (found == types.end()) {
            return false;
        }
        type = found->second;
        return true;
    }

    // The keys in map order, joined by ", ".
    static std::string getListOfAvailableTypes(const TypeMap &types)
    {
        std::string list;
        for (const auto &entry : types) {
            if (!list.empty()) {
                list += ", ";
            }
            list += entry.first;
        }
        return list;
    }

    // The five coefficients b0, b1, b2, a1, a2 in Calc. Every step is written out in the order
    // it must be evaluated: the fixed-point coefficients, and through them the kernel lookup,
    // depend on the last bit. The shelves ignore q; lopass, hipass, bandpass and notch ignore
    // gain; passthru ignores all three numbers.
    static void design(Characteristic type, Calc sampleRate, Calc frequency, Calc q, Calc gain,
                       Calc (&coefficients)[c_numCoefficients])
    {
        const Calc one = 1;
        const Calc two = 2;
        const Calc sqrtTwo = static_cast<Calc>(1.4142135623730951);
        const Calc pi = static_cast<Calc>(3.14159265358979323846);

        const Calc v = std::pow(static_cast<Calc>(10), std::fabs(gain) / static_cast<Calc>(20));
        const Calc k = std::tan((frequency / sampleRate) * pi);
        const Calc d = k * k;
        const Calc r = k * sqrtTwo;
        const Calc s = std::sqrt(v + v);
        const Calc w = v * d;
        const Calc kOverQ = k / q;
        const Calc ks = k * s;

        Calc &b0 = coefficients[0];
        Calc &b1 = coefficients[1];
        Calc &b2 = coefficients[2];
        Calc &a1 = coefficients[3];
        Calc &a2 = coefficients[4];
        Calc n;
        switch (type) {
        case Passthru:
            b0 = one;
            b1 = b2 = a1 = a2 = 0;
            return;
        case Lopass:
            n = one / (d + (kOverQ + one));
            b0 = d * n;
            b1 = two * b0;
            b2 = b0;
            a1 = ((d - one) * two) * n;
            a2 = (d + (one - kOverQ)) * n;
            return;
        case Hipass:
            n = one / (d + (kOverQ + one));
            b0 = n;
            b1 = n * -two;
            b2 = n;
            a1 = ((d - one) * two) * n;
            a2 = (d + (one - kOverQ)) * n;
            return;
        case Bandpass:
            n = one / (d + (kOverQ + one));
            b0 = kOverQ * n;
            b1 = 0;
            b2 = -b0;
            a1 = ((d - one) * two) * n;
            a2 = (d + (one - kOverQ)) * n;
            return;
        case Notch:
            n = one / (d + (kOverQ + one));
            b0 = (d + one) * n;
            b1 = ((d - one) * two) * n;
            b2 = b0;
            a1 = b1;
            a2 = (d + (one - kOverQ)) * n;
            return;
        case Peak: {
            const Calc unity = k * (one / q);
            const Calc boost = k * (v / q);
            const Calc a = gain >= 0 ? unity : boost;
            const Calc b = gain >= 0 ? boost : unity;
            n = one / (d + (a + one));
            b0 = (d + (b + one)) * n;
            b1 = ((d - one) * two) * n;
            b2 = (d + (one - b)) * n;
            a1 = b1;
            a2 = (d + (one - a)) * n;
            return;
        }
        case Loshelf:
            if (gain >= 0) {
                n = one / (d + (r + one));
                b0 = ((one + ks) + w) * n;
                b1 = ((w - one) * two) * n;
                b2 = (w + (one - ks)) * n;
                a1 = ((d - one) * two) * n;
                a2 = (d + (one - r)) * n;
            } else {
                n = one / ((one + ks) + w);
                b0 = (d + (r + one)) * n;
                b1 = ((d - one) * two) * n;
                b2 = (d + (one - r)) * n;
                a1 = ((w - one) * two) * n;
                a2 = (w + (one - ks)) * n;
            }
            return;
        case Hishelf:
            if (gain >= 0) {
                n = one / (d + (r + one));
                b0 = (d + (v + ks)) * n;
                b1 = ((d - v) * two) * n;
                b2 = (d + (v - ks)) * n;
                a1 = ((d - one) * two) * n;
                a2 = (d + (one - r)) * n;
            } else {
                n = one / (d + (v + ks));
                b0 = (d + (r + one)) * n;
                b1 = ((d - one) * two) * n;
                b2 = (d + (one - r)) * n;
                a1 = ((d - v) * two) * n;
                a2 = (d + (v - ks)) * n;
            }
            return;
        }
        b0 = one;
        b1 = b2 = a1 = a2 = 0;
    }

    // A designed value as a coefficient: rounded to single precision first, then converted
    // (saturating at the coefficient type's limits).
    static Coef toCoefficient(Calc value) { return Coef::fromFloat(static_cast<float>(value)); }

    // The design, converted.
    static void get(Characteristic type, Calc sampleRate, Calc frequency, Calc q, Calc gain, Coef &b0, Coef &b1,
                    Coef &b2, Coef &a1, Coef &a2)
    {
        Calc c[c_numCoefficients];
        design(type, sampleRate, frequency, q, gain, c);
        b0 = toCoefficient(c[0]);
        b1 = toCoefficient(c[1]);
        b2 = toCoefficient(c[2]);
        a1 = toCoefficient(c[3]);
        a2 = toCoefficient(c[4]);
    }
};

} // namespace AudioFilter
} // namespace Morvex
