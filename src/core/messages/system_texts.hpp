// The core's renderer of the system's own texts (Text): why they are filled
// here and the catalogue's texts by the host is said in message_catalogue.hpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/messages/messages.hpp"

namespace velmora::core {

// The text in `language`, every {name} replaced by the value given for it: a
// string as it stands, an integer in decimal, a real in its shortest form that
// reads back to the same value (with ".0" when whole, as the host prints it).
std::string render_text(Text text, Language language, const MessageArgs& args);

// Bus addresses as the texts show them: hex, "0x100, 0x200".
std::string addresses_text(std::span<const std::uint32_t> addresses);

// Says `text` through `sink`, in the sink's language.
void say(MessageSink& sink, Text text, const MessageArgs& args = {});

}  // namespace velmora::core
