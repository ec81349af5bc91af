/*
 * Reads each joint's shaft position and converts it to joint degrees. read_motor_angles sends
 * every query, then collects replies by sender until all joints have angles or the timeout passes,
 * draining the link and retrying once; if both rounds leave gaps it reports the partial list and
 * returns nothing. read_motor_angles_old settles, drains and asks one drive at a time.
 */
#include "readback.hpp"

#include <algorithm>

#include "drive_replies.hpp"

namespace velmora::core {
namespace {

constexpr int kAttempts = 2;
constexpr Seconds kQuerySpacing{0.0005};
constexpr Seconds kOldSettle{0.01};
constexpr Seconds kOldReplyWait{0.01};

bool complete(const AngleList& angles) {
    return std::ranges::all_of(angles, [](const auto& a) { return a.has_value(); });
}

bool send_queries(DriveLink& link, const JointAddresses& addresses) {
    for (std::uint32_t address : addresses) {
        // A failed write ends the read with nothing, and without the lost-angle message.
        if (!link.write(address, position_query_payload(), Priority::Low)) return false;
        link.pause().pause(kQuerySpacing);
    }
    return true;
}

// Takes position replies until every drive has answered or the window closes;
// a later reply of a drive replaces its earlier one.
AngleList collect_replies(DriveLink& link, Seconds timeout, const JointAddresses& addresses,
                          const JointRatios& ratios) {
    AngleList angles(kJointCount);
    const auto t0 = Clock::now();
    // The window runs from the start of collection, not from the queries, and an empty read simply
    // polls again.
    while (Clock::now() - t0 < timeout) {
        const auto frame = link.read();
        if (!frame) continue;
        const auto count = position_count(*frame);
        const int joint = joint_index_of(addresses, frame->id);
        // Frames that are not position replies, or that come from an address outside the joint
        // list, are skipped.
        if (!count || joint < 0) continue;
        angles[joint] = joint_degrees_from_count(*count, ratios[joint]);
        if (complete(angles)) break;
    }
    return angles;
}

}  // namespace

std::optional<JointAngles> read_motor_angles(DriveLink& link, Seconds timeout,
                                             const JointAddresses& addresses,
                                             const JointRatios& ratios) {
    AngleList angles;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!send_queries(link, addresses)) return std::nullopt;
        angles = collect_replies(link, timeout, addresses, ratios);
        if (complete(angles)) {
            JointAngles result{};
            std::ranges::transform(angles, result.begin(), [](const auto& a) { return *a; });
            return result;
        }
        // The link is drained before the retry so that late replies from the first round are not
        // taken in the second.
        link.drain();
    }
    link.sink().say(MessageKey::kCanAngleLost, {{"angles", angles}});
    return std::nullopt;
}

AngleList read_motor_angles_old(DriveLink& link, const JointAddresses& addresses,
                                const JointRatios& ratios) {
    link.pause().pause(kOldSettle);
    link.drain();
    AngleList angles;
    for (std::size_t i = 0; i < kJointCount; ++i) {
        const std::uint32_t address = addresses[i];
        link.write(address, position_query_payload());
        link.pause().pause(kOldReplyWait);
        const auto frame = link.read();
        std::optional<std::uint32_t> count;
        // Only a reply from the queried drive counts; any other frame leaves this joint empty, and
        // that joint is not asked again.
        if (frame && frame->id == address) count = position_count(*frame);
        angles.push_back(count ? std::optional(joint_degrees_from_count(*count, ratios[i]))
                               : std::nullopt);
    }
    if (!complete(angles)) link.sink().say(MessageKey::kCanAngleLost, {{"angles", angles}});
    return angles;
}

}  // namespace velmora::core

