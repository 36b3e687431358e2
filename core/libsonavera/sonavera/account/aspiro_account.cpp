// Registers the subscription and sound-quality enum types, and defines AspiroAccount as a
// ServiceAccount with three enum properties and TidalAccount as a kind of it. Loading chains to
// the parent and then reads each property from the account's preferences entry under its id, with
// notifications held until the end. Saving chains to the parent and then writes each known value
// as its enum nick. Every change goes through setField, so listeners hear only of real changes.
// TidalAccount adds only its service name, a constant subscription address and a fixed id.
#define G_LOG_DOMAIN "Sonavera:Account"

#include "account/aspiro_account.h"
#include "tools/tools_enum.h"
#include "tools/tools_prefs_utils.h"

namespace
{

// Read through ServiceAccountClass.service_name, which tidal_account_class_init points at it.
const char c_tidalServiceName[] = "TIDAL";
// Returned for every argument by tidal_account_subscription_url.
const char c_tidalSubscriptionUrl[] = "https://tidal.com/";

} // namespace

extern "C" {

// g_once_init_enter lets only the first caller register the type; later callers get the stored
// GType.
GType aspiro_subscription_get_type(void)
{
    static gsize s_type = 0;
    if (g_once_init_enter(&s_type)) {
        // The nicks are the texts that save writes to the preferences, so changing one changes
        // what is stored.
        static const GEnumValue c_values[] = {
            {ASPIRO_SUBSCRIPTION_UNKNOWN, "ASPIRO_SUBSCRIPTION_UNKNOWN", "unknown"},
            {ASPIRO_SUBSCRIPTION_FREE, "ASPIRO_SUBSCRIPTION_FREE", "free"},
            {ASPIRO_SUBSCRIPTION_BASIC, "ASPIRO_SUBSCRIPTION_BASIC", "basic"},
            {ASPIRO_SUBSCRIPTION_PREMIUM, "ASPIRO_SUBSCRIPTION_PREMIUM", "premium"},
            {ASPIRO_SUBSCRIPTION_HIFI, "ASPIRO_SUBSCRIPTION_HIFI", "hifi"},
            {ASPIRO_SUBSCRIPTION_PROFESSIONAL, "ASPIRO_SUBSCRIPTION_PROFESSIONAL", "professional"},
            {0, nullptr, nullptr}};
        // g_enum_register_static keeps the table, which is why it is static.
        g_once_init_leave(&s_type, g_enum_register_static(g_intern_static_string("AspiroSubscription"), c_values));
    }
    return s_type;
}

// Built the same way as the subscription type, with "lossless-hd" as the nick for the best
// quality.
GType aspiro_sound_quality_get_type(void)
{
    static gsize s_type = 0;
    if (g_once_init_enter(&s_type)) {
        static const GEnumValue c_values[] = {
            {ASPIRO_SOUND_QUALITY_UNKNOWN, "ASPIRO_SOUND_QUALITY_UNKNOWN", "unknown"},
            {ASPIRO_SOUND_QUALITY_LOW, "ASPIRO_SOUND_QUALITY_LOW", "low"},
            {ASPIRO_SOUND_QUALITY_HIGH, "ASPIRO_SOUND_QUALITY_HIGH", "high"},
            {ASPIRO_SOUND_QUALITY_LOSSLESS, "ASPIRO_SOUND_QUALITY_LOSSLESS", "lossless"},
            {ASPIRO_SOUND_QUALITY_LOSSLESS_HD, "ASPIRO_SOUND_QUALITY_LOSSLESS_HD", "lossless-hd"},
            {0, nullptr, nullptr}};
        g_once_init_leave(&s_type, g_enum_register_static(g_intern_static_string("AspiroSoundQuality"), c_values));
    }
    return s_type;
}

} // extern "C"

// PROP_0 takes id 0, which GObject does not use for properties, and N_PROPERTIES sizes
// s_properties.
enum { PROP_0, PROP_SUBSCRIPTION_TYPE, PROP_HIGHEST_SOUND_QUALITY, PROP_SELECTED_SOUND_QUALITY, N_PROPERTIES };

// Slot 0 stays NULL, as g_object_class_install_properties expects.
static GParamSpec *s_properties[N_PROPERTIES];

G_DEFINE_TYPE(AspiroAccount, aspiro_account, TYPE_SERVICE_ACCOUNT)

namespace
{

struct AspiroKey {
    const char *property;
    const char *key;
};
// Only load reads this table; save names the same keys in its own list, so both must change
// together.
const AspiroKey c_aspiroKeys[] = {{"subscription-type", "SubscriptionType"},
                                  {"highest-sound-quality", "HighestSoundQuality"},
                                  {"selected-sound-quality", "SelectedSoundQuality"}};

// Writes value and notifies only when it differs from the stored one; property must be a PROP_ id,
// since it indexes s_properties. Example: selected quality 3 set to 3 returns at once, set to 4
// stores 4 and notifies "selected-sound-quality".
void setField(AspiroAccount *account, gint *field, gint value, guint property)
{
    if (*field == value)
        return;
    *field = value;
    g_object_notify_by_pspec(G_OBJECT(account), s_properties[property]);
}

} // namespace

static void aspiro_account_real_load(Account *base, ToolsPreferencesSnapshot *snapshot)
{
    GObject *object = G_OBJECT(base);
    // While frozen, notifications from the parent load and from the three properties are queued
    // and sent together at thaw.
    g_object_freeze_notify(object);
    // The parent runs first, so the service state is loaded before the subscription values.
    ACCOUNT_CLASS(aspiro_account_parent_class)->load(base, snapshot);
    for (const AspiroKey &entry : c_aspiroKeys)
        tools_prefs_utils_load_property(object, entry.property, snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT,
                                        base->id, entry.key);
    g_object_thaw_notify(object);
}

static void aspiro_account_real_save(Account *base, ToolsPreferencesSnapshot *snapshot)
{
    // The parent runs first; when the credentials changed it removes the whole account entry, so
    // the values below are written into the emptied entry and are not removed.
    ACCOUNT_CLASS(aspiro_account_parent_class)->save(base, snapshot);
    AspiroAccount *account = ASPIRO_ACCOUNT(base);
    const struct {
        GType type;
        gint value;
        const char *key;
    } values[] = {{TYPE_ASPIRO_SUBSCRIPTION, account->subscription_type, "SubscriptionType"},
                  {TYPE_ASPIRO_SOUND_QUALITY, account->highest_sound_quality, "HighestSoundQuality"},
                  {TYPE_ASPIRO_SOUND_QUALITY, account->selected_sound_quality, "SelectedSoundQuality"}};
    for (const auto &entry : values) {
        // 0 is UNKNOWN in both enums, so an unknown value is never written and its key is left as
        // it was.
        if (entry.value != 0)
            tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, base->id,
                                                 entry.key, tools_enum_value_get_nick(entry.type, entry.value));
    }
}

static void aspiro_account_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    AspiroAccount *account = ASPIRO_ACCOUNT(object);
    switch (id) {
    case PROP_SUBSCRIPTION_TYPE:
        // The enum field is read as a gint so all three properties can share setField.
        setField(account, reinterpret_cast<gint *>(&account->subscription_type), g_value_get_enum(value), id);
        break;
    case PROP_HIGHEST_SOUND_QUALITY:
        setField(account, reinterpret_cast<gint *>(&account->highest_sound_quality), g_value_get_enum(value), id);
        break;
    case PROP_SELECTED_SOUND_QUALITY:
        setField(account, reinterpret_cast<gint *>(&account->selected_sound_quality), g_value_get_enum(value), id);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void aspiro_account_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    AspiroAccount *account = ASPIRO_ACCOUNT(object);
    switch (id) {
    case PROP_SUBSCRIPTION_TYPE:
        g_value_set_enum(value, account->subscription_type);
        break;
    case PROP_HIGHEST_SOUND_QUALITY:
        g_value_set_enum(value, account->highest_sound_quality);
        break;
    case PROP_SELECTED_SOUND_QUALITY:
        g_value_set_enum(value, account->selected_sound_quality);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

// Overrides load and save in the AccountClass table; service_name and subscription_url are left as
// the parent class set them, which TidalAccount then fills in.
static void aspiro_account_class_init(AspiroAccountClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = aspiro_account_set_property;
    objectClass->get_property = aspiro_account_get_property;
    ACCOUNT_CLASS(klass)->load = aspiro_account_real_load;
    ACCOUNT_CLASS(klass)->save = aspiro_account_real_save;
    // Static strings means GObject keeps the name pointers without copying them.
    const auto readWrite = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    s_properties[PROP_SUBSCRIPTION_TYPE] =
        g_param_spec_enum("subscription-type", "Subscription type", "The subscription", TYPE_ASPIRO_SUBSCRIPTION,
                          ASPIRO_SUBSCRIPTION_UNKNOWN, readWrite);
    s_properties[PROP_HIGHEST_SOUND_QUALITY] =
        g_param_spec_enum("highest-sound-quality", "Highest sound quality", "The best quality the subscription allows",
                          TYPE_ASPIRO_SOUND_QUALITY, ASPIRO_SOUND_QUALITY_UNKNOWN, readWrite);
    s_properties[PROP_SELECTED_SOUND_QUALITY] =
        g_param_spec_enum("selected-sound-quality", "Selected sound quality", "The quality the user chose",
                          TYPE_ASPIRO_SOUND_QUALITY, ASPIRO_SOUND_QUALITY_UNKNOWN, readWrite);
    g_object_class_install_properties(objectClass, N_PROPERTIES, s_properties);
}

// GObject zero-fills a new instance, so all three fields start as UNKNOWN.
static void aspiro_account_init(AspiroAccount *) {}

G_DEFINE_TYPE(TidalAccount, tidal_account, TYPE_ASPIRO_ACCOUNT)

static const gchar *tidal_account_subscription_url(ServiceAccount *, const gchar *)
{
    // Both arguments are ignored.
    return c_tidalSubscriptionUrl;
}

static void tidal_account_class_init(TidalAccountClass *klass)
{
    SERVICE_ACCOUNT_CLASS(klass)->service_name = c_tidalServiceName;
    SERVICE_ACCOUNT_CLASS(klass)->subscription_url = tidal_account_subscription_url;
}

static void tidal_account_init(TidalAccount *) {}

extern "C" {

// A non-Aspiro argument logs a critical and gives UNKNOWN; the next two getters do the same.
AspiroSubscription aspiro_account_get_subscription_type(AspiroAccount *account)
{
    g_return_val_if_fail(IS_ASPIRO_ACCOUNT(account), ASPIRO_SUBSCRIPTION_UNKNOWN);
    return account->subscription_type;
}

AspiroSoundQuality aspiro_account_get_highest_sound_quality(AspiroAccount *account)
{
    g_return_val_if_fail(IS_ASPIRO_ACCOUNT(account), ASPIRO_SOUND_QUALITY_UNKNOWN);
    return account->highest_sound_quality;
}

AspiroSoundQuality aspiro_account_get_selected_sound_quality(AspiroAccount *account)
{
    g_return_val_if_fail(IS_ASPIRO_ACCOUNT(account), ASPIRO_SOUND_QUALITY_UNKNOWN);
    return account->selected_sound_quality;
}

// The only public setter; subscription type and highest quality change only through properties or
// load.
void aspiro_account_set_selected_sound_quality(AspiroAccount *account, AspiroSoundQuality quality)
{
    g_return_if_fail(IS_ASPIRO_ACCOUNT(account));
    setField(account, reinterpret_cast<gint *>(&account->selected_sound_quality), quality, PROP_SELECTED_SOUND_QUALITY);
}

TidalAccount *tidal_account_new(void)
{
    // The id fixes which preferences entry load and save use.
    return TIDAL_ACCOUNT(g_object_new(TYPE_TIDAL_ACCOUNT, "id", PREFS_ID_ACCOUNT_TIDAL, nullptr));
}

// Checks for the TIDAL kind first and then delegates; the three functions below do the same.
AspiroSubscription tidal_account_get_subscription_type(TidalAccount *account)
{
    g_return_val_if_fail(IS_TIDAL_ACCOUNT(account), ASPIRO_SUBSCRIPTION_UNKNOWN);
    return aspiro_account_get_subscription_type(ASPIRO_ACCOUNT(account));
}

AspiroSoundQuality tidal_account_get_highest_sound_quality(TidalAccount *account)
{
    g_return_val_if_fail(IS_TIDAL_ACCOUNT(account), ASPIRO_SOUND_QUALITY_UNKNOWN);
    return aspiro_account_get_highest_sound_quality(ASPIRO_ACCOUNT(account));
}

AspiroSoundQuality tidal_account_get_selected_sound_quality(TidalAccount *account)
{
    g_return_val_if_fail(IS_TIDAL_ACCOUNT(account), ASPIRO_SOUND_QUALITY_UNKNOWN);
    return aspiro_account_get_selected_sound_quality(ASPIRO_ACCOUNT(account));
}

void tidal_account_set_selected_sound_quality(TidalAccount *account, AspiroSoundQuality quality)
{
    g_return_if_fail(IS_TIDAL_ACCOUNT(account));
    aspiro_account_set_selected_sound_quality(ASPIRO_ACCOUNT(account), quality);
}

} // extern "C"
