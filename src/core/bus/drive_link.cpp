#include "core/bus/drive_link.hpp"

#include <stdexcept>

#include "core/arm/arm_constants.hpp"
#include "core/messages/system_texts.hpp"

namespace velmora::core {

namespace {

std::vector<std::uint32_t> stop_round(const std::vector<std::uint32_t>& drives, Pause& pause,
                                      const std::function<bool(std::uint32_t)>& send,
                                      std::exception_ptr& first_error) {
    std::vector<std::uint32_t> missed;
    for (std::uint32_t drive : drives) {
        try {
            if (!send(drive)) missed.push_back(drive);
        } catch (...) {
            missed.push_back(drive);
            if (!first_error) first_error = std::current_exception();
        }
        pause.pause(kSafetyFrameSpacing);
    }
    return missed;
}

}  // namespace

StopDelivery deliver_stop_frames(const std::vector<std::uint32_t>& drives, Pause& pause,
                                 const std::function<bool(std::uint32_t)>& send) {
    StopDelivery delivery;
    delivery.missed = stop_round(drives, pause, send, delivery.first_error);
    if (!delivery.missed.empty()) {
        delivery.missed = stop_round(delivery.missed, pause, send, delivery.first_error);
    }
    return delivery;
}

DriveLink::DriveLink(BusPort& port, MessageSink& sink, Pause& pause)
    : port_(port), sink_(sink), pause_(pause) {}

SendOutcome DriveLink::submit(std::uint32_t id, const Payload& payload, Priority priority,
                              std::optional<StopTicket> ticket) {
    FrameGate::Passage passage(gate_, payload[0], priority, ticket);
    switch (passage.verdict()) {
        case GateVerdict::Deferred:
            return SendOutcome::Deferred;
        case GateVerdict::Refused:
            return SendOutcome::Refused;
        case GateVerdict::Pass:
            break;
    }
    bool accepted = false;
    try {
        accepted = port_.write(id, payload);
    } catch (...) {
        // The write's own error goes first; the stop's, if any, is the same host's.
        if (passage.leave()) stop_again(id);
        throw;
    }
    // A port that found the passage no longer clear at the last moment did not hand it on.
    const bool refused_late = !accepted && !passage.cleared();
    if (passage.leave()) {
        // Handed on once the drive has had its stop (or been said to miss it).
        if (const std::exception_ptr error = stop_again(id)) std::rethrow_exception(error);
    }
    if (refused_late) return SendOutcome::Refused;
    return accepted ? SendOutcome::Sent : SendOutcome::NotAccepted;
}

void DriveLink::set_stop_addresses(const JointAddresses& addresses) {
    const std::lock_guard lock(stop_addresses_mutex_);
    stop_addresses_ = addresses;
}

std::exception_ptr DriveLink::stop_again(std::uint32_t id) {
    JointAddresses addresses;
    {
        const std::lock_guard lock(stop_addresses_mutex_);
        addresses = stop_addresses_;
    }
    int joint = joint_index_of(addresses, id);
    if (joint < 0) joint = joint_index_of(addresses, id - kSecondPacketOffset);
    if (joint < 0) return nullptr;  // not a joint drive: the stop never goes there
    const std::uint32_t drive = addresses[static_cast<std::size_t>(joint)];
    const Payload payload = immediate_stop_payload(kSyncImmediate);
    // The way every other frame takes: a host that writes the frames itself sees this one too.
    const StopDelivery delivery =
        deliver_stop_frames({drive}, pause_, [&](std::uint32_t to) { return write(to, payload); });
    const bool sent = delivery.missed.empty();
    say(sink_, sent ? Text::kStopSentAgain : Text::kStopNotDelivered,
        {{sent ? "addr" : "addresses", addresses_text({&drive, 1})}});
    return delivery.first_error;
}

bool DriveLink::write(std::uint32_t id, const Payload& payload, Priority priority) {
    // Inside a call, the frame is that call's: a stop raised since the call was
    // entered refuses it, also after the release.
    const std::optional<StopTicket> ticket = gate_.call_ticket();
    SendOutcome outcome = SendOutcome::Refused;
    if (host_writes_.load()) {
        const bool cancelled =
            ticket && gate_.cancelled(*ticket) && !FrameGate::passes_every_stop(payload[0]);
        if (!cancelled) return host_->write(id, payload, priority);
    } else {
        outcome = submit(id, payload, priority, ticket);
    }
    if (outcome == SendOutcome::Refused) {
        sink_.say(MessageKey::kEmergencyIgnore, {{"data", payload}});
    }
    return outcome == SendOutcome::Sent;
}

std::optional<ReceivedFrame> DriveLink::read() {
    if (host_reads_.load()) return host_->read();
    return port_.read();
}

std::optional<ReceivedFrame> DriveLink::read_until(Clock::time_point deadline) {
    if (!host_reads_.load()) return port_.read_until(deadline);
    // The host's reader cannot wait: it is asked again until the deadline.
    return read_polling([this] { return host_->read(); }, deadline);
}

void DriveLink::drain() {
    while (read()) {
    }
}

void DriveLink::speed_mode(std::uint32_t address, std::uint8_t direction, std::uint16_t speed,
                           std::uint8_t acceleration, std::uint8_t sync_flag) {
    write(address, speed_mode_payload(direction, speed, acceleration, sync_flag));
}

DriveLink::PacketOutcomes DriveLink::host_position(std::uint32_t address,
                                                   const PositionCommand& command,
                                                   std::optional<StopTicket> ticket) {
    if (ticket && gate_.cancelled(*ticket)) return {SendOutcome::Refused, SendOutcome::Refused};
    const PositionPackets packets = position_mode_packets(command);
    const bool first = host_->write(address, packets.first, Priority::Normal);
    const bool second =
        host_->write(address + kSecondPacketOffset, packets.second, Priority::Normal);
    return {first ? SendOutcome::Sent : SendOutcome::NotAccepted,
            second ? SendOutcome::Sent : SendOutcome::NotAccepted};
}

DriveLink::PacketOutcomes DriveLink::send_position(std::uint32_t address,
                                                   const PositionCommand& command,
                                                   std::optional<StopTicket> ticket) {
    const FrameGate::InFlight in_flight(gate_);
    if (host_writes_.load()) return host_position(address, command, ticket);
    const PositionPackets packets = position_mode_packets(command);
    const SendOutcome first = submit(address, packets.first, Priority::Normal, ticket);
    if (first == SendOutcome::Refused) return {first, SendOutcome::Refused};
    // The second packet goes out even when the first was not accepted; a stop raised
    // while the first was on its way refuses it.
    return {first, submit(address + kSecondPacketOffset, packets.second, Priority::Normal, ticket)};
}

SendOutcome DriveLink::PacketOutcomes::both() const {
    if (first == SendOutcome::Refused || second == SendOutcome::Refused) {
        return SendOutcome::Refused;
    }
    return first == SendOutcome::Sent && second == SendOutcome::Sent ? SendOutcome::Sent
                                                                     : SendOutcome::NotAccepted;
}

SendOutcome DriveLink::submit_position(std::uint32_t address, const PositionCommand& command,
                                       std::optional<StopTicket> ticket) {
    return send_position(address, command, ticket).both();
}

SendOutcome DriveLink::position_mode(std::uint32_t address, const PositionCommand& command,
                                     std::optional<StopTicket> ticket) {
    const PacketOutcomes sent = send_position(address, command, ticket);
    const PositionPackets packets = position_mode_packets(command);
    if (sent.first == SendOutcome::Refused) {
        sink_.say(MessageKey::kEmergencyIgnore, {{"data", packets.first}});
    }
    if (sent.second == SendOutcome::Refused) {
        sink_.say(MessageKey::kEmergencyIgnore, {{"data", packets.second}});
    }
    return sent.both();
}

// The cycle is a turn, not a lock held: its owner runs host code (the frame
// hooks) during it, and no thread may hold a mutex while it does.
DriveLink::ReadbackCycle::ReadbackCycle(DriveLink& link) : link_(link) {
    const std::thread::id me = std::this_thread::get_id();
    {
        const std::lock_guard lock(link_.readback_mutex_);
        if (link_.readback_owner_ == me) {
            throw std::runtime_error(
                "a read-back was called from inside a read-back of the same controller (from a "
                "frame hook); it cannot wait for itself");
        }
    }
    // Waited in slices: another thread's read-back may be held up in host code, and
    // the host must still be able to interrupt this one.
    wait_in_slices(link_.pause_, [&](Clock::time_point until) -> std::optional<bool> {
        std::unique_lock lock(link_.readback_mutex_);
        const auto free = [&] {
            return link_.readback_owner_ == std::thread::id();
        };
        if (!link_.readback_free_.wait_until(lock, until, free)) return std::nullopt;
        link_.readback_owner_ = me;
        return true;
    });
}

DriveLink::ReadbackCycle::~ReadbackCycle() {
    {
        const std::lock_guard lock(link_.readback_mutex_);
        link_.readback_owner_ = std::thread::id();
    }
    link_.readback_free_.notify_one();
}

void DriveLink::read_system_params(std::uint32_t address) {
    write(address, system_params_query_payload());
}

void DriveLink::sync_motion(std::uint32_t address) { write(address, sync_motion_payload()); }

void DriveLink::gripper(bool on) { write(kGripperAddress, gripper_payload(on)); }

void DriveLink::servo_gripper(std::uint8_t degree) {
    write(kGripperAddress, servo_gripper_payload(degree));
}

}  // namespace velmora::core
