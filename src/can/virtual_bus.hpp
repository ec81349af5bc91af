// The in-process bus between the host's channel and the simulated nodes.
//
// Frames the host writes queue up for the nodes' thread; frames the nodes send carry the time
// they appear on the bus and become readable by the host only from then on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "can/clock.hpp"
#include "can/pcan_api.hpp"

namespace velmora::can {

struct TimedFrame {
    TimeUs time;
    Frame frame;
};

class VirtualBus {
public:
    // Host side. `send` stamps the frame with the time it is taken and returns that time.
    TimeUs send(const Frame& frame);
    bool receive(Frame& frame, TimeUs& time, TimeUs now);
    // Blocks until a frame is due for the host, or `deadline`.
    void wait_receivable(TimeUs deadline);
    void clear_received();

    // Node side. Waits until frames arrive or close() is called; empty after close().
    std::vector<TimedFrame> wait_for_frames();
    void post(const Frame& frame, TimeUs due);
    void close();

    // Every frame the host sent, oldest first; the oldest are dropped past `capacity`.
    std::vector<TimedFrame> sent_log() const;
    void clear_sent_log();

    static constexpr std::size_t kLogCapacity = 1 << 20;
    // Frames waiting for the host, as an adapter's receive queue holds them: past this the
    // oldest go. Replies nobody reads (the drives' acknowledgements of stop frames, when the
    // host clears its stops without reading the arm back) must not pile up for the process's
    // life; what a reader waits for is always among the newest.
    static constexpr std::size_t kReceiveCapacity = 1024;

private:
    mutable std::mutex to_nodes_mutex_;
    std::condition_variable to_nodes_ready_;
    std::vector<TimedFrame> to_nodes_;
    std::deque<TimedFrame> log_;
    bool closed_ = false;

    std::mutex to_host_mutex_;
    std::condition_variable to_host_posted_;
    std::multimap<TimeUs, Frame> to_host_;  // by due time; equal times keep their order
};

}  // namespace velmora::can
