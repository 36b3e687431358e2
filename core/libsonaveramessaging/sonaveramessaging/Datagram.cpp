/*
 * Runs one send or one receive on a shared GIO UDP socket through an fd watch of the default main
 * context. A sender keeps its bytes until the socket is writable, tries once, and reports the
 * result. DatagramSenders keeps each such sender in a map under a running id until its callback
 * has run. A receiver reads each datagram as it becomes readable and hands it on until it is
 * destroyed. Each object holds its own socket reference, and each callback is copied or moved into
 * a local before it runs, so it may destroy its owner.
 */
#include <sonaveramessaging/Datagram.h>

#include <sonaveracpp/CallbackExceptionHandler.h>

#include <glib-unix.h>

namespace Morvex
{
namespace Messaging
{
namespace Detail
{

// ---- DatagramSender ----

DatagramSender::DatagramSender(GSocket *socket, const Tools::String &ip, unsigned short port)
    : m_socket(G_SOCKET(g_object_ref(socket))), m_destination(g_inet_socket_address_new_from_string(ip.c_str(), port))
{
}

DatagramSender::DatagramSender(GSocket *socket, GSocketAddress *destination)
    : m_socket(G_SOCKET(g_object_ref(socket))), m_destination(G_SOCKET_ADDRESS(g_object_ref(destination)))
{
}

DatagramSender::~DatagramSender()
{
    // Removing the watch keeps onWritable from running with a dangling pointer; once a send has
    // completed, m_watchId is already 0.
    if (m_watchId) {
        g_source_remove(m_watchId);
    }
    g_clear_object(&m_destination);
    g_object_unref(m_socket);
}

void DatagramSender::send(const Tools::String &data, Callback callback)
{
    m_data = data;
    m_callback = std::move(callback);
    m_watchId = g_unix_fd_add(g_socket_get_fd(m_socket), G_IO_OUT, &DatagramSender::onWritable, this);
}

gboolean DatagramSender::onWritable(gint, GIOCondition, gpointer data)
{
    auto *self = static_cast<DatagramSender *>(data);
    GError *error = nullptr;
    // m_destination is null when the IP text given to the other constructor did not parse; that
    // case reaches the callback like any send error.
    if (!self->m_destination) {
        g_set_error_literal(&error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "invalid destination address");
    } else if (g_socket_send_to(self->m_socket, self->m_destination, self->m_data.data(), self->m_data.size(), nullptr,
                                &error) < 0 &&
               g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        g_error_free(error);
        // The socket was not writable after all, so the watch stays and the same datagram is tried
        // again on the next wakeup.
        return G_SOURCE_CONTINUE;
    }
    // The watch ends through the return value below, so a destructor run from the callback must
    // not remove it a second time.
    self->m_watchId = 0;
    // Taken out first: the callback may destroy the sender.
    Callback callback = std::move(self->m_callback);
    if (callback) {
        Tools::invokeCatching("DatagramSender callback", [&] { callback(error); });
    }
    g_clear_error(&error);
    return G_SOURCE_REMOVE;
}

// ---- DatagramSenders ----

unsigned DatagramSenders::s_id = 0;

DatagramSenders::DatagramSenders(GSocket *socket) : m_socket(G_SOCKET(g_object_ref(socket))) {}

DatagramSenders::~DatagramSenders()
{
    m_senders.clear();
    g_object_unref(m_socket);
}

void DatagramSenders::send(GSocketAddress *destination, const Tools::String &data, Callback callback)
{
    start(std::make_unique<DatagramSender>(m_socket, destination), data, std::move(callback));
}

void DatagramSenders::send(const Tools::String &ip, unsigned short port, const Tools::String &data, Callback callback)
{
    start(std::make_unique<DatagramSender>(m_socket, ip, port), data, std::move(callback));
}

void DatagramSenders::start(std::unique_ptr<DatagramSender> sender, const Tools::String &data, Callback callback)
{
    const unsigned id = ++s_id;
    DatagramSender &started = *sender;
    m_senders[id] = std::move(sender);
    // This lambda becomes the sender's callback, and onWritable moves it into a local before
    // calling it, so erasing the sender here does not destroy the running lambda.
    started.send(data, [this, id, callback = std::move(callback)](const GError *error) {
        if (callback) {
            callback(error);
        }
        m_senders.erase(id);
    });
}

// ---- DatagramReceiver ----

DatagramReceiver::DatagramReceiver(GSocket *socket, unsigned int maxSize)
    : m_socket(G_SOCKET(g_object_ref(socket))), m_maxSize(maxSize)
{
}

DatagramReceiver::~DatagramReceiver()
{
    if (m_watchId) {
        g_source_remove(m_watchId);
    }
    g_object_unref(m_socket);
}

void DatagramReceiver::receive(Callback callback)
{
    m_callback = std::move(callback);
    m_watchId = g_unix_fd_add(g_socket_get_fd(m_socket), G_IO_IN, &DatagramReceiver::onReadable, this);
}

gboolean DatagramReceiver::onReadable(gint, GIOCondition, gpointer data)
{
    auto *self = static_cast<DatagramReceiver *>(data);
    // The buffer is resized to maxSize before each read, and a UDP datagram longer than that
    // yields only its first maxSize bytes.
    self->m_buffer.resize(self->m_maxSize);
    GSocketAddress *source = nullptr;
    GError *error = nullptr;
    const gssize received =
        g_socket_receive_from(self->m_socket, &source, &self->m_buffer[0], self->m_maxSize, nullptr, &error);
    if (received < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        g_error_free(error);
        return G_SOURCE_CONTINUE;
    }
    // A failed read leaves an empty payload, and the error goes along with it.
    self->m_buffer.resize(received > 0 ? static_cast<size_t>(received) : 0);
    // Local copies: the callback may destroy the receiver (its watch is then removed, and the
    // return value below is not looked at).
    const Tools::String payload = self->m_buffer;
    const Callback callback = self->m_callback;
    if (callback) {
        Tools::invokeCatching("DatagramReceiver callback", [&] { callback(payload, source, error); });
    }
    g_clear_object(&source);
    g_clear_error(&error);
    // The watch also stays after a receive error, so later datagrams are still read.
    return G_SOURCE_CONTINUE;
}

} // namespace Detail
} // namespace Messaging
} // namespace Morvex
