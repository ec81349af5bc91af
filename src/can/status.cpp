/*
 * Keeps one table pairing each status number of the adapter layer with its constant name and a
 * readable text, and answers lookups by linear search over it. Numbers missing from the table fall
 * back to a hex form for names and to "unknown status" for meanings.
 */
#include "can/status.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace velmora::can {

namespace {

// find_status returns the first entry with a matching code, so each code belongs in the table
// once.
constexpr std::array kStatuses{
    StatusInfo{kStatusOk, "PCAN_ERROR_OK", "no error"},
    StatusInfo{kStatusTransmitFailed, "PCAN_ERROR_XMTFULL",
               "transmit failed: the send queue is full"},
    StatusInfo{kStatusBusError, "PCAN_ERROR_ANYBUSERR",
               "bus error: the CAN controller reports a bus fault or the interface is down"},
    StatusInfo{kStatusReceiveEmpty, "PCAN_ERROR_QRCVEMPTY", "receive queue is empty"},
    StatusInfo{kStatusNoDriver, "PCAN_ERROR_NODRIVER",
               "no CAN driver: this system offers no CAN sockets"},
    StatusInfo{kStatusHardwareNotFound, "PCAN_ERROR_ILLHW",
               "hardware not found: no CAN interface for this channel"},
    StatusInfo{kStatusChannelInUse, "PCAN_ERROR_HWINUSE",
               "channel in use: already initialized in this process"},
    StatusInfo{kStatusNotInitialized, "PCAN_ERROR_INITIALIZE", "channel not initialized"},
    StatusInfo{kStatusIllegalHandle, "PCAN_ERROR_ILLHANDLE", "illegal channel handle"},
    StatusInfo{kStatusIllegalParameter, "PCAN_ERROR_ILLPARAMVAL", "illegal parameter value"},
};

}  // namespace

std::span<const StatusInfo> all_statuses() { return kStatuses; }

const StatusInfo* find_status(StatusCode code) {
    const auto* it = std::find_if(kStatuses.begin(), kStatuses.end(),
                                  [code](const StatusInfo& s) { return s.code == code; });
    return it == kStatuses.end() ? nullptr : &*it;
}

std::string hex_number(std::uint32_t value) {
    char text[16];
    // 16 bytes hold "0x", up to eight hex digits of a 32-bit value and the terminator; 255 gives
    // "0xFF".
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string status_name(StatusCode code) {
    const StatusInfo* s = find_status(code);
    return s ? std::string(s->name) : "status " + hex_number(code);
}

std::string status_meaning(StatusCode code, std::string_view detail) {
    const StatusInfo* s = find_status(code);
    std::string text = s ? std::string(s->text) : "unknown status";
    // An empty detail adds nothing; kStatusReceiveEmpty with detail "timeout" gives "receive queue
    // is empty (timeout)".
    if (!detail.empty()) text.append(" (").append(detail).append(")");
    return text;
}

}  // namespace velmora::can
