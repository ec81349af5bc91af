// The core's renderer of the system's own texts (Text): why they are filled
// here and the catalogue's texts by the host is said in message_catalogue.hpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/messages/messages.hpp"

namespace velmora::core {

// The text in `language`, every {name} replaced by the value given for it: a
// string as it stands, an integer in decimal, a real as real_text writes it.
std::string render_text(Text text, Language language, const MessageArgs& args);

// A real as the host prints it (its repr): the shortest digits that read back
// to the same value, ".0" when whole, an exponent only below 1e-4 or from 1e16
// on; nan, inf and -inf. Every real that reaches a text of the system's own is
// written by this.
std::string real_text(double value);

// A real with `decimals` digits after the point, as the host's fixed-point
// format writes it ("{:.2f}"): rounded from the exact binary value, nan
// without a sign.
std::string fixed_text(double value, int decimals);

// A number the host holds as an integer where it is whole (a joint limit, a
// drive speed): a whole value with every digit and no point, others as
// real_text writes them.
std::string number_text(double value);

// Bus addresses as the texts show them: hex, "0x100, 0x200".
std::string addresses_text(std::span<const std::uint32_t> addresses);

// Says `text` through `sink`, in the sink's language.
void say(MessageSink& sink, Text text, const MessageArgs& args = {});

}  // namespace velmora::core
