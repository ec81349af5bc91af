/*
 * Carries frames both ways between a host channel and the simulated nodes, each direction under
 * its own mutex and condition variable. Host sends go into a to-nodes batch and a bounded log;
 * node replies go into a to-host queue ordered by due time, from which receive hands out only
 * frames already due. After close() sends are logged but not queued, and wait_for_frames returns
 * empty.
 */
#include "can/virtual_bus.hpp"

#include <algorithm>

namespace velmora::can {

TimeUs VirtualBus::send(const Frame& frame) {
    TimeUs t;
    {
        std::lock_guard lock(to_nodes_mutex_);
        // Stamped under the lock so that the log is in time order.
        t = monotonic_us();
        if (!closed_) to_nodes_.push_back({t, frame});
        // Once the log holds kLogCapacity frames the oldest is dropped first, so it keeps the
        // latest ones.
        if (log_.size() == kLogCapacity) log_.pop_front();
        log_.push_back({t, frame});
    }
    to_nodes_ready_.notify_one();
    return t;
}

bool VirtualBus::receive(Frame& frame, TimeUs& time, TimeUs now) {
    std::lock_guard lock(to_host_mutex_);
    // Only the earliest frame is checked: if it is not due yet, no later one is either.
    if (to_host_.empty() || to_host_.begin()->first > now) return false;
    auto first = to_host_.begin();
    time = first->first;
    frame = first->second;
    to_host_.erase(first);
    return true;
}

void VirtualBus::wait_receivable(TimeUs deadline) {
    std::unique_lock lock(to_host_mutex_);
    for (;;) {
        const TimeUs now = monotonic_us();
        if (now >= deadline) return;
        // A frame posted meanwhile may be due sooner than the one we would wait for.
        TimeUs wake = std::min(deadline, now + kLongestSingleWaitUs);
        if (!to_host_.empty()) {
            const TimeUs due = to_host_.begin()->first;
            if (due <= now) return;
            wake = std::min(wake, due);
        }
        // post() wakes this early; the loop then rechecks against the new earliest frame.
        to_host_posted_.wait_until(lock, to_steady(wake));
    }
}

void VirtualBus::clear_received() {
    std::lock_guard lock(to_host_mutex_);
    to_host_.clear();
}

std::vector<TimedFrame> VirtualBus::wait_for_frames() {
    std::unique_lock lock(to_nodes_mutex_);
    to_nodes_ready_.wait(lock, [this] { return closed_ || !to_nodes_.empty(); });
    std::vector<TimedFrame> frames;
    // After close, queued frames are not handed out, so the empty result is the nodes' stop
    // signal.
    if (!closed_) frames.swap(to_nodes_);
    return frames;
}

void VirtualBus::post(const Frame& frame, TimeUs due) {
    {
        std::lock_guard lock(to_host_mutex_);
        // When full, the earliest-due frame is dropped to make room.
        if (to_host_.size() == kReceiveCapacity) to_host_.erase(to_host_.begin());
        to_host_.emplace(due, frame);
    }
    to_host_posted_.notify_all();
}

void VirtualBus::close() {
    {
        std::lock_guard lock(to_nodes_mutex_);
        closed_ = true;
    }
    to_nodes_ready_.notify_all();
}

std::vector<TimedFrame> VirtualBus::sent_log() const {
    std::lock_guard lock(to_nodes_mutex_);
    return {log_.begin(), log_.end()};
}

void VirtualBus::clear_sent_log() {
    std::lock_guard lock(to_nodes_mutex_);
    log_.clear();
}

}  // namespace velmora::can
