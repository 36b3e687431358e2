/*
 * Converts the host's stereo capture from the source rate to the chain's rate. setParameters
 * checks the rate, computes the fixed-point step and, when a rate changes, makes a fresh pair of
 * rings. It then hands all of this to the audio thread in one parameter set. Process appends each
 * block's input to the rings and works out how many output frames the input so far allows. It
 * fills them through getInSample while advancing a read position kept as whole samples plus a
 * 27-bit fraction.
 */
#include <sonaveradsp/Resampler.h>

#include <sonaveracpp/ParsingException.h>

#include <algorithm>
#include <memory>

namespace Morvex
{

namespace
{
// The low 27 bits, which form the fractional part of a Step (FixedPoint<5, 27>).
constexpr uint32_t c_fractionMask = (1u << 27) - 1;
} // namespace

Resampler::Resampler(const Tools::String &id) : InputStage(id) {}

Resampler::Step Resampler::parseSourceRate(const Parameters &parameters, unsigned sampleRate, const Tools::String &id,
                                           unsigned &sourceRate)
{
    const int rate = parameters.getInt("source-rate");
    // A rate of 0 would divide by zero below; a negative one would pass as a huge unsigned one.
    if (rate <= 0) {
        throw ParsingException("The source-rate %0 of module %1 is no positive number of Hz", rate, id);
    }
    if (sampleRate == 0) {
        throw ParsingException("Module %0 cannot resample to a sample rate of 0 Hz", id);
    }
    // For example, 44100 Hz into 48000 Hz gives 0.91875 input samples per output frame.
    const auto inverseRatio = static_cast<float>(static_cast<double>(rate) / static_cast<double>(sampleRate));
    // The step holds five integer bits.
    if (!(inverseRatio < 32.0f)) {
        throw ParsingException("The source-rate %0 of module %1 is 32 times its sample rate %2 or more", rate, id,
                               sampleRate);
    }
    sourceRate = static_cast<unsigned>(rate);
    return Step::fromFloat(inverseRatio);
}

void Resampler::setParameters(const Parameters &parameters, unsigned sampleRate)
{
    unsigned sourceRate = 0;
    const Step step = parseSourceRate(parameters, sampleRate, getID(), sourceRate);

    auto settings = std::make_unique<Settings>();
    settings->sourceRate = sourceRate;
    settings->chainRate = sampleRate;
    settings->step = step;
    // The rings are kept only if they exist and both rates match the last published ones.
    const bool sameRates = m_publishedLeft && sourceRate == getSourceRate() && sampleRate == m_publishedChainRate;
    if (!sameRates) {
        // One second at the faster of the two rates.
        const unsigned capacity = std::max(sampleRate, sourceRate);
        // Fresh rings replace the old ones instead of being resized. The set in use on the audio
        // thread holds the old pair through its shared_ptrs, so that pair lives as long as that
        // set.
        m_publishedLeft = std::make_shared<Ring>();
        m_publishedRight = std::make_shared<Ring>();
        m_publishedLeft->resize(capacity);
        m_publishedRight->resize(capacity);
        // The new generation tells process to restart its read position on the new rings.
        ++m_publishedGeneration;
    }
    settings->generation = m_publishedGeneration;
    settings->left = m_publishedLeft;
    settings->right = m_publishedRight;
    m_publishedStep = settings->step;
    m_publishedChainRate = sampleRate;
    InputStage::setParameters(parameters, sampleRate);
    m_sourceRate.store(sourceRate, std::memory_order_relaxed);
    setFutureParameterSet(settings.release());
}

double Resampler::getRatio() const
{
    const unsigned sourceRate = getSourceRate();
    return sourceRate == 0 ? 0.0 : static_cast<double>(getSampleRate()) / static_cast<double>(sourceRate);
}

tSample Resampler::getInSample(const Ring &buffer) const
{
    const uint32_t f = m_fraction & c_fractionMask;
    // m_readPosition - 1 is the earlier sample. The read position starts at 1, so the first output
    // uses the first sample written, at position 0.
    const tSample a = buffer.at(m_readPosition - 1);
    if (f == 0) {
        return a;
    }
    const tSample b = buffer.at(m_readPosition);
    // The weights are (2^27 - f) and f over 2^27, so an f of 2^26 gives the mean of a and b.
    const auto first = static_cast<int32_t>((static_cast<int64_t>(a.getRaw()) * ((1 << 27) - f)) >> 27);
    const auto second = static_cast<int32_t>((static_cast<int64_t>(b.getRaw()) * f) >> 27);
    // Adding as unsigned wraps with defined behaviour instead of overflowing a signed int.
    return tSample::fromRaw(static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(second)));
}

void Resampler::process()
{
    const auto *settings = static_cast<const Settings *>(getCurrentParameterSet());
    if (!settings) {
        return;
    }
    // A new pair of rings starts empty, so reading starts again from its beginning.
    if (settings->generation != m_generation) {
        m_generation = settings->generation;
        m_readPosition = 1;
        m_fraction = 0;
    }
    // Equal rates bypass the rings entirely.
    if (settings->sourceRate == settings->chainRate) {
        InputStage::process();
        return;
    }
    AlsaAudioBuffersWrapperBase *input = getInput();
    AudioBuffer *const leftOut = getOutBuffer(0);
    AudioBuffer *const rightOut = getOutBuffer(1);
    if (!input || !leftOut || !rightOut) {
        return;
    }
    Ring &left = *settings->left;
    Ring &right = *settings->right;
    AlsaChannelBuffer &leftIn = input->getChannel(0);
    AlsaChannelBuffer &rightIn = input->getChannel(1);
    const unsigned numFrames = leftIn.getNumFrames();
    for (unsigned i = 0; i < numFrames; ++i) {
        const tSample l = leftIn.getSample(i);
        const tSample r = rightIn.getSample(i);
        // Written one frame at a time, so a write never exceeds the ring's capacity of one second.
        left.write(&l, 1);
        right.write(&r, 1);
    }

    // One input sample beyond the read position must be there to interpolate towards.
    const int64_t available = static_cast<int64_t>(left.getWritePosition()) - static_cast<int64_t>(m_readPosition) - 1;
    int64_t count = 0;
    if (available >= 1) {
        // At the start, 44100 Hz to 48000 Hz with 441 input frames gives write position 441 and
        // available 439. count is 439 * 48000 / 44100 = 477, rounded down.
        count = available * static_cast<int64_t>(settings->chainRate) / static_cast<int64_t>(settings->sourceRate);
    }
    // Never more than the outputs hold: the rest waits in the rings for the next block.
    const unsigned room = std::min(leftOut->getNumSampleFramesCapacity(), rightOut->getNumSampleFramesCapacity());
    const auto n = static_cast<unsigned>(std::min<int64_t>(count, room));
    leftOut->setSize(n);
    rightOut->setSize(n);
    tSample *leftData = leftOut->getRawData();
    tSample *rightData = rightOut->getRawData();
    const uint32_t step = settings->step.getRaw();
    // With a step of about 0.91875, the first frame leaves only a fraction of 0.91875. After the
    // second frame the sum is 1.8375, so the read position moves one sample and the fraction keeps
    // 0.8375.
    for (unsigned k = 0; k < n; ++k) {
        leftData[k] = getInSample(left);
        rightData[k] = getInSample(right);
        // 64 bits: a step of nearly 32 would carry out of a 32-bit sum.
        const uint64_t position = static_cast<uint64_t>(m_fraction) + step;
        m_readPosition += position >> 27;
        m_fraction = static_cast<uint32_t>(position) & c_fractionMask;
    }
}

} // namespace Morvex
