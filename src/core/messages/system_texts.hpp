// The system's own texts beside the catalogue: what the controller says that the
// host's catalogue does not hold (refusals of the stop, homing, drive starts and
// the straight-line planner, and the ROS2 entry's result texts). Each exists in
// both languages; placeholders are names in braces, as in the catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/messages/messages.hpp"

namespace velmora::core {

enum class Text {
    kHomingCommandNotSent,
    kHomingQueryNotSent,
    kHomingTimedOut,
    kHomingStopped,
    kStopNotDelivered,
    kStopDrainExpired,
    kStopSentAgain,
    kStartNotAccepted,
    kReadingNotTaken,
    kPositionForgotten,
    kRos2Success,
    kRos2NoPath,
    kRos2Error,
    kRos2Stopped,
    kRos2NotAccepted,
    kLineStepRefused,
    kLineWouldJump,  // the last
};

inline constexpr std::size_t kTextCount = static_cast<std::size_t>(Text::kLineWouldJump) + 1;

struct TextEntry {
    std::string_view zh;
    std::string_view en;
};

const TextEntry& text_entry(Text text);

// The text in `language`, every {name} replaced by the value given for it: a
// string as it stands, an integer in decimal, a real in its shortest form that
// reads back to the same value (with ".0" when whole, as the host prints it).
std::string render_text(Text text, Language language, const MessageArgs& args);

// Bus addresses as the texts show them: hex, "0x100, 0x200".
std::string addresses_text(std::span<const std::uint32_t> addresses);

// Says `text` through `sink`, in the sink's language.
void say(MessageSink& sink, Text text, const MessageArgs& args = {});

}  // namespace velmora::core
