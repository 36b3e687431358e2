#pragma once

// The router's end of a WebSocket: the connection libsoup hands over once it has answered the
// upgrade, framed here (WebSocketFrames) instead of by libsoup's connection object, which writes
// every frame with a write of its own and formats debug lines for each.
//
// Frames sent during one iteration of the loop leave together at the start of the next, in one
// write when the socket takes them. What waits to be written is counted: once more than
// LinkOptions::maxQueuedBytes wait when a message is to be sent, the peer is not reading, and
// the connection is closed with 1008 (policy violation) and one warning.
//
// Lives on the thread that runs the context that was thread-default at construction; it must not
// be destroyed from inside its handler's calls.

#include <sonaveramessaging/wamp/Link.h>
#include <sonaveramessaging/wamp/WebSocketFrames.h>

#include <gio/gio.h>

#include <cstddef>
#include <string>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

class ServerWebSocketLink : public Link, private WebSocketReader::Handler
{
public:
    // Takes a reference to the stream (pollable both ways) and to the socket under it (may be
    // null: no socket options are set).
    ServerWebSocketLink(GIOStream *stream, GSocket *socket, const LinkOptions &options);
    ServerWebSocketLink(const ServerWebSocketLink &) = delete;
    ServerWebSocketLink &operator=(const ServerWebSocketLink &) = delete;
    // Sends a close (1001) if none went yet, writes what the socket takes at once, and closes.
    ~ServerWebSocketLink() override;

    void setHandler(LinkHandler *handler) override { m_handler = handler; }
    void send(const std::string &text) override;
    void close() override;
    bool isOpen() const override;

    // Bytes handed over and not written to the socket yet.
    std::size_t getQueuedBytes() const { return m_out.size() - m_outStart; }

private:
    bool onWebSocketMessage(std::string_view payload, bool binary) override;
    bool onWebSocketPing(std::string_view payload) override;
    bool onWebSocketPong() override;
    void onWebSocketClose(unsigned short code, std::string_view reason) override;
    void onWebSocketFailure(unsigned short code, const char *why) override;

    static gboolean onReadable(GObject *stream, gpointer data);
    static gboolean onWritable(GObject *stream, gpointer data);
    static gboolean onSocketReadable(GSocket *socket, GIOCondition condition, gpointer data);
    static gboolean onSocketWritable(GSocket *socket, GIOCondition condition, gpointer data);
    static gboolean pendingPrepare(GSource *source, gint *timeout);
    static gboolean pendingCheck(GSource *source);
    static gboolean pendingDispatch(GSource *source, GSourceFunc callback, gpointer data);
    static gboolean onPingTick(gpointer data);
    static gboolean onCloseGraceOver(gpointer data);

    // A watch for the connection becoming readable (G_IO_IN) or writable (G_IO_OUT).
    GSource *createWatch(GIOCondition condition);
    void read();
    void queueFrame(WebSocketOpcode opcode, std::string_view payload);
    void scheduleFlush();
    // Writes what the socket takes now; false when the connection failed.
    bool flush();
    // Sends a close frame; the connection ends when the peer's close arrives, or after the grace.
    void sendClose(unsigned short code, std::string_view reason);
    // Ends the connection once everything queued is written (or the grace is over).
    void closeAfterFlush();
    void closeStream();
    void finish();
    void startCloseGrace();
    static void removeSource(GSource *&source);

    GIOStream *m_stream;
    GSocket *m_socket = nullptr;
    GPollableInputStream *m_input;
    GPollableOutputStream *m_output;
    LinkHandler *m_handler = nullptr;
    LinkOptions m_options;
    WebSocketReader m_reader;

    std::string m_out; // frames not written yet start at m_outStart
    std::size_t m_outStart = 0;

    GSource *m_readable = nullptr; // made once a read found nothing more
    GSource *m_writable = nullptr;
    GSource *m_pending = nullptr; // runs a read or a flush that waits for the next iteration
    bool m_readPending = false;
    bool m_flushPending = false;
    GSource *m_pingTimer = nullptr;
    GSource *m_closeGrace = nullptr;

    bool m_closeSent = false;
    bool m_closeAfterFlush = false;
    bool m_streamClosed = false;
    bool m_finished = false;
    bool m_pongSeen = false;
    unsigned m_missedPongs = 0;
};

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
