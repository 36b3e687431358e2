#pragma once

// Non-blocking UDP datagrams on GIO sockets, serviced by file-descriptor watches of the default
// main context. Main-loop thread only. A completion or receive callback may destroy the object
// that runs it.

#include <sonaveracpp/String.h>

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>

namespace Morvex
{
namespace Messaging
{
namespace Detail
{

// One outgoing datagram. Destroying it stops a send that has not happened; its callback then
// never runs.
class DatagramSender
{
public:
    using Callback = std::function<void(const GError *error)>;

    // To an IPv4 address given as text.
    DatagramSender(GSocket *socket, const Tools::String &ip, unsigned short port);
    DatagramSender(GSocket *socket, GSocketAddress *destination);
    DatagramSender(const DatagramSender &) = delete;
    DatagramSender &operator=(const DatagramSender &) = delete;
    ~DatagramSender();

    // Sends data once the socket is writable, then calls callback with the error (null on
    // success). One send per object.
    void send(const Tools::String &data, Callback callback);

private:
    static gboolean onWritable(gint fd, GIOCondition condition, gpointer data);

    GSocket *m_socket;
    GSocketAddress *m_destination;
    Tools::String m_data;
    guint m_watchId = 0;
    Callback m_callback;
};

// The replies in flight on one socket.
class DatagramSenders
{
public:
    using Callback = DatagramSender::Callback;

    explicit DatagramSenders(GSocket *socket);
    DatagramSenders(const DatagramSenders &) = delete;
    DatagramSenders &operator=(const DatagramSenders &) = delete;
    ~DatagramSenders();

    // One datagram through a sender of its own, dropped once its callback has run.
    void send(GSocketAddress *destination, const Tools::String &data, Callback callback);
    void send(const Tools::String &ip, unsigned short port, const Tools::String &data, Callback callback);
    size_t size() const { return m_senders.size(); }

private:
    void start(std::unique_ptr<DatagramSender> sender, const Tools::String &data, Callback callback);

    static unsigned s_id;
    GSocket *m_socket;
    std::map<unsigned, std::unique_ptr<DatagramSender>> m_senders;
};

// Receives datagrams on a socket until destroyed.
class DatagramReceiver
{
public:
    // The payload (at most maxSize bytes, empty on error), the source (null on error) and the
    // error (null on success).
    using Callback = std::function<void(const Tools::String &payload, GSocketAddress *source, const GError *error)>;

    DatagramReceiver(GSocket *socket, unsigned int maxSize);
    DatagramReceiver(const DatagramReceiver &) = delete;
    DatagramReceiver &operator=(const DatagramReceiver &) = delete;
    ~DatagramReceiver();

    // One call per object.
    void receive(Callback callback);

private:
    static gboolean onReadable(gint fd, GIOCondition condition, gpointer data);

    GSocket *m_socket;
    unsigned int m_maxSize;
    Tools::String m_buffer;
    guint m_watchId = 0;
    Callback m_callback;
};

} // namespace Detail
} // namespace Messaging
} // namespace Morvex
