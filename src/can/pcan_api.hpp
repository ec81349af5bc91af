// The seam between the CAN adapter layer and the controller.
//
// The PCANBasic extension module owns the one process-wide adapter object and
// publishes a pointer to it as the capsule "velmora_servodeck.PCANBasic._native_api".
// The controller module, a separate shared object, reaches the same channels
// through this interface only (virtual calls, no shared symbols), so frames go
// from a controller thread to the channel without the GIL.
#pragma once

#include <array>
#include <cstdint>

namespace velmora::can {

inline constexpr const char* kNativeApiCapsule = "velmora_servodeck.PCANBasic._native_api";

struct Frame {
    std::uint32_t id = 0;      // 29-bit identifier
    std::uint8_t len = 0;      // payload length, 0..8
    std::uint8_t msgtype = 0;  // message-type flags (extended identifier, ...)
    std::array<std::uint8_t, 8> data{};
};

// Message-type flags of Frame::msgtype.
inline constexpr std::uint8_t kMessageStandard = 0x00;
inline constexpr std::uint8_t kMessageExtended = 0x02;

// Channel handle numbers: PCAN_NONEBUS and PCAN_USBBUS1..6.
inline constexpr std::uint16_t kChannelNone = 0x00;
inline constexpr std::uint16_t kChannelUsb1 = 0x51;
inline constexpr int kUsbChannelCount = 6;

// Status numbers as the Python layer shows them; 0 means success.
using StatusCode = std::uint32_t;
inline constexpr StatusCode kStatusOk = 0;

class PcanApi {
public:
    virtual ~PcanApi() = default;
    // Queue one frame for sending on `channel` (a channel handle number).
    virtual StatusCode write(std::uint16_t channel, const Frame& frame) = 0;
    // Take one received frame without waiting; timestamp in microseconds.
    virtual StatusCode read(std::uint16_t channel, Frame& frame, std::uint64_t& timestamp_us) = 0;
    // Wait until a frame may be readable on `channel`, or until the monotonic clock (in
    // microseconds) reaches `deadline_us`; it may return early, so the caller reads and decides.
    // Any status but kStatusOk means that no frame can arrive (the channel is not open).
    virtual StatusCode wait_for_frame(std::uint16_t channel, std::uint64_t deadline_us) = 0;
};

}  // namespace velmora::can
