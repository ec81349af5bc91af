/*
 * Formats a frame as one line of text: identifier, length and type flags in hex, then all eight
 * data bytes in hex, even those past `len`.
 */
#include "can/frame_text.hpp"

#include <cstdio>

namespace velmora::can {

std::string frame_text(const Frame& frame) {
    char head[64];
    std::snprintf(head, sizeof head, "TPCANMsg(ID=0x%X, LEN=%u, MSGTYPE=0x%02X, DATA=(", frame.id,
                  unsigned{frame.len}, unsigned{frame.msgtype});
    std::string text = head;
    for (std::size_t i = 0; i < frame.data.size(); ++i) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "%s0x%02X", i ? ", " : "", unsigned{frame.data[i]});
        text += byte;
    }
    return text + "))";
}

}  // namespace velmora::can
