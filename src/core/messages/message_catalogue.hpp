// Every text the controller says, in one table of one entry type: a Chinese and
// an English template, whose placeholders are names in braces. The table has
// two parts, and the part decides where a text is filled in.
//
// MessageKey names the catalogue that hosts see as `_core_translations` (its
// keys, their order and their templates are this table's first part). Those
// texts are filled by the object's `_t`, with Python's named formatting,
// because a host may replace `_t` (it then receives the key and the values as
// Python objects, exactly as we pass them) and may hand `_t` values and format
// specs whose text form only Python knows. The core therefore passes them on
// as a key plus named values (MessageSink::say) and never fills them itself.
//
// Text names the system's own texts, the table's second part: no host
// catalogue holds them, so `_t` could only echo their keys back. They are
// filled in the core (render_text in system_texts.hpp), printing numbers as
// the host would, so a C++ program without Python has them too and the
// straight-line move can return its text as a result.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace velmora::core {

// In catalogue order.
enum class MessageKey {
    kCanInitOk,
    kCanInitFail,
    kCanInitException,
    kEmergencyOn,
    kEmergencyOff,
    kEmergencyBlock,
    kEmergencyIgnore,
    kIkNoSolution,
    kIkTime,
    kIkPointsInsufficient,
    kIkPointsSufficient,
    kZeroMode,
    kZeroDir,
    kZeroSpeed,
    kZeroTimeout,
    kZeroInfSpeed,
    kZeroInfCurrent,
    kZeroInfTime,
    kZeroAuto,
    kHomeCheckCurrent,
    kHomeCurrentHigh,
    kHomeCurrentOk,
    kDegreeNegative,
    kDegree1Range,
    kDegree2Range,
    kDegree3Range,
    kDegree4Range,
    kDegree5Range,
    kDegree6Range,
    kLastNone,
    kLastNoneRaise,
    kMotorsNoMove,
    kMotorNoSolution,
    kCanAngleLost,
    kRobodkStarted,
    kRobodkStart,
    kRobodkNotRunning,
    kRobodkStopped,
    kRobodkFail,
    kRobodkDegrees,
    kEmergencyMotorIgnore,
    kHomeStart,
};

inline constexpr std::size_t kMessageCount = 42;

// The refusals of the stop, homing, drive starts and the straight-line
// planner, and the ROS2 entry's result texts.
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
    kRos2Refused,
    kLineStepRefused,
    kLineWouldJump,  // the last
};

inline constexpr std::size_t kTextCount = static_cast<std::size_t>(Text::kLineWouldJump) + 1;

struct CatalogueEntry {
    std::string_view key;  // as hosts see it; empty for the system's own texts
    std::string_view zh;
    std::string_view en;
};

// The catalogue hosts see, in its order; entry i belongs to MessageKey i.
std::span<const CatalogueEntry, kMessageCount> message_catalogue();

const CatalogueEntry& catalogue_entry(MessageKey key);
const CatalogueEntry& text_entry(Text text);

}  // namespace velmora::core
