#include "core/bus/drive_link.hpp"

#include "core/arm/arm_constants.hpp"

namespace velmora::core {

DriveLink::DriveLink(BusPort& port, MessageSink& sink, Pause& pause)
    : port_(port), sink_(sink), pause_(pause) {}

SendOutcome DriveLink::submit(std::uint32_t id, const Payload& payload, Priority priority,
                              std::optional<StopTicket> ticket) {
    const FrameGate::Passage passage(gate_, payload[0], priority, ticket);
    switch (passage.verdict()) {
        case GateVerdict::Deferred:
            return SendOutcome::Deferred;
        case GateVerdict::Refused:
            return SendOutcome::Refused;
        case GateVerdict::Pass:
            break;
    }
    return port_.write(id, payload) ? SendOutcome::Sent : SendOutcome::NotAccepted;
}

bool DriveLink::write(std::uint32_t id, const Payload& payload, Priority priority) {
    if (host_writes_.load()) return host_->write(id, payload, priority);
    const SendOutcome outcome = submit(id, payload, priority);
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

SendOutcome DriveLink::host_position(std::uint32_t address, const PositionCommand& command,
                                     std::optional<StopTicket> ticket) {
    if (ticket && gate_.cancelled(*ticket)) return SendOutcome::Refused;
    const PositionPackets packets = position_mode_packets(command);
    const FrameGate::InFlight in_flight(gate_);
    const bool first = host_->write(address, packets.first, Priority::Normal);
    const bool second =
        host_->write(address + kSecondPacketOffset, packets.second, Priority::Normal);
    return first && second ? SendOutcome::Sent : SendOutcome::NotAccepted;
}

SendOutcome DriveLink::submit_position(std::uint32_t address, const PositionCommand& command,
                                       std::optional<StopTicket> ticket) {
    if (host_writes_.load()) return host_position(address, command, ticket);
    const PositionPackets packets = position_mode_packets(command);
    const FrameGate::InFlight in_flight(gate_);
    const FrameGate::Passage passage(gate_, packets.first[0], Priority::Normal, ticket);
    if (passage.verdict() != GateVerdict::Pass) return SendOutcome::Refused;
    // The second packet goes out even when the first was not accepted.
    const bool first = port_.write(address, packets.first);
    const bool second = port_.write(address + kSecondPacketOffset, packets.second);
    return first && second ? SendOutcome::Sent : SendOutcome::NotAccepted;
}

bool DriveLink::position_mode(std::uint32_t address, const PositionCommand& command,
                              std::optional<StopTicket> ticket) {
    const SendOutcome outcome = submit_position(address, command, ticket);
    if (outcome == SendOutcome::Refused) {
        const PositionPackets packets = position_mode_packets(command);
        sink_.say(MessageKey::kEmergencyIgnore, {{"data", packets.first}});
        sink_.say(MessageKey::kEmergencyIgnore, {{"data", packets.second}});
    }
    return outcome == SendOutcome::Sent;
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
