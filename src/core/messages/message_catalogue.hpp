// The two-language message catalogue: 42 keys, each with a Chinese and an
// English template whose placeholders are names in braces.
#pragma once

#include <array>
#include <cstddef>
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

struct CatalogueEntry {
    std::string_view key;
    std::string_view zh;
    std::string_view en;
};

// Catalogue order; entry i belongs to MessageKey i.
const std::array<CatalogueEntry, kMessageCount>& message_catalogue();

const CatalogueEntry& catalogue_entry(MessageKey key);

}  // namespace velmora::core
