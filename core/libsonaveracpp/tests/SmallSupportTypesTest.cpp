// The PID controller, transport-button events and the owner of a LastChange log.
#include <sonaveracpp/BufferedChangeLog.h>
#include <sonaveracpp/ButtonEvent.h>
#include <sonaveracpp/ClosedLoopControl.h>

#include <gtest/gtest.h>

using Morvex::ClosedLoopControl;
using Morvex::Tools::BufferedChangeLog;
using Morvex::Tools::ButtonEvent;

TEST(ClosedLoopControl, OutputStaysZeroUntilARangeIsGiven)
{
    ClosedLoopControl control(1, 0, 0);
    control.setPoint(5);
    for (float measurement : {0.0f, -20.0f, 20.0f, 5.0f}) {
        control.process(measurement);
        EXPECT_EQ(control.getOutput(), 0.0f) << measurement;
    }
}

TEST(ClosedLoopControl, Steps)
{
    struct Step {
        float measurement;
        float output;
    };
    struct Case {
        const char *name;
        float p, i, d;
        std::vector<Step> steps;
    } cases[] = {
        // Proportional only, clamped to -10..10.
        {"proportional", 1, 0, 0, {{0, 5}, {-20, 10}, {20, -10}, {4, 1}}},
        // The integral grows by error x 0.01 outside the dead band of 0.01.
        {"integral", 0, 100, 0, {{4, 1}, {4, 2}, {4.995f, 2}, {5.005f, 2}, {4.98f, 2.02f}}},
        // The derivative is the change of the error over the step of 0.01.
        {"derivative", 0, 0, 0.001f, {{5, 0}, {4, 0.1f}, {4, 0}, {6, -0.2f}}},
        {"all three", 1, 100, 0.001f, {{3, 2 + 2 + 0.2f}, {3, 2 + 4 + 0}}},
    };
    for (const auto &c : cases) {
        ClosedLoopControl control(c.p, c.i, c.d);
        control.setMinMax(-10, 10);
        control.setPoint(5);
        for (const auto &step : c.steps) {
            control.process(step.measurement);
            EXPECT_NEAR(control.getOutput(), step.output, 1e-4) << c.name << " at " << step.measurement;
        }
    }
}

TEST(ClosedLoopControl, ResetKeepsGainsSetPointAndRange)
{
    ClosedLoopControl control(1, 100, 0.001f);
    control.setMinMax(-10, 10);
    control.setPoint(5);
    control.process(3);
    control.process(3);
    control.reset();
    EXPECT_EQ(control.getOutput(), 0.0f);
    control.process(3);
    // As on the very first step: no integral or last error left over.
    EXPECT_NEAR(control.getOutput(), 2 + 2 + 0.2f, 1e-4);
}

TEST(ButtonEvent, StationButtonsAndPressKinds)
{
    for (int button = TRANSPORT_BUTTONS_NONE; button <= TRANSPORT_BUTTONS_SOURCE_SELECT; ++button) {
        const ButtonEvent event(static_cast<TransportButtons>(button), TRANSPORT_BUTTON_EVENT_SHORTPRESS);
        EXPECT_EQ(event.isStationButton(), button >= 1 && button <= 4) << button;
        EXPECT_EQ(event.getButton(), button);
    }
    struct Case {
        TransportButtonEvent event;
        bool shortPress, longPress, doublePress;
    } cases[] = {
        {TRANSPORT_BUTTON_EVENT_NONE, false, false, false},
        {TRANSPORT_BUTTON_EVENT_SHORTPRESS, true, false, false},
        {TRANSPORT_BUTTON_EVENT_LONGPRESS, false, true, false},
        {TRANSPORT_BUTTON_EVENT_DOUBLEPRESS, false, false, true},
    };
    for (const auto &c : cases) {
        const ButtonEvent event(TRANSPORT_BUTTONS_PLAY, c.event);
        EXPECT_EQ(event.getEvent(), c.event);
        EXPECT_EQ(event.isShortPress(), c.shortPress) << c.event;
        EXPECT_EQ(event.isLongPress(), c.longPress) << c.event;
        EXPECT_EQ(event.isDoublePress(), c.doublePress) << c.event;
    }
}

TEST(BufferedChangeLog, TakingALogReleasesTheOneBefore)
{
    DlnaChangeLog *first = dlna_change_log_new(nullptr, "urn:x");
    DlnaChangeLog *second = dlna_change_log_new(nullptr, "urn:x");
    g_object_add_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer *>(&first));
    g_object_add_weak_pointer(G_OBJECT(second), reinterpret_cast<gpointer *>(&second));
    {
        BufferedChangeLog log;
        EXPECT_EQ(static_cast<DlnaChangeLog *>(log), nullptr);
        log.takeChangeLog(first);
        EXPECT_EQ(static_cast<DlnaChangeLog *>(log), first);
        log.takeChangeLog(second);
        EXPECT_EQ(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(static_cast<DlnaChangeLog *>(log), second);
        dlna_change_log_add(log, "Mute", "%d", 1);
    }
    EXPECT_EQ(second, nullptr);
}
