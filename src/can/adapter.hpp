// The process-wide adapter: which channels are open, on what, and the peers (simulated arms)
// attached to them.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "can/channel.hpp"

namespace velmora::can {

struct InitializeResult {
    StatusCode status = kStatusOk;
    std::string detail;  // why it failed, for people; empty on success
};

class Adapter final : public PcanApi {
public:
    // The one adapter of the process. It is never destroyed; shutdown() releases everything.
    static Adapter& instance();

    // Bit rates are the interface's own (set with `ip link`); only 500 kbit/s is offered.
    static constexpr std::uint32_t kBitrate500k = 500000;

    InitializeResult initialize(std::uint16_t channel, std::uint32_t bitrate);
    // kChannelNone releases every channel this adapter opened.
    StatusCode uninitialize(std::uint16_t channel);
    StatusCode write(std::uint16_t channel, const Frame& frame) override;
    StatusCode read(std::uint16_t channel, Frame& frame, std::uint64_t& timestamp_us) override;
    StatusCode wait_for_frame(std::uint16_t channel, std::uint64_t deadline_us) override;

    // Attaches `peer` to a channel that is not open (std::logic_error otherwise), replacing any
    // peer attached before; later Initialize calls of the channel open onto it.
    void attach(std::uint16_t channel, std::shared_ptr<ChannelPeer> peer);
    // Detaches `peer` if it is still attached somewhere (and not open); false otherwise.
    bool detach(const ChannelPeer* peer);
    // Closes every channel and stops every attached peer (at interpreter exit).
    void shutdown();

    static bool valid_channel(std::uint16_t channel);
    // "can0" for PCAN_USBBUS1 and so on.
    static std::string interface_name(std::uint16_t channel);

private:
    Adapter() = default;
    struct Slot {
        std::shared_ptr<Channel> open;
        std::shared_ptr<ChannelPeer> peer;
    };
    Slot& slot(std::uint16_t channel) { return slots_[channel - kChannelUsb1]; }
    std::shared_ptr<Channel> open_channel(std::uint16_t channel);

    std::mutex mutex_;
    std::array<Slot, kUsbChannelCount> slots_;
};

}  // namespace velmora::can
