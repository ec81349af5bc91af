/*
 * Reads one drive's zero (homing) parameters by sending a query and collecting its reply frames
 * over a timed window, then decodes them into the ZeroParameters that announce_zero_parameters
 * reports field by field to a message sink.
 */
#include "core/drive/zero_parameters.hpp"

#include <vector>

namespace velmora::core {
namespace {

constexpr Seconds kReplyDelay{0.05};
constexpr Seconds kEmptyReadDelay{0.05};
// The collection window ends at the third empty read.
constexpr int kEmptyReads = 3;

MessageArgs bytes_only(std::span<const std::uint8_t> bytes) { return {{"val", byte_text(bytes)}}; }

MessageArgs bytes_and_value(std::span<const std::uint8_t> bytes) {
    return {{"val", byte_text(bytes)},
            {"ival", static_cast<std::int64_t>(big_endian_value(bytes))}};
}

}  // namespace

std::optional<ZeroParameters> read_zero_parameters(DriveLink& link, std::uint32_t address) {
    // Frames already waiting would otherwise pass for replies.
    link.drain();
    link.write(address, zero_parameters_query_payload());
    link.pause().pause(kReplyDelay);
    std::vector<ReceivedFrame> replies;
    // The counter moves only on an empty read and never resets, so the window closes at the third
    // empty read in total, not three in a row; a read that brings a frame is taken at once with no
    // pause.
    for (int empty = 0; empty < kEmptyReads;) {
        if (const auto frame = link.read()) {
            if (is_zero_parameters_reply(*frame, address)) replies.push_back(*frame);
            continue;
        }
        link.pause().pause(kEmptyReadDelay);
        ++empty;
    }
    // Extra matching frames are ignored: only the first kZeroParameterFrames, in arrival order,
    // are decoded.
    if (replies.size() < kZeroParameterFrames) return std::nullopt;
    return decode_zero_parameters(std::span(replies).first<kZeroParameterFrames>());
}

void announce_zero_parameters(MessageSink& sink, const ZeroParameters& z) {
    sink.say(MessageKey::kZeroMode, bytes_only(z.mode));
    sink.say(MessageKey::kZeroDir, bytes_only(z.direction));
    sink.say(MessageKey::kZeroSpeed, bytes_only(z.speed));
    sink.say(MessageKey::kZeroTimeout, bytes_and_value(z.timeout));
    sink.say(MessageKey::kZeroInfSpeed, bytes_and_value(z.collision_speed));
    sink.say(MessageKey::kZeroInfCurrent, bytes_and_value(z.collision_current));
    sink.say(MessageKey::kZeroInfTime, bytes_and_value(z.collision_time));
    sink.say(MessageKey::kZeroAuto, bytes_only(z.auto_zero));
}

}  // namespace velmora::core
