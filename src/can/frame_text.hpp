// How a frame reads for people: the text its Python face prints.
#pragma once

#include <string>

#include "can/pcan_api.hpp"

namespace velmora::can {

// "TPCANMsg(ID=0x601, LEN=2, MSGTYPE=0x02, DATA=(0x36, 0x6B, 0x00, ...))", all eight bytes.
std::string frame_text(const Frame& frame);

}  // namespace velmora::can
