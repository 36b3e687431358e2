// Holds a household setup as a tree of four GObject types: a SetupConf with zones, each zone with
// rooms, and each room with renderers, every level kept in a ToolsGObjectList made by the type's
// init. The tree is filled either from setup XML or from a preferences snapshot. From XML,
// SetupReader hangs each element on the last zone or room started in document order. From a
// snapshot, three passes link rooms to zones and renderers to rooms by id. setup_conf_to_xml walks
// the same tree back into nested XML and writes renderer latencies but not renderer names.
#define G_LOG_DOMAIN "Sonavera:Setup"

#include "setup/setup_conf.h"

#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <climits>
#include <map>
#include <string>

// Each init gives its object an empty child list, and each finalize frees the object's own texts
// and clears that list before chaining up.
G_DEFINE_TYPE(SetupConf, setup_conf, G_TYPE_OBJECT)
G_DEFINE_TYPE(SetupZone, setup_zone, G_TYPE_OBJECT)
G_DEFINE_TYPE(SetupRoom, setup_room, G_TYPE_OBJECT)
G_DEFINE_TYPE(SetupRenderer, setup_renderer, G_TYPE_OBJECT)

namespace
{

// libxml2 takes unsigned xmlChar strings, and this only reinterprets the literal or text for those
// calls.
const xmlChar *x(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

// Both texts are copied, and a NULL name stays NULL until a friendly-name element or a preference
// fills it.
SetupZone *newZone(const gchar *udn, const gchar *name)
{
    auto *zone = SETUP_ZONE(g_object_new(SETUP_TYPE_ZONE, nullptr));
    zone->udn = g_strdup(udn);
    zone->name = g_strdup(name);
    return zone;
}

SetupRoom *newRoom(const gchar *id, const gchar *name)
{
    auto *room = SETUP_ROOM(g_object_new(SETUP_TYPE_ROOM, nullptr));
    room->id = g_strdup(id);
    room->name = g_strdup(name);
    return room;
}

SetupRenderer *newRenderer(const gchar *udn, const gchar *name)
{
    auto *renderer = SETUP_RENDERER(g_object_new(SETUP_TYPE_RENDERER, nullptr));
    renderer->udn = g_strdup(udn);
    renderer->name = g_strdup(name);
    return renderer;
}

// --- writing -------------------------------------------------------------------------------------

void writeNamed(xmlTextWriterPtr writer, const char *element, const gchar *uuid, const gchar *name)
{
    // Leaves the element open, so the caller must end it after writing the children. A NULL uuid
    // drops the attribute, and a NULL name writes an empty friendly-name, which reads back as "".
    xmlTextWriterStartElement(writer, x(element));
    if (uuid)
        xmlTextWriterWriteAttribute(writer, x("uuid"), x(uuid));
    xmlTextWriterWriteElement(writer, x("friendly-name"), x(name ? name : ""));
}

// Each level starts its own cursor at NULL for tools_gobjectlist_iterate. Example: zone "Z"
// holding room "R" with renderer "D" of latency 40 writes <zones><zone
// uuid="Z"><friendly-name>…</friendly-name><room
// uuid="R"><friendly-name>…</friendly-name><renderer
// uuid="D"><known-latency>40</known-latency></renderer></room></zone></zones>.
void writeConf(xmlTextWriterPtr writer, SetupConf *conf)
{
    xmlTextWriterStartDocument(writer, nullptr, nullptr, nullptr);
    xmlTextWriterStartElement(writer, x("zones"));
    gpointer zoneCursor = nullptr;
    while (auto *zone = static_cast<SetupZone *>(tools_gobjectlist_iterate(conf->zones, &zoneCursor))) {
        writeNamed(writer, "zone", zone->udn, zone->name);
        gpointer roomCursor = nullptr;
        while (auto *room = static_cast<SetupRoom *>(tools_gobjectlist_iterate(zone->rooms, &roomCursor))) {
            writeNamed(writer, "room", room->id, room->name);
            gpointer rendererCursor = nullptr;
            while (auto *renderer =
                       static_cast<SetupRenderer *>(tools_gobjectlist_iterate(room->renderers, &rendererCursor))) {
                // A renderer carries only its uuid attribute and its latency, so the name in the
                // object is not kept in the text.
                xmlTextWriterStartElement(writer, x("renderer"));
                if (renderer->udn)
                    xmlTextWriterWriteAttribute(writer, x("uuid"), x(renderer->udn));
                xmlTextWriterWriteFormatElement(writer, x("known-latency"), "%d", renderer->known_latency);
                xmlTextWriterEndElement(writer);
            }
            // Ends the room element that writeNamed left open, after all its renderers.
            xmlTextWriterEndElement(writer);
        }
        xmlTextWriterEndElement(writer);
    }
    // Ending the document also closes the zones element still open from the start.
    xmlTextWriterEndDocument(writer);
}

// --- reading -------------------------------------------------------------------------------------

void ignoreReaderError(void *, const char *, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

// Reads the text as base-10 and clamps it into gint32. For example, "99999999999" gives
// 2147483647, a missing text gives 0, and text without leading digits parses as 0.
gint32 parseLatency(const xmlChar *text)
{
    const gint64 value = text ? g_ascii_strtoll(reinterpret_cast<const char *>(text), nullptr, 10) : 0;
    return static_cast<gint32>(CLAMP(value, G_MININT32, G_MAXINT32));
}

// Elements nest by document order, not by the element tree: a room belongs to the last zone read,
// a renderer to the last room of the last zone. Elements without such a parent are skipped.
struct SetupReader {
    // The tree being built, which setup_conf_new_from_xml returns even when the parse breaks off.
    SetupConf *conf;
    // The last zone started, which becomes the parent of every room read after it.
    SetupZone *zone = nullptr;
    gchar **name = nullptr; // the name of the zone or room most recently started
    // Target for known-latency. It is cleared when a zone or room starts, so a latency after it
    // does not land on a renderer of the previous room.
    SetupRenderer *renderer = nullptr;

    // Called for each start tag in document order. Tags it does not know, such as the zones
    // wrapper, change nothing.
    void element(xmlTextReaderPtr reader)
    {
        const char *tag = reinterpret_cast<const char *>(xmlTextReaderConstLocalName(reader));
        if (g_strcmp0(tag, "zone") == 0) {
            xmlChar *uuid = xmlTextReaderGetAttribute(reader, x("uuid"));
            // The zone's name stays NULL until a friendly-name element follows.
            zone = newZone(reinterpret_cast<const gchar *>(uuid), nullptr);
            xmlFree(uuid);
            tools_gobjectlist_append(conf->zones, zone);
            name = &zone->name;
            renderer = nullptr;
        } else if (g_strcmp0(tag, "room") == 0) {
            // A room before any zone is dropped, and name is cleared so its friendly-name renames
            // nothing.
            if (!zone) {
                name = nullptr;
                return;
            }
            xmlChar *uuid = xmlTextReaderGetAttribute(reader, x("uuid"));
            SetupRoom *room = newRoom(reinterpret_cast<const gchar *>(uuid), nullptr);
            xmlFree(uuid);
            tools_gobjectlist_append(zone->rooms, room);
            name = &room->name;
            renderer = nullptr;
        } else if (g_strcmp0(tag, "renderer") == 0) {
            // The parent is the last room of the current zone, not the enclosing element. With no
            // zone or no room yet, the renderer is dropped and renderer is cleared, so its
            // known-latency is ignored too.
            auto *room = zone ? static_cast<SetupRoom *>(tools_gobjectlist_get_last(zone->rooms)) : nullptr;
            if (!room) {
                renderer = nullptr;
                return;
            }
            xmlChar *uuid = xmlTextReaderGetAttribute(reader, x("uuid"));
            renderer = newRenderer(reinterpret_cast<const gchar *>(uuid), nullptr);
            xmlFree(uuid);
            tools_gobjectlist_append(room->renderers, renderer);
        } else if (g_strcmp0(tag, "friendly-name") == 0) {
            // Takes the element's text content. The old name is freed before the copy, and a
            // missing text stores "".
            xmlChar *text = xmlTextReaderReadString(reader);
            if (name) {
                g_free(*name);
                *name = g_strdup(text ? reinterpret_cast<const gchar *>(text) : "");
            }
            xmlFree(text);
        } else if (g_strcmp0(tag, "known-latency") == 0) {
            xmlChar *text = xmlTextReaderReadString(reader);
            // Applies only when the last renderer element was accepted.
            if (renderer)
                renderer->known_latency = parseLatency(text);
            xmlFree(text);
        }
    }
};

// Any non-zero result from the lookup counts as missing and gives NULL. Otherwise the caller owns
// and frees the text.
gchar *valueOf(ToolsPreferencesSnapshot *snapshot, const gchar *path, const gchar *kind, const gchar *id,
               const gchar *key)
{
    gchar *value = nullptr;
    if (tools_preferences_snapshot_get_value(snapshot, path, kind, id, key, &value) != 0)
        return nullptr;
    return value;
}

} // namespace

static void setup_conf_finalize(GObject *object)
{
    g_clear_object(&SETUP_CONF(object)->zones);
    G_OBJECT_CLASS(setup_conf_parent_class)->finalize(object);
}

static void setup_conf_class_init(SetupConfClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = setup_conf_finalize;
}

static void setup_conf_init(SetupConf *conf)
{
    conf->zones = tools_gobjectlist_new();
}

static void setup_zone_finalize(GObject *object)
{
    SetupZone *zone = SETUP_ZONE(object);
    g_free(zone->udn);
    g_free(zone->name);
    g_clear_object(&zone->rooms);
    G_OBJECT_CLASS(setup_zone_parent_class)->finalize(object);
}

static void setup_zone_class_init(SetupZoneClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = setup_zone_finalize;
}

static void setup_zone_init(SetupZone *zone)
{
    zone->rooms = tools_gobjectlist_new();
}

static void setup_room_finalize(GObject *object)
{
    SetupRoom *room = SETUP_ROOM(object);
    g_free(room->name);
    g_free(room->id);
    g_clear_object(&room->renderers);
    G_OBJECT_CLASS(setup_room_parent_class)->finalize(object);
}

static void setup_room_class_init(SetupRoomClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = setup_room_finalize;
}

static void setup_room_init(SetupRoom *room)
{
    room->renderers = tools_gobjectlist_new();
}

static void setup_renderer_finalize(GObject *object)
{
    SetupRenderer *renderer = SETUP_RENDERER(object);
    g_free(renderer->udn);
    g_free(renderer->name);
    G_OBJECT_CLASS(setup_renderer_parent_class)->finalize(object);
}

static void setup_renderer_class_init(SetupRendererClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = setup_renderer_finalize;
}

static void setup_renderer_init(SetupRenderer *renderer)
{
    renderer->known_latency = 0;
}

extern "C" {

SetupConf *setup_conf_new(void)
{
    return SETUP_CONF(g_object_new(SETUP_TYPE_CONF, nullptr));
}

gchar *setup_conf_to_xml(SetupConf *conf)
{
    g_return_val_if_fail(SETUP_IS_CONF(conf), NULL);
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer, 0);
    // If the writer cannot be made, the buffer is freed and NULL returned.
    if (!writer) {
        xmlBufferFree(buffer);
        return nullptr;
    }
    writeConf(writer, conf);
    // The writer is freed before the buffer is read, so everything it wrote has reached the
    // buffer.
    xmlFreeTextWriter(writer);
    // Copies exactly the buffer's length into a zero-terminated text that the caller frees with
    // g_free().
    gchar *text = g_strndup(reinterpret_cast<const gchar *>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return text;
}

SetupConf *setup_conf_new_from_xml(const gchar *xml, gint length)
{
    g_return_val_if_fail(xml != NULL, NULL);
    // A negative length means the text runs up to its terminating zero.
    const size_t size = length < 0 ? strlen(xml) : static_cast<size_t>(length);
    // xmlReaderForMemory takes an int size, so texts longer than INT_MAX are refused with NULL.
    if (size > INT_MAX)
        return nullptr;
    // XML_PARSE_NONET keeps the parser from fetching anything over the network while reading.
    xmlTextReaderPtr reader = xmlReaderForMemory(xml, static_cast<int>(size), nullptr, nullptr, XML_PARSE_NONET);
    if (!reader)
        return nullptr;
    // Parse errors are swallowed, so malformed input logs nothing and still yields the tree read
    // before the error.
    xmlTextReaderSetErrorHandler(reader, ignoreReaderError, nullptr);
    SetupReader state{setup_conf_new()};
    // A text that breaks off keeps what was read up to the break.
    while (xmlTextReaderRead(reader) == 1) {
        // Only start tags are handed on; element() reads the text of friendly-name and
        // known-latency itself.
        if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT)
            state.element(reader);
    }
    xmlFreeTextReader(reader);
    return state.conf;
}

// Runs three passes in order, each needing the map from the one before. Zones come from the zone
// ids, rooms only when their ZoneRef names a zone from the first pass, and renderers only when
// their RoomRef names a room kept by the second. Renderers keep latency 0 from their init.
SetupConf *setup_conf_new_from_preferences(ToolsPreferencesSnapshot *snapshot)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(snapshot), NULL);
    SetupConf *conf = setup_conf_new();
    std::map<std::string, SetupZone *> zones;
    std::map<std::string, SetupRoom *> rooms;

    gchar **ids = tools_preferences_snapshot_query_ids(snapshot, PREFS_PATH_ZONECONFIG_ZONES, PREFS_OBJECT_ZONE);
    for (gchar **id = ids; id && *id; ++id) {
        gchar *name = valueOf(snapshot, PREFS_PATH_ZONECONFIG_ZONES, PREFS_OBJECT_ZONE, *id, "Name");
        SetupZone *zone = newZone(*id, name);
        g_free(name);
        tools_gobjectlist_append(conf->zones, zone);
        // emplace keeps the first object for a repeated id, so later references resolve to that
        // first object.
        zones.emplace(*id, zone);
    }
    g_strfreev(ids);

    ids = tools_preferences_snapshot_query_ids(snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM);
    for (gchar **id = ids; id && *id; ++id) {
        gchar *zoneRef = valueOf(snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, *id, "ZoneRef");
        auto zone = zoneRef ? zones.find(zoneRef) : zones.end();
        g_free(zoneRef);
        if (zone == zones.end())
            continue;
        gchar *name = valueOf(snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, *id, "Name");
        SetupRoom *room = newRoom(*id, name);
        g_free(name);
        tools_gobjectlist_append(zone->second->rooms, room);
        rooms.emplace(*id, room);
    }
    g_strfreev(ids);

    ids = tools_preferences_snapshot_query_ids(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER);
    for (gchar **id = ids; id && *id; ++id) {
        gchar *roomRef = valueOf(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER, *id, "RoomRef");
        auto room = roomRef ? rooms.find(roomRef) : rooms.end();
        g_free(roomRef);
        if (room == rooms.end())
            continue;
        gchar *name = valueOf(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER, *id, "Name");
        tools_gobjectlist_append(room->second->renderers, newRenderer(*id, name));
        g_free(name);
    }
    g_strfreev(ids);
    return conf;
}

// Borrowed texts stay valid only while the object holds them, and each may be NULL.
const gchar *setup_zone_get_udn(SetupZone *zone)
{
    g_return_val_if_fail(SETUP_IS_ZONE(zone), NULL);
    return zone->udn;
}

const gchar *setup_zone_get_name(SetupZone *zone)
{
    g_return_val_if_fail(SETUP_IS_ZONE(zone), NULL);
    return zone->name;
}

const gchar *setup_room_get_name(SetupRoom *room)
{
    g_return_val_if_fail(SETUP_IS_ROOM(room), NULL);
    return room->name;
}

const gchar *setup_room_get_id(SetupRoom *room)
{
    g_return_val_if_fail(SETUP_IS_ROOM(room), NULL);
    return room->id;
}

const gchar *setup_renderer_get_udn(SetupRenderer *renderer)
{
    g_return_val_if_fail(SETUP_IS_RENDERER(renderer), NULL);
    return renderer->udn;
}

} // extern "C"
