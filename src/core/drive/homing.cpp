#include "core/drive/homing.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "core/arm/arm_constants.hpp"
#include "core/drive/safety_commands.hpp"
#include "core/messages/system_texts.hpp"
#include "core/protocol/drive_replies.hpp"

namespace velmora::core {
namespace {

constexpr Seconds kReplyDelay{0.05};
constexpr int kStatusReads = 5;
constexpr Seconds kReadRetryDelay{0.1};
constexpr Seconds kStartDelay{0.05};
constexpr Seconds kPollInterval{0.5};

// Homing's own pauses, in the pause's slices. Inside a call they end early,
// false, once a stop (or the host giving up) has cancelled that call.
bool pause_in_call(DriveLink& link, Seconds duration) {
    const std::optional<StopTicket> ticket = link.gate().call_ticket();
    if (!ticket) {
        link.pause().pause(duration);
        return true;
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
    return wait_in_slices(link.pause(), [&](Clock::time_point until) -> std::optional<bool> {
        const bool last = deadline <= until;
        if (!link.gate().wait_until(last ? deadline : until, *ticket, false)) return false;
        if (last) return true;
        return std::nullopt;
    });
}

// The homing status reply to a query just sent: true when it says "finished".
bool home_status_reply(DriveLink& link, std::uint32_t address) {
    if (!pause_in_call(link, kReplyDelay)) return false;
    for (int attempt = 0; attempt < kStatusReads; ++attempt) {
        if (const auto frame = link.read()) {
            if (const auto finished = homing_finished(*frame, address)) return *finished;
        }
        if (!pause_in_call(link, kReadRetryDelay)) return false;
    }
    return false;
}

// Homing of one joint cannot be seen through: waiting out its limit would only
// keep the caller from hearing so.
bool give_up(DriveLink& link, const std::string& addr, Text why) {
    say(link.sink(), why, {{"addr", addr}});
    return false;
}

}  // namespace

bool trigger_home(DriveLink& link, std::uint32_t address, std::uint8_t home_mode,
                  std::uint8_t sync_flag) {
    if (refused_during_stop(link)) return false;
    return link.write(address, homing_payload(home_mode, sync_flag));
}

bool check_home_status(DriveLink& link, std::uint32_t address) {
    link.write(address, homing_status_query_payload());
    return home_status_reply(link, address);
}

bool LinkHomingSteps::trigger(std::uint32_t address, std::uint8_t home_mode) {
    return trigger_home(link_, address, home_mode, kSyncImmediate);
}

std::optional<bool> LinkHomingSteps::poll(std::uint32_t address) {
    if (!link_.write(address, homing_status_query_payload())) return std::nullopt;
    return home_status_reply(link_, address);
}

std::optional<bool> sequential_home_all(DriveLink& link, Seconds joint_limit,
                                        const JointAddresses& addresses, HomingSteps& steps) {
    // Asked for now: a stop raised from here on ends the call, and nothing of
    // it reaches the bus after the stop, its release included.
    const FrameGate::CallScope call(link.gate());
    const FrameGate& gate = link.gate();
    if (refused_during_stop(link)) return std::nullopt;
    if (!steps.reach_bus()) return false;
    const auto ended = [&] {
        return gate.cancelled(call.ticket());
    };
    for (std::uint32_t address : addresses) {
        const std::string addr = addresses_text({&address, 1});
        const auto stopped = [&] {
            if (gate.announces_cancelled(call.ticket()))
                say(link.sink(), Text::kHomingStopped, {{"addr", addr}});
            return false;
        };
        if (ended()) return stopped();
        link.sink().say(MessageKey::kHomeStart, {{"addr", addr}});
        const bool triggered = steps.trigger(address, kSequentialHomeMode);
        if (ended()) return stopped();
        if (!triggered) return give_up(link, addr, Text::kHomingCommandNotSent);
        if (!pause_in_call(link, kStartDelay)) return stopped();
        const auto deadline = Clock::now() + joint_limit;
        for (;;) {
            const auto finished = steps.poll(address);
            if (ended()) return stopped();
            if (!finished) return give_up(link, addr, Text::kHomingQueryNotSent);
            if (*finished) break;
            if (Clock::now() >= deadline) {
                say(link.sink(), Text::kHomingTimedOut,
                    {{"addr", addr}, {"limit", joint_limit.count()}});
                return false;
            }
            if (!pause_in_call(link, kPollInterval)) return stopped();
        }
    }
    return true;
}

std::optional<bool> sequential_home_all(DriveLink& link, Seconds joint_limit,
                                        const JointAddresses& addresses) {
    LinkHomingSteps steps(link);
    return sequential_home_all(link, joint_limit, addresses, steps);
}

}  // namespace velmora::core
