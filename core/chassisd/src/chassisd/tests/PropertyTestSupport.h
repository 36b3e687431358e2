#pragma once

// What the property tests share: a scratch folder, a device-settings link that keeps what was
// offered and announced (and lets a test write a setting as a remote peer would), and the
// registration of every catalogue row with setters that record what they receive.

#include "DeviceSettingsLink.h"
#include "HardwareDataModel.h"
#include "PropertyCatalogue.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace PropertyTestSupport
{

using Morvex::HW::Json;

class ScratchFolder
{
public:
    ScratchFolder()
    {
        gchar *made = g_dir_make_tmp("chassisd-values-XXXXXX", nullptr);
        m_path = made ? made : "";
        g_free(made);
    }
    ~ScratchFolder()
    {
        GDir *dir = g_dir_open(m_path.c_str(), 0, nullptr);
        if (dir) {
            while (const char *name = g_dir_read_name(dir))
                g_unlink((m_path + "/" + name).c_str());
            g_dir_close(dir);
        }
        g_rmdir(m_path.c_str());
    }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

    static bool exists(const std::string &path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }
    static ino_t inode(const std::string &path)
    {
        struct stat info {
        };
        return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }
    static std::string read(const std::string &path)
    {
        gchar *contents = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
            return "";
        std::string text(contents, length);
        g_free(contents);
        return text;
    }
    static void write(const std::string &path, const std::string &text)
    {
        ASSERT_TRUE(g_file_set_contents(path.c_str(), text.data(), gssize(text.size()), nullptr));
    }

private:
    std::string m_path;
};

// Installed for its lifetime: settings offered through it stay connected until dropped.
class RecordingSettingsLink : public Morvex::HW::DeviceSettingsLink
{
public:
    struct Offer {
        Getter getter;
        Setter setter;
        std::shared_ptr<Morvex::Tools::Signal<void()>> keeper;
    };

    static RecordingSettingsLink &install()
    {
        auto link = std::make_unique<RecordingSettingsLink>();
        RecordingSettingsLink &installed = *link;
        DeviceSettingsLink::install(std::move(link));
        return installed;
    }
    static void uninstall() { DeviceSettingsLink::install(nullptr); }

    Morvex::Tools::Connection provideSetting(const Morvex::Tools::String &name, Getter getter, Setter setter) override
    {
        auto keeper = std::make_shared<Morvex::Tools::Signal<void()>>();
        Morvex::Tools::Connection connection = keeper->connect([] {});
        offers[name] = Offer{std::move(getter), std::move(setter), keeper};
        return connection;
    }
    void notifySetting(const Morvex::Tools::String &name, const Json &value) override
    {
        announced.emplace_back(name, value);
    }

    std::map<std::string, Offer> offers;
    std::vector<std::pair<std::string, Json>> announced;
};

// Every catalogue row, registered where the platform has it, with setters that note the JSON
// form of what they received under the property's name.
class AllRows
{
public:
    explicit AllRows(Morvex::HW::HardwareDataModel &model) : m_model(model)
    {
        using Morvex::HW::PropertyCatalogue;
        addAll(PropertyCatalogue::CommonRows());
        addAll(PropertyCatalogue::McuRows());
        addAll(PropertyCatalogue::SoundbarRows());
        addAll(PropertyCatalogue::Q240SoundbarRows());
        addAll(PropertyCatalogue::Q250SoundbarRows());
    }

    std::vector<std::string> registered; // in order of registration
    std::map<std::string, Json> received;
    std::map<std::string, unsigned> flags;
    std::map<std::string, bool> readOnly;

private:
    template <typename... T> void addAll(std::tuple<T...>) { (add<T>(), ...); }
    template <typename T> void add()
    {
        using namespace Morvex::HW;
        const std::string name = PropertyCatalogue::getName<T>();
        if (PropertyCatalogue::add<T>(
                m_model, [this, name](const T &value) { received[name] = ValueTraits<T>::toJson(value); })) {
            registered.push_back(name);
            flags[name] = CatalogueRow<T>::c_flags;
            readOnly[name] = CatalogueRow<T>::c_readOnly;
        }
    }

    Morvex::HW::HardwareDataModel &m_model;
};

} // namespace PropertyTestSupport
