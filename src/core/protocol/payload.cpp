/*
 * Payload holds up to eight bytes and a count; pushing a ninth throws length_error, and equality
 * compares only the used bytes, ignoring the array's tail.
 */
#include "core/protocol/drive_protocol.hpp"

#include <algorithm>
#include <stdexcept>

namespace velmora::core {

Payload::Payload(std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) push_back(b);
}

void Payload::push_back(std::uint8_t byte) {
    if (size_ == kMaxPayload) throw std::length_error("a CAN payload holds at most eight bytes");
    bytes_[size_++] = byte;
}

bool Payload::operator==(const Payload& other) const {
    return std::ranges::equal(bytes(), other.bytes());
}

}  // namespace velmora::core
