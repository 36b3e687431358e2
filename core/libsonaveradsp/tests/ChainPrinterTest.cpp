// ctest: sandbox
// ctest: private-bus
// The chain printer: the graph text of the worked example, escaping and dot-safe ids, the graph
// file under its fixed name in /tmp (the sandbox's own), real dot rendering it, and a stand-in
// dot that records how it was started.

#include "DspTestSupport.h"
#include "LogCatcher.h"

#include <sonaveradsp/Chain.h>
#include <sonaveradsp/ChainPrinter.h>

#include <sonaveracpp/ParsingException.h>

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace DspTestSupport;
using LogLinesTesting::LogCatcher;
using Morvex::Chain;
using Morvex::ChainPrinter;
using Morvex::Parameters;
using Morvex::ParsingException;

namespace
{

// The fixed path of the graph file. print writes here whatever output name it is given, so tests
// either unlink it first or compare its whole text with getGraph.
const char c_graphFile[] = "/tmp/libsonaveradsp.dot";
// Every getGraph result starts with exactly this text. An empty chain yields it followed by "}"
// alone.
const char c_header[] = "digraph signalflow {size=\"6,6\";node [style=\"filled, bold\" penwidth=1 fillcolor=\"white\" "
                        "fontname=\"Courier New\" shape=\"record\"];\n";

bool inSandbox()
{
    return g_getenv("SANDBOX_DIR") != nullptr;
}

// Returns "(unreadable)" instead of failing, so a missing file shows up as a mismatch in the
// EXPECT_EQ that reads it. The copy is bounded by length, so embedded NUL bytes survive.
std::string readFile(const std::string &path)
{
    gchar *content = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &content, &length, nullptr)) {
        return "(unreadable)";
    }
    std::string text(content, length);
    g_free(content);
    return text;
}

bool fileExists(const std::string &path)
{
    struct stat st {
    };
    // lstat looks at the name itself, so a symlink counts as existing even when its target does
    // not.
    return lstat(path.c_str(), &st) == 0;
}

// The worked example, built by hand and compiled.
void buildExample(Chain &chain)
{
    chain.addModule("input", "in");
    chain.addStereoModule("gain", "vol")->setParameters(Parameters{{"gain", "-6"}}, 48000);
    chain.addModule("output", "out")->setParameters(Parameters{{"interleave-pattern", "01"}}, 48000);
    chain.addModule("meter", "level");
    // The first wire names no ports. compile expands it into vol[0] from in[0] and vol[1] from
    // in[1], which is why the graph shows two in -> vol edges.
    pullWires(chain, {{"vol", "in"}, {"out[0]", "vol[0]"}, {"out[1]", "vol[1]"}, {"level[0]", "vol[0]"}});
    chain.compile();
}

// A scratch folder of the sandbox with a stand-in "dot" first on PATH: it records its arguments
// one a line and writes a megabyte of "x" to its standard output.
class StubDot
{
public:
    // m_folder is declared before m_record, so it is already built when its path is read here.
    StubDot() : m_record(m_folder.path() + "/argv")
    {
        // The script writes each argument on its own line into the record file. It then writes
        // 1048576 'x' bytes to standard output, so tests can see both how dot was started and
        // where its output went.
        m_folder.write(
            "dot", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_record + "'\nhead -c 1048576 /dev/zero | tr '\\0' x\n",
            0755);
        m_path = g_getenv("PATH");
        // Putting the scratch folder first on PATH makes a PATH lookup of dot find this script
        // before any installed dot; the destructor puts the old PATH back.
        g_setenv("PATH", (m_folder.path() + ":" + m_path).c_str(), TRUE);
    }
    ~StubDot() { g_setenv("PATH", m_path.c_str(), TRUE); }

    const TempFolder &folder() const { return m_folder; }
    // After forget has removed the record, "(not started)" shows that the script has not run
    // since.
    std::string argv() const { return fileExists(m_record) ? readFile(m_record) : "(not started)"; }
    void forget() const { g_unlink(m_record.c_str()); }

private:
    TempFolder m_folder;
    std::string m_record;
    std::string m_path;
};

TEST(ChainPrinter, GraphOfTheWorkedExample)
{
    Chain chain(48000);
    buildExample(chain);
    // getGraph writes one node line for the source module of each wire, then one edge per wire,
    // both in wire-map order (level[0], out[0], out[1], vol[0], vol[1]). So vol appears three
    // times and in twice, while out and level, which are never a source, get no node line.
    const std::string vol = "vol [label=\"stereo-wrapped gain 'vol'\\l  gain=-6\\l\"]\n";
    const std::string in = "in [label=\"input 'in'\\l\"]\n";
    EXPECT_EQ(ChainPrinter::getGraph(chain),
              c_header + vol + vol + vol + in + in + "vol -> level\nvol -> out\nvol -> out\nin -> vol\nin -> vol\n}");

    Chain empty(48000);
    EXPECT_EQ(ChainPrinter::getGraph(empty), std::string(c_header) + "}");
}

TEST(ChainPrinter, OddIdsAreDotSafeOutsideTheLabelAndEscapedInsideIt)
{
    Chain chain(48000);
    // Each character of the id that is not a letter or digit becomes '_' in the dot id, just as
    // "m-1" becomes "m_1". Inside the label, quotes, backslash, braces, bar and angle brackets get
    // a backslash, and so do the quotes of the parameter value.
    auto odd = chain.addModule("gain", "a \"b\\c{d}|<e>");
    odd->setParameters(Parameters{{"gain", "-6 \"x\""}}, 48000);
    chain.addModule("meter", "m-1");
    chain.pullWire("m-1[0]", "a \"b\\c{d}|<e>[0]");
    EXPECT_EQ(ChainPrinter::getGraph(chain),
              std::string(c_header) +
                  "a__b_c_d___e_ [label=\"gain 'a \\\"b\\\\c\\{d\\}\\|\\<e\\>'\\l  gain=-6 \\\"x\\\"\\l\"]\n"
                  "a__b_c_d___e_ -> m_1\n}");
}

TEST(ChainPrinter, AWireNamingNoModuleWritesNothing)
{
    if (!inSandbox()) {
        GTEST_SKIP() << "writes under /tmp: run through ctest (sandbox)";
    }
    g_unlink(c_graphFile);
    Chain chain(48000);
    chain.addModule("input", "in");
    chain.addStereoModule("gain", "vol");
    chain.pullWire("vol", "in"); // a shortcut wire, not expanded before compile
    // print refuses the unexpanded shortcut wire before writing anything, so no graph file
    // appears.
    EXPECT_THROW(ChainPrinter::print(chain, "svg", ""), ParsingException);
    EXPECT_FALSE(fileExists(c_graphFile));
}

TEST(ChainPrinter, DotRendersTheGraph)
{
    if (!inSandbox()) {
        GTEST_SKIP() << "writes under /tmp: run through ctest (sandbox)";
    }
    Chain chain(48000);
    buildExample(chain);
    // These wires with explicit ports are added after compile and still print. The id with braces
    // and quotes checks that real dot accepts the escaped label.
    chain.addModule("gain", "x{\"y\"}");
    chain.pullWire("level[0]", "x{\"y\"}[0]");
    chain.pullWire("x{\"y\"}[0]", "vol[1]");
    const std::string svg = std::string(g_getenv("SANDBOX_DIR")) + "/graph.svg";
    LogCatcher log("SonaveraDSP", G_LOG_LEVEL_MESSAGE);
    ChainPrinter::print(chain, "svg", svg);
    EXPECT_EQ(readFile(c_graphFile), ChainPrinter::getGraph(chain));
    // Exactly one message is logged. It shows -T joined to the format, although dot receives them
    // as separate arguments, as the script's record in the next test shows.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"invoking dot -Tsvg /tmp/libsonaveradsp.dot"});

    const std::string rendered = readFile(svg);
    EXPECT_NE(rendered.find("<svg"), std::string::npos);
    // dot turned the escaped quotes of the label into &quot; in the SVG, so the label text reached
    // it intact.
    EXPECT_NE(rendered.find("x{&quot;y&quot;}"), std::string::npos) << rendered;
    gint status = -1;
    const gchar *argv[] = {"xmllint", "--noout", svg.c_str(), nullptr};
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                             nullptr, nullptr, &status, nullptr));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));

    // A second print replaces the graph file.
    Chain other(48000);
    other.addModule("gain", "g");
    other.addModule("meter", "m");
    other.pullWire("m[0]", "g[0]");
    // An empty output name still rewrites the graph file, now with the other chain's text.
    ChainPrinter::print(other, "svg", "");
    EXPECT_EQ(readFile(c_graphFile), ChainPrinter::getGraph(other));
}

TEST(ChainPrinter, HowDotIsStartedAndWhereItsOutputGoes)
{
    if (!inSandbox()) {
        GTEST_SKIP() << "writes under /tmp: run through ctest (sandbox)";
    }
    StubDot dot;
    Chain chain(48000);
    buildExample(chain);

    // No output file: dot's megabyte goes nowhere and print returns once dot has ended.
    ChainPrinter::print(chain, "png", "");
    // dot gets three arguments (-T, the format and the graph path) and no output option, so its
    // output can only leave through standard output.
    EXPECT_EQ(dot.argv(), "-T\npng\n/tmp/libsonaveradsp.dot\n");

    // A relative output name is taken against the working folder.
    gchar *current = g_get_current_dir();
    const std::string cwd = current;
    g_free(current);
    // ASSERT stops the test before print if the folder change fails. The old folder is restored
    // before any EXPECT, so later tests run in it.
    ASSERT_EQ(chdir(dot.folder().path().c_str()), 0);
    ChainPrinter::print(chain, "svg", "out.svg");
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    // The output file holds exactly the script's megabyte, so dot's standard output was sent into
    // the relative name.
    EXPECT_EQ(readFile(dot.folder().path() + "/out.svg"), std::string(1048576, 'x'));

    // An output that cannot be opened is logged, and dot is not started.
    dot.forget();
    LogCatcher log("SonaveraDSP", G_LOG_LEVEL_MESSAGE);
    ChainPrinter::print(chain, "svg", dot.folder().path() + "/missing/out.svg");
    EXPECT_EQ(dot.argv(), "(not started)");
    // Asserting the count first keeps index 1 in range; the second message names the folder that
    // does not exist.
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_NE(log.messages()[1].find("missing"), std::string::npos) << log.messages()[1];
}

TEST(ChainPrinter, TheGraphFileIsReplacedAndNoLinkIsFollowed)
{
    if (!inSandbox()) {
        GTEST_SKIP() << "writes under /tmp: run through ctest (sandbox)";
    }
    StubDot dot;
    const std::string victim = dot.folder().path() + "/victim";
    dot.folder().write("victim", "keep me");
    g_unlink(c_graphFile);
    ASSERT_EQ(symlink(victim.c_str(), c_graphFile), 0);

    Chain chain(48000);
    buildExample(chain);
    ChainPrinter::print(chain, "svg", "");
    // The link's target keeps its text, so the graph was not written through the link.
    EXPECT_EQ(readFile(victim), "keep me");
    struct stat st {
    };
    ASSERT_EQ(lstat(c_graphFile, &st), 0);
    // lstat now sees a regular file at the path, so the link itself was replaced.
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFile(c_graphFile), ChainPrinter::getGraph(chain));
    EXPECT_EQ(dot.argv(), "-T\nsvg\n/tmp/libsonaveradsp.dot\n");
    // Nothing is left beside it.
    GDir *tmp = g_dir_open("/tmp", 0, nullptr);
    ASSERT_NE(tmp, nullptr);
    // Any entry named with the graph file's name plus a dot, such as a leftover temporary copy,
    // fails the test.
    while (const gchar *name = g_dir_read_name(tmp)) {
        EXPECT_FALSE(g_str_has_prefix(name, "libsonaveradsp.dot.")) << name;
    }
    g_dir_close(tmp);
}

} // namespace
