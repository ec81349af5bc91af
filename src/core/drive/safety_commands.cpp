#include "core/drive/safety_commands.hpp"

#include <exception>
#include <utility>

#include "core/drive/readback.hpp"
#include "core/messages/system_texts.hpp"

namespace velmora::core {

namespace {

StopDelivery deliver_stop(DriveLink& link, std::uint8_t sync_flag,
                          const JointAddresses& addresses) {
    const Payload payload = immediate_stop_payload(sync_flag);
    link.set_stop_addresses(addresses);
    return deliver_stop_frames({addresses.begin(), addresses.end()}, link.pause(),
                               [&](std::uint32_t drive) { return link.write(drive, payload); });
}

}  // namespace

std::vector<std::uint32_t> emergency_stop(DriveLink& link, std::uint8_t sync_flag,
                                          const JointAddresses& addresses) {
    StopDelivery delivery = deliver_stop(link, sync_flag, addresses);
    if (delivery.first_error) std::rethrow_exception(delivery.first_error);
    return std::move(delivery.missed);
}

void announce_undelivered_stop(MessageSink& sink, const std::vector<std::uint32_t>& missed) {
    if (missed.empty()) return;
    say(sink, Text::kStopNotDelivered, {{"addresses", addresses_text(missed)}});
}

void hold_for_emergency_stop(DriveLink& link) {
    const bool drained = link.gate().raise_emergency_stop(kStopDrainLimit);
    link.sink().say(MessageKey::kEmergencyOn, {});
    if (!drained) {
        say(link.sink(), Text::kStopDrainExpired, {{"limit", kStopDrainLimit.count()}});
    }
}

void lift_emergency_stop(DriveLink& link) {
    link.gate().set_emergency_stop_active(false);
    link.sink().say(MessageKey::kEmergencyOff, {});
}

void set_emergency_stop(DriveLink& link, bool active, StopHost& host) {
    if (!active) {
        host.blocking([&] { lift_emergency_stop(link); });
        read_back_or_forget(link.sink(), host);
        return;
    }
    host.blocking([&] { hold_for_emergency_stop(link); });
    if (!host.reach_bus()) return;  // the stop holds; there is no bus to stop
    if (host.host_stop()) return;
    // Read once the stop holds: addresses that cannot be read leave it in force.
    const JointAddresses addresses = host.addresses();
    StopDelivery delivery;
    host.blocking([&] { delivery = deliver_stop(link, kSyncImmediate, addresses); });
    // A drive still without its stop is said even when the host's error follows.
    announce_undelivered_stop(link.sink(), delivery.missed);
    if (delivery.first_error) std::rethrow_exception(delivery.first_error);
}

bool refused_during_stop(DriveLink& link) {
    if (!link.gate().emergency_stop_active()) return false;
    link.sink().say(MessageKey::kEmergencyBlock, {});
    return true;
}

void enable_motors(DriveLink& link, bool enable, const JointAddresses& addresses) {
    // One call: a stop that meets it between two frames ends it for good, so that
    // no drive is enabled (or let go) after the stop, its release included.
    const FrameGate::CallScope call(link.gate());
    const Payload payload = enable_payload(enable);
    for (std::uint32_t address : addresses) {
        link.write(address, payload);
        link.pause().pause(kSafetyFrameSpacing);
    }
    link.pause().pause(kSafetyFrameSpacing);
}

}  // namespace velmora::core
