/*
 * Gives the handler tests a HardwareHandler subclass whose hardware is a list of lines, and
 * control over the files the daemon reads at start. Each doSetProperty override records a line and
 * then, depending on a flag, calls the base commit at once. This means a test sees the request in
 * sent and the committed value in the data model in the same step. Each common hook goes to its
 * std::function member when that is set and to the base class otherwise. The using-declarations
 * make protected base members callable from tests. HandlerFiles deletes the values,
 * software-update and onboarding-disabled files on construction and destruction, and only when
 * SANDBOX_DIR is set.
 */
#pragma once

// A device handler made for tests: every doSetProperty is recorded as "<property> <value>" and,
// unless the test holds it back, committed at once through the commit road, as a platform without
// delays would. The hooks of the common handler can be replaced per test. The values file is the
// daemon's real one, so these tests run in the sandbox only (its /var is private).

#include "HardwareHandler.h"

#include <MainLoopTestSupport.h>

#include <sonaveracpp/String.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace HandlerTestSupport
{

using namespace Morvex::HW;

class TestHandler : public HardwareHandler
{
public:
    explicit TestHandler(const std::vector<Button> &buttons = {}) : HardwareHandler(buttons) {}

    // What reached the hardware, in order.
    std::vector<std::string> sent;
    // When false, the setters only record, so the data model keeps its previous value until the
    // test calls commit itself.
    bool commitAtOnce = true;
    // Read only by doSetProperty(PowerState); every other committing setter follows commitAtOnce
    // instead.
    bool commitPowerStateAtOnce = true;
    // Returned as is by migrateValuesFromOldStorage below.
    bool migrates = false;
    // Replace the common hooks; empty: the base behaviour.
    std::function<void(bool, const DoneCallback &)> valuesAppliedHook;
    std::function<void(const ProceedCallback &)> setupSuccessHook;
    // When set, its return value replaces the base class's result of handleButtonStateChanged.
    std::function<bool(Button, ButtonState)> buttonHook;

    // The committed data-model value as compact JSON text (for example "30" or "true"), not the
    // last requested one.
    std::string value(const char *name) const { return getDataModel().getProperty(name).dump(); }

    using HardwareHandler::addProperty;
    using HardwareHandler::commit;
    using HardwareHandler::commitProperty;
    using HardwareHandler::getChainController;
    using HardwareHandler::handleSetupSuccess;
    using HardwareHandler::setMute;
    using HardwareHandler::updatePropertiesAfterWakeup;

    // Reports Ok and sends nothing, so no line is added to sent for it.
    PropertyStatus setHiddenVolumeDelta(double) override { return PropertyStatus::Ok; }

protected:
    bool migrateValuesFromOldStorage() override { return migrates; }
    void onValuesApplied(bool needsOnboarding, const DoneCallback &done) override
    {
        // Recorded before the hook or base runs, so the line is present even when a hook holds
        // done back and never calls it.
        sent.push_back(std::string("values-applied ") + (needsOnboarding ? "onboard" : "no-onboarding"));
        if (valuesAppliedHook)
            valuesAppliedHook(needsOnboarding, done);
        else
            HardwareHandler::onValuesApplied(needsOnboarding, done);
    }
    void onSetupSuccess(const ProceedCallback &proceed) override
    {
        if (setupSuccessHook)
            setupSuccessHook(proceed);
        else
            HardwareHandler::onSetupSuccess(proceed);
    }
    bool handleButtonStateChanged(Button button, ButtonState state) override
    {
        if (buttonHook)
            return buttonHook(button, state);
        return HardwareHandler::handleButtonStateChanged(button, state);
    }

    void doSetProperty(Balance balance) override
    {
        record("balance", balance.getValue());
        if (commitAtOnce)
            commit(balance);
    }
    void doSetProperty(ChannelConfiguration configuration) override
    {
        record("channel-configuration", static_cast<int>(configuration));
        if (commitAtOnce)
            commit(configuration);
    }
    void doSetProperty(Indication indication) override
    {
        record("indication", static_cast<int>(indication));
        if (commitAtOnce)
            commit(indication);
    }
    // Records only and never commits, whatever commitAtOnce says, so the data model keeps its
    // earlier LED brightness.
    void doSetProperty(LedBrightness brightness) override { record("led-brightness", brightness.getValue()); }
    void doSetProperty(Mute mute) override
    {
        record("mute", static_cast<int>(mute));
        if (commitAtOnce)
            commit(mute);
    }
    void doSetProperty(PowerState state) override
    {
        record("power-state", static_cast<int>(state));
        if (commitPowerStateAtOnce)
            commit(state);
    }
    void doSetProperty(SampleRate rate) override
    {
        // The rate's value is cast to int for the line.
        record("sample-rate", static_cast<int>(rate.getValue()));
        if (commitAtOnce)
            commit(rate);
    }
    void doSetProperty(StereoWidening widening) override
    {
        record("stereo-widening", static_cast<int>(widening));
        if (commitAtOnce)
            commit(widening);
    }
    void doSetProperty(ThreeBandEqualizerValues values) override
    {
        // Only the low-band gain appears, so two values that differ in the other bands give the
        // same line.
        record("three-band-equalizer", values.lowGain);
        if (commitAtOnce)
            commit(values);
    }
    void doSetProperty(Volume volume) override
    {
        record("volume", volume.getValue());
        if (commitAtOnce)
            commit(volume);
    }

private:
    // Every value is written as a decimal integer, so an enum such as Mute appears as its number,
    // for example "mute 1".
    void record(const char *name, int value) { sent.push_back(std::string(name) + " " + std::to_string(value)); }
};

// The daemon's own files, reset around each test. Outside the sandbox the tests skip: they
// would touch the host's /var and /tmp.
class HandlerFiles
{
public:
    static constexpr const char *c_valuesFile = "/var/sonavera-1.0/hardware-control-values.json";

    // Only the presence of SANDBOX_DIR counts; an empty value still counts as inside.
    static bool inSandbox() { return std::getenv("SANDBOX_DIR") != nullptr; }

    HandlerFiles()
    {
        if (!inSandbox())
            return;
        // Creates the directory (mode 0755) before anything writes the values file; outside, the
        // constructor does nothing at all.
        g_mkdir_with_parents("/var/sonavera-1.0", 0755);
        clear();
    }
    ~HandlerFiles()
    {
        if (inSandbox())
            clear();
    }

    static void clear()
    {
        // g_unlink's result is ignored, so a file that is already absent is no error.
        for (const char *path :
             {c_valuesFile, HardwareHandler::c_softwareUpdateFile, HardwareHandler::c_onboardingDisabledFile})
            g_unlink(path);
    }
    static void write(const char *path, const std::string &text)
    {
        // On failure ASSERT_TRUE returns from write only, not from the calling test; the path is
        // appended to the failure message.
        ASSERT_TRUE(g_file_set_contents(path, text.data(), static_cast<gssize>(text.size()), nullptr)) << path;
    }
    static std::string read(const char *path)
    {
        gchar *contents = nullptr;
        gsize length = 0;
        // A missing or unreadable file reads as "", the same as an empty file.
        if (!g_file_get_contents(path, &contents, &length, nullptr))
            return "";
        std::string text(contents, length);
        g_free(contents);
        return text;
    }
};

} // namespace HandlerTestSupport
