// What the stand-in AV devices share: one UPnP root device on one interface (lo by default, which
// inside `testing/sandbox --net` is private to the test), its descriptions written from tables of
// services, actions and variables, and a line protocol on standard input and output.
//
// Switches: --interface NAME (default lo), --udn UDN, --friendly-name NAME (an empty one leaves the
// description without friendly name).
//
// Commands, one per line on standard input:
//   notify SERVICE VARIABLE VALUE  the evented variable is set to VALUE (the rest of the line, may be
//                                  empty) and sent to the subscribers
//   hold ACTION                    invocations of ACTION are kept unanswered from now on
//   release ACTION                 the kept invocations of ACTION are answered, and no more kept
//   answer ACTION                  the kept invocations of ACTION are answered; later ones are kept
//   fail ACTION CODE               ACTION is answered with the UPnP error CODE from now on
//   pass ACTION                    ACTION is answered normally again
//   quit                           the end, saying bye-bye on the network (so does the end of input)
//   (each program adds its own commands)
// Lines on standard output:
//   ready LOCATION                 the device is announced (its own first ssdp:alive came back, so its
//                                  first bye-byes are out); LOCATION is its description
//   subscribed SERVICE             a control point subscribed to SERVICE's events
//   notify-failed SERVICE MESSAGE  an event could not be delivered
//   action ACTION NAME=VALUE ...   an action arrived with these in-arguments, in their order
//   held ACTION                    an invocation of ACTION is kept
//   done COMMAND                   a command line was carried out
//   unknown LINE                   a command line that is no command
#ifndef TESTING_AV_DEVICES_STAND_IN_DEVICE_H
#define TESTING_AV_DEVICES_STAND_IN_DEVICE_H

#include "SoupRequestsSupport.h"
#include "UpnpContextSupport.h"

#include <glib/gstdio.h>
#include <libgupnp/gupnp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace StandIn
{

// "Name:type" with a UPnP data type (string, ui4, i4, boolean).
struct ActionDescription {
    std::string name;
    std::vector<std::string> in;
    std::vector<std::string> out;
};

struct ServiceDescription {
    std::string shortName; // "AVTransport"
    std::string type;      // "urn:schemas-upnp-org:service:AVTransport:1"
    std::vector<ActionDescription> actions;
    std::vector<std::string> evented;           // "LastChange:string"
    std::map<std::string, std::string> initial; // first values of the evented variables
};

// Fills the out-arguments of one answered action; the in-arguments are given by name.
typedef std::function<void(const std::string &service, const std::string &action,
                           const std::map<std::string, std::string> &in, GUPnPServiceAction *invocation)>
    Answer;
// A program's own command; answers whether it knew the command.
typedef std::function<bool(const std::string &command, const std::string &rest)> Command;

inline void say(const std::string &line)
{
    fprintf(stdout, "%s\n", line.c_str());
    fflush(stdout);
}

inline std::string escaped(const std::string &text)
{
    gchar *escapedText = g_markup_escape_text(text.c_str(), -1);
    std::string result(escapedText);
    g_free(escapedText);
    return result;
}

inline std::pair<std::string, std::string> split(const std::string &desc, char at = ':')
{
    const size_t colon = desc.find(at);
    if (colon == std::string::npos)
        return {desc, ""};
    return {desc.substr(0, colon), desc.substr(colon + 1)};
}

class Device
{
public:
    Device(std::string deviceType, std::string friendlyName, std::vector<ServiceDescription> services, Answer answer)
        : m_deviceType(std::move(deviceType)), m_friendlyName(std::move(friendlyName)), m_services(std::move(services)),
          m_answer(std::move(answer))
    {
        s_self = this;
    }

    void addCommand(Command command) { m_commands.push_back(std::move(command)); }

    // Sets an evented variable and sends it to the subscribers.
    void notify(const std::string &serviceName, const std::string &variable, const std::string &value)
    {
        Hosted *hosted = find(serviceName);
        if (!hosted)
            return;
        hosted->values[variable] = value;
        GValue gvalue = G_VALUE_INIT;
        toValue(hosted->types[variable], value, &gvalue);
        gupnp_service_notify_value(hosted->service, variable.c_str(), &gvalue);
        g_value_unset(&gvalue);
    }

    int run(int argc, char **argv)
    {
        gchar *interface = nullptr;
        gchar *udn = nullptr;
        gchar *name = nullptr;
        const GOptionEntry entries[] = {
            {"interface", 0, 0, G_OPTION_ARG_STRING, &interface, "Network interface (default lo)", "NAME"},
            {"udn", 0, 0, G_OPTION_ARG_STRING, &udn, "The device's UDN", "UDN"},
            {"friendly-name", 0, 0, G_OPTION_ARG_STRING, &name, "The device's friendly name (empty: none)", "NAME"},
            {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
        GOptionContext *options = g_option_context_new("- stand-in AV device");
        g_option_context_add_main_entries(options, entries, nullptr);
        for (auto &group : m_optionEntries)
            g_option_context_add_main_entries(options, group, nullptr);
        GError *error = nullptr;
        if (!g_option_context_parse(options, &argc, &argv, &error)) {
            fprintf(stderr, "%s\n", error->message);
            return 1;
        }
        g_option_context_free(options);
        if (name) {
            m_friendlyName = name;
            g_free(name);
        }
        if (m_afterOptions)
            m_afterOptions();
        gchar *dir = g_dir_make_tmp("av-device-XXXXXX", &error);
        if (!dir) {
            fprintf(stderr, "%s\n", error->message);
            return 1;
        }
        m_dir = dir;
        g_free(dir);
        writeDescriptions(udn ? udn : "uuid:5eb0a9e4-a0a0-4a0a-9a0a-000000000001");
        GUPnPContext *context = UpnpContextSupport::newContext(interface ? interface : "lo", &error);
        if (!context) {
            fprintf(stderr, "no UPnP context: %s\n", error->message);
            removeScratch();
            return 1;
        }
        m_root = gupnp_root_device_new(context, "device.xml", m_dir.c_str(), &error);
        if (!m_root) {
            fprintf(stderr, "no root device: %s\n", error->message);
            removeScratch();
            return 1;
        }
        // GUPnP's services fetch their own descriptions; they learn their evented variables from
        // them, so a subscription before that would get a first event without any.
        SoupRequestsSupport::RequestWatch ownDescriptions(gupnp_context_get_session(context));
        for (const auto &desc : m_services) {
            Hosted hosted;
            hosted.desc = &desc;
            hosted.service = GUPNP_SERVICE(gupnp_device_info_get_service(GUPNP_DEVICE_INFO(m_root), desc.type.c_str()));
            for (const auto &variable : desc.evented) {
                const auto parts = split(variable);
                hosted.types[parts.first] = parts.second;
                const auto first = desc.initial.find(parts.first);
                hosted.values[parts.first] = first == desc.initial.end() ? "" : first->second;
            }
            m_hosted.push_back(hosted);
        }
        if (!ownDescriptions.waitUntilEnded())
            fprintf(stderr, "the services' own descriptions did not come\n");
        for (auto &hosted : m_hosted) {
            // GUPnP refuses an action that no handler was connected for by its name.
            for (const auto &action : hosted.desc->actions)
                g_signal_connect(hosted.service, ("action-invoked::" + action.name).c_str(), G_CALLBACK(onAction),
                                 &hosted);
            g_signal_connect(hosted.service, "query-variable", G_CALLBACK(onQuery), &hosted);
            g_signal_connect(hosted.service, "notify-failed", G_CALLBACK(onNotifyFailed), &hosted);
        }
        m_location = gupnp_device_info_get_location(GUPNP_DEVICE_INFO(m_root));
        g_signal_connect(context, "message-received", G_CALLBACK(onSsdpMessage), nullptr);
        g_object_set(gupnp_root_device_get_ssdp_resource_group(m_root), "message-delay", 10, nullptr);
        gupnp_root_device_set_available(m_root, TRUE);

        m_loop = g_main_loop_new(nullptr, FALSE);
        GIOChannel *input = g_io_channel_unix_new(0);
        g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
        g_main_loop_run(m_loop);

        g_io_channel_unref(input);
        for (auto &hosted : m_hosted)
            g_object_unref(hosted.service);
        // Still available: GSSDP sends a bye-bye for each resource as the root device's group goes.
        g_object_unref(m_root);
        g_object_unref(context);
        g_main_loop_unref(m_loop);
        removeScratch();
        g_free(interface);
        g_free(udn);
        return 0;
    }

    // Options of the program itself, parsed with the common ones.
    void addOptions(const GOptionEntry *entries, std::function<void()> afterOptions)
    {
        m_optionEntries.push_back(entries);
        m_afterOptions = std::move(afterOptions);
    }

private:
    struct Hosted {
        const ServiceDescription *desc = nullptr;
        GUPnPService *service = nullptr;
        std::map<std::string, std::string> types;
        std::map<std::string, std::string> values;
    };

    struct Kept {
        std::string service;
        std::string action;
        std::map<std::string, std::string> in;
        GUPnPServiceAction *invocation;
    };

    static GType gtypeOf(const std::string &dataType)
    {
        if (dataType == "ui4")
            return G_TYPE_UINT;
        if (dataType == "i4")
            return G_TYPE_INT;
        if (dataType == "boolean")
            return G_TYPE_BOOLEAN;
        return G_TYPE_STRING;
    }

    static void toValue(const std::string &dataType, const std::string &text, GValue *value)
    {
        g_value_init(value, gtypeOf(dataType));
        switch (gtypeOf(dataType)) {
        case G_TYPE_UINT:
            g_value_set_uint(value, static_cast<guint>(g_ascii_strtoull(text.c_str(), nullptr, 10)));
            break;
        case G_TYPE_INT:
            g_value_set_int(value, static_cast<gint>(g_ascii_strtoll(text.c_str(), nullptr, 10)));
            break;
        case G_TYPE_BOOLEAN:
            g_value_set_boolean(value, text == "1" || text == "true" || text == "yes");
            break;
        default:
            g_value_set_string(value, text.c_str());
        }
    }

    Hosted *find(const std::string &serviceName)
    {
        for (auto &hosted : m_hosted) {
            if (hosted.desc->shortName == serviceName)
                return &hosted;
        }
        return nullptr;
    }

    const ActionDescription *actionOf(const Hosted &hosted, const std::string &name)
    {
        for (const auto &action : hosted.desc->actions) {
            if (action.name == name)
                return &action;
        }
        return nullptr;
    }

    void answer(Kept &kept)
    {
        const auto failing = m_failing.find(kept.action);
        if (failing != m_failing.end()) {
            gupnp_service_action_return_error(kept.invocation, failing->second, "Refused by the stand-in");
            return;
        }
        m_answer(kept.service, kept.action, kept.in, kept.invocation);
        gupnp_service_action_return_success(kept.invocation);
    }

    static void onAction(GUPnPService *, GUPnPServiceAction *invocation, gpointer data)
    {
        auto *hosted = static_cast<Hosted *>(data);
        const std::string name = gupnp_service_action_get_name(invocation);
        const ActionDescription *desc = s_self->actionOf(*hosted, name);
        if (!desc) {
            gupnp_service_action_return_error(invocation, 401, "Invalid Action");
            return;
        }
        Kept kept{hosted->desc->shortName, name, {}, invocation};
        std::string line = "action " + name;
        for (const auto &argument : desc->in) {
            const std::string argumentName = split(argument).first;
            gchar *value = nullptr;
            gupnp_service_action_get(invocation, argumentName.c_str(), G_TYPE_STRING, &value, nullptr);
            kept.in[argumentName] = value ? value : "";
            line += " " + argumentName + "=" + kept.in[argumentName];
            g_free(value);
        }
        say(line);
        if (std::find(s_self->m_holding.begin(), s_self->m_holding.end(), name) != s_self->m_holding.end()) {
            s_self->m_kept.push_back(kept);
            say("held " + name);
            return;
        }
        s_self->answer(kept);
    }

    static void onQuery(GUPnPService *, const char *variable, GValue *value, gpointer data)
    {
        auto *hosted = static_cast<Hosted *>(data);
        const auto type = hosted->types.find(variable);
        if (type == hosted->types.end())
            return;
        toValue(type->second, hosted->values[variable], value);
        // GUPnP asks for every evented variable of a new subscription, for the first event.
        if (variable == hosted->types.begin()->first)
            say("subscribed " + hosted->desc->shortName);
    }

    static void onNotifyFailed(GUPnPService *, const GList *, const GError *error, gpointer data)
    {
        say("notify-failed " + static_cast<Hosted *>(data)->desc->shortName + " " + (error ? error->message : ""));
    }

    void release(const std::string &action, bool keepHolding = false)
    {
        if (!keepHolding)
            m_holding.erase(std::remove(m_holding.begin(), m_holding.end(), action), m_holding.end());
        std::vector<Kept> kept;
        for (auto it = m_kept.begin(); it != m_kept.end();) {
            if (it->action == action) {
                kept.push_back(*it);
                it = m_kept.erase(it);
            } else {
                ++it;
            }
        }
        for (auto &one : kept)
            answer(one);
    }

    bool runCommand(const std::string &line)
    {
        const auto parts = split(line, ' ');
        const std::string &command = parts.first;
        const std::string &rest = parts.second;
        if (command == "notify") {
            const auto service = split(rest, ' ');
            const auto variable = split(service.second, ' ');
            notify(service.first, variable.first, variable.second);
        } else if (command == "hold") {
            m_holding.push_back(rest);
        } else if (command == "release") {
            release(rest);
        } else if (command == "answer") {
            release(rest, true);
        } else if (command == "fail") {
            const auto action = split(rest, ' ');
            m_failing[action.first] = atoi(action.second.c_str());
        } else if (command == "pass") {
            m_failing.erase(rest);
        } else if (command == "quit") {
            leave();
        } else {
            bool known = false;
            for (auto &own : m_commands)
                known = known || own(command, rest);
            if (!known) {
                say("unknown " + line);
                return false;
            }
        }
        say("done " + command);
        return true;
    }

    static gboolean onInput(GIOChannel *channel, GIOCondition, gpointer)
    {
        gchar *line = nullptr;
        gsize terminator = 0;
        const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, &terminator, nullptr);
        if (status == G_IO_STATUS_AGAIN)
            return G_SOURCE_CONTINUE;
        if (status != G_IO_STATUS_NORMAL) {
            s_self->leave();
            return G_SOURCE_REMOVE;
        }
        line[terminator] = '\0';
        s_self->runCommand(line);
        g_free(line);
        return G_SOURCE_CONTINUE;
    }

    // Notes by when the latest search must be answered (GSSDP answers after a random delay of up to
    // MX seconds), so that the bye-bye comes after every answer. The device's own first ssdp:alive
    // coming back makes it ready: GSSDP sends its queue in order, bye-byes first, and a control
    // point that found the device before them would see it leave again.
    static void onSsdpMessage(GSSDPClient *, const gchar *, guint, gint, SoupMessageHeaders *headers, gpointer)
    {
        if (!s_self->m_ready && UpnpContextSupport::isOwnAlive(headers, s_self->m_location)) {
            s_self->m_ready = true;
            say("ready " + s_self->m_location);
        }
        const char *man = soup_message_headers_get_one(headers, "MAN");
        if (!man || !strstr(man, "ssdp:discover"))
            return;
        const char *mx = soup_message_headers_get_one(headers, "MX");
        const gint64 answerBy = g_get_monotonic_time() + (mx ? g_ascii_strtoll(mx, nullptr, 10) : 3) * G_USEC_PER_SEC;
        s_self->m_searchesAnsweredBy = std::max(s_self->m_searchesAnsweredBy, answerBy);
    }

    static gint64 untilSearchesAnswered()
    {
        return std::max<gint64>(0, s_self->m_searchesAnsweredBy + 100000 - g_get_monotonic_time());
    }

    static gboolean onSayByeBye(gpointer)
    {
        if (const gint64 wait = untilSearchesAnswered()) {
            g_timeout_add(static_cast<guint>(wait / 1000) + 1, onSayByeBye, nullptr);
            return G_SOURCE_REMOVE;
        }
        // Kept invocations are answered as failed rather than left to the end of the process; the
        // end comes once the main loop has nothing more urgent, such as writing those answers.
        for (auto &kept : s_self->m_kept)
            gupnp_service_action_return_error(kept.invocation, 501, "The stand-in is leaving");
        s_self->m_kept.clear();
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer) -> gboolean {
                g_main_loop_quit(s_self->m_loop);
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
        return G_SOURCE_REMOVE;
    }

    void leave()
    {
        if (m_leaving)
            return;
        m_leaving = true;
        g_timeout_add(static_cast<guint>(untilSearchesAnswered() / 1000), onSayByeBye, nullptr);
    }

    static std::string scpd(const ServiceDescription &desc)
    {
        std::map<std::string, std::string> variables; // name to data type
        std::string text = "<?xml version=\"1.0\"?>\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
                           "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>";
        for (const auto &action : desc.actions) {
            text += "<action><name>" + action.name + "</name><argumentList>";
            for (const auto *list : {&action.in, &action.out}) {
                for (const auto &argument : *list) {
                    const auto parts = split(argument);
                    const std::string variable = "A_ARG_TYPE_" + parts.first;
                    variables[variable] = parts.second;
                    text += "<argument><name>" + parts.first + "</name><direction>" +
                            (list == &action.in ? "in" : "out") + "</direction><relatedStateVariable>" + variable +
                            "</relatedStateVariable></argument>";
                }
            }
            text += "</argumentList></action>";
        }
        text += "</actionList><serviceStateTable>";
        for (const auto &variable : desc.evented) {
            const auto parts = split(variable);
            text += "<stateVariable sendEvents=\"yes\"><name>" + parts.first + "</name><dataType>" + parts.second +
                    "</dataType></stateVariable>";
        }
        for (const auto &variable : variables)
            text += "<stateVariable sendEvents=\"no\"><name>" + variable.first + "</name><dataType>" + variable.second +
                    "</dataType></stateVariable>";
        return text + "</serviceStateTable></scpd>\n";
    }

    void writeFile(const std::string &name, const std::string &text)
    {
        g_file_set_contents((m_dir + "/" + name).c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
    }

    void writeDescriptions(const std::string &udn)
    {
        std::string text =
            "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
            "<specVersion><major>1</major><minor>0</minor></specVersion><device><deviceType>" +
            m_deviceType + "</deviceType>" +
            (m_friendlyName.empty() ? "" : "<friendlyName>" + escaped(m_friendlyName) + "</friendlyName>") +
            "<manufacturer>Tests</manufacturer><modelName>stand-in</modelName><UDN>" + escaped(udn) +
            "</UDN><serviceList>";
        for (const auto &desc : m_services) {
            const std::string &name = desc.shortName;
            text += "<service><serviceType>" + desc.type + "</serviceType><serviceId>urn:upnp-org:serviceId:" + name +
                    "</serviceId><SCPDURL>/" + name + ".xml</SCPDURL><controlURL>/" + name +
                    "/control</controlURL><eventSubURL>/" + name + "/event</eventSubURL></service>";
            writeFile(name + ".xml", scpd(desc));
        }
        writeFile("device.xml", text + "</serviceList></device></root>\n");
    }

    void removeScratch()
    {
        GDir *dir = g_dir_open(m_dir.c_str(), 0, nullptr);
        if (dir) {
            while (const gchar *name = g_dir_read_name(dir))
                g_unlink((m_dir + "/" + name).c_str());
            g_dir_close(dir);
        }
        g_rmdir(m_dir.c_str());
    }

    static inline Device *s_self = nullptr;
    std::string m_deviceType;
    std::string m_friendlyName;
    std::vector<ServiceDescription> m_services;
    Answer m_answer;
    std::vector<Command> m_commands;
    std::vector<const GOptionEntry *> m_optionEntries;
    std::function<void()> m_afterOptions;
    std::string m_dir;
    GUPnPRootDevice *m_root = nullptr;
    GMainLoop *m_loop = nullptr;
    std::vector<Hosted> m_hosted;
    std::vector<std::string> m_holding;
    std::vector<Kept> m_kept;
    std::map<std::string, int> m_failing;
    bool m_leaving = false;
    gint64 m_searchesAnsweredBy = 0;
    std::string m_location;
    bool m_ready = false;
};

} // namespace StandIn

#endif
