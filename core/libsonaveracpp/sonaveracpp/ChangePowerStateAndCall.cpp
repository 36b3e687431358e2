#include <sonaveracpp/ChangePowerStateAndCall.h>

#include <sonaveracpp/ChassisdClient.h>
#include <sonaveracpp/Connection.h>

#include <functional>
#include <utility>

namespace Morvex
{
namespace Tools
{

namespace
{

// An intent that re-evaluates its condition whenever the daemon reports a power state, and when
// the daemon's proxy becomes ready (a restarted daemon with an unchanged state reports nothing).
class PowerStateIntent : public Intent
{
public:
    explicit PowerStateIntent(std::function<bool(const ChassisdClient &)> condition)
    {
        ChassisdClient &client = ChassisdClient::get();
        m_connection = client.onPropertyChanged<HW::PowerState>(
            "power-state", [this](const HW::PowerState &) { handleChangedDependencies(); });
        m_proxyConnection = client.proxyAvailable.connect([this] { handleChangedDependencies(); });
        // A state read without the daemon is only a neutral value, never a report.
        addDependency([&client, condition = std::move(condition)] { return client.hasProxy() && condition(client); });
    }

private:
    Connection m_connection;
    Connection m_proxyConnection;
};

} // namespace

std::unique_ptr<Intent> createChangePowerStateIntent(HW::PowerState target)
{
    auto intent = std::make_unique<PowerStateIntent>(
        [target](const ChassisdClient &client) { return client.getPowerState() == target; });
    ChassisdClient::get().setProperty(target);
    return intent;
}

std::unique_ptr<Intent> createLeaveStandbyIntent()
{
    auto intent =
        std::make_unique<PowerStateIntent>([](const ChassisdClient &client) { return !client.isPowerStateStandby(); });
    ChassisdClient &client = ChassisdClient::get();
    if (client.isPowerStateStandby()) {
        client.setProperty(HW::PowerState::Active);
    }
    return intent;
}

} // namespace Tools
} // namespace Morvex
