/* Enumeration types of the preferences and transport-button vocabulary. */
#ifndef SONAVERA_TOOLS_TOOLS_ENUM_TYPES_H
#define SONAVERA_TOOLS_TOOLS_ENUM_TYPES_H

#include <glib-object.h>

G_BEGIN_DECLS

typedef enum {
    /* Carried by a snapshot's "store-result" signal. Only STORE_RESULT_OK advances the snapshot's
       revision and sends a scheduled restore; any other result drops the restore. */
    STORE_RESULT_OK = 0,
    STORE_RESULT_FORCED = 1,
    STORE_RESULT_FAILED = 2
} ToolsPreferencesSnapshotStoreResult;

/* Its nicks "yes" and "no" are the words a snapshot writes for booleans. When reading, "1" and "0"
   also count as yes and no. */
typedef enum { PREFERENCES_NO = 0, PREFERENCES_YES = 1 } PreferencesBoolean;

typedef enum {
    ACCOUNT_STATE_UNKNOWN = 0,
    ACCOUNT_STATE_TRIAL = 1,
    ACCOUNT_STATE_REGISTERED_USER = 2,
    ACCOUNT_STATE_DISABLED = 3
} PreferencesAccountState;

/* The values are looked up by number in the registration table, so each must keep its number
   there. */
typedef enum {
    SESSION_STATE_UNKNOWN = 0,
    SESSION_STATE_UNREACHABLE = 1,
    SESSION_STATE_INVALID = 2,
    SESSION_STATE_AUTHENTICATED = 3,
    SESSION_STATE_CAN_STREAM = 4
} PreferencesSessionState;

typedef enum { SPOTIFY_MODE_SINGLE_ROOM = 0, SPOTIFY_MODE_MULTI_ROOM = 1 } PreferencesSpotifyMode;

typedef enum {
    TRANSPORT_BUTTONS_NONE = 0,
    TRANSPORT_BUTTONS_STATION_1 = 1,
    TRANSPORT_BUTTONS_STATION_2 = 2,
    TRANSPORT_BUTTONS_STATION_3 = 3,
    TRANSPORT_BUTTONS_STATION_4 = 4,
    TRANSPORT_BUTTONS_PLAY = 5,
    TRANSPORT_BUTTONS_PAUSE = 6,
    TRANSPORT_BUTTONS_PLAY_PAUSE = 7,
    TRANSPORT_BUTTONS_PREVIOUS = 8,
    TRANSPORT_BUTTONS_NEXT = 9,
    TRANSPORT_BUTTONS_MULTIPURPOSE = 10,
    TRANSPORT_BUTTONS_SOURCE_SELECT = 11
} TransportButtons;

typedef enum {
    TRANSPORT_BUTTON_EVENT_NONE = 0,
    TRANSPORT_BUTTON_EVENT_SHORTPRESS = 1,
    TRANSPORT_BUTTON_EVENT_LONGPRESS = 2,
    TRANSPORT_BUTTON_EVENT_DOUBLEPRESS = 3
} TransportButtonEvent;

/* Each function registers its type on its first call. A member added to an enumeration above also
   needs an entry in its registration table, or name and nick lookups warn that it is not a member. */
GType tools_preferences_snapshot_store_result_get_type(void);
GType preferences_boolean_get_type(void);
GType preferences_account_state_get_type(void);
GType preferences_session_state_get_type(void);
GType preferences_spotify_mode_get_type(void);
GType transport_buttons_get_type(void);
GType transport_button_event_get_type(void);

/* These macros call the functions, so their first use registers the type. */
#define TOOLS_TYPE_PREFERENCES_SNAPSHOT_STORE_RESULT (tools_preferences_snapshot_store_result_get_type())
#define TYPE_PREFERENCES_BOOLEAN (preferences_boolean_get_type())
#define TYPE_PREFERENCES_ACCOUNT_STATE (preferences_account_state_get_type())
#define TYPE_PREFERENCES_SESSION_STATE (preferences_session_state_get_type())
#define TYPE_PREFERENCES_SPOTIFY_MODE (preferences_spotify_mode_get_type())
#define TYPE_TRANSPORT_BUTTONS (transport_buttons_get_type())
#define TYPE_TRANSPORT_BUTTON_EVENT (transport_button_event_get_type())

G_END_DECLS

#endif
