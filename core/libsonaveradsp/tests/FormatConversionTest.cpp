// Sample-format conversion for the host: the rounding and clipping rules at the extremes, round
// trips per format, and a sine made by sox converted in and out unchanged.

#include <sonaveradsp/FormatConversion.h>

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using Morvex::FormatConversion;
using Morvex::tSample;

namespace
{

// One sample format under test: the ALSA format code, the bytes each sample takes in a packed
// buffer, and the bit width passed to sox, which also labels failure messages.
struct Format {
    snd_pcm_format_t format;
    unsigned bytes;
    const char *soxBits;
};
const Format c_s16{SND_PCM_FORMAT_S16_LE, 2, "16"};
const Format c_s24{SND_PCM_FORMAT_S24_3LE, 3, "24"};
const Format c_s32{SND_PCM_FORMAT_S32_LE, 4, "32"};

// Packs each value little-endian into format.bytes bytes and keeps only the low bytes of its two's
// complement, so -32768 at two bytes becomes 0x00, 0x80.
std::vector<uint8_t> bytesOf(const Format &format, const std::vector<int64_t> &values)
{
    std::vector<uint8_t> bytes;
    for (int64_t value : values) {
        for (unsigned i = 0; i < format.bytes; ++i) {
            bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
        }
    }
    return bytes;
}

// Wraps each raw value with tSample::fromRaw and converts the whole vector in one call into a
// buffer sized to exactly one packed sample per input.
std::vector<uint8_t> convertTo(const Format &format, const std::vector<int32_t> &raws)
{
    std::vector<tSample> samples;
    for (int32_t raw : raws) {
        samples.push_back(tSample::fromRaw(raw));
    }
    std::vector<uint8_t> bytes(raws.size() * format.bytes);
    FormatConversion::convertTo(format.format, samples.data(), bytes.data(), static_cast<unsigned>(raws.size()));
    return bytes;
}

std::vector<int32_t> convertFrom(const Format &format, const std::vector<uint8_t> &bytes)
{
    // The sample count is the byte count divided by the sample width, so a trailing partial sample
    // is never read.
    std::vector<tSample> samples(bytes.size() / format.bytes);
    FormatConversion::convertFrom(format.format, bytes.data(), samples.data(), static_cast<unsigned>(samples.size()));
    std::vector<int32_t> raws;
    for (const tSample &sample : samples) {
        raws.push_back(sample.getRaw());
    }
    return raws;
}

// The raw value these tests treat as full scale: half of it gives 16384 at 16 bits and 0x400000 at
// 24 bits.
constexpr int32_t c_one = 1 << 27;

// The expected values fit a shift of 12 bits for 16-bit output and 4 bits for 24-bit output, with
// half a step rounding up. At 16 bits, 2048 gives 1 and -2048 gives 0. Values at or above c_one
// clip to the top code. At 32 bits the raw value moves up 4 bits, so c_one clips to 0x7FFFFFF0.
TEST(FormatConversion, RoundingAndClipping)
{
    const struct {
        const Format &format;
        std::vector<int32_t> raws;
        std::vector<int64_t> expected;
    } cases[] = {
        {c_s16,
         {c_one / 2, c_one, -c_one, -c_one - c_one / 2, c_one - 2048, c_one - 2049, 2048, 2047, -2048, -2049, INT32_MAX,
          INT32_MIN},
         {16384, 32767, -32768, -32768, 32767, 32767, 1, 0, 0, -1, 32767, -32768}},
        {c_s24,
         {c_one / 2, c_one, -c_one, c_one - 8, c_one - 9, 8, 7, -8, -9, INT32_MIN},
         {0x400000, 0x7FFFFF, -0x800000, 0x7FFFFF, 0x7FFFFF, 1, 0, 0, -1, -0x800000}},
        {c_s32,
         {c_one / 2, c_one, -c_one, c_one - 1, -c_one - 1, 1, -1, INT32_MAX, INT32_MIN},
         {0x40000000, 0x7FFFFFF0, INT32_MIN, 0x7FFFFFF0, INT32_MIN, 16, -16, 0x7FFFFFF0, INT32_MIN}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(convertTo(c.format, c.raws), bytesOf(c.format, c.expected)) << c.format.soxBits << " bits";
    }
    // Spells out the bytes, so a byte-order mistake shared by bytesOf and the converter still
    // fails here.
    EXPECT_EQ(convertTo(c_s24, {-c_one}), (std::vector<uint8_t>{0x00, 0x00, 0x80}));
    // Reading shifts back up: -32768 << 12 is exactly -c_one.
    EXPECT_EQ(convertFrom(c_s16, bytesOf(c_s16, {-32768})), std::vector<int32_t>{-c_one});
}

TEST(FormatConversion, RoundTripsAtTheExtremes)
{
    const struct {
        const Format &format;
        std::vector<int64_t> values;
    } cases[] = {
        {c_s16, {0, 1, -1, 16384, -16384, 32767, -32768, 12345}},
        {c_s24, {0, 1, -1, 0x400000, 0x7FFFFF, -0x800000, 0x123456, -0x654321}},
        // 32-bit samples keep 28 bits in the chain: the low four come back as 0.
        {c_s32, {0, 16, -16, 0x7FFFFFF0, INT32_MIN, 0x12345670, -0x76543210}},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> bytes = bytesOf(c.format, c.values);
        // The expected result is bytes in, converted in and out, equal to the same bytes. This
        // holds only for values whose low bits survive the trip.
        EXPECT_EQ(convertTo(c.format, convertFrom(c.format, bytes)), bytes) << c.format.soxBits << " bits";
    }
    // Reading 32 bits drops the low four bits and does not round them. 0x12345678 comes back as
    // 0x12345670, not 0x12345680.
    EXPECT_EQ(convertTo(c_s32, convertFrom(c_s32, bytesOf(c_s32, {0x7FFFFFFF, 0x12345678}))),
              bytesOf(c_s32, {0x7FFFFFF0, 0x12345670}));
}

class SoxSine : public testing::Test
{
protected:
    void SetUp() override
    {
        GError *error = nullptr;
        m_dir = g_dir_make_tmp("sonaveradsp-XXXXXX", &error);
        // An ASSERT in SetUp ends the test before the body runs. TearDown still runs, so it must
        // cope with a null m_dir.
        ASSERT_NE(m_dir, nullptr) << (error ? error->message : "");
    }
    void TearDown() override
    {
        // Each path handed out is unlinked, even one sox never created. Otherwise g_rmdir would
        // find the directory not empty.
        for (const std::string &file : m_files) {
            g_unlink(file.c_str());
        }
        if (m_dir) {
            g_rmdir(m_dir);
            g_free(m_dir);
        }
    }

    // Registers the file for removal in TearDown. Every file the test writes must come from here.
    std::string path(const std::string &name)
    {
        m_files.push_back(std::string(m_dir) + "/" + name);
        return m_files.back();
    }

    // Runs sox; returns what it wrote to standard error (where "stat" reports).
    std::string sox(const std::vector<std::string> &arguments)
    {
        std::vector<char *> argv{const_cast<char *>("sox")};
        for (const std::string &argument : arguments) {
            argv.push_back(const_cast<char *>(argument.c_str()));
        }
        // g_spawn_sync needs a null-terminated argv. The pointers stay valid only while arguments
        // lives.
        argv.push_back(nullptr);
        char *err = nullptr;
        gint status = 0;
        GError *error = nullptr;
        const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                          &err, &status, &error);
        EXPECT_TRUE(ran) << (error ? error->message : "");
        // Uses EXPECT, not ASSERT, so a failed run still returns whatever stderr text sox
        // produced.
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << (err ? err : "");
        std::string text = err ? err : "";
        g_free(err);
        if (error) {
            g_error_free(error);
        }
        return text;
    }

    std::vector<uint8_t> readFile(const std::string &file)
    {
        char *contents = nullptr;
        gsize length = 0;
        // On failure the vector is empty, and the caller's size check then reports it.
        EXPECT_TRUE(g_file_get_contents(file.c_str(), &contents, &length, nullptr)) << file;
        std::vector<uint8_t> bytes(contents, contents + length);
        g_free(contents);
        return bytes;
    }

    char *m_dir = nullptr;
    std::vector<std::string> m_files;
};

TEST_F(SoxSine, ConvertedInAndOutUnchanged)
{
    for (const Format *format : {&c_s16, &c_s24, &c_s32}) {
        const std::string bits = format->soxBits;
        const std::string in = path("in" + bits + ".raw");
        const std::string out = path("out" + bits + ".raw");
        const std::vector<std::string> raw = {"-t", "raw", "-r", "48000", "-e", "signed-integer",
                                              "-b", bits,  "-c", "1"};
        // -D turns off dither, so sox writes a plain sine and the stat peak can be checked
        // closely.
        std::vector<std::string> make = {"-D", "-n"};
        make.insert(make.end(), raw.begin(), raw.end());
        make.insert(make.end(), {in, "synth", "0.1", "sine", "1000", "vol", "0.5"});
        sox(make);

        const std::vector<uint8_t> bytes = readFile(in);
        // 0.1 s at 48000 Hz is 4800 samples. At 24 bits that is 14400 bytes.
        ASSERT_EQ(bytes.size(), 4800u * format->bytes) << bits;
        const std::vector<int32_t> samples = convertFrom(*format, bytes);
        std::vector<uint8_t> back = convertTo(*format, samples);
        std::vector<uint8_t> expected = bytes;
        if (format == &c_s32) {
            // The chain keeps 28 of the 32 bits.
            for (size_t i = 0; i < expected.size(); i += 4) {
                // Byte i is the least significant byte of a little-endian 32-bit sample, and its
                // low nibble is lost in the chain.
                expected[i] &= 0xF0;
            }
        }
        EXPECT_EQ(back, expected) << bits << " bits";
        // Writes the converted bytes back out so that sox, not this code, measures them.
        ASSERT_TRUE(g_file_set_contents(out.c_str(), reinterpret_cast<const char *>(back.data()),
                                        static_cast<gssize>(back.size()), nullptr));

        std::vector<std::string> stat = raw;
        stat.insert(stat.end(), {out, "-n", "stat"});
        const std::string report = sox(stat);
        const size_t at = report.find("Maximum amplitude:");
        ASSERT_NE(at, std::string::npos) << report;
        // sizeof counts the terminating NUL, so parsing starts one character past the colon.
        // strtod skips any further spaces.
        const double peak = std::strtod(report.c_str() + at + sizeof("Maximum amplitude:"), nullptr);
        EXPECT_NEAR(peak, 0.5, 0.001) << bits << " bits: " << report;
    }
}

TEST(FormatConversionDeathTest, OtherFormatsAreProgrammingErrors)
{
    tSample sample;
    uint8_t bytes[8] = {};
    // Only the three formats above are handled. Any other format must abort with this message
    // rather than write or read the buffer.
    EXPECT_DEATH(FormatConversion::convertTo(SND_PCM_FORMAT_FLOAT_LE, &sample, bytes, 1), "should not be reached");
    EXPECT_DEATH(FormatConversion::convertFrom(SND_PCM_FORMAT_U8, bytes, &sample, 1), "should not be reached");
}

} // namespace
