/*
 * Forwards a host channel's writes, reads and waits to a simulated arm's virtual bus, keeping the
 * arm alive through a shared_ptr for as long as the channel exists.
 */
#include "can/sim/simulated_channel.hpp"

#include "can/status.hpp"

namespace velmora::can {

SimulatedChannel::SimulatedChannel(std::shared_ptr<SimulatedArm> arm) : arm_(std::move(arm)) {
    // Replies still queued from an earlier channel onto this arm are discarded.
    arm_->bus().clear_received();
}

StatusCode SimulatedChannel::write(const Frame& frame) {
    const StatusCode forced = arm_->write_status.load();
    if (forced != kStatusOk) return forced;
    arm_->bus().send(frame);
    return kStatusOk;
}

void SimulatedChannel::wait_for_frame(TimeUs deadline) { arm_->bus().wait_receivable(deadline); }

StatusCode SimulatedChannel::read(Frame& frame, TimeUs& timestamp_us) {
    return arm_->bus().receive(frame, timestamp_us, monotonic_us()) ? kStatusOk
                                                                    : kStatusReceiveEmpty;
}

}  // namespace velmora::can
