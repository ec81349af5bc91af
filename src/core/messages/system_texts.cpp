#include "core/messages/system_texts.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <type_traits>

namespace velmora::core {
namespace {

constexpr TextEntry kTexts[] = {
    // kHomingCommandNotSent
    {"电机 {addr} 回零中止：回零命令未能发送。",
     "Homing of motor {addr} aborted: its homing command could not be sent."},
    // kHomingQueryNotSent
    {"电机 {addr} 回零中止：回零状态查询未能发送。",
     "Homing of motor {addr} aborted: its status query could not be sent."},
    // kHomingTimedOut
    {"电机 {addr} 回零未在 {limit} 秒内完成，回零中止。",
     "Homing of motor {addr} did not finish within {limit} s; homing aborted."},
    // kHomingStopped
    {"电机 {addr} 回零中止：急停结束了回零，其后的电机未回零。",
     "Homing of motor {addr} aborted: an emergency stop ended homing; the motors after it are "
     "not homed."},
    // kStopNotDelivered
    {"急停命令未送达: {addresses}", "Emergency stop not delivered to: {addresses}"},
    // kStopDrainExpired
    {"急停：{limit} 秒后仍有命令未离开适配器，它们到达后将再次向其电机发送急停",
     "Emergency stop: commands still in the adapter after {limit} s; their drives get the stop "
     "again once they are through"},
    // kStopSentAgain
    {"急停命令已再次发送至 {addr}：急停后仍有命令到达该电机",
     "Emergency stop sent again to {addr}: a command reached it after its stop"},
    // kStartNotAccepted
    {"电机{idx}启动命令未被CAN适配器接受",
     "Motor {idx} start command not accepted by the CAN adapter"},
    // kReadingNotTaken
    {"未读取关节角度：位置查询未能发送，last_degrees 保持不变",
     "Joint angles not read: the position query could not be sent; last_degrees kept"},
    // kPositionForgotten
    {"急停解除后未能读回关节角度：last_degrees 已置为 None，从它出发的运动将被拒绝，"
     "直到读回关节角度（再次调用 set_emergency_stop(False) 即会读回）",
     "Joint angles not read back after the emergency stop's release: last_degrees is set to "
     "None, and moves that start from it are refused until the arm is read back "
     "(set_emergency_stop(False) reads it again)"},
    // The ROS2 entry's result texts. Its callers read the first three in Chinese whatever the
    // language, so they stay so.
    // kRos2Success
    {"直线运动成功 - 时间: {time}秒, 步数: {steps}",
     "直线运动成功 - 时间: {time}秒, 步数: {steps}"},
    // kRos2NoPath
    {"IK无解或插值失败 - 位置: {position}, 姿态: {rotation}",
     "IK无解或插值失败 - 位置: {position}, 姿态: {rotation}"},
    // kRos2Error
    {"直线运动执行出错: {error}", "直线运动执行出错: {error}"},
    // kRos2Stopped
    {"紧急停止阻止了直线运动", "Emergency stop prevented the linear move"},
    // kRos2NotAccepted
    {"直线运动失败：第 {step} 步的命令未被CAN适配器接受",
     "Linear move failed: the CAN adapter did not accept the commands of step {step}"},
    // kLineStepRefused: a step of a line played from C++ whose joint target is negative.
    {"直线运动失败：第 {step} 步的关节目标为负",
     "Linear move failed: a joint target of step {step} is negative"},
    // kLineWouldJump: {step} is the sample's fraction of the way, as ik_no_solution shows it.
    {"Step {step}: 直线将在关节 {joint} 处跳变，无法保持直线运动",
     "Step {step}: the line would jump at joint {joint}; it cannot be followed as a straight line"},
};
static_assert(std::size(kTexts) == kTextCount, "one entry per text, in the order of Text");

void append_real(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char text[32];
    const auto printed = std::to_chars(text, text + sizeof text, value);
    const std::string_view shown(text, static_cast<std::size_t>(printed.ptr - text));
    out += shown;
    if (shown.find_first_of(".e") == std::string_view::npos) out += ".0";
}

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
                append_real(out, *value);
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
                append_real(out, v);
            } else if constexpr (std::is_same_v<V, AngleList>) {
                append_numbers(out, v, '[', ']');
            } else {
                append_numbers(out, v.bytes(), '(', ')');
            }
        },
        value);
}

}  // namespace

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

const TextEntry& text_entry(Text text) { return kTexts[static_cast<std::size_t>(text)]; }

std::string render_text(Text text, Language language, const MessageArgs& args) {
    const TextEntry& entry = text_entry(text);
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
