// What renderers and media servers send the AV control points, as any bytes: read as a time text,
// as a per-room list (states and numbers), and, split at the first newline into a container id and
// a list, as a container update id lookup; then fed whole into a transport's LastChange input and
// wrapped into a LastChange document as its RoomStates, CurrentTrackDuration and TransportState.
#include "sonavera/dlna/dlna_av_texts_private.h"
#include "sonavera/dlna/dlna_av_transport.h"

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{

void quietXml(void *, const char *, ...) {}

void quietLog(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

void feed(DlnaAvTransport *transport, const std::string &text)
{
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, text.c_str());
    g_signal_emit_by_name(transport, "last-change-notify", "LastChange", &value);
    g_value_unset(&value);
}

std::string escaped(const std::string &text)
{
    gchar *result = g_markup_escape_text(text.c_str(), -1);
    std::string copy(result);
    g_free(result);
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        xmlSetGenericErrorFunc(nullptr, quietXml);
        g_log_set_default_handler(quietLog, nullptr);
        return true;
    }();
    (void)quiet;
    // The texts arrive as C strings: they end at the first NUL.
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();

    volatile guint32 sink = _dlna_time_text_to_seconds(text.c_str());
    for (const auto &entry : _dlna_room_entries(text.c_str()))
        sink = sink + static_cast<guint32>(_dlna_room_number(entry.second)) + entry.first.size();
    const size_t newline = text.find('\n');
    const std::string container = newline == std::string::npos ? text : text.substr(0, newline);
    const std::string list = newline == std::string::npos ? "" : text.substr(newline + 1);
    guint32 id = 0;
    if (_dlna_container_update_id_lookup(list.c_str(), container.c_str(), &id))
        sink = sink + id;

    auto *transport = DLNA_AV_TRANSPORT(g_object_new(DLNA_TYPE_AV_TRANSPORT, nullptr));
    feed(transport, text);
    const std::string value = escaped(text);
    if (g_utf8_validate(text.c_str(), -1, nullptr)) {
        feed(transport,
             "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\"><RoomStates val=\"" +
                 value + "\"/><CurrentTrackDuration val=\"" + value + "\"/><TransportState val=\"" + value +
                 "\"/><CurrentPlayMode val=\"" + value + "\"/></InstanceID></Event>");
        gchar *rooms = nullptr;
        g_object_get(transport, "room-states", &rooms, "transport-state-name", nullptr, nullptr);
        g_free(rooms);
    }
    g_object_unref(transport);
    return 0;
}
