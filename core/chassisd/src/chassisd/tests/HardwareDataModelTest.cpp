// The data model's two paths: requests reach the setter and change nothing; commits are checked,
// persisted, stored, heard by the listeners and announced as device settings. Device settings go
// through a recording link installed for each test.

#include "PropertyTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using Morvex::HW::HardwareDataModel;
using Morvex::HW::Json;
using Morvex::HW::Mute;
using Morvex::HW::PropertyStatus;
using Morvex::HW::Volume;
using PropertyTestSupport::RecordingSettingsLink;
namespace PropertyFlag = Morvex::HW::PropertyFlag;

// Each test gets a fresh model with four properties: volume (persisted, its setter records
// requests), mute (volatile), line-in-boost (device setting) and hardware-id (volatile device
// setting, no setter). link is declared before model, so it is installed before the constructor
// body registers the device settings that are offered to it.
class HardwareDataModelTest : public testing::Test
{
protected:
    HardwareDataModelTest() : link(RecordingSettingsLink::install()), model("", std::chrono::milliseconds(10))
    {
        EXPECT_TRUE(model.addProperty<Volume>(
            "volume", [this](const Volume &value) { requested.push_back(value.getValue()); }, Volume(30), 0));
        EXPECT_TRUE(model.addProperty<Mute>(
            "mute", [](const Mute &) {}, Mute::Off, PropertyFlag::Volatile));
        EXPECT_TRUE(model.addProperty<Morvex::HW::LineInBoost>(
            "line-in-boost", [](const Morvex::HW::LineInBoost &) {}, 0, PropertyFlag::DeviceSetting));
        EXPECT_TRUE(model.addProperty<Morvex::HW::HardwareId>("hardware-id", nullptr, Morvex::HW::HardwareId(4),
                                                              PropertyFlag::Volatile | PropertyFlag::DeviceSetting));
    }
    // Runs before the members are destroyed, so the link is uninstalled while the model still
    // exists.
    ~HardwareDataModelTest() override { RecordingSettingsLink::uninstall(); }

    RecordingSettingsLink &link;
    HardwareDataModel model;
    std::vector<int> requested;
};

TEST_F(HardwareDataModelTest, ASecondRegistrationOfANameChangesNothing)
{
    bool secondSetterRan = false;
    // A name already registered gives false, and the first registration's default, setter and
    // flags stay. The value remains 30, the request for 40 reaches only the first setter, and
    // volume is still not offered as a device setting.
    EXPECT_FALSE(model.addProperty<Volume>(
        "volume", [&](const Volume &) { secondSetterRan = true; }, Volume(70), PropertyFlag::DeviceSetting));
    EXPECT_EQ(model.getProperty("volume"), 30);
    EXPECT_EQ(model.handleSetProperty("volume", 40), PropertyStatus::Ok);
    EXPECT_FALSE(secondSetterRan);
    EXPECT_EQ(requested, std::vector<int>{40});
    EXPECT_EQ(link.offers.count("volume"), 0u);
}

TEST_F(HardwareDataModelTest, PersistedDocumentHoldsTheDefaultsOfPersistedProperties)
{
    // mute and hardware-id are volatile and absent, and __version 1 sits beside the persisted
    // defaults.
    EXPECT_EQ(model.getPersistedValues(), Json::parse(R"({"__version":1,"volume":30,"line-in-boost":0})"));
}

TEST_F(HardwareDataModelTest, RequestsReachTheSetterOnly)
{
    int heard = 0;
    auto connection = model.findProperty("volume")->onPropertyChanged([&](const Json &) { ++heard; });
    EXPECT_EQ(model.handleSetProperty("volume", 55), PropertyStatus::Ok);
    EXPECT_EQ(requested, std::vector<int>{55});
    EXPECT_EQ(model.getProperty("volume"), 30);
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(model.getPersistedValues()["volume"], 30);

    // applyProperty sends the stored value, 30, through the setter, not the last request 55; an
    // unregistered name gives UnknownProperty.
    EXPECT_EQ(model.applyProperty("volume"), PropertyStatus::Ok);
    EXPECT_EQ(requested, (std::vector<int>{55, 30}));
    EXPECT_EQ(model.applyProperty("nothing"), PropertyStatus::UnknownProperty);
}

TEST_F(HardwareDataModelTest, ASetterThatThrowsIsAnInvalidValue)
{
    ASSERT_TRUE(model.addProperty<Morvex::HW::Balance>(
        "balance", [](const Morvex::HW::Balance &) { throw std::runtime_error("hardware says no"); }, 0, 0));
    // The setter's exception does not reach the caller; handleSetProperty returns InvalidValue
    // instead.
    EXPECT_EQ(model.handleSetProperty("balance", 10), PropertyStatus::InvalidValue);
}

TEST_F(HardwareDataModelTest, CommitsStorePersistNotifyAndAnnounce)
{
    std::vector<Json> heard;
    auto connection =
        model.findProperty("line-in-boost")->onPropertyChanged([&](const Json &v) { heard.push_back(v); });
    EXPECT_EQ(model.setProperty<Morvex::HW::LineInBoost>("line-in-boost", 12), PropertyStatus::Ok);
    EXPECT_EQ(model.getProperty("line-in-boost"), 12);
    EXPECT_EQ(model.getPersistedValues()["line-in-boost"], 12);
    // The same value again: heard and announced again.
    EXPECT_EQ(model.setProperty<Morvex::HW::LineInBoost>("line-in-boost", 12), PropertyStatus::Ok);
    EXPECT_EQ(heard, (std::vector<Json>{12, 12}));
    ASSERT_EQ(link.announced.size(), 2u);
    EXPECT_EQ(link.announced[1], std::make_pair(std::string("line-in-boost"), Json(12)));

    // Not a device setting: never announced; volatile: never persisted.
    EXPECT_EQ(model.setProperty(Volume(44)), PropertyStatus::Ok);
    EXPECT_EQ(model.setProperty(Mute::On), PropertyStatus::Ok);
    EXPECT_EQ(model.getProperty("mute"), true);
    EXPECT_EQ(link.announced.size(), 2u);
    EXPECT_FALSE(model.getPersistedValues().contains("mute"));
}

TEST_F(HardwareDataModelTest, ARefusedCommitChangesNothingNotEvenTheDocument)
{
    int heard = 0;
    auto connection = model.findProperty("volume")->onPropertyChanged([&](const Json &) { ++heard; });
    // Each value is refused for its own reason: 150 is out of range, "50" is a string, and null is
    // no number. 4294967346 is 2^32 + 50, which a 32-bit truncation would turn into a valid 50.
    for (const Json &value : {Json(150), Json("50"), Json(4294967346.0), Json(nullptr)}) {
        EXPECT_EQ(model.commitValue("volume", value), PropertyStatus::InvalidValue) << value.dump();
    }
    EXPECT_EQ(model.getProperty("volume"), 30);
    EXPECT_EQ(model.getPersistedValues()["volume"], 30);
    EXPECT_EQ(heard, 0);
    // Committing a type with no registered property gives UnknownProperty and adds no key to the
    // document.
    EXPECT_EQ(model.setProperty(Morvex::HW::Balance(3)), PropertyStatus::UnknownProperty);
    EXPECT_FALSE(model.getPersistedValues().contains("balance"));
}

TEST_F(HardwareDataModelTest, TypedListenersOnlyForThePropertysType)
{
    std::vector<int> volumes;
    auto typed = model.findProperty("volume")->onPropertyChanged<Volume>(
        [&](const Volume &volume) { volumes.push_back(volume.getValue()); });
    EXPECT_TRUE(typed.isConnected());
    bool wrongTypeRan = false;
    // A typed listener whose type differs from the property's gets an unconnected Connection and
    // never runs.
    auto wrong = model.findProperty("volume")->onPropertyChanged<Mute>([&](const Mute &) { wrongTypeRan = true; });
    EXPECT_FALSE(wrong.isConnected());
    model.setProperty(Volume(61));
    EXPECT_EQ(volumes, std::vector<int>{61});
    EXPECT_FALSE(wrongTypeRan);
}

TEST_F(HardwareDataModelTest, DeviceSettingsAreOfferedAndWrittenThroughTheRequestPath)
{
    // Exactly the two DeviceSetting properties, line-in-boost and hardware-id, were offered at
    // construction, and only they hold a connected settingConnection.
    ASSERT_EQ(link.offers.size(), 2u);
    ASSERT_EQ(link.offers.count("line-in-boost"), 1u);
    EXPECT_TRUE(model.findProperty("line-in-boost")->settingConnection.isConnected());
    EXPECT_FALSE(model.findProperty("volume")->settingConnection.isConnected());

    auto &boost = link.offers["line-in-boost"];
    model.setProperty<Morvex::HW::LineInBoost>("line-in-boost", 7);
    EXPECT_EQ(boost.getter(), 7);
    EXPECT_NO_THROW(boost.setter(Json(9)));
    // The offered setter goes through the request path: it accepts 9 without throwing, yet the
    // stored value stays 7 until a commit.
    EXPECT_EQ(model.getProperty("line-in-boost"), 7); // a request, not a commit

    try {
        boost.setter(Json(150));
        ADD_FAILURE() << "150 taken";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "'150' is not valid for property 'line-in-boost'");
    }
    try {
        // hardware-id was offered but has no setter, so writing it through the offer throws the
        // not-writable error.
        link.offers["hardware-id"].setter(Json(3));
        ADD_FAILURE() << "read-only property written";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "property 'hardware-id' does not exist or is not writable");
    }
    // Returns 0 on success and throws for an unknown name instead of returning a status.
    EXPECT_EQ(model.ensureHandleSetProperty("volume", 12), 0);
    EXPECT_THROW(model.ensureHandleSetProperty("nothing", 12), std::runtime_error);
}

TEST_F(HardwareDataModelTest, CommitsWhilePostLoadHandlersRunAreNotHeard)
{
    int heard = 0;
    auto connection = model.findProperty("line-in-boost")->onPropertyChanged([&](const Json &) { ++heard; });
    std::vector<std::string> order;
    // Handlers run in registration order with the loaded document. A commit inside one is stored,
    // persisted and announced, but listeners do not hear it.
    model.addPostLoadHandler([&](const Json &document) {
        order.push_back("first " + document.dump());
        EXPECT_EQ(model.setProperty<Morvex::HW::LineInBoost>("line-in-boost", 5), PropertyStatus::Ok);
    });
    model.addPostLoadHandler([&](const Json &) { order.push_back("second"); });
    model.loadInitialValues(Json::parse(R"({"__version":1,"volume":44})"));

    EXPECT_EQ(order, (std::vector<std::string>{R"(first {"__version":1,"volume":44})", "second"}));
    EXPECT_EQ(model.getProperty("line-in-boost"), 5);
    EXPECT_EQ(model.getPersistedValues()["line-in-boost"], 5);
    EXPECT_EQ(link.announced.size(), 1u);
    EXPECT_EQ(heard, 0);
    model.setProperty<Morvex::HW::LineInBoost>("line-in-boost", 6);
    EXPECT_EQ(heard, 1);

    // After the first load handlers are dropped and further documents ignored.
    bool late = false;
    model.addPostLoadHandler([&](const Json &) { late = true; });
    // After the first load, this document is ignored: the handler added late never runs and volume
    // stays 44.
    model.loadInitialValues(Json::parse(R"({"__version":1,"volume":10})"));
    EXPECT_FALSE(late);
    EXPECT_EQ(model.getProperty("volume"), 44);
}

TEST_F(HardwareDataModelTest, AThrowingPostLoadHandlerEndsThePhase)
{
    model.addPostLoadHandler([](const Json &) { throw std::runtime_error("broken"); });
    bool after = false;
    model.addPostLoadHandler([&](const Json &) { after = true; });
    // The exception leaves loadInitialValues and the second handler never runs. The document's
    // volume 20 was still applied, and listeners hear commits afterwards, so the load phase is
    // over.
    EXPECT_THROW(model.loadInitialValues(Json::parse(R"({"__version":1,"volume":20})")), std::runtime_error);
    EXPECT_FALSE(after);
    EXPECT_EQ(model.getProperty("volume"), 20);
    int heard = 0;
    auto connection = model.findProperty("volume")->onPropertyChanged([&](const Json &) { ++heard; });
    model.setProperty(Volume(21));
    EXPECT_EQ(heard, 1);
}

TEST_F(HardwareDataModelTest, KeysSavedBeforeRegistrationTakeTheDefault)
{
    // Keys saved before a property of that name exists are kept in the document. Registering
    // balance then resets its key to the default 0, while onboarded, never registered, keeps true.
    model.scheduleSaveProperty("balance", 40);
    model.scheduleSaveProperty("onboarded", true);
    EXPECT_EQ(model.getPersistedValues()["balance"], 40);
    ASSERT_TRUE(model.addProperty<Morvex::HW::Balance>(
        "balance", [](const Morvex::HW::Balance &) {}, 0, 0));
    EXPECT_EQ(model.getPersistedValues()["balance"], 0);
    EXPECT_EQ(model.getPersistedValues()["onboarded"], true);
}

} // namespace
