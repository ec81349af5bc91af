#include "core/drive/readback.hpp"

#include <algorithm>
#include <thread>

#include "core/protocol/drive_replies.hpp"

namespace velmora::core {
namespace {

constexpr int kAttempts = 2;
constexpr Seconds kQuerySpacing{0.0005};
constexpr Seconds kOldSettle{0.01};
constexpr Seconds kOldReplyWait{0.01};

bool complete(const AngleList& angles) {
    return std::ranges::all_of(angles, [](const auto& a) { return a.has_value(); });
}

// The queries keep to a fixed schedule, 0.5 ms apart from the first: a pause sleeps to its
// query's slot, so the system timer's overshoot (tens of microseconds) shortens the next gap
// instead of adding up over six queries, and no core is held spinning meanwhile.
bool send_queries(DriveLink& link, const JointAddresses& addresses) {
    auto slot = Clock::now();
    for (std::uint32_t address : addresses) {
        if (!link.write(address, position_query_payload(), Priority::Low)) return false;
        slot += std::chrono::duration_cast<Clock::duration>(kQuerySpacing);
        std::this_thread::sleep_until(slot);
    }
    return true;
}

// `start + window`, where any window that is not positive (NaN included) is empty and one too
// long for the clock never ends.
Clock::time_point deadline_after(Clock::time_point start, Seconds window) {
    if (!(window > Seconds::zero())) return start;
    if (window >= Clock::time_point::max() - start) return Clock::time_point::max();
    return start + std::chrono::duration_cast<Clock::duration>(window);
}

// Takes position replies until every drive has answered or the window closes;
// a later reply of a drive replaces its earlier one. Between frames the port
// waits for the next one, which it hands over the moment it arrives; a long
// window is waited in slices, between which the host may interrupt it.
AngleList collect_replies(DriveLink& link, Seconds timeout, const JointAddresses& addresses,
                          const JointRatios& ratios) {
    AngleList angles(kJointCount);
    const auto deadline = deadline_after(Clock::now(), timeout);
    wait_in_slices(link.pause(), [&](Clock::time_point until) -> std::optional<bool> {
        const auto end = std::min(deadline, until);
        for (;;) {
            const auto frame = Clock::now() < end ? link.read_until(end) : std::nullopt;
            if (!frame) {
                // The window closed, or no frame can come.
                if (end == deadline || Clock::now() < end) return true;
                return std::nullopt;
            }
            const auto count = position_count(*frame);
            const int joint = joint_index_of(addresses, frame->id);
            if (!count || joint < 0) continue;
            angles[joint] = joint_degrees_from_count(*count, ratios[joint]);
            if (complete(angles)) return true;
        }
    });
    return angles;
}

}  // namespace

AnglesReading read_joint_angles(DriveLink& link, Seconds timeout, const JointAddresses& addresses,
                                const JointRatios& ratios) {
    AngleList angles;
    {
        const DriveLink::ReadbackCycle cycle(link);
        // A reading is made of replies to its own queries only: what is still queued
        // (late replies to an earlier read-back, say) would pass for the arm's position.
        link.drain();
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (!send_queries(link, addresses)) return {std::nullopt, ReadFailure::QueryNotSent};
            angles = collect_replies(link, timeout, addresses, ratios);
            if (complete(angles)) {
                JointValues result{};
                std::ranges::transform(angles, result.begin(), [](const auto& a) { return *a; });
                return {result, ReadFailure::None};
            }
            link.drain();
        }
    }
    link.sink().say(MessageKey::kCanAngleLost, {{"angles", angles}});
    return {std::nullopt, ReadFailure::RepliesMissing};
}

std::optional<JointValues> read_motor_angles(DriveLink& link, Seconds timeout,
                                             const JointAddresses& addresses,
                                             const JointRatios& ratios) {
    return read_joint_angles(link, timeout, addresses, ratios).angles;
}

AngleList read_motor_angles_old(DriveLink& link, const JointAddresses& addresses,
                                const JointRatios& ratios) {
    AngleList angles;
    {
        const DriveLink::ReadbackCycle cycle(link);
        link.pause().pause(kOldSettle);
        link.drain();
        for (std::size_t i = 0; i < kJointCount; ++i) {
            const std::uint32_t address = addresses[i];
            link.write(address, position_query_payload());
            link.pause().pause(kOldReplyWait);
            const auto frame = link.read();
            std::optional<std::uint32_t> count;
            if (frame && frame->id == address) count = position_count(*frame);
            angles.push_back(count ? std::optional(joint_degrees_from_count(*count, ratios[i]))
                                   : std::nullopt);
        }
    }
    if (!complete(angles)) link.sink().say(MessageKey::kCanAngleLost, {{"angles", angles}});
    return angles;
}

}  // namespace velmora::core
