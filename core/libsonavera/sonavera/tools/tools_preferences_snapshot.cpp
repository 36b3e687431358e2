// Keeps a private copy of a preferences XML document, together with the revision it was taken at,
// and edits and queries it as objects and keys. An object is an element with an id attribute below
// a container path, and a key is a child element of an object that holds text. Every call checks
// path, name and key as element names before building an XPath expression from them, and quotes
// the id with xpath_build_acceptable_literal. Each edit narrows leastCommonChangedNode to the path
// all changes share. Merging applies another snapshot's objects to a copy that is adopted only
// when all of them applied, and store results from the config service proxy advance the revision
// and may send a scheduled restore.
#define G_LOG_DOMAIN "Sonavera:Tools"

#include "tools/tools_preferences_snapshot.h"
#include "tools/tools_config_service_proxy.h"
#include "tools/tools_enum.h"
#include "tools/tools_preferences_snapshot_private.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
// Each path passes isNamePath: it starts at the root element and joins element names with '/'.
const gchar *const PREFS_PATH_ZONECONFIG = "/Preferences/ZoneConfig";
const gchar *const PREFS_PATH_ZONECONFIG_ZONES = "/Preferences/ZoneConfig/Zones";
const gchar *const PREFS_PATH_ZONECONFIG_ROOMS = "/Preferences/ZoneConfig/Rooms";
const gchar *const PREFS_PATH_ZONECONFIG_RENDERERS = "/Preferences/ZoneConfig/Renderers";
const gchar *const PREFS_PATH_ACCOUNTS = "/Preferences/Accounts";
const gchar *const PREFS_PATH_MEDIASERVERS = "/Preferences/MediaServers";
const gchar *const PREFS_PATH_MUSICBEAMDEVICES = "/Preferences/MusicBeamDevices";
const gchar *const PREFS_PATH_NETWORK = "/Preferences/Network";
const gchar *const PREFS_PATH_STORAGES = "/Preferences/Storages";
const gchar *const PREFS_PATH_SYSTEM = "/Preferences/System";
const gchar *const PREFS_PATH_FEATURES = "/Preferences/Features";
const gchar *const PREFS_PATH_BUTTONS = "/Preferences/Buttons";
const gchar *const PREFS_PATH_TIME_ZONE = "/Preferences/TimeZone";
const gchar *const PREFS_OBJECT_ACCESSPOINT = "AccessPoint";
const gchar *const PREFS_OBJECT_ACCOUNT = "Account";
const gchar *const PREFS_OBJECT_DLNASERVER = "DLNAServer";
const gchar *const PREFS_OBJECT_RENDERER = "Renderer";
const gchar *const PREFS_OBJECT_REPORTING = "Reporting";
const gchar *const PREFS_OBJECT_ROOM = "Room";
const gchar *const PREFS_OBJECT_STORAGE = "Storage";
const gchar *const PREFS_OBJECT_ZONE = "Zone";
const gchar *const PREFS_OBJECT_MUSICBEAMDEVICE = "MusicBeamDevice";
const gchar *const PREFS_OBJECT_FEATURE = "Feature";
const gchar *const PREFS_OBJECT_STATION_BUTTON_BEHAVIOUR = "StationButtonBehaviour";
const gchar *const PREFS_OBJECT_EXPLICIT_TIME_ZONE = "ExplicitTimeZone";
const gchar *const PREFS_ID_ACCOUNT_GC4A = "GC4A";
const gchar *const PREFS_ID_ACCOUNT_LASTFM = "Last.fm";
const gchar *const PREFS_ID_ACCOUNT_SOUNDCLOUD = "SoundCloud";
const gchar *const PREFS_ID_ACCOUNT_SPOTIFY = "Spotify";
const gchar *const PREFS_ID_ACCOUNT_TIDAL = "Tidal";
const gchar *const PREFS_ID_ACCOUNT_TUNEIN = "TuneIn";
const gchar *const PREFS_ID_ACCOUNT_WIMP = "WiMP";
const gchar *const PREFS_ID_FEATURE_SPOTIFY_MULTIROOM = "MultiRoom";
const gchar *const PREFS_ID_FEATURE_SPOTIFY_CONNECT = "Connect";
const gchar *const PREFS_ID_SINGLETON = "0";
const gchar *const PREFS_ID_COUNTRY_CODE = "CountryCode";
const gchar *const PREFS_ID_FEATURE_TIMER = "Timer";
}

typedef struct {
    // Owned by the snapshot and freed in finalize; a successful merge replaces it.
    xmlDocPtr currentState;
    guint32 revision;
    // NULL means nothing has changed since creation or the last reset. "" means the changes share
    // no element. Otherwise it holds the longest path common to every change.
    gchar *leastCommonChangedNode;
    // Set by _tools_preferences_snapshot_schedule_restore and cleared by every store result.
    gboolean restoreScheduled;
} ToolsPreferencesSnapshotPrivate;

G_DEFINE_TYPE_WITH_PRIVATE(ToolsPreferencesSnapshot, tools_preferences_snapshot, G_TYPE_OBJECT)

namespace
{

enum { PROP_0, PROP_CURRENT_STATE, PROP_REVISION };
enum { SIGNAL_STORE_RESULT, N_SIGNALS };
guint s_signals[N_SIGNALS];

// Used when a snapshot is made without a document. Container paths grow from its root, which
// createContainerPath never creates.
const char c_emptyDocument[] = "<?xml version=\"1.0\"?><Preferences revision=\"0\" />";
// An object whose ancestor path is longer than this makes the whole merge fail.
const size_t c_maxMergePath = 2047;

ToolsPreferencesSnapshotPrivate *privateOf(ToolsPreferencesSnapshot *snapshot)
{
    return static_cast<ToolsPreferencesSnapshotPrivate *>(tools_preferences_snapshot_get_instance_private(snapshot));
}

const xmlChar *xml(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

// The size leaves out the terminating NUL. XML_PARSE_NONET keeps the parser off the network, and
// NOBLANKS drops whitespace-only text.
xmlDocPtr parseEmptyDocument()
{
    return xmlReadMemory(c_emptyDocument, sizeof c_emptyDocument - 1, nullptr, nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOBLANKS);
}

// Compile errors of an expression are a "not found", not a line on standard error.
void ignoreXmlError(void *, xmlErrorPtr) {}

// Owns one XPath evaluation result and frees it when destroyed; copying is forbidden so it is
// freed once.
class XPathResult
{
public:
    XPathResult(xmlDocPtr doc, const std::string &expression)
    {
        xmlXPathContextPtr context = xmlXPathNewContext(doc);
        if (!context)
            return;
        context->error = ignoreXmlError;
        m_object = xmlXPathEvalExpression(xml(expression.c_str()), context);
        xmlXPathFreeContext(context);
        // An expression such as count(...) evaluates to a number. Only node sets are kept, so
        // failed() covers compile errors and results that are not nodes alike.
        if (m_object && m_object->type != XPATH_NODESET) {
            xmlXPathFreeObject(m_object);
            m_object = nullptr;
        }
    }
    ~XPathResult()
    {
        if (m_object)
            xmlXPathFreeObject(m_object);
    }
    XPathResult(const XPathResult &) = delete;
    XPathResult &operator=(const XPathResult &) = delete;

    bool failed() const { return m_object == nullptr; }
    int count() const { return m_object && m_object->nodesetval ? m_object->nodesetval->nodeNr : 0; }
    // No bounds check: index must be below count().
    xmlNodePtr node(int index) const { return m_object->nodesetval->nodeTab[index]; }
    // The one selected element, or NULL when there is not exactly one.
    xmlNodePtr singleElement() const { return count() == 1 && node(0)->type == XML_ELEMENT_NODE ? node(0) : nullptr; }

private:
    xmlXPathObjectPtr m_object = nullptr;
};

// Kinds and keys reach XPath only as element names, container paths only as "/"-joined element
// names: a name can neither end the expression's step nor open a predicate.
bool isElementName(const gchar *name)
{
    // xmlValidateNCName answers 0 for a valid name without a colon. "Zone" passes; "Zone[1]", "a
    // b" and "x:y" do not.
    return name && *name && xmlValidateNCName(xml(name), 0) == 0;
}

bool isNamePath(const gchar *path)
{
    if (!path || path[0] != '/')
        return false;
    // "/Preferences/Network" splits into Preferences and Network. "/" gives no steps at all, while
    // "/a//b" and "/a/" give an empty step, so all three are rejected.
    gchar **steps = g_strsplit(path + 1, "/", -1);
    bool valid = steps[0] != nullptr;
    for (gchar **step = steps; *step && valid; ++step)
        valid = isElementName(*step);
    g_strfreev(steps);
    return valid;
}

// The path is always checked; name and key only when withName or withKey is set. A rejection is
// logged under the caller's name, and the caller then answers its own not-found code.
bool acceptable(const char *function, const gchar *path, const gchar *name = nullptr, const gchar *key = nullptr,
                bool withName = false, bool withKey = false)
{
    if (!isNamePath(path)) {
        g_warning("%s: '%s' is not a path of element names", function, path);
        return false;
    }
    if (withName && !isElementName(name)) {
        g_warning("%s: '%s' is not an element name", function, name);
        return false;
    }
    if (withKey && !isElementName(key)) {
        g_warning("%s: '%s' is not an element name", function, key);
        return false;
    }
    return true;
}

// Path /Preferences/Accounts, name Account and literal "Spotify" give
// /Preferences/Accounts/Account[@id="Spotify"].
std::string objectExpression(const gchar *path, const gchar *name, const gchar *literal)
{
    return std::string(path) + "/" + name + "[@id=" + literal + "]";
}

std::string keyExpression(const gchar *path, const gchar *name, const gchar *literal, const gchar *key)
{
    return objectExpression(path, name, literal) + "/" + key;
}

// The id as an XPath literal, owned by the caller; NULL (with the builder's warning) when empty.
struct Literal {
    explicit Literal(const gchar *id) : text(xpath_build_acceptable_literal(id)) {}
    ~Literal() { g_free(text); }
    Literal(const Literal &) = delete;
    Literal &operator=(const Literal &) = delete;
    gchar *text;
};

// Cuts the stored path to the part it shares with changed, then back to the last '/'. Stored
// /Preferences/ZoneConfig/Zones and changed /Preferences/ZoneConfig/Rooms differ at Z and R, which
// leaves /Preferences/ZoneConfig. When nothing is stored yet, the first change is copied whole.
void updateChangedNode(ToolsPreferencesSnapshotPrivate *priv, const gchar *changed)
{
    gchar *stored = priv->leastCommonChangedNode;
    if (!stored) {
        priv->leastCommonChangedNode = g_strdup(changed);
        return;
    }
    // An empty path cannot narrow further. It arises when the cut reaches the leading slash:
    // /Preferences/Network against /Other leaves "/", and then "".
    if (!*stored)
        return;
    size_t i = 0;
    while (stored[i] && changed[i] == stored[i])
        ++i;
    // Stored is already a prefix of changed, for example /Preferences/ZoneConfig against
    // /Preferences/ZoneConfig/Zones, so nothing narrows.
    if (!stored[i])
        return;
    stored[i] = '\0';
    gchar *slash = strrchr(stored, '/');
    if (slash)
        *slash = '\0';
    else
        stored[0] = '\0';
}

// Joins the text of the node and all its descendants; a node without content gives the empty
// string.
std::string textOf(xmlNodePtr node)
{
    xmlChar *content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char *>(content) : "";
    xmlFree(content);
    return text;
}

void setText(xmlNodePtr node, const gchar *value)
{
    // Character data, not markup: the serialiser escapes what needs escaping.
    xmlNodeSetContent(node, nullptr);
    xmlNodeAddContent(node, xml(value));
}

void removeNode(xmlNodePtr node)
{
    // Unlinked first, so the parent's child list no longer refers to the freed node.
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

// Creates the container path's missing elements below an existing one; the root is never created.
void createContainerPath(xmlDocPtr doc, const std::string &path)
{
    // Recurses to the parent first, then adds the last step below it. With only /Preferences
    // present, /Preferences/ZoneConfig/Zones creates ZoneConfig and then Zones.
    if (path.empty() || XPathResult(doc, path).count() > 0)
        return;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    const std::string parentPath = path.substr(0, slash);
    createContainerPath(doc, parentPath);
    if (parentPath.empty())
        return;
    XPathResult parent(doc, parentPath);
    // A parent that matches no element or several elements gets no child. So does a path whose
    // first step is not the document's root.
    if (xmlNodePtr element = parent.singleElement())
        xmlNewChild(element, nullptr, xml(path.c_str() + slash + 1), nullptr);
}

// "1" or the nick "yes" counts as yes, and "0" or "no" as no. The nicks are looked up once and
// kept, since they point into the static registration.
bool wordIs(const gchar *value, PreferencesBoolean word)
{
    static gsize s_looked = 0;
    static const gchar *s_yes;
    static const gchar *s_no;
    if (g_once_init_enter(&s_looked)) {
        s_yes = tools_enum_value_get_nick(TYPE_PREFERENCES_BOOLEAN, PREFERENCES_YES);
        s_no = tools_enum_value_get_nick(TYPE_PREFERENCES_BOOLEAN, PREFERENCES_NO);
        g_once_init_leave(&s_looked, 1);
    }
    if (word == PREFERENCES_YES)
        return g_strcmp0(value, "1") == 0 || g_strcmp0(value, s_yes) == 0;
    return g_strcmp0(value, "0") == 0 || g_strcmp0(value, s_no) == 0;
}

gboolean wordTest(const char *function, const gchar *value, PreferencesBoolean wanted)
{
    if (wordIs(value, wanted))
        return TRUE;
    // Warns only for text that is neither word, such as "maybe". "no" asked as true answers FALSE
    // without a warning.
    if (!wordIs(value, wanted == PREFERENCES_YES ? PREFERENCES_NO : PREFERENCES_YES))
        g_warning("%s: invalid boolean value: '%s'", function, value);
    return FALSE;
}

// Answers a new string that the caller frees with g_free; format asks libxml to indent the output.
gchar *serialise(xmlDocPtr doc, gboolean format)
{
    xmlChar *memory = nullptr;
    int size = 0;
    xmlDocDumpFormatMemory(doc, &memory, &size, format ? 1 : 0);
    gchar *text = g_strndup(reinterpret_cast<const gchar *>(memory), size);
    xmlFree(memory);
    return text;
}

bool mergeObjects(ToolsPreferencesSnapshot *target, xmlNodePtr node);

// Adds element by its name and id below the same ancestor path in target, then sets each child
// element as a key. The path is rebuilt from element names up to the root, for example
// /Preferences/Accounts for an Account. An object that already exists is kept, and only its keys
// are overwritten. Keys that target has and element lacks stay.
bool mergeObject(ToolsPreferencesSnapshot *target, xmlNodePtr element, const gchar *id)
{
    std::string parentPath;
    for (xmlNodePtr up = element->parent; up && up->type == XML_ELEMENT_NODE; up = up->parent)
        parentPath = std::string("/") + reinterpret_cast<const char *>(up->name) + parentPath;
    if (parentPath.size() > c_maxMergePath)
        return false;
    const gchar *name = reinterpret_cast<const gchar *>(element->name);
    tools_preferences_snapshot_add_child(target, parentPath.c_str(), name, id);
    // Each child element is a key with its whole text, so an object nested inside an object
    // becomes one key rather than a merged object.
    for (xmlNodePtr child = element->children; child; child = child->next) {
        // Only elements are keys; text, comments and the like between them are not.
        if (child->type != XML_ELEMENT_NODE)
            continue;
        const std::string text = textOf(child);
        // Any set failure, such as two keys of that name already in the target object, aborts the
        // merge.
        if (tools_preferences_snapshot_set_value(target, parentPath.c_str(), name, id,
                                                 reinterpret_cast<const gchar *>(child->name), text.c_str()) != 0)
            return false;
    }
    return true;
}

// Walks node and its siblings. An element with a non-empty id is an object; one without an id is a
// container whose children are walked in turn. The first failure stops the walk.
bool mergeObjects(ToolsPreferencesSnapshot *target, xmlNodePtr node)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        xmlChar *id = xmlGetProp(node, xml("id"));
        bool ok;
        if (id && *id)
            ok = mergeObject(target, node, reinterpret_cast<const gchar *>(id));
        else
            ok = mergeObjects(target, node->children);
        xmlFree(id);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

static void tools_preferences_snapshot_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    ToolsPreferencesSnapshotPrivate *priv = privateOf(TOOLS_PREFERENCES_SNAPSHOT(object));
    switch (id) {
    case PROP_CURRENT_STATE: {
        // Construct-only and set once. The document is copied deeply, so the caller keeps its own;
        // NULL gives the empty document.
        g_return_if_fail(priv->currentState == NULL);
        auto doc = static_cast<xmlDocPtr>(g_value_get_pointer(value));
        priv->currentState = doc ? xmlCopyDoc(doc, 1) : parseEmptyDocument();
        break;
    }
    case PROP_REVISION:
        priv->revision = g_value_get_uint(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void tools_preferences_snapshot_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    ToolsPreferencesSnapshotPrivate *priv = privateOf(TOOLS_PREFERENCES_SNAPSHOT(object));
    switch (id) {
    case PROP_CURRENT_STATE:
        // Answers the snapshot's own document, not a copy. Finalize frees it and a successful
        // merge replaces it, so the pointer must not be kept past either.
        g_value_set_pointer(value, priv->currentState);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void tools_preferences_snapshot_finalize(GObject *object)
{
    ToolsPreferencesSnapshotPrivate *priv = privateOf(TOOLS_PREFERENCES_SNAPSHOT(object));
    if (priv->currentState)
        xmlFreeDoc(priv->currentState);
    g_free(priv->leastCommonChangedNode);
    G_OBJECT_CLASS(tools_preferences_snapshot_parent_class)->finalize(object);
}

static void tools_preferences_snapshot_class_init(ToolsPreferencesSnapshotClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = tools_preferences_snapshot_set_property;
    objectClass->get_property = tools_preferences_snapshot_get_property;
    objectClass->finalize = tools_preferences_snapshot_finalize;
    g_object_class_install_property(
        objectClass, PROP_CURRENT_STATE,
        g_param_spec_pointer(
            "current-state", "current-state", "The snapshot's preferences document",
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, PROP_REVISION,
        g_param_spec_uint(
            "revision", "revision", "The revision the snapshot was taken at", 0, G_MAXUINT32, 0,
            static_cast<GParamFlags>(G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
    // Carries one ToolsPreferencesSnapshotStoreResult and has no class handler;
    // _tools_preferences_snapshot_emit_store_result emits it.
    s_signals[SIGNAL_STORE_RESULT] =
        g_signal_new("store-result", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                     G_TYPE_NONE, 1, TOOLS_TYPE_PREFERENCES_SNAPSHOT_STORE_RESULT);
}

static void tools_preferences_snapshot_init(ToolsPreferencesSnapshot *) {}

extern "C" {

ToolsPreferencesSnapshot *tools_preferences_snapshot_new(xmlDocPtr doc, guint32 revision)
{
    // A NULL doc, which stands for the empty document, is allowed only with revision 0.
    g_return_val_if_fail(doc != NULL || revision == 0, NULL);
    return TOOLS_PREFERENCES_SNAPSHOT(
        g_object_new(TOOLS_TYPE_PREFERENCES_SNAPSHOT, "current-state", doc, "revision", revision, nullptr));
}

// Answers 0 when the object was added, 1 when path or name is rejected or the container does not
// resolve to exactly one element, 2 when that name and id already exist, and -1 on bad arguments.
// Missing containers are created first, so an empty document accepts /Preferences/Storages.
gint tools_preferences_snapshot_add_child(ToolsPreferencesSnapshot *pThis, const gchar *path, const gchar *name,
                                          const gchar *id)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis), -1);
    g_return_val_if_fail(path != NULL, -1);
    g_return_val_if_fail(name != NULL, -1);
    g_return_val_if_fail(id != NULL, -1);
    g_return_val_if_fail(*id != 0, -1);
    if (!acceptable(__func__, path, name, nullptr, true))
        return 1;
    ToolsPreferencesSnapshotPrivate *priv = privateOf(pThis);
    createContainerPath(priv->currentState, path);
    XPathResult container(priv->currentState, path);
    xmlNodePtr parent = container.singleElement();
    if (!parent)
        return 1;
    Literal literal(id);
    if (XPathResult(priv->currentState, objectExpression(path, name, literal.text)).count() > 0)
        return 2;
    xmlNodePtr object = xmlNewChild(parent, nullptr, xml(name), nullptr);
    xmlSetProp(object, xml("id"), xml(id));
    // The changed path recorded is the container's, not the object's.
    updateChangedNode(priv, path);
    return 0;
}

// Answers 1 when exactly one matching object was removed. It answers 0 otherwise, including for
// rejected names and for an id held by several objects.
gint tools_preferences_snapshot_remove_child(ToolsPreferencesSnapshot *pThis, const gchar *path, const gchar *name,
                                             const gchar *id)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis), -1);
    g_return_val_if_fail(path != NULL, -1);
    g_return_val_if_fail(name != NULL, -1);
    g_return_val_if_fail(id != NULL, -1);
    g_return_val_if_fail(*id != 0, -1);
    if (!acceptable(__func__, path, name, nullptr, true))
        return 0;
    ToolsPreferencesSnapshotPrivate *priv = privateOf(pThis);
    Literal literal(id);
    XPathResult objects(priv->currentState, objectExpression(path, name, literal.text));
    xmlNodePtr object = objects.singleElement();
    if (!object)
        return 0;
    removeNode(object);
    updateChangedNode(priv, path);
    return 1;
}

// Removes every element the path selects except the root. Answers 1 when something was removed and
// 0 otherwise.
gint tools_preferences_snapshot_remove_nodes(ToolsPreferencesSnapshot *pThis, const gchar *path)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis), -1);
    g_return_val_if_fail(path != NULL, -1);
    if (!acceptable(__func__, path))
        return 0;
    ToolsPreferencesSnapshotPrivate *priv = privateOf(pThis);
    XPathResult nodes(priv->currentState, path);
    // A path of names selects elements of one depth only, so no selected node lies inside another.
    std::vector<xmlNodePtr> selected;
    for (int i = 0; i < nodes.count(); ++i) {
        // "/Preferences" selects the root, which is kept so the document always has one.
        if (nodes.node(i)->type == XML_ELEMENT_NODE && nodes.node(i) != xmlDocGetRootElement(priv->currentState))
            selected.push_back(nodes.node(i));
    }
    for (xmlNodePtr node : selected)
        removeNode(node);
    updateChangedNode(priv, path);
    return selected.empty() ? 0 : 1;
}

// Answers 0 on success, 1 when arguments are rejected or the object cannot be made, 2 when the
// object holds that key more than once, and -1 on bad arguments. A NULL value removes a single key
// if it is present.
gint tools_preferences_snapshot_set_value(ToolsPreferencesSnapshot *pThis, const gchar *path, const gchar *name,
                                          const gchar *id, const gchar *key, const gchar *value)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis), -1);
    g_return_val_if_fail(path != NULL, -1);
    g_return_val_if_fail(name != NULL, -1);
    g_return_val_if_fail(id != NULL, -1);
    g_return_val_if_fail(*id != 0, -1);
    g_return_val_if_fail(key != NULL, -1);
    if (!acceptable(__func__, path, name, key, true, true))
        return 1;
    ToolsPreferencesSnapshotPrivate *priv = privateOf(pThis);
    // Creates the object when it is missing. The result is ignored because an existing object (2)
    // serves as well, and the lookup below catches real failures.
    tools_preferences_snapshot_add_child(pThis, path, name, id);
    Literal literal(id);
    XPathResult objects(priv->currentState, objectExpression(path, name, literal.text));
    xmlNodePtr object = objects.singleElement();
    if (!object)
        return 1;
    XPathResult keys(priv->currentState, keyExpression(path, name, literal.text, key));
    if (!value) {
        if (xmlNodePtr element = keys.singleElement()) {
            removeNode(element);
            updateChangedNode(priv, path);
        }
        return 0;
    }
    // Two keys of the same name make the target ambiguous, so nothing is written.
    if (keys.count() > 1)
        return 2;
    xmlNodePtr element = keys.singleElement();
    if (!element)
        element = xmlNewChild(object, nullptr, xml(key), nullptr);
    // An unchanged value neither rewrites the text nor widens the changed path.
    if (textOf(element) != value) {
        setText(element, value);
        updateChangedNode(priv, path);
    }
    return 0;
}

gint tools_preferences_snapshot_set_boolean(ToolsPreferencesSnapshot *pThis, const gchar *path, const gchar *name,
                                            const gchar *id, const gchar *key, gboolean flag)
{
    // Stores the PreferencesBoolean nick, "yes" or "no".
    return tools_preferences_snapshot_set_value(
        pThis, path, name, id, key,
        tools_enum_value_get_nick(TYPE_PREFERENCES_BOOLEAN, flag ? PREFERENCES_YES : PREFERENCES_NO));
}

gint tools_preferences_snapshot_set_int(ToolsPreferencesSnapshot *pThis, const gchar *path, const gchar *name,
                                        const gchar *id, const gchar *key, gint number)
{
    gchar text[16];
    // Printed unsigned, so -1 is stored as 4294967295; 16 bytes hold the ten digits of any 32-bit
    // value.
    g_snprintf(text, sizeof text, "%u", static_cast<guint>(number));
    return tools_preferences_snapshot_set_value(pThis, path, name, id, key, text);
}

// Answers 0 with a copy in *out that the caller frees, 1 when the key or object is missing or an
// argument is rejected, and 2 when the key is ambiguous. out may be NULL to test presence. An
// empty id leaves the literal NULL after the builder's warning and answers 1.
gint tools_preferences_snapshot_get_value(ToolsPreferencesSnapshot *pThis, const gchar *path, const gchar *name,
                                          const gchar *id, const gchar *key, gchar **out)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis), -1);
    g_return_val_if_fail(path != NULL, -1);
    g_return_val_if_fail(name != NULL, -1);
    g_return_val_if_fail(id != NULL, -1);
    g_return_val_if_fail(key != NULL, -1);
    Literal literal(id);
    if (!literal.text || !acceptable(__func__, path, name, key, true, true))
        return 1;
    XPathResult keys(privateOf(pThis)->currentState, keyExpression(path, name, literal.text, key));
    if (keys.count() > 1)
        return 2;
    if (keys.count() == 0)
        return 1;
    if (out)
        *out = g_strdup(textOf(keys.node(0)).c_str());
    return 0;
}

gboolean tools_preferences_snapshot_value_is_true(ToolsPreferencesSnapshot *pThis, const gchar *path, const gchar *name,
                                                  const gchar *id, const gchar *key)
{
    gchar *value = nullptr;
    // A missing or ambiguous key answers FALSE, exactly as a value that is not true does.
    if (tools_preferences_snapshot_get_value(pThis, path, name, id, key, &value) != 0)
        return FALSE;
    const gboolean result = tools_prefs_value_is_true(value);
    g_free(value);
    return result;
}

gboolean tools_preferences_snapshot_value_is_false(ToolsPreferencesSnapshot *pThis, const gchar *path,
                                                   const gchar *name, const gchar *id, const gchar *key)
{
    gchar *value = nullptr;
    if (tools_preferences_snapshot_get_value(pThis, path, name, id, key, &value) != 0)
        return FALSE;
    const gboolean result = tools_prefs_value_is_false(value);
    g_free(value);
    return result;
}

// Answers 1 when at least one object matches, so an id held by several objects still counts, and 0
// otherwise or for rejected arguments.
gint tools_preferences_snapshot_has_object(ToolsPreferencesSnapshot *pThis, const gchar *path, const gchar *name,
                                           const gchar *id)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis), -1);
    g_return_val_if_fail(path != NULL, -1);
    g_return_val_if_fail(name != NULL, -1);
    g_return_val_if_fail(id != NULL, -1);
    Literal literal(id);
    if (!literal.text || !acceptable(__func__, path, name, nullptr, true))
        return 0;
    return XPathResult(privateOf(pThis)->currentState, objectExpression(path, name, literal.text)).count() > 0 ? 1 : 0;
}

// Collects the text of key from every name object below path, in document order. The
// NULL-terminated array is freed with g_strfreev. Answers NULL for rejected arguments or a failed
// evaluation, and an empty array when nothing matches.
gchar **tools_preferences_snapshot_query_values(ToolsPreferencesSnapshot *pThis, const gchar *path, const gchar *name,
                                                const gchar *key)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis), NULL);
    g_return_val_if_fail(path != NULL, NULL);
    g_return_val_if_fail(name != NULL, NULL);
    g_return_val_if_fail(key != NULL, NULL);
    if (!acceptable(__func__, path, name, key, true, true))
        return nullptr;
    XPathResult keys(privateOf(pThis)->currentState, std::string(path) + "/" + name + "/" + key);
    if (keys.failed())
        return nullptr;
    GPtrArray *values = g_ptr_array_new();
    for (int i = 0; i < keys.count(); ++i)
        g_ptr_array_add(values, g_strdup(textOf(keys.node(i)).c_str()));
    g_ptr_array_add(values, nullptr);
    return reinterpret_cast<gchar **>(g_ptr_array_free(values, FALSE));
}

gchar **tools_preferences_snapshot_query_ids(ToolsPreferencesSnapshot *pThis, const gchar *path, const gchar *name)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis), NULL);
    g_return_val_if_fail(path != NULL, NULL);
    g_return_val_if_fail(name != NULL, NULL);
    if (!acceptable(__func__, path, name, nullptr, true))
        return nullptr;
    XPathResult objects(privateOf(pThis)->currentState, std::string(path) + "/" + name);
    if (objects.failed())
        return nullptr;
    GPtrArray *ids = g_ptr_array_new();
    // Objects without an id attribute are skipped, so the array may be shorter than the number of
    // objects.
    for (int i = 0; i < objects.count(); ++i) {
        xmlChar *id = xmlGetProp(objects.node(i), xml("id"));
        if (id)
            g_ptr_array_add(ids, g_strdup(reinterpret_cast<const gchar *>(id)));
        xmlFree(id);
    }
    g_ptr_array_add(ids, nullptr);
    return reinterpret_cast<gchar **>(g_ptr_array_free(ids, FALSE));
}

// The expression is used as given, not checked like the paths above. Each selected node is dumped,
// indented, between <Nodes> and </Nodes>; a failed or non-node result gives the wrapper alone. The
// caller frees the answer.
gchar *tools_preferences_snapshot_query_nodes(ToolsPreferencesSnapshot *pThis, const gchar *xPathQuery)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis), NULL);
    g_return_val_if_fail(xPathQuery != NULL, NULL);
    ToolsPreferencesSnapshotPrivate *priv = privateOf(pThis);
    std::string text = "<Nodes>\n";
    XPathResult nodes(priv->currentState, xPathQuery);
    xmlBufferPtr buffer = xmlBufferCreate();
    for (int i = 0; i < nodes.count(); ++i)
        xmlNodeDump(buffer, priv->currentState, nodes.node(i), 1, 1);
    text.append(reinterpret_cast<const char *>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    text += "\n</Nodes>";
    return g_strdup(text.c_str());
}

gchar *tools_preferences_snapshot_get_xml(ToolsPreferencesSnapshot *pThis, gboolean format)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis), NULL);
    // The caller frees the answer with g_free.
    return serialise(privateOf(pThis)->currentState, format);
}

guint32 tools_preferences_snapshot_get_revision(ToolsPreferencesSnapshot *pThis)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis), 0);
    return privateOf(pThis)->revision;
}

const gchar *tools_preferences_snapshot_get_least_common_changed_node(ToolsPreferencesSnapshot *pThis)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis), NULL);
    // Borrowed and valid until the next edit or reset; NULL when nothing has changed.
    return privateOf(pThis)->leastCommonChangedNode;
}

// Hands the stored path to the caller, who frees it, and starts the next round at NULL.
gchar *_tools_preferences_snapshot_get_and_reset_least_common_changed_node(ToolsPreferencesSnapshot *pThis)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis), NULL);
    ToolsPreferencesSnapshotPrivate *priv = privateOf(pThis);
    gchar *node = priv->leastCommonChangedNode;
    priv->leastCommonChangedNode = nullptr;
    return node;
}

gboolean tools_preferences_snapshot_test_node_change(const gchar *changed, const gchar *watched)
{
    // A NULL on either side counts as a change.
    if (!changed || !watched)
        return TRUE;
    // TRUE when either path is a text prefix of the other: changed /Preferences/ZoneConfig matches
    // watched /Preferences/ZoneConfig/Zones, and the reverse matches too.
    return g_str_has_prefix(changed, watched) || g_str_has_prefix(watched, changed);
}

gboolean tools_preferences_snapshot_merge_snapshot(ToolsPreferencesSnapshot *pThis, ToolsPreferencesSnapshot *other)
{
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis), FALSE);
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(other), FALSE);
    ToolsPreferencesSnapshotPrivate *priv = privateOf(pThis);
    // Merged into a copy first: a merge that fails half-way leaves nothing behind.
    ToolsPreferencesSnapshot *copy = tools_preferences_snapshot_new(priv->currentState, priv->revision);
    ToolsPreferencesSnapshotPrivate *copyPriv = privateOf(copy);
    // The copy starts from this snapshot's changed path, so the merge's edits narrow that path
    // further.
    copyPriv->leastCommonChangedNode = g_strdup(priv->leastCommonChangedNode);
    const bool merged = mergeObjects(copy, xmlDocGetRootElement(privateOf(other)->currentState));
    if (merged) {
        // On success the merged document and changed path trade places with the old ones, which
        // the copy takes with it when it is freed below. The revision and any scheduled restore
        // stay as they were.
        std::swap(priv->currentState, copyPriv->currentState);
        std::swap(priv->leastCommonChangedNode, copyPriv->leastCommonChangedNode);
    }
    g_object_unref(copy);
    return merged;
}

gboolean tools_prefs_value_is_true(const gchar *value)
{
    // NULL logs a critical and answers FALSE; see wordIs for the accepted words.
    g_return_val_if_fail(value != NULL, FALSE);
    return wordTest(__func__, value, PREFERENCES_YES);
}

gboolean tools_prefs_value_is_false(const gchar *value)
{
    g_return_val_if_fail(value != NULL, FALSE);
    return wordTest(__func__, value, PREFERENCES_NO);
}

gchar *xpath_build_acceptable_literal(const gchar *str)
{
    g_return_val_if_fail(str != NULL, NULL);
    g_return_val_if_fail(*str != 0, NULL);
    // Without a double quote the text is wrapped in double quotes, so it's becomes "it's". Without
    // a single quote it is wrapped in single quotes.
    if (!strchr(str, '"'))
        return g_strdup_printf("\"%s\"", str);
    if (!strchr(str, '\''))
        return g_strdup_printf("'%s'", str);
    // XPath 1.0 literals have no escapes: join double-quoted runs and single-quoted double quotes.
    std::string literal = "concat(";
    bool first = true;
    auto piece = [&](const std::string &part) {
        if (!first)
            literal += ",";
        literal += part;
        first = false;
    };
    std::string run;
    // a"b'c gives concat("a",'"',"b'c"). A text that reaches this point holds both quote kinds, so
    // there are always at least two pieces, as concat requires.
    for (const gchar *c = str; *c; ++c) {
        if (*c != '"') {
            run += *c;
            continue;
        }
        if (!run.empty())
            piece("\"" + run + "\"");
        run.clear();
        piece("'\"'");
    }
    if (!run.empty())
        piece("\"" + run + "\"");
    literal += ")";
    return g_strdup(literal.c_str());
}

// Sets a flag only; the restore is stored when the next store result is OK.
void _tools_preferences_snapshot_schedule_restore(ToolsPreferencesSnapshot *pThis)
{
    g_return_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis));
    privateOf(pThis)->restoreScheduled = TRUE;
}

// On OK the revision advances and is written to the root's revision attribute, for example 41
// becomes 42, and a scheduled restore stores the snapshot again through proxy. Every result clears
// the flag, so a failed store drops the restore. The signal comes last, after the revision is
// updated.
void _tools_preferences_snapshot_emit_store_result(ToolsConfigServiceProxy *proxy, ToolsPreferencesSnapshot *pThis,
                                                   ToolsPreferencesSnapshotStoreResult result)
{
    g_return_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(pThis));
    ToolsPreferencesSnapshotPrivate *priv = privateOf(pThis);
    if (result == STORE_RESULT_OK) {
        // The service's new revision is taken to be the stored one plus one.
        ++priv->revision;
        gchar number[16];
        g_snprintf(number, sizeof number, "%u", priv->revision);
        if (xmlNodePtr root = xmlDocGetRootElement(priv->currentState))
            xmlSetProp(root, xml("revision"), xml(number));
        if (priv->restoreScheduled) {
            priv->restoreScheduled = FALSE;
            tools_config_service_proxy_store_preferences(proxy, pThis, FALSE);
        }
    }
    priv->restoreScheduled = FALSE;
    g_signal_emit(pThis, s_signals[SIGNAL_STORE_RESULT], 0, result);
}

} // extern "C"
