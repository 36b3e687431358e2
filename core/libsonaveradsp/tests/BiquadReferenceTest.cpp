// The biquad against an outside reference: scipy's lfilter runs each design's coefficients (the
// Q4.27 values, exactly, as doubles) in double precision on the same noise. Our recursion
// truncates every product to 2^-27, so it may differ from the exact filter by what those steps
// add up to through the filter's feedback; nothing else.

#include "DspTestSupport.h"

#include <sonaveradsp/BiQuad.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Morvex::BiQuad;
using Morvex::Parameters;
using Morvex::tSample;

namespace
{

constexpr unsigned c_frames = 20000;

// Reads the inputs and coefficients the test wrote and writes lfilter's output, one file per case.
const char c_script[] = R"(
import sys
import numpy as np
from scipy.signal import lfilter
folder, count = sys.argv[1], int(sys.argv[2])
x = np.fromfile(folder + '/input', dtype='<i4').astype(np.float64) / 2.0**27
for i in range(count):
    c = np.fromfile('%s/coefficients%d' % (folder, i), dtype='<f8')
    y = lfilter(c[0:3], [1.0, c[3], c[4]], x)
    (y * 2.0**27).astype('<f8').tofile('%s/output%d' % (folder, i))
)";

std::vector<double> readDoubles(const std::string &path)
{
    std::vector<double> values;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        double value;
        while (std::fread(&value, sizeof value, 1, file) == 1) {
            values.push_back(value);
        }
        std::fclose(file);
    }
    return values;
}

void writeBytes(const std::string &path, const void *data, size_t size)
{
    ASSERT_TRUE(g_file_set_contents(path.c_str(), static_cast<const char *>(data), static_cast<gssize>(size), nullptr));
}

TEST(BiquadReference, EveryTypeFollowsScipyWithinTheTruncationBound)
{
    // Every type; a cut and a boost of each gain type; designs with a bank kernel (hipass 60 Hz,
    // peak 2900 Hz) run their kernel, as the module does.
    const std::vector<Parameters> designs = {
        {{"type", "passthru"}},
        {{"type", "lopass"}, {"frequency", "2000"}, {"q", "0.9"}},
        {{"type", "lopass"}, {"frequency", "100"}, {"q", "0.7"}},
        {{"type", "hipass"}, {"frequency", "60"}, {"q", "0.7"}},
        {{"type", "hipass"}, {"frequency", "5000"}, {"q", "2"}},
        {{"type", "bandpass"}, {"frequency", "1000"}, {"q", "3"}},
        {{"type", "notch"}, {"frequency", "3000"}, {"q", "4"}},
        {{"type", "peak"}, {"frequency", "2900"}, {"q", "4"}, {"gain", "6"}},
        {{"type", "peak"}, {"frequency", "300"}, {"q", "1.5"}, {"gain", "-9"}},
        {{"type", "loshelf"}, {"frequency", "300"}, {"gain", "6"}},
        {{"type", "loshelf"}, {"frequency", "300"}, {"gain", "-6"}},
        {{"type", "hishelf"}, {"frequency", "3000"}, {"gain", "4"}},
        {{"type", "hishelf"}, {"frequency", "3000"}, {"gain", "-6"}},
    };

    gchar *made = g_dir_make_tmp("biquad-reference-XXXXXX", nullptr);
    ASSERT_TRUE(made);
    const std::string folder = made;
    g_free(made);

    // Noise at a quarter of full scale, so no design leaves the sample range.
    const std::vector<tSample> input = DspTestSupport::noise(c_frames, 39, 1 << 25);
    std::vector<int32_t> inputRaw;
    for (tSample sample : input) {
        inputRaw.push_back(sample.getRaw());
    }
    writeBytes(folder + "/input", inputRaw.data(), inputRaw.size() * sizeof(int32_t));

    std::vector<std::vector<tSample>> outputs;
    std::vector<std::vector<double>> coefficients;
    for (size_t i = 0; i < designs.size(); ++i) {
        const BiQuad::ParameterSet set(designs[i], 48000);
        const BiQuad::Coefficients &c = set.getCoefficients();
        std::vector<double> values;
        for (tSample value : {c.b0, c.b1, c.b2, c.a1, c.a2}) {
            values.push_back(value.getRaw() / 134217728.0);
        }
        writeBytes(folder + "/coefficients" + std::to_string(i), values.data(), values.size() * sizeof(double));
        coefficients.push_back(values);
        // In blocks of the chain's size, the states carried across.
        std::vector<tSample> output(c_frames);
        tSample s1, s2;
        for (unsigned start = 0; start < c_frames; start += 1280) {
            const unsigned frames = std::min(1280u, c_frames - start);
            set.filter(&input[start], &output[start], frames, s1, s2);
        }
        outputs.push_back(output);
    }

    const std::string count = std::to_string(designs.size());
    const gchar *argv[] = {"/usr/bin/python3", "-c", c_script, folder.c_str(), count.c_str(), nullptr};
    gchar *errors = nullptr;
    gint status = 0;
    GError *error = nullptr;
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                  nullptr, &errors, &status, &error);
    ASSERT_TRUE(ran) << (error ? error->message : "");
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << errors;
    g_free(errors);

    for (size_t i = 0; i < designs.size(); ++i) {
        SCOPED_TRACE(designs[i].describe());
        const std::vector<double> reference = readDoubles(folder + "/output" + std::to_string(i));
        ASSERT_EQ(reference.size(), c_frames);
        // Per sample, up to one unit from the product of y and up to two in each state; the
        // states' units reach the output through the feedback part of the filter.
        const double bound = 5.0 * DspTestSupport::feedbackGainSum(coefficients[i][3], coefficients[i][4]);
        double largest = 0.0;
        double signal = 0.0;
        for (unsigned n = 0; n < c_frames; ++n) {
            largest = std::max(largest, std::fabs(outputs[i][n].getRaw() - reference[n]));
            signal = std::max(signal, std::fabs(reference[n]));
        }
        EXPECT_LE(largest, bound);
        EXPECT_GT(signal, double(1 << 20)) << "the filter let something through";
        g_unlink((folder + "/coefficients" + std::to_string(i)).c_str());
        g_unlink((folder + "/output" + std::to_string(i)).c_str());
    }
    g_unlink((folder + "/input").c_str());
    g_rmdir(folder.c_str());
}

} // namespace
