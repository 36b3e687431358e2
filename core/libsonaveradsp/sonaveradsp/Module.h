#pragma once

#include <sonaveradsp/AudioBuffer.h>
#include <sonaveradsp/Parameters.h>

#include <sonaveracpp/MainLoopCallback.h>
#include <sonaveracpp/String.h>

#include <atomic>
#include <bitset>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace Morvex
{

class Chain;

// The base of every node of a DSP chain: identity, ports, text parameters, the lock-free
// hand-over of prepared parameters to the audio thread, the setup by which the chain connects
// ports and shares buffers for in-place processing, compile flags and per-port peak meters.
//
// Threads: construction, parameters, setup and the freeing of replaced parameter sets belong to
// the control thread (the host's main loop, the thread that constructed the module); process()
// and what it calls run on the audio thread, which neither locks nor allocates.
class Module
{
public:
    // What a module prepares on the control thread for its process(): a subclass derives its own
    // set, creates it with new and hands it over with setFutureParameterSet; the module owns it
    // from then on and deletes it through the virtual destructor.
    class ParameterSet
    {
    public:
        ParameterSet() = default;
        ParameterSet(const ParameterSet &) {}
        ParameterSet &operator=(const ParameterSet &) { return *this; }
        virtual ~ParameterSet();

    private:
        friend class Module;
        // The link of the list of replaced sets waiting for the main loop; set by the audio
        // thread when it retires the set, so retiring never allocates.
        ParameterSet *m_nextRetired = nullptr;
    };

    // One input port: the producing module and its output port; inPlace when this module writes
    // its result into the producer's buffer.
    struct InPortSpec {
        std::shared_ptr<Module> module;
        unsigned port = 0;
        bool inPlace = false;
    };

    explicit Module(const Tools::String &id);
    virtual ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    // Default: as many inputs as outputs (output i then corresponds to input i).
    virtual bool canProcessInPlace() const;
    // Default: sizes the port tables to the port counts; new inputs are unconnected.
    virtual void preSetup(Chain &chain, unsigned maxFramesPerProcessCall);
    // Room every output buffer has beyond the largest block: a time stretcher lengthens a block
    // by one frame.
    static constexpr unsigned c_lengthenedBlockReserve = 1;

    // Default: output i of an in-place module takes the buffer of the producer feeding input i
    // when that input is marked in place; every output still without a buffer gets one of
    // maxFramesPerProcessCall frames, with room for c_lengthenedBlockReserve more. ParsingException for an unconnected
    // input of an in-place module.
    virtual void postSetup(unsigned maxFramesPerProcessCall);
    // Default: keeps both. Overrides call this first, then parse the values.
    virtual void setParameters(const Parameters &parameters, unsigned sampleRate);
    virtual unsigned getNumOutPorts() const = 0;
    virtual unsigned getNumInPorts() const = 0;
    // One block, on the audio thread.
    virtual void process() = 0;
    // One block of this module and of other, its right-hand twin in a stereo wrapper (same type),
    // in one pass over the frames, with the results of process() on this and then on other.
    // Default: false, having done nothing; the wrapper then runs the two one after the other.
    virtual bool processAlongside(Module &other);
    virtual void activeInPlaceProcessingForPort(unsigned inPort);
    // Connects input inPort to output sourcePort of source and clears its in-place mark.
    // IllegalArgumentException for an input port this module does not have or an output port the
    // source does not have.
    virtual void setInPortBuffer(unsigned inPort, std::shared_ptr<Module> source, unsigned sourcePort);
    virtual void setOutPortBuffer(unsigned outPort, std::shared_ptr<AudioBuffer> buffer);
    virtual const Parameters &getParameters() const;
    // Called once, right after a chain has taken the module in.
    virtual void onModuleAddedToChain(Chain &chain);
    // Forgets the producers of all inputs: modules hold their sources, so wires that form a loop
    // would keep each other alive after the chain is gone.
    void disconnectInPorts();

    const Tools::String &getID() const { return m_id; }
    const Tools::String &getType() const { return m_type; }
    void setType(const Tools::String &type) { m_type = type; }
    // The id with every character that is not alphanumeric replaced by "_".
    Tools::String getDotSafeID() const;
    // The module as one Graphviz node statement.
    void describe(std::stringstream &out) const;

    std::shared_ptr<AudioBuffer> getOutPort(unsigned outPort);
    std::shared_ptr<const AudioBuffer> getOutPortBuffer(unsigned outPort) const;
    // The output buffer of the producer connected to inPort; ParsingException when unconnected.
    std::shared_ptr<const AudioBuffer> getInPort(unsigned inPort) const;
    // The same two buffers without taking a share of them, for the audio thread's block at hand
    // (the modules hold their buffers while the chain runs), which thus saves two atomic counts.
    AudioBuffer *getOutBuffer(unsigned outPort);
    const AudioBuffer *getInBuffer(unsigned inPort) const;
    unsigned getSampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    // Changes one key and applies all parameters again with the stored sample rate.
    void setParameter(const Tools::String &key, const Tools::String &value);

    // Control side: publishes a set for the audio thread; a set published earlier and not yet
    // adopted is deleted. Only on the control thread (asserted).
    void setFutureParameterSet(volatile ParameterSet *set);
    // Audio side: adopts a newly published set, if any, and returns the set to use (null before
    // the first). The replaced set waits for the main loop. Lock-free and allocation-free.
    ParameterSet *getCurrentParameterSet();
    // Main-loop side: deletes the sets the audio thread has replaced.
    void deleteOldParameterSet();

    // std::out_of_range for positions of 8 or more.
    void setCompileFlag(int position);
    void resetCompileFlag(int position);
    void resetCompileFlags();
    bool getCompileFlag(int position) const;

    // One peak meter per output port; written on the audio thread, read and reset elsewhere
    // (a lost peak only affects what is printed).
    void allocateMeters();
    void storeMeters();
    void resetMeters();
    float getStoredMeter(unsigned outPort) const;

private:
    bool isOnControlThread() const;

    Tools::String m_id;
    Tools::String m_type;
    std::vector<InPortSpec> m_ins;
    std::vector<std::shared_ptr<AudioBuffer>> m_outs;
    Parameters m_parameters;
    // Sets the audio thread has replaced, newest first, linked through the sets themselves: the
    // audio thread pushes, the main loop takes the whole list at once (so no set is lost when
    // the audio thread adopts twice before the main loop runs, and nothing is freed twice).
    std::atomic<ParameterSet *> m_oldParameterSet{nullptr};
    ParameterSet *m_currentParameterSet = nullptr; // audio thread
    std::atomic<ParameterSet *> m_futureParameterSet{nullptr};
    std::bitset<8> m_compileFlags;
    std::vector<std::atomic<float>> m_meters;
    std::atomic<unsigned> m_sampleRate{0};
    const std::thread::id m_controlThread;
    Tools::MainLoopCallback m_parameterSetCleanup;
};

} // namespace Morvex
