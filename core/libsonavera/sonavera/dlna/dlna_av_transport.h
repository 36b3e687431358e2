/* The control-point side of a renderer's AVTransport service: the transport state as read-only
 * properties fed by the evented LastChange (with the product's room states, content type, bitrate,
 * power state and audio resource flag) and BufferFilled, the playing position on request, and the
 * transport actions. */
#ifndef SONAVERA_DLNA_DLNA_AV_TRANSPORT_H
#define SONAVERA_DLNA_DLNA_AV_TRANSPORT_H

#include <sonavera/dlna/dlna_service_proxy.h>

G_BEGIN_DECLS

#define DLNA_AV_TRANSPORT_SERVICE_TYPE "urn:schemas-upnp-org:service:AVTransport:1"

#define DLNA_TYPE_AV_TRANSPORT (dlna_av_transport_get_type())
G_DECLARE_FINAL_TYPE(DlnaAvTransport, dlna_av_transport, DLNA, AV_TRANSPORT, DlnaServiceProxy)

/* Signals: "buffer-filled" (guint32) with each BufferFilled event. "last-change-notify" and
 * "buffer-filled-notify" (variable name, GValue pointer) are the object's own event inputs: emitting
 * them feeds a value exactly as an event would. */

DlnaAvTransport *dlna_av_transport_new(DlnaDeviceProxy *device);

void dlna_av_transport_stop(DlnaAvTransport *transport);
void dlna_av_transport_play(DlnaAvTransport *transport);
void dlna_av_transport_pause(DlnaAvTransport *transport);
void dlna_av_transport_next(DlnaAvTransport *transport);
void dlna_av_transport_previous(DlnaAvTransport *transport);
/* DLNA_PLAY_MODE_DIRECT_1 cannot be set. */
void dlna_av_transport_set_play_mode(DlnaAvTransport *transport, DlnaPlayMode mode);
void dlna_av_transport_set_uri(DlnaAvTransport *transport, const gchar *uri, const gchar *metadata);
/* Also stores the URI and its metadata at once, before any answer or event. */
void dlna_av_transport_bend_uri(DlnaAvTransport *transport, const gchar *uri, const gchar *metadata);
void dlna_av_transport_set_next_uri(DlnaAvTransport *transport, const gchar *uri, const gchar *metadata);
/* Seconds from the start, below 360000 (99:59:59). */
void dlna_av_transport_seek(DlnaAvTransport *transport, guint position);
void dlna_av_transport_seek_to_track(DlnaAvTransport *transport, gint track);
/* Asks for the position once; a call while a query is under way does nothing. */
void dlna_av_transport_update_position(DlnaAvTransport *transport);

/* Texts are borrowed. */
DlnaTransportState dlna_av_transport_get_state(DlnaAvTransport *transport);
const gchar *dlna_av_transport_get_status(DlnaAvTransport *transport);
DlnaPlayMode dlna_av_transport_get_play_mode(DlnaAvTransport *transport);
const gchar *dlna_av_transport_get_transport_uri(DlnaAvTransport *transport);
const gchar *dlna_av_transport_get_transport_uri_metadata(DlnaAvTransport *transport);
const gchar *dlna_av_transport_get_current_transport_actions(DlnaAvTransport *transport);
guint32 dlna_av_transport_get_number_of_tracks(DlnaAvTransport *transport);
guint32 dlna_av_transport_get_current_track(DlnaAvTransport *transport);
const gchar *dlna_av_transport_get_current_track_uri(DlnaAvTransport *transport);
const gchar *dlna_av_transport_get_current_track_metadata(DlnaAvTransport *transport);
guint32 dlna_av_transport_get_current_track_duration(DlnaAvTransport *transport);
guint32 dlna_av_transport_get_elapsed_time(DlnaAvTransport *transport);
const gchar *dlna_av_transport_get_content_type(DlnaAvTransport *transport);
guint32 dlna_av_transport_get_bitrate(DlnaAvTransport *transport);
const gchar *dlna_av_transport_get_power_state(DlnaAvTransport *transport);
/* DLNA_TRANSPORT_STATE_UNKNOWN for a room that was not reported. */
DlnaTransportState dlna_av_transport_get_room_state(DlnaAvTransport *transport, const gchar *room);

G_END_DECLS

#endif
