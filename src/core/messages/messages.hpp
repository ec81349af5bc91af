// User messages leave the controller as a catalogue key plus named values; the
// host decides how to fill the template and where to print it.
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
    // A fixed text that is not part of the catalogue.
    virtual void say_text(const std::string& text) = 0;
    // The language of the system's own texts (system_texts.hpp).
    virtual Language language() { return Language::Chinese; }
};

}  // namespace velmora::core
