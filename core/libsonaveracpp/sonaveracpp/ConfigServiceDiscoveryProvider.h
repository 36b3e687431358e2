#pragma once

// The process-wide follower of the device's network contexts: a configuration-service discovery
// runs on every useful context, and the first one that arrived is the discovery the process uses
// until its network goes away.

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/Connection.h>
#include <sonaveracpp/GObjectSignalConnection.h>
#include <sonaveracpp/Signal.h>

#include <sonavera/tools/tools_config_service_discovery.h>

#include <libgupnp/gupnp.h>

#include <functional>
#include <list>

namespace Morvex
{
namespace Tools
{

class ConfigServiceDiscoveryProvider : private Uncopyable
{
public:
    // A null discovery means that there is none to use.
    using DiscoveryCallback = std::function<void(CPointer<ToolsConfigServiceDiscovery>)>;

    // Built on the first call (on the main thread), destroyed when the process exits.
    static ConfigServiceDiscoveryProvider &get();

    // The discovery of the active context (a new reference), or null.
    CPointer<ToolsConfigServiceDiscovery> getDiscovery() const;
    // The active discovery already knows a configuration service.
    bool isConfigServiceAvailable() const;
    // While a context is listed the callback hears the current discovery before this returns; then
    // every change of the active context: the new discovery, or null followed by the successor's.
    Connection onConfigServiceDiscoveryChanged(DiscoveryCallback callback);

    ~ConfigServiceDiscoveryProvider();

private:
    // One useful network context and the discovery that searches on it.
    class UpnpContext
    {
    public:
        explicit UpnpContext(GUPnPContext *context);
        GUPnPContext *getContext() const { return m_context; }
        CPointer<ToolsConfigServiceDiscovery> getDiscovery() const { return m_discovery; }

        bool m_active = false;

    private:
        GUPnPContext *m_context;
        CPointer<ToolsConfigServiceDiscovery> m_discovery;
    };

    ConfigServiceDiscoveryProvider();

    bool isUsefulContext(GUPnPContext *context) const;
    void onContextAvailable(GUPnPContext *context);
    void onContextUnavailable(GUPnPContext *context);
    void updateDiscovery(const UpnpContext &entry);

    GObjectSignalConnection<void(GUPnPContext *)> m_contextAvailable;
    GObjectSignalConnection<void(GUPnPContext *)> m_contextUnavailable;
    CPointer<GUPnPContextManager> m_contextManager;
    std::list<UpnpContext> m_contexts;
    Signal<void(CPointer<ToolsConfigServiceDiscovery>)> m_discoveryChanged;
};

} // namespace Tools
} // namespace Morvex
