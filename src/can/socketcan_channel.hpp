// A channel on a Linux SocketCAN interface (a PCAN-USB adapter under the kernel's own driver).
#pragma once

#include <string>

#include "can/channel.hpp"

namespace velmora::can {

// Opens the raw CAN socket of `interface_name` (e.g. "can0"). The bit rate belongs to the
// interface and is set beforehand with `ip link`; it is not touched here.
OpenResult open_socketcan(const std::string& interface_name);

}  // namespace velmora::can
