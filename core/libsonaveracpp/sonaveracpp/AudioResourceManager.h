#pragma once

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/ConsumerService.h>
#include <sonaveracpp/HardwareEnums.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Morvex
{
namespace Tools
{

// A playback program's part in the arbitration of the audio hardware, as one state machine over
// its consumer service: the program asks to do something once the hardware is its own
// (requestAndDo, answered exactly once), and is told to load (start using the hardware) and to
// unload (stop using it), each of which it confirms when finished. No time limits: waiting
// requests wait for the hardware daemon's decision. Main loop only; callbacks run synchronously
// inside the call that answers them.
class AudioResourceManager
{
public:
    enum State {
        Released = 0,       // neither holds nor wants the resource
        ReleasePending = 1, // revoked; unloading, not yet confirmed
        Requesting = 2,     // a request is published and unanswered
        Acquired = 3,       // holds the resource and has finished loading
        Loading = 4,        // granted; loading, not yet confirmed
    };

    using RequestCallback = std::function<void(bool)>;

    // load and unload must be callable. maxPendingRequests limits the requests waiting at a time
    // (0: no limit); a request beyond it is answered false at once.
    AudioResourceManager(HW::Resource::Consumer consumer, std::function<void()> load, std::function<void()> unload,
                         uint32_t maxPendingRequests = 0);
    AudioResourceManager(const AudioResourceManager &) = delete;
    AudioResourceManager &operator=(const AudioResourceManager &) = delete;
    // Answers the requests still waiting with false.
    virtual ~AudioResourceManager();

    // callback(true) once the resource is held, callback(false) when it will not be; now or later.
    void requestAndDo(RequestCallback callback);
    // The program finished loading.
    void acquiredResources();
    // The program finished unloading.
    void releasedResources();
    // Publish owning again (withdraws an abandon).
    void keepResources();
    // Publish that the resource is given up after delay seconds; only while owning it.
    void abandonResources(uint32_t delay);

    void onGrantResources();
    void onDenyResources();
    void onRevokeResources();

    // Answers every waiting callback: true when the state is acquired at that moment. False when
    // a callback destroyed the manager (which then must not be touched any more).
    bool doPendingCallbacks();
    void setConsumerChangedHandler(std::function<void(HW::Resource::Consumer)> handler);

    bool ownsResources() const { return m_state == Acquired || m_state == Loading; }
    bool isRequestingResources() const { return m_state == Requesting; }
    State getState() const { return m_state; }

private:
    [[maybe_unused]] HW::Resource::Consumer m_consumer;
    std::vector<RequestCallback> m_pendingCallbacks;
    std::function<void()> m_load;
    std::function<void()> m_unload;
    State m_state = Released;
    HW::ConsumerService m_consumerService;
    Connection m_connections[4];
    std::function<void(HW::Resource::Consumer)> m_consumerChangedHandler;
    uint32_t m_maxPendingRequests;
    String m_consumerName;
    // Expires with the manager; tells whether a callback destroyed it.
    std::shared_ptr<char> m_alive = std::make_shared<char>(0);
};

} // namespace Tools
} // namespace Morvex
