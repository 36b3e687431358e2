// ctest: private-bus
// The chain: building from configuration files, shortcut wires, wiring and in-place sharing,
// the signal-flow order, the configuration errors found at compile, running blocks without
// allocating, meters, and letting go of modules wired into a loop.

#include "AllocationCounting.h"
#include "DspTestSupport.h"

#include <sonaveradsp/Chain.h>
#include <sonaveradsp/ChainParser.h>
#include <sonaveradsp/Gain.h>
#include <sonaveradsp/IllegalArgumentException.h>
#include <sonaveradsp/InputStage.h>
#include <sonaveradsp/OutputStage.h>

#include <sonaveracpp/ParsingException.h>
#include <sonaveracpp/Tracer.h>

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using AllocationCounting::t_allocations;
using AllocationCounting::t_countAllocations;
using Morvex::Chain;
using Morvex::ChainParser;
using Morvex::Gain;
using Morvex::IllegalArgumentException;
using Morvex::InputStage;
using Morvex::Module;
using Morvex::OutputStage;
using Morvex::ParsingException;
using Morvex::StereoWrapper;
using Morvex::Tools::String;
using namespace DspTestSupport;

namespace
{

// Returns the IDs in list order. After compile that order is the signal-flow order that tests
// compare.
std::vector<std::string> idsOf(const Chain::ModuleList &modules)
{
    std::vector<std::string> ids;
    for (const auto &module : modules) {
        ids.push_back(module->getID());
    }
    return ids;
}

size_t indexOf(const Chain &chain, const std::string &id)
{
    const auto ids = idsOf(chain.getModules());
    // Returns the list's size when the ID is absent, so comparisons of two indexes only mean
    // something when both IDs exist.
    return static_cast<size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
}

// What g_print writes while it lives.
class PrintCapture
{
public:
    PrintCapture()
    {
        s_text.clear();
        // GPrintFunc is a plain function pointer, so the lambda cannot capture anything. The text
        // therefore lives in a static that each new capture clears, and captures are used one at a
        // time.
        m_previous = g_set_print_handler([](const gchar *text) { s_text += text; });
    }
    // Restoring the handler that was there before lets g_print behave as usual after the block.
    ~PrintCapture() { g_set_print_handler(m_previous); }
    const std::string &text() const { return s_text; }

private:
    static std::string s_text;
    GPrintFunc m_previous;
};
std::string PrintCapture::s_text;

TEST(Chain, TheWorkedExample)
{
    Chain chain(48000, exampleChainFile());

    // The order is in, vol, out, level: each module comes after the ones feeding it.
    EXPECT_EQ(idsOf(chain.getModules()), (std::vector<std::string>{"in", "vol", "out", "level"}));
    // The map is keyed by the input port and holds the output port feeding it. The file's shortcut
    // wire from in to vol appears here as two ported wires.
    const Chain::WireMap wires{
        {"level[0]", "vol[0]"}, {"out[0]", "vol[0]"}, {"out[1]", "vol[1]"}, {"vol[0]", "in[0]"}, {"vol[1]", "in[1]"}};
    EXPECT_EQ(chain.getWires(), wires);

    auto in = chain.findModule("in");
    auto vol = std::dynamic_pointer_cast<StereoWrapper>(chain.findModule("vol"));
    ASSERT_TRUE(vol);
    EXPECT_EQ(vol->getType(), "stereo-wrapped gain");
    EXPECT_EQ(vol->getLeft()->getID(), "vol-left");
    EXPECT_EQ(vol->getRight()->getParameters().getString("gain"), "-6");
    // vol works in the input stage's buffers; vol[0] feeds two inputs, which share nothing.
    EXPECT_EQ(vol->getOutPort(0), in->getOutPort(0));
    EXPECT_EQ(vol->getOutPort(1), in->getOutPort(1));
    EXPECT_EQ(chain.findModule("out")->getInPort(0), vol->getOutPortBuffer(0));
    EXPECT_EQ(chain.findModule("level")->getInPort(0), vol->getOutPortBuffer(0));
    EXPECT_EQ(chain.getSampleRate(), 48000u);
    EXPECT_EQ(chain.getMaxNumFramesPerProcessCall(), 1280u);
    EXPECT_NE(chain.getHiddenVolumeManager(), nullptr);

    Hosted host(chain, 4);
    host.capture.channel(0).samples() = {sample(0.5f), sample(-0.25f), sample(1.0f), raw(3)};
    host.capture.channel(1).samples() = {sample(0.125f), raw(0), raw(-1), sample(-1.0f)};
    chain.process();
    // Every expected sample is half the captured one. raw(3) becomes raw(1) and raw(-1) stays
    // raw(-1), so odd raw values round down rather than toward zero.
    EXPECT_EQ(host.playback.channel(0).samples(),
              (std::vector<tSample>{sample(0.25f), sample(-0.125f), sample(0.5f), raw(1)}));
    EXPECT_EQ(host.playback.channel(1).samples(),
              (std::vector<tSample>{sample(0.0625f), raw(0), raw(-1), sample(-0.5f)}));
}

// A minimal chain around one mono gain g: in[0] -> g -> out[0], in[1] -> out[1].
std::string chainAround(const std::string &gainBody, const std::string &extra = "")
{
    // gainBody goes inside g, and extra is placed just before the closing tag. A cable's out
    // attribute names the source port and its in attribute the port it feeds.
    return "<chain><module type=\"input\" id=\"in\"/><module type=\"gain\" id=\"g\">" + gainBody +
           "</module><module type=\"output\" id=\"out\"><parameter id=\"interleave-pattern\">01</parameter></module>"
           "<cable out=\"in[0]\" in=\"g[0]\"/><cable out=\"g[0]\" in=\"out[0]\"/><cable out=\"in[1]\" in=\"out[1]\"/>" +
           extra + "</chain>";
}

std::string gainOf(Chain &chain)
{
    const auto &parameters = chain.findModule("g")->getParameters().getParams();
    auto found = parameters.find("gain");
    // "(none)" tells a missing key apart from one whose value is empty.
    return found == parameters.end() ? "(none)" : found->second;
}

// Fatal marks files that end the process instead of throwing; only the death test runs those.
enum class Outcome { Compiles, Parsing, IllegalArgument, InvalidArgument, Fatal };

struct ConfigCase {
    const char *name;
    std::string xml;
    Outcome outcome;
    std::string message;                       // what() of the exception
    // check is left empty for every outcome but Compiles.
    std::function<void(Chain &chain)> check{}; // for configurations that compile
};

std::vector<ConfigCase> configCases()
{
    const std::string base = chainAround("<parameter id=\"gain\">-6</parameter>");
    // Among the cases: a second parameter with the same id wins, and parameter text keeps its
    // blanks and decoded entities. Cables may come before the modules they name. A second cable
    // into out[0] replaces g's only consumer, so g is refused as never running. Cutting the text
    // at 60 characters leaves it malformed.
    return {
        {"parameter outside a module", "<chain><parameter id=\"gain\">5</parameter>" + base.substr(7),
         Outcome::Compiles, "", [](Chain &c) { EXPECT_EQ(gainOf(c), "-6"); }},
        {"parameter without id", chainAround("<parameter>5</parameter>"), Outcome::Compiles, "",
         [](Chain &c) { EXPECT_TRUE(c.findModule("g")->getParameters().getParams().empty()); }},
        {"two parameters with one id",
         chainAround("<parameter id=\"gain\">5</parameter><parameter id=\"gain\" type=\"x\">-6</parameter>"),
         Outcome::Compiles, "", [](Chain &c) { EXPECT_EQ(gainOf(c), "-6"); }},
        {"parameter text is not trimmed", chainAround("<parameter id=\"gain\"> -6 &amp;</parameter>"),
         Outcome::Compiles, "", [](Chain &c) { EXPECT_EQ(gainOf(c), " -6 &"); }},
        {"a cable into a module defined later",
         "<chain><cable out=\"in[0]\" in=\"g[0]\"/><cable out=\"g[0]\" in=\"out[0]\"/>"
         "<cable out=\"in[1]\" in=\"out[1]\"/><module type=\"input\" id=\"in\"/><module type=\"gain\" id=\"g\"/>"
         "<module type=\"output\" id=\"out\"><parameter id=\"interleave-pattern\">10</parameter></module></chain>",
         Outcome::Compiles, "",
         [](Chain &c) {
             // Although the cables come before every module, compile orders the modules by signal
             // flow: in, then g, then out.
             EXPECT_EQ(idsOf(c.getModules()), (std::vector<std::string>{"in", "g", "out"}));
         }},
        {"two cables into one input: the later counts", chainAround("", "<cable out=\"in[0]\" in=\"out[0]\"/>"),
         Outcome::Parsing, "Module g feeds no module without outputs and would never run"},
        {"a comment and an XML declaration",
         "<?xml version=\"1.0\"?>\n<!-- chain -->" + chainAround("<!-- x --><parameter id=\"gain\">-6</parameter>"),
         Outcome::Compiles, "", [](Chain &c) { EXPECT_EQ(gainOf(c), "-6"); }},
        {"a port reference with blanks before the number", chainAround("", "<cable out=\"g[ 0]\" in=\"out[0]\"/>"),
         Outcome::Compiles, "", [](Chain &c) { EXPECT_EQ(c.getWires().at("out[0]"), "g[ 0]"); }},
        {"a cable without in", chainAround("", "<cable out=\"g[0]\"/>"), Outcome::Parsing,
         "something is wrong with the port spec - should be moduleid[portnum]: \n"},
        {"an unknown type", chainAround("", "<module type=\"flanger\" id=\"f\"/>"), Outcome::Parsing,
         "Module type flanger not found in module factory"},
        {"an unknown stereo type", chainAround("", "<stereo-module type=\"flanger\" id=\"f\"/>"), Outcome::Parsing,
         "Module type flanger not found in module factory"},
        {"a stereo biquad of a filter type that does not exist",
         chainAround("", "<stereo-module type=\"biquad\" id=\"b\"><parameter id=\"type\">Peak</parameter>"
                         "<parameter id=\"frequency\">100</parameter></stereo-module>"),
         Outcome::Parsing,
         "The type Peak is unknown for the BiQuad module. Supported values are bandpass, hipass, hishelf, lopass, "
         "loshelf, notch, passthru, peak"},
        {"a wire from x[5] of a one-output module", chainAround("", "<cable out=\"g[5]\" in=\"out[0]\"/>"),
         Outcome::Parsing, "The wire from g[5] to out[0] reads output port 5, which module g does not have"},
        {"a wire into a port the module does not have", chainAround("", "<cable out=\"in[1]\" in=\"out[-1]\"/>"),
         Outcome::IllegalArgument, "inport -1 of module out does not exist"},
        {"a port number that is no number", chainAround("", "<cable out=\"g[x]\" in=\"out[0]\"/>"),
         Outcome::InvalidArgument, "stoi"},
        {"a shortcut wire between different port counts", chainAround("", "<cable out=\"in\" in=\"g\"/>"),
         Outcome::Parsing, "something is wrong with the port spec - should be moduleid[portnum]: g\n"},
        {"a module feeding nothing",
         chainAround("", "<module type=\"gain\" id=\"idle\"/><cable out=\"in[0]\" in=\"idle[0]\"/>"), Outcome::Parsing,
         "Module idle feeds no module without outputs and would never run"},
        {"a loop of two modules before a sink",
         chainAround("", "<module type=\"gain\" id=\"a\"/><module type=\"gain\" id=\"b\"/>"
                         "<cable out=\"b[0]\" in=\"a[0]\"/><cable out=\"a[0]\" in=\"b[0]\"/>"
                         "<cable out=\"a[0]\" in=\"out[0]\"/><cable out=\"in[0]\" in=\"g[0]\"/>"
                         "<module type=\"meter\" id=\"m\"/><cable out=\"g[0]\" in=\"m[0]\"/>"),
         Outcome::Compiles, "",
         [](Chain &c) {
             // The a-b loop still reaches out, so both come before it. All six modules (in, g,
             // out, a, b, m) are kept.
             EXPECT_LT(indexOf(c, "a"), indexOf(c, "out"));
             EXPECT_LT(indexOf(c, "b"), indexOf(c, "out"));
             EXPECT_EQ(c.getModules().size(), 6u);
         }},
        {"a loop that reaches no sink",
         chainAround("", "<module type=\"gain\" id=\"a\"/><module type=\"gain\" id=\"b\"/>"
                         "<cable out=\"b[0]\" in=\"a[0]\"/><cable out=\"a[0]\" in=\"b[0]\"/>"),
         Outcome::Parsing, "Module a feeds no module without outputs and would never run"},
        {"an unconnected input of a module that does not process in place",
         "<chain><module type=\"input\" id=\"in\"/><module type=\"output\" id=\"out\">"
         "<parameter id=\"interleave-pattern\">01</parameter></module><cable out=\"in[0]\" in=\"out[0]\"/></chain>",
         Outcome::Parsing, "Input port 1 of module out is not connected!\n"},
        {"a refused parameter", chainAround("<parameter id=\"gain\">30</parameter>"), Outcome::Parsing,
         "The gain 30 of module g is not below 24 dB"},
        {"a truncated file", chainAround("").substr(0, 60), Outcome::Fatal, "Could not parse dsp config file"},
        {"a file that ends inside an open element", "<chain><module type=\"input\" id=\"in\"/>", Outcome::Fatal,
         "Could not parse dsp config file"},
        {"an unknown entity", chainAround("<parameter id=\"gain\">&minus;6</parameter>"), Outcome::Fatal,
         "Could not parse dsp config file"},
        {"invalid UTF-8", chainAround("<parameter id=\"gain\">\xff</parameter>"), Outcome::Fatal,
         "Could not parse dsp config file"},
        {"an empty file", "", Outcome::Fatal, "Could not parse dsp config file"},
    };
}

bool xmllintAccepts(const std::string &path)
{
    gint status = -1;
    const gchar *argv[] = {"xmllint", "--noout", path.c_str(), nullptr};
    // Both output streams go to /dev/null so xmllint's complaints do not clutter the test log. A
    // failed spawn is reported here, and a nonzero exit makes the result false.
    EXPECT_TRUE(g_spawn_sync(
        nullptr, const_cast<gchar **>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, nullptr, nullptr, &status, nullptr));
    return g_spawn_check_wait_status(status, nullptr);
}

// Loading the file throws E with that message.
template <typename E> void expectRefused(const std::string &path, const std::string &message)
{
    try {
        Chain chain(48000, path);
        ADD_FAILURE() << "compiled";
    } catch (const E &e) {
        EXPECT_EQ(e.what(), message);
    }
}

TEST(Chain, ConfigurationFiles)
{
    TempFolder folder;
    int index = 0;
    for (const ConfigCase &c : configCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write("case" + std::to_string(index++) + ".xml", c.xml);
        // GMarkup and libxml2 agree on which files are well-formed.
        EXPECT_EQ(xmllintAccepts(path), c.outcome != Outcome::Fatal);
        switch (c.outcome) {
        case Outcome::Compiles: {
            Chain chain(48000, path);
            c.check(chain);
            // Each configuration that compiles also has to run one 8-frame block.
            Hosted host(chain, 8);
            chain.process();
            break;
        }
        case Outcome::Parsing:
            expectRefused<ParsingException>(path, c.message);
            break;
        case Outcome::IllegalArgument:
            expectRefused<IllegalArgumentException>(path, c.message);
            break;
        case Outcome::InvalidArgument:
            expectRefused<std::invalid_argument>(path, c.message);
            break;
        case Outcome::Fatal:
            // Fatal cases would end this process, so ChainDeathTest runs them.
            break; // below
        }
    }
}

TEST(ChainDeathTest, MalformedFilesEndTheProcess)
{
    // The threadsafe style starts each death test's child by re-running the test binary instead of
    // continuing from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder folder;
    int index = 0;
    for (const ConfigCase &c : configCases()) {
        if (c.outcome == Outcome::Fatal) {
            SCOPED_TRACE(c.name);
            const std::string path = folder.write("case" + std::to_string(index++) + ".xml", c.xml);
            // The index counts only Fatal cases. The message is a regular expression matched
            // against what the child writes to standard error.
            EXPECT_DEATH(Chain(48000, path), c.message);
        }
    }
}

TEST(ChainDeathTest, AFileThatCannotBeReadEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Chain(48000, "/nonexistent/chain.xml"), "Could not open dsp config file: .*chain.xml");
}

TEST(ChainParser, AnExceptionInsideTheParserReachesTheCallerAndTheParseStops)
{
    Chain chain(48000);
    ChainParser parser(chain);
    const std::string xml =
        "<c><module type=\"gain\" id=\"a\"/><module type=\"nothing\" id=\"b\"/><module type=\"gain\" id=\"c\"/></c>";
    GError *error = nullptr;
    // The exception thrown from inside parsing reaches the caller, and error stays null. Module a
    // was added before the unknown type stopped the parse, so c never is.
    EXPECT_THROW(parser.parse(xml.data(), xml.size(), &error), ParsingException);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(idsOf(chain.getModules()), std::vector<std::string>{"a"});

    // Malformed content is reported, not thrown.
    Chain other(48000);
    ChainParser second(other);
    const std::string broken = "<c><module type=\"gain\" id=\"a\"></c>";
    // Malformed text is not thrown. parse returns false and fills the GError, which the caller
    // must free.
    EXPECT_FALSE(second.parse(broken.data(), broken.size(), &error));
    ASSERT_NE(error, nullptr);
    g_error_free(error);
}

TEST(ChainParser, EveryModuleGetsItsParametersAndTheRateOnce)
{
    Chain chain(44100);
    ChainParser parser(chain);
    const std::string xml = "<c><module type=\"gain\" id=\"a\"/><module type=\"gain\" id=\"b\">"
                            "<parameter id=\"gain\">6</parameter></module>"
                            "<cable out=\"a[0]\" in=\"b[0]\"/><cable in=\"c\"/></c>";
    ASSERT_TRUE(parser.parse(xml.data(), xml.size(), nullptr));
    // parse alone leaves a with rate 0. Only applyDelayedParameters hands out the rate and the
    // parameter sets.
    EXPECT_EQ(chain.findModule("a")->getSampleRate(), 0u);
    parser.applyDelayedParameters();
    EXPECT_EQ(chain.findModule("a")->getSampleRate(), 44100u);
    EXPECT_TRUE(chain.findModule("a")->getParameters().getParams().empty());
    EXPECT_EQ(chain.findModule("b")->getParameters().getString("gain"), "6");
    // The cable without an out attribute is stored with an empty source, because findAttribute
    // returns "" for an attribute that is not there.
    EXPECT_EQ(chain.getWires(), (Chain::WireMap{{"b[0]", "a[0]"}, {"c", ""}}));

    // Both arrays end with nullptr, as GMarkup passes attribute names and values.
    const gchar *names[] = {"type", "id", nullptr};
    const gchar *values[] = {"gain", "x", nullptr};
    EXPECT_EQ(ChainParser::findAttribute(names, values, "id"), "x");
    EXPECT_EQ(ChainParser::findAttribute(names, values, "in"), "");
}

TEST(Chain, PortSpecs)
{
    Chain chain(48000);
    chain.addModule("gain", "eq");
    // stoi skips the leading blank. -1 passes here and is only refused when wired, as the
    // IllegalArgument case shows.
    EXPECT_EQ(chain.parseWirePort("eq[ 2]"), 2);
    EXPECT_EQ(chain.parseWirePort("eq[-1]"), -1);
    EXPECT_THROW(chain.parseWirePort("eq[x]"), std::invalid_argument);
    // The number does not fit in an int, so stoi throws out_of_range.
    EXPECT_THROW(chain.parseWirePort("eq[99999999999]"), std::out_of_range);
    try {
        chain.parseWirePort("eq");
        ADD_FAILURE();
    } catch (const ParsingException &e) {
        EXPECT_STREQ(e.what(), "something is wrong with the port spec - should be moduleid[portnum]: eq");
    }
    EXPECT_EQ(chain.parseWireModule("eq[7]")->getID(), "eq");
    for (const char *port : {"eq", "nothing[0]", "[0]"}) {
        try {
            chain.parseWireModule(port);
            ADD_FAILURE() << port;
        } catch (const ParsingException &e) {
            // parseWireModule's message ends with a newline, while parseWirePort's does not. "[0]"
            // fails because it names an empty module ID.
            EXPECT_EQ(e.what(), std::string("something is wrong with the port spec - should be moduleid[portnum]: ") +
                                    port + "\n");
        }
    }
    EXPECT_EQ(chain.tryFindModule("nothing"), nullptr);
    try {
        chain.findModule("nothing");
        ADD_FAILURE();
    } catch (const ParsingException &e) {
        EXPECT_STREQ(e.what(), "chain does not contain a module with ID nothing!");
    }
    // Type names are case sensitive, so "Gain" finds no module type.
    EXPECT_THROW(chain.addModule("Gain", "x"), ParsingException);
}

TEST(Chain, ShortcutWiresAndInPlaceSharing)
{
    Chain chain(48000);
    chain.addModule("input", "in");
    chain.addStereoModule("gain", "eq");
    auto out = chain.addModule("output", "out");
    out->setParameters(Morvex::Parameters{{"interleave-pattern", "01"}}, 48000);
    chain.addModule("meter", "m");
    chain.pullWire("eq", "in");
    chain.pullWire("eq[1]", "in[0]"); // loses against the shortcut wire into eq
    chain.pullWire("out[0]", "eq[0]");
    chain.pullWire("out[1]", "eq[1]");
    chain.pullWire("m[0]", "eq[1]");
    chain.compile();

    EXPECT_EQ(
        chain.getWires(),
        (Chain::WireMap{
            {"eq[0]", "in[0]"}, {"eq[1]", "in[1]"}, {"m[0]", "eq[1]"}, {"out[0]", "eq[0]"}, {"out[1]", "eq[1]"}}));
    EXPECT_EQ(idsOf(chain.getModules()), (std::vector<std::string>{"in", "eq", "out", "m"}));
    // eq[0] feeds only out[0], while eq[1] feeds both out[1] and m[0], so only the first input
    // uses its output exclusively.
    EXPECT_TRUE(chain.isExclusiveOutportUser("out[0]", "eq[0]"));
    EXPECT_FALSE(chain.isExclusiveOutportUser("out[1]", "eq[1]"));
    // in[0] and in[1] each feed one input of a module able to work in place.
    auto in = chain.findModule("in");
    auto eq = chain.findModule("eq");
    // Each input-stage port feeds exactly one input of eq, so eq works in place in the input
    // stage's buffers.
    EXPECT_EQ(eq->getOutPort(0), in->getOutPort(0));
    EXPECT_EQ(eq->getOutPort(1), in->getOutPort(1));
}

TEST(Chain, AnOutputFeedingTwoInputsIsSharedWithNeither)
{
    Chain chain(48000);
    chain.addModule("input", "in");
    auto a = chain.addModule("gain", "a");
    auto b = chain.addModule("gain", "b");
    auto c = chain.addModule("gain", "c");
    auto out = chain.addModule("output", "out");
    out->setParameters(Morvex::Parameters{{"interleave-pattern", "01"}}, 48000);
    pullWires(chain, {{"a[0]", "in[0]"}, {"b[0]", "in[0]"}, {"c[0]", "b[0]"}, {"out[0]", "a[0]"}, {"out[1]", "c[0]"}});
    chain.compile();
    auto in = chain.findModule("in");
    // in[0] feeds both a and b, so neither may work in its buffer, and each gets a buffer of its
    // own.
    EXPECT_NE(a->getOutPort(0), in->getOutPort(0));
    EXPECT_NE(b->getOutPort(0), in->getOutPort(0));
    EXPECT_NE(a->getOutPort(0), b->getOutPort(0));
    // b[0] feeds only c, so c works in place in b's buffer.
    EXPECT_EQ(c->getOutPort(0), b->getOutPort(0));
    EXPECT_EQ(idsOf(chain.getModules()).back(), "out");
}

TEST(Chain, FindsModulesInsideStereoWrappers)
{
    Chain chain(48000);
    chain.addModule("gain", "mono");
    chain.addStereoModule("gain", "pair");
    chain.addModule("meter", "m");
    std::vector<std::string> gains;
    // forModule descends into the stereo wrapper for Gain and yields its two halves; the meter is
    // skipped.
    Chain::forModule<Gain>(chain.getModules(), [&](std::shared_ptr<Gain> g) { gains.push_back(g->getID()); });
    EXPECT_EQ(gains, (std::vector<std::string>{"mono", "pair-left", "pair-right"}));
    std::vector<std::string> all;
    Chain::forModule<Module>(chain.getModules(), [&](std::shared_ptr<Module> m) { all.push_back(m->getID()); });
    // For Module, the wrapper itself matches, so its halves are not visited.
    EXPECT_EQ(all, (std::vector<std::string>{"mono", "pair", "m"}));
}

TEST(Chain, ABlockAllocatesNothing)
{
    Chain chain(48000, exampleChainFile());
    Hosted host(chain, 1280);
    // Meters are on, so the metering path is counted too.
    chain.enableMeters(true);
    chain.process(); // the output stage's first parameter set is taken here
    // A new parameter set for the audio thread is adopted during a block too.
    chain.findModule("out")->setParameter("interleave-pattern", "10");
    t_allocations = 0;
    t_countAllocations = true;
    for (int i = 0; i < 10; ++i) {
        chain.process();
    }
    t_countAllocations = false;
    EXPECT_EQ(t_allocations, 0u);
}

TEST(Chain, Meters)
{
    {
        Chain uncompiled(48000);
        uncompiled.addModule("input", "in");
        PrintCapture print;
        uncompiled.printMeters(); // no meters yet
        EXPECT_EQ(print.text(), "");
    }
    Chain chain(48000, exampleChainFile());
    Hosted host(chain, 2);
    host.capture.channel(0).samples() = {sample(0.5f), sample(-1.0f)};
    host.capture.channel(1).samples() = {sample(0.25f), sample(0.125f)};
    // Metering is off, so this block leaves the meters at zero.
    chain.process(); // metering is off

    const std::string name = Morvex::Tools::Tracer::getProcessName();
    // Only in and vol appear in the printout. The sinks out and level have no output ports to
    // meter.
    auto lines = [&](const char *in0, const char *in1, const char *vol0, const char *vol1) {
        return name + " in[0] = " + in0 + "\n" + name + " in[1] = " + in1 + "\n" + name + " vol[0] = " + vol0 + "\n" +
               name + " vol[1] = " + vol1 + "\n";
    };
    {
        PrintCapture print;
        chain.printMeters();
        EXPECT_EQ(print.text(), lines("0.000000", "0.000000", "0.000000", "0.000000"));
    }
    // Now metered; each module's meters are taken right after it ran, before vol works in place
    // on the input stage's buffers.
    chain.process();
    {
        PrintCapture print;
        chain.printMeters();
        // Each value is the block's peak magnitude. in[0] reads 1.0 from -1.0 and in[1] reads
        // 0.25, and vol halves them to 0.5 and 0.125.
        EXPECT_EQ(print.text(), lines("1.000000", "0.250000", "0.500000", "0.125000"));
    }
    {
        PrintCapture print;
        chain.printMeters();
        // A second print with no block in between shows zeros, so printing resets the meters.
        EXPECT_EQ(print.text(), lines("0.000000", "0.000000", "0.000000", "0.000000"));
    }
    Chain::forModule<OutputStage>(chain.getModules(), [](std::shared_ptr<OutputStage> stage) {
        stage->setMute(true);
        // Every output stage is muted, and printMeters then reports MUTED.
        stage->initialMute();
    });
    {
        PrintCapture print;
        chain.printMeters();
        EXPECT_NE(print.text().find(name + " output is MUTED\n"), std::string::npos) << print.text();
    }
}

TEST(Chain, ModulesWiredIntoALoopAreLetGoWithTheChain)
{
    // Weak pointers watch the modules without keeping them alive.
    std::weak_ptr<Module> a, b, wrapper;
    {
        Chain chain(48000);
        a = chain.addModule("gain", "a");
        b = chain.addModule("gain", "b");
        wrapper = chain.addStereoModule("gain", "w");
        auto out = chain.addModule("output", "out");
        out->setParameters(Morvex::Parameters{{"interleave-pattern", "01"}}, 48000);
        pullWires(chain, {{"a[0]", "b[0]"},
                          {"b[0]", "a[0]"},
                          {"w[0]", "w[1]"},
                          {"w[1]", "w[0]"},
                          {"out[0]", "a[0]"},
                          {"out[1]", "w[0]"}});
        chain.compile();
    }
    EXPECT_TRUE(a.expired());
    EXPECT_TRUE(b.expired());
    // Even with a and b feeding each other and w feeding itself, every module is freed with the
    // chain, so the wiring holds no cycle of owning pointers.
    EXPECT_TRUE(wrapper.expired());
}

} // namespace
