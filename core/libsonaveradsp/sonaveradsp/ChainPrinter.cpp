#include <sonaveradsp/Chain.h>
#include <sonaveradsp/ChainPrinter.h>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <sstream>

namespace Morvex
{

using Tools::String;

const char ChainPrinter::c_graphFile[] = "/tmp/libsonaveradsp.dot";

namespace
{

template <typename T> struct ObjectDeleter {
    void operator()(T *object) const { g_object_unref(object); }
};
template <typename T> using ObjectPointer = std::unique_ptr<T, ObjectDeleter<T>>;

struct ErrorDeleter {
    void operator()(GError *error) const { g_error_free(error); }
};

// A fresh file, created exclusively under a random name beside the target and renamed over it:
// /tmp is everybody's, and a link planted under the fixed name is replaced, never followed.
bool replaceFile(const char *path, const String &content)
{
    String scratch = String(path) + ".XXXXXX";
    const int fd = g_mkstemp_full(&scratch[0], O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        g_message("Could not create %s: %s", scratch.c_str(), g_strerror(errno));
        return false;
    }
    const char *data = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            g_message("Could not write %s: %s", scratch.c_str(), g_strerror(errno));
            close(fd);
            g_unlink(scratch.c_str());
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (close(fd) != 0 || g_rename(scratch.c_str(), path) != 0) {
        g_message("Could not replace %s: %s", path, g_strerror(errno));
        g_unlink(scratch.c_str());
        return false;
    }
    return true;
}

void logError(GError *error)
{
    const std::unique_ptr<GError, ErrorDeleter> owned(error);
    g_message("%s", error ? error->message : "unknown error");
}

} // namespace

String ChainPrinter::getGraph(const Chain &chain)
{
    std::stringstream text;
    text << "digraph signalflow {"
         << "size=\"6,6\";"
         << "node [style=\"filled, bold\" penwidth=1 fillcolor=\"white\" fontname=\"Courier New\" shape=\"record\"];\n";
    for (const auto &wire : chain.getWires()) {
        chain.parseWireModule(wire.second)->describe(text);
        text << "\n";
    }
    for (const auto &wire : chain.getWires()) {
        text << chain.parseWireModule(wire.second)->getDotSafeID() << " -> "
             << chain.parseWireModule(wire.first)->getDotSafeID() << "\n";
    }
    text << "}";
    return text.str();
}

void ChainPrinter::print(const Chain &chain, const String &format, const String &outputFile)
{
    const String graph = getGraph(chain);

    if (!replaceFile(c_graphFile, graph)) {
        return;
    }

    g_message("invoking %s", ("dot -T" + format + " " + c_graphFile).c_str());

    // The output is opened before dot starts, so that a file that cannot be written leaves no dot
    // behind with nobody reading its output.
    GError *error = nullptr;
    ObjectPointer<GFileOutputStream> target;
    if (!outputFile.empty()) {
        const ObjectPointer<GFile> file(g_file_new_for_commandline_arg(outputFile.c_str()));
        target.reset(g_file_replace(file.get(), nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &error));
        if (!target) {
            logError(error);
            return;
        }
    }

    // Without an output file dot writes into nothing, so it can never block on a full pipe.
    const ObjectPointer<GSubprocess> dot(
        g_subprocess_new(target ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error, "dot",
                         "-T", format.c_str(), c_graphFile, nullptr));
    if (!dot) {
        logError(error);
        if (target) {
            g_output_stream_close(G_OUTPUT_STREAM(target.get()), nullptr, nullptr);
        }
        return;
    }
    if (target) {
        GInputStream *output = g_subprocess_get_stdout_pipe(dot.get());
        const auto flags = static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                 G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET);
        if (g_output_stream_splice(G_OUTPUT_STREAM(target.get()), output, flags, nullptr, &error) < 0) {
            logError(error);
            error = nullptr;
            // dot must not stay blocked on a pipe nobody reads.
            g_input_stream_close(output, nullptr, nullptr);
            g_output_stream_close(G_OUTPUT_STREAM(target.get()), nullptr, nullptr);
        }
    }
    if (!g_subprocess_wait(dot.get(), nullptr, &error)) {
        logError(error);
    }
}

} // namespace Morvex
