// One open CAN channel: the common face of the SocketCAN and the simulated back ends.
#pragma once

#include <memory>
#include <string>

#include "can/clock.hpp"
#include "can/pcan_api.hpp"

namespace velmora::can {

class Channel {
public:
    virtual ~Channel() = default;
    // Both are thread-safe; read never waits.
    virtual StatusCode write(const Frame& frame) = 0;
    virtual StatusCode read(Frame& frame, TimeUs& timestamp_us) = 0;
    // Blocks until a frame may be readable or `deadline` has come; thread-safe. A reader that
    // waits here instead of polling read() costs no CPU while the bus is quiet.
    virtual void wait_for_frame(TimeUs deadline) = 0;
};

// The outcome of opening a channel: a status, a line saying why it failed, and the channel.
struct OpenResult {
    StatusCode status = kStatusOk;
    std::string detail;
    std::unique_ptr<Channel> channel;
};

// What a channel may be attached to in place of the kernel's interface (the simulated arm): the
// adapter opens the channel onto it and stops it at exit, and knows nothing more of it.
class ChannelPeer {
public:
    virtual ~ChannelPeer() = default;
    // A channel onto this peer, or the status it refuses to open with and why.
    virtual OpenResult open() = 0;
    // Ends what runs behind the peer; frames written to its channels afterwards go unanswered.
    virtual void stop() = 0;
};

}  // namespace velmora::can
