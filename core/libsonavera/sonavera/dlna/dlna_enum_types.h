/* The DLNA enumerations the AV service clients share. */
#ifndef SONAVERA_DLNA_DLNA_ENUM_TYPES_H
#define SONAVERA_DLNA_DLNA_ENUM_TYPES_H

#include <glib-object.h>

G_BEGIN_DECLS

typedef enum {
    /* Values run without gaps from 0 to 6, so the class minimum and maximum are 0 and 6.
       dlna_evented_enum_changed refuses anything outside that range. */
    DLNA_PLAY_MODE_UNKNOWN = 0,
    DLNA_PLAY_MODE_NORMAL = 1,
    DLNA_PLAY_MODE_REPEAT_ONE = 2,
    DLNA_PLAY_MODE_REPEAT_ALL = 3,
    DLNA_PLAY_MODE_RANDOM = 4,
    DLNA_PLAY_MODE_SHUFFLE = 5,
    DLNA_PLAY_MODE_DIRECT_1 = 6
} DlnaPlayMode;

typedef enum {
    /* With prefix "DLNA_TRANSPORT_STATE_", the value 2 is sent as "PAUSED_PLAYBACK" and 3 as
       "PLAYING". */
    DLNA_TRANSPORT_STATE_UNKNOWN = 0,
    DLNA_TRANSPORT_STATE_STOPPED = 1,
    DLNA_TRANSPORT_STATE_PAUSED_PLAYBACK = 2,
    DLNA_TRANSPORT_STATE_PLAYING = 3,
    DLNA_TRANSPORT_STATE_TRANSITIONING = 4,
    DLNA_TRANSPORT_STATE_NO_MEDIA_PRESENT = 5,
    DLNA_TRANSPORT_STATE_CUSTOM = 6
} DlnaTransportState;

typedef enum {
    /* Runs from 0 to 5, and 0 means no source rather than an unknown one. */
    DLNA_CONTENT_SOURCE_NONE = 0,
    DLNA_CONTENT_SOURCE_INTERNAL = 1,
    DLNA_CONTENT_SOURCE_USB = 2,
    DLNA_CONTENT_SOURCE_DLNA = 3,
    DLNA_CONTENT_SOURCE_SMB = 4,
    DLNA_CONTENT_SOURCE_MUSIC_BEAM = 5
} DlnaContentSourceType;

/* Each returns the GType that dlna_enum_types.cpp registers on the first call. The DLNA_TYPE_
   macros below call these functions. */
GType dlna_play_mode_get_type(void);
GType dlna_transport_state_get_type(void);
GType dlna_content_source_type_get_type(void);

#define DLNA_TYPE_PLAY_MODE (dlna_play_mode_get_type())
#define DLNA_TYPE_TRANSPORT_STATE (dlna_transport_state_get_type())
#define DLNA_TYPE_CONTENT_SOURCE_TYPE (dlna_content_source_type_get_type())

G_END_DECLS

#endif
