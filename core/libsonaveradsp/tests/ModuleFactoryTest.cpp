// ctest: private-bus
// The module factory and the stereo wrapper that builds on it: types by exact name, the classes
// and port counts they give, and the wrapper's port mapping, buffer sharing and parameters.

#include "DspTestSupport.h"

#include <sonaveradsp/InputStage.h>
#include <sonaveradsp/Meter.h>
#include <sonaveradsp/ModuleFactory.h>
#include <sonaveradsp/OutputStage.h>
#include <sonaveradsp/StereoWrapper.h>

#include <sonaveracpp/ParsingException.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <typeinfo>
#include <vector>

using Morvex::InputStage;
using Morvex::Meter;
using Morvex::Module;
using Morvex::ModuleFactory;
using Morvex::OutputStage;
using Morvex::Parameters;
using Morvex::ParsingException;
using Morvex::StereoWrapper;
using namespace DspTestSupport;

namespace
{

// The factory looks types up by exact name, so a different case, an empty name or a trailing blank
// each give a null pointer, while two requests with the same type and ID still give two separate
// instances.
TEST(ModuleFactory, RegisteredTypes)
{
    // Each row pairs a registered name with the dynamic class and port counts a module has right
    // after creation, before any parameters or setup.
    const struct {
        const char *type;
        const std::type_info &expected;
        unsigned inputs;
        unsigned outputs;
    } cases[] = {
        {"input", typeid(InputStage), 0, 2},
        {"meter", typeid(Meter), 1, 0},
        // The output stage's inputs follow its pattern, which has not been set yet.
        {"output", typeid(OutputStage), 0, 0},
    };
    for (const auto &c : cases) {
        std::unique_ptr<Module> module = ModuleFactory::get().createModule(c.type, "x");
        ASSERT_TRUE(module) << c.type;
        // Binding to a reference to the module makes typeid report the dynamic class instead of
        // Module.
        const Module &created = *module;
        EXPECT_EQ(typeid(created), c.expected) << c.type;
        EXPECT_EQ(module->getType(), c.type);
        EXPECT_EQ(module->getID(), "x");
        EXPECT_EQ(module->getNumInPorts(), c.inputs) << c.type;
        EXPECT_EQ(module->getNumOutPorts(), c.outputs) << c.type;
    }
    auto first = ModuleFactory::get().createModule("output", "out");
    auto second = ModuleFactory::get().createModule("output", "out");
    EXPECT_NE(first.get(), second.get());
    EXPECT_FALSE(ModuleFactory::get().createModule("Output", "x"));
    EXPECT_FALSE(ModuleFactory::get().createModule("", "x"));
    EXPECT_FALSE(ModuleFactory::get().createModule("output ", "x"));
}

// Four threads make the first calls to get() at the same time, and every one of them must receive
// the same address that a later call returns.
TEST(ModuleFactory, OneFactoryForConcurrentFirstCallers)
{
    std::vector<ModuleFactory *> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own slot, so join() is the only synchronisation the vector
        // needs.
        threads.emplace_back([&seen, i] { seen[i] = &ModuleFactory::get(); });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(seen, std::vector<ModuleFactory *>(4, &ModuleFactory::get()));
}

// Instances made here instead of by the factory, so that one-channel types of any shape can be
// wrapped.
StereoWrapper::Creator shaped(unsigned inputs, unsigned outputs, std::vector<TestModule *> *made = nullptr)
{
    // The type name is ignored and a TestModule of the given shape is built; its raw pointer is
    // recorded before ownership moves to the wrapper, so it stays valid only while the wrapper
    // lives.
    return [=](const Morvex::Tools::String &, const Morvex::Tools::String &id) {
        auto module = std::make_unique<TestModule>(id, inputs, outputs);
        if (made) {
            made->push_back(module.get());
        }
        return std::unique_ptr<Module>(std::move(module));
    };
}

TEST(StereoWrapper, GainShapedTypeMapsPortZeroLeftAndPortOneRight)
{
    std::vector<TestModule *> instances;
    // The wrapper calls the creator twice while it is constructed, for the left instance first and
    // then the right, with the suffixes "-left" and "-right" added to its own ID.
    auto vol = std::make_shared<StereoWrapper>("vol", "gain", shaped(1, 1, &instances));
    ASSERT_EQ(instances.size(), 2u);
    TestModule &left = *instances[0];
    TestModule &right = *instances[1];
    EXPECT_EQ(vol->getType(), "stereo-wrapped gain");
    EXPECT_EQ(left.getID(), "vol-left");
    EXPECT_EQ(right.getID(), "vol-right");
    EXPECT_EQ(vol->getNumInPorts(), 2u);
    EXPECT_EQ(vol->getNumOutPorts(), 2u);
    EXPECT_TRUE(vol->canProcessInPlace());

    vol->setParameters(Parameters{{"gain", "-6"}}, 48000);
    EXPECT_EQ(left.getParameters().get("gain"), "-6");
    EXPECT_EQ(right.getParameters().get("gain"), "-6");
    EXPECT_EQ(right.getSampleRate(), 48000u);

    auto source = std::make_shared<TestModule>("in", 0, 2);
    // The source is set up completely before it is wired, so its output buffers already exist when
    // the wrapper takes them.
    source->preSetup(testChain(), 1280);
    source->postSetup(1280);
    vol->preSetup(testChain(), 1280);
    vol->setInPortBuffer(0, source, 0);
    vol->setInPortBuffer(1, source, 1);
    // Only port 1 is marked, so port 0 is expected to get a buffer of its own while port 1 shares
    // the source's buffer.
    vol->activeInPlaceProcessingForPort(1);
    vol->postSetup(1280);

    EXPECT_EQ(right.getInPort(0), source->getOutPortBuffer(1)) << "a wire into vol[1] reaches vol-right's input 0";
    EXPECT_EQ(vol->getOutPort(1), source->getOutPort(1)) << "port 1 in place";
    EXPECT_NE(vol->getOutPort(0), source->getOutPort(0));
    EXPECT_EQ(left.getOutPort(0), vol->getOutPort(0)) << "the instances write into the wrapper's buffers";
    EXPECT_EQ(right.getOutPort(0), vol->getOutPort(1));

    // The check after process() expects this frame-3 sample in vol's port 0, which holds only if
    // the left instance writes into the wrapper's buffer.
    source->getOutPort(0)->getRawData()[3] = sample(0.25f);
    vol->process();
    EXPECT_EQ(left.blocks, 1u);
    EXPECT_EQ(right.blocks, 1u);
    EXPECT_EQ(vol->getOutPortBuffer(0)->getRawData()[3], sample(0.25f)) << "a reader of vol[0] sees vol-left's output";
}

TEST(StereoWrapper, TwoInputTypeSplitsItsInputs)
{
    std::vector<TestModule *> instances;
    auto mix = std::make_shared<StereoWrapper>("mix", "mixer", shaped(2, 1, &instances));
    // With two inputs per instance, each output cannot take the place of a single input, so
    // in-place processing is ruled out.
    EXPECT_FALSE(mix->canProcessInPlace());
    auto source = std::make_shared<TestModule>("in", 0, 2);
    source->preSetup(testChain(), 16);
    mix->preSetup(testChain(), 16);
    // The wrapper exposes four inputs for the two instances; port % 2 feeds them alternately from
    // the source's two channels.
    for (unsigned port = 0; port < 4; ++port) {
        mix->setInPortBuffer(port, source, port % 2);
    }
    EXPECT_NO_THROW(instances[0]->getInPort(1));
    EXPECT_NO_THROW(instances[1]->getInPort(1));
    // Stderr is captured only to keep the refusal of port 4, one past the last, out of the test
    // output.
    testing::internal::CaptureStderr();
    EXPECT_ANY_THROW(mix->setInPortBuffer(4, source, 0));
    testing::internal::GetCapturedStderr();
}

TEST(StereoWrapper, MeterShapedTypeHasNoOutputs)
{
    // Without a creator, the wrapper builds its instances through the factory, as the "meter" type
    // of the left instance shows.
    auto level = std::make_shared<StereoWrapper>("level", "meter");
    EXPECT_EQ(level->getType(), "stereo-wrapped meter");
    EXPECT_EQ(level->getNumInPorts(), 2u);
    EXPECT_EQ(level->getNumOutPorts(), 0u);
    EXPECT_EQ(level->getLeft()->getType(), "meter");
    level->preSetup(testChain(), 1280);
    level->postSetup(1280);
    EXPECT_EQ(level->getLeft()->getOutPort(0), nullptr) << "no buffer forwarded";
}

TEST(StereoWrapper, RefusedTypes)
{
    testing::internal::CaptureStderr();
    // An unknown type is refused as soon as the wrapper is constructed, and the factory's message
    // goes to stderr.
    EXPECT_THROW(StereoWrapper("x", "no-such-type"), ParsingException);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Module type no-such-type not found in module factory\n");

    // Only output 0 of each instance could be read: a type with more outputs is refused at setup.
    StereoWrapper input("in", "input");
    testing::internal::CaptureStderr();
    // The input type has two outputs, so it is accepted at construction and refused only at
    // preSetup.
    EXPECT_THROW(input.preSetup(testChain(), 1280), ParsingException);
    testing::internal::GetCapturedStderr();
}

} // namespace
