#include "core/messages/system_texts.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <type_traits>

namespace velmora::core {
namespace {

// The powers of ten between which the host writes a real without an exponent.
constexpr int kFirstFixedExponent = -4;
constexpr int kFirstScientificExponent = 16;
// Room for a double in fixed-point notation: 309 digits before the point, a sign, the point
// and the decimals asked for.
constexpr std::size_t kLargestFixedDigits = 400;

template <class Sequence>
void append_numbers(std::string& out, const Sequence& values, char open, char close) {
    out += open;
    const char* separator = "";
    for (const auto& value : values) {
        out += separator;
        separator = ", ";
        using Item = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Item, std::optional<double>>) {
            if (value) {
                out += real_text(*value);
            } else {
                out += "None";
            }
        } else {
            out += std::to_string(value);
        }
    }
    if (open == '(' && values.size() == 1) out += ',';
    out += close;
}

void append_value(std::string& out, const MessageValue& value) {
    std::visit(
        [&out](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                out += v;
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<V, double>) {
                out += real_text(v);
            } else if constexpr (std::is_same_v<V, AngleList>) {
                append_numbers(out, v, '[', ']');
            } else {
                append_numbers(out, v.bytes(), '(', ')');
            }
        },
        value);
}

}  // namespace

std::string real_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The host shows the shortest digits that read back to the same value, with an exponent
    // only below 1e-4 or from 1e16 on: 0.0001 where the shorter of the two forms is 1e-04.
    char text[32];
    const auto scientific =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    const std::string_view digits(text, static_cast<std::size_t>(scientific.ptr - text));
    int exponent = 0;
    const std::string_view power = digits.substr(digits.find('e') + 1);
    std::from_chars(power.data() + (power.front() == '+'), power.data() + power.size(), exponent);
    if (exponent < kFirstFixedExponent || exponent >= kFirstScientificExponent) {
        return std::string(digits);
    }
    const auto fixed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    std::string shown(text, static_cast<std::size_t>(fixed.ptr - text));
    if (shown.find('.') == std::string::npos) shown += ".0";
    return shown;
}

std::string fixed_text(double value, int decimals) {
    // The host writes a not-a-number without its sign; to_chars keeps it.
    if (std::isnan(value)) return "nan";
    // Every digit of the largest double, its point and its decimals.
    char text[kLargestFixedDigits];
    const auto printed =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, printed.ptr);
}

std::string number_text(double value) {
    // -0.0 is no integer's value: the host holds it as a real.
    const bool whole = std::isfinite(value) && value == std::trunc(value) &&
                       !(value == 0 && std::signbit(value));
    if (whole) return fixed_text(value, 0);
    return real_text(value);
}

std::string addresses_text(std::span<const std::uint32_t> addresses) {
    std::string text;
    const char* separator = "";
    for (std::uint32_t address : addresses) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%s0x%x", separator, static_cast<unsigned>(address));
        text += hex;
        separator = ", ";
    }
    return text;
}

std::string render_text(Text text, Language language, const MessageArgs& args) {
    const CatalogueEntry& entry = text_entry(text);
    const std::string_view source = language == Language::English ? entry.en : entry.zh;
    std::string out;
    out.reserve(source.size() + 32);
    std::size_t at = 0;
    while (at < source.size()) {
        const std::size_t open = source.find('{', at);
        const std::size_t close =
            open == std::string_view::npos ? open : source.find('}', open + 1);
        if (close == std::string_view::npos) break;
        out += source.substr(at, open - at);
        const std::string_view name = source.substr(open + 1, close - open - 1);
        bool filled = false;
        for (const auto& [arg_name, value] : args) {
            if (arg_name != name) continue;
            append_value(out, value);
            filled = true;
            break;
        }
        // A field left without a value shows as written, so a missing value is seen, not hidden.
        if (!filled) out += source.substr(open, close - open + 1);
        at = close + 1;
    }
    out += source.substr(at);
    return out;
}

void say(MessageSink& sink, Text text, const MessageArgs& args) {
    sink.say_text(render_text(text, sink.language(), args));
}

}  // namespace velmora::core
