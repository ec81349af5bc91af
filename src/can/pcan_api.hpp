// The seam between the CAN adapter layer and the controller.
//
// The PCANBasic extension module owns the one process-wide adapter object and
// publishes a pointer to it as its attribute `_native_api`, a capsule named
// kNativeApiCapsule. The controller module, a separate shared object, reaches the
// same channels through this interface only (virtual calls, no shared symbols), so
// frames go from a controller thread to the channel without the GIL.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace velmora::can {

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

// The version of everything that crosses the capsule: PcanApi's virtual functions (their order
// and signatures), Frame's members, StatusCode, the meaning of kStatusOk and the channel numbers.
// Raise it with every change to any of them. The capsule's name carries it, so a controller
// module built against another layout refuses the adapter instead of calling into it.
inline constexpr unsigned kNativeApiVersion = 1;

// "velmora_servodeck.PCANBasic._native_api.v<version>", zero-terminated.
constexpr auto native_api_capsule_name(unsigned version) {
    constexpr std::string_view prefix = "velmora_servodeck.PCANBasic._native_api.v";
    std::array<char, prefix.size() + 11> name{};  // ten digits at most, then the zero
    std::ranges::copy(prefix, name.begin());
    std::size_t end = prefix.size() + 1;
    for (unsigned rest = version / 10; rest != 0; rest /= 10) ++end;
    for (std::size_t i = end; i-- > prefix.size(); version /= 10)
        name[i] = static_cast<char>('0' + version % 10);
    return name;
}

inline constexpr auto kNativeApiCapsuleName = native_api_capsule_name(kNativeApiVersion);
inline constexpr const char* kNativeApiCapsule = kNativeApiCapsuleName.data();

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
