// User messages leave the controller through a MessageSink: a catalogue key plus
// named values, which the host fills and prints, or one of the system's own
// texts already filled in (message_catalogue.hpp says why each goes its way).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/messages/message_catalogue.hpp"
#include "core/protocol/drive_protocol.hpp"

namespace velmora::core {

enum class Language { Chinese, English };

using AngleList = std::vector<std::optional<double>>;  // missing readings are empty
using MessageValue = std::variant<std::string, std::int64_t, AngleList, Payload, double>;
using MessageArgs = std::vector<std::pair<std::string_view, MessageValue>>;

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void say(MessageKey key, const MessageArgs& args) = 0;
    // A text already filled in: one of the system's own texts, or a fixed line.
    virtual void say_text(const std::string& text) = 0;
    // The language of the system's own texts (system_texts.hpp).
    virtual Language language() { return Language::Chinese; }
};

}  // namespace velmora::core
