#include "core/drive/homing.hpp"

#include <cstdio>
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

// The homing status reply to a query just sent: true when it says "finished".
bool home_status_reply(DriveLink& link, std::uint32_t address) {
    link.pause().pause(kReplyDelay);
    for (int attempt = 0; attempt < kStatusReads; ++attempt) {
        if (const auto frame = link.read()) {
            if (const auto finished = homing_finished(*frame, address)) return *finished;
        }
        link.pause().pause(kReadRetryDelay);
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
    if (refused_during_stop(link)) return std::nullopt;
    for (std::uint32_t address : addresses) {
        const std::string addr = addresses_text({&address, 1});
        link.sink().say(MessageKey::kHomeStart, {{"addr", addr}});
        if (!steps.trigger(address, kSequentialHomeMode)) {
            return give_up(link, addr, Text::kHomingCommandNotSent);
        }
        link.pause().pause(kStartDelay);
        const auto deadline = Clock::now() + joint_limit;
        for (;;) {
            const auto finished = steps.poll(address);
            if (!finished) return give_up(link, addr, Text::kHomingQueryNotSent);
            if (*finished) break;
            if (Clock::now() >= deadline) {
                char limit[32];
                std::snprintf(limit, sizeof limit, "%g", joint_limit.count());
                say(link.sink(), Text::kHomingTimedOut,
                    {{"addr", addr}, {"limit", std::string(limit)}});
                return false;
            }
            link.pause().pause(kPollInterval);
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
