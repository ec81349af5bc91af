/*
 * Holds one fixed table of display texts and hands out its entries by enum value. The first
 * kMessageCount rows are the keyed catalogue that hosts may list through message_catalogue(). The
 * rows after them are the system's own unkeyed texts, reached only through text_entry(). Both
 * lookups index the same array directly, so row order is the whole contract, and two compile-time
 * checks guard the table's size and the split between keyed and unkeyed rows.
 */
#include "core/messages/message_catalogue.hpp"

#include <iterator>

namespace velmora::core {
namespace {

// Each row gives a key and then two language versions of one message. Names in braces, such as
// {addr} or {limit}, match the argument names callers pass with it; homing, for example, passes
// addr and limit. Inserting, removing or reordering a row shifts the lookup of every later
// enumerator, so a row may only move together with its enumerator.
constexpr CatalogueEntry kEntries[] = {
    // The catalogue hosts see, in MessageKey's order.
    {"can_init_ok", "CAN通信初始化成功！", "CAN communication initialized successfully!"},
    {"can_init_fail",
     "CAN通信初始化失败！检查驱动或者硬件是否连接正常！不要启动多个窗口！错误码：{code}",
     "CAN communication initialization failed! Check driver or hardware connection! Do not "
     "start multiple windows! Error code: {code}"},
    {"can_init_exception", "CAN通信初始化异常：{err}",
     "CAN communication initialization exception: {err}"},
    {"emergency_on", "紧急停止已激活！", "Emergency stop activated!"},
    {"emergency_off", "紧急停止解除，恢复运动。", "Emergency stop released, resuming motion."},
    {"emergency_block", "紧急停止状态，无法执行新的运动命令！",
     "Emergency stop active, cannot execute new motion command!"},
    {"emergency_ignore", "紧急停止状态下，忽略新命令：{data}",
     "Emergency stop active, ignoring new command: {data}"},
    {"ik_no_solution", "Step {step}: 无法找到逆解", "Step {step}: No IK solution found"},
    {"ik_time", "IK计算时间: {time}", "IK calculation time: {time}"},
    {"ik_points_insufficient", "规划数据点不足，无法完成直线运动",
     "Insufficient planning points, cannot complete linear motion"},
    {"ik_points_sufficient", "规划数据点充足，执行直线运动...",
     "Sufficient planning points, executing linear motion..."},
    {"zero_mode", "回零模式：{val}", "Zero mode: {val}"},
    {"zero_dir", "回零方向：{val}", "Zero direction: {val}"},
    {"zero_speed", "回零转速：{val}", "Zero speed: {val}"},
    {"zero_timeout", "回零超时时间：{val}, 对应的值：{ival}", "Zero timeout: {val}, value: {ival}"},
    {"zero_inf_speed", "无限位碰撞回零检测转速：{val}, 对应的值：{ival}",
     "Infinite zero speed: {val}, value: {ival}"},
    {"zero_inf_current", "无限位碰撞回零检测电流：{val}, 对应的值：{ival} （重点!!! ）",
     "Infinite zero current: {val}, value: {ival} (important!)"},
    {"zero_inf_time", "无限位碰撞回零检测时间：{val}, 对应的值：{ival}",
     "Infinite zero time: {val}, value: {ival}"},
    {"zero_auto", "是否使能上电自动触发回零功能：{val}", "Auto zero on power: {val}"},
    {"home_check_current", "检查电机 0x400 回零设置电流是否大于400...",
     "Checking if motor 0x400 zero current > 400..."},
    {"home_current_high", "电机 0x400 回零设置电流>400，保护关节，终止回零！",
     "Motor 0x400 zero current > 400, protecting joint, aborting zero!"},
    {"home_current_ok", "电机 0x400 回零设置电流<=400，继续回零...",
     "Motor 0x400 zero current <= 400, continuing zero..."},
    {"degree_negative", "degree_list中有负数，请检查",
     "degree_list contains negative value, please check"},
    {"degree1_range", "电机1角度超出范围", "Motor 1 angle out of range"},
    {"degree2_range", "电机2角度超出范围", "Motor 2 angle out of range"},
    {"degree3_range", "电机3角度超出范围", "Motor 3 angle out of range"},
    {"degree4_range", "电机4角度超出范围", "Motor 4 angle out of range"},
    {"degree5_range", "电机5角度超出范围", "Motor 5 angle out of range"},
    {"degree6_range", "电机6角度超出范围", "Motor 6 angle out of range"},
    {"last_none", "last_degrees 包含 None 值，无法继续: {val}",
     "last_degrees contains None, cannot continue: {val}"},
    {"last_none_raise", "last_degrees 包含 None 值", "last_degrees contains None"},
    {"motors_no_move", "所有电机都不需要转动", "No motors need to move"},
    {"motor_no_solution", "Motor {idx}: 无解，需要调整加速度或者时间",
     "Motor {idx}: No solution, adjust acceleration or time"},
    {"can_angle_lost", "因CAN总线阻塞，部分电机角度数据丢失，: {angles}，请稍后再试",
     "Some motor angle data lost due to CAN bus block: {angles}, please try again later"},
    {"robodk_started", "ROBO模拟已经启动过...", "ROBO simulation already started..."},
    {"robodk_start", "ROBO模拟已经启动", "ROBO simulation started"},
    {"robodk_not_running", "Robodk模拟未在运行中...", "Robodk simulation not running..."},
    {"robodk_stopped", "ROBODK模拟已停止", "ROBODK simulation stopped"},
    {"robodk_fail", "Failed: {err}", "Failed: {err}"},
    {"robodk_degrees", "{degrees}", "{degrees}"},
    {"emergency_motor_ignore", "紧急停止状态下，电机{idx}启动命令被忽略",
     "Emergency stop active, motor {idx} start command ignored"},
    {"home_start", "开始触发电机 {addr} 回零...", "Start homing motor {addr}..."},
    // The system's own texts, in Text's order.
    // kHomingCommandNotSent
    {"", "电机 {addr} 回零中止：回零命令未能发送。",
     "Homing of motor {addr} aborted: its homing command could not be sent."},
    // kHomingQueryNotSent
    {"", "电机 {addr} 回零中止：回零状态查询未能发送。",
     "Homing of motor {addr} aborted: its status query could not be sent."},
    // kHomingTimedOut
    {"", "电机 {addr} 回零未在 {limit} 秒内完成，回零中止。",
     "Homing of motor {addr} did not finish within {limit} s; homing aborted."},
    // kHomingStopped
    {"", "电机 {addr} 回零中止：急停结束了回零，其后的电机未回零。",
     "Homing of motor {addr} aborted: an emergency stop ended homing; the motors after it are "
     "not homed."},
    // kStopNotDelivered
    {"", "急停命令未送达: {addresses}", "Emergency stop not delivered to: {addresses}"},
    // kStopDrainExpired
    {"", "急停：{limit} 秒后仍有命令未离开适配器，它们到达后将再次向其电机发送急停",
     "Emergency stop: commands still in the adapter after {limit} s; their drives get the stop "
     "again once they are through"},
    // kStopSentAgain
    {"", "急停命令已再次发送至 {addr}：急停后仍有命令到达该电机",
     "Emergency stop sent again to {addr}: a command reached it after its stop"},
    // kStartNotAccepted
    {"", "电机{idx}启动命令未被CAN适配器接受",
     "Motor {idx} start command not accepted by the CAN adapter"},
    // kReadingNotTaken
    {"", "未读取关节角度：位置查询未能发送",
     "Joint angles not read: the position query could not be sent"},
    // kPositionForgotten
    {"",
     "未能读回关节角度：last_degrees 已置为 None，从它出发的运动将被拒绝，"
     "直到读回关节角度（set_free_mode(0) 会使能电机并读回关节角度）",
     "Joint angles not read back: last_degrees is set to None, and moves that start from it "
     "are refused until the arm is read back (set_free_mode(0) enables the drives and reads it "
     "back)"},
    // The ROS2 entry's result texts. Its callers read the first three in Chinese whatever the
    // language, so they stay so.
    // kRos2Success
    {"", "直线运动成功 - 时间: {time}秒, 步数: {steps}",
     "直线运动成功 - 时间: {time}秒, 步数: {steps}"},
    // kRos2NoPath
    {"", "IK无解或插值失败 - 位置: {position}, 姿态: {rotation}",
     "IK无解或插值失败 - 位置: {position}, 姿态: {rotation}"},
    // kRos2Error
    {"", "直线运动执行出错: {error}", "直线运动执行出错: {error}"},
    // kRos2Stopped
    {"", "紧急停止阻止了直线运动", "Emergency stop prevented the linear move"},
    // kRos2NotAccepted
    {"", "直线运动失败：第 {step} 步的命令未被CAN适配器接受",
     "Linear move failed: the CAN adapter did not accept the commands of step {step}"},
    // kRos2Refused: the path refused where its first frame would go, in the controller's own
    // words (a channel that never opened).
    {"", "{reason}", "{reason}"},
    // kLineStepRefused: a step of a line played from C++ whose joint target is negative.
    {"", "直线运动失败：第 {step} 步的关节目标为负",
     "Linear move failed: a joint target of step {step} is negative"},
    // kLineWouldJump: {step} is the sample's fraction of the way, as ik_no_solution shows it.
    {"", "Step {step}: 直线将在关节 {joint} 处跳变，无法保持直线运动",
     "Step {step}: the line would jump at joint {joint}; it cannot be followed as a straight line"},
};
// Only the total is checked here. A row dropped from one part and added to the other still passes
// this, which the key check below catches; two rows swapped within one part pass both checks.
static_assert(std::size(kEntries) == kMessageCount + kTextCount, "one entry per message");

// Exactly the catalogue's part has keys: a host looks up no other text.
constexpr bool keyed_as_the_catalogue() {
    // Runs entirely at compile time through the static_assert below, so a misplaced row stops the
    // build instead of showing up as a wrong message at run time.
    for (std::size_t i = 0; i < std::size(kEntries); ++i) {
        // Row i must have a key exactly when i < kMessageCount. The row at index kMessageCount,
        // the first own text, has an empty key, so both sides are true and it passes; a keyed row
        // at that index would make them differ and fail the build.
        if (kEntries[i].key.empty() != (i >= kMessageCount)) return false;
    }
    return true;
}
static_assert(keyed_as_the_catalogue(), "the catalogue's entries have keys, the own texts none");

}  // namespace

// The fixed extent covers only the keyed rows, so a host listing the catalogue never meets the
// unkeyed own texts that follow them in the same array.
std::span<const CatalogueEntry, kMessageCount> message_catalogue() {
    return std::span<const CatalogueEntry, kMessageCount>(kEntries, kMessageCount);
}

const CatalogueEntry& catalogue_entry(MessageKey key) {
    // The key's numeric value is used as the row index with no offset and no check. This holds
    // only while MessageKey's values run from zero in the table's row order.
    return kEntries[static_cast<std::size_t>(key)];
}

const CatalogueEntry& text_entry(Text text) {
    // Own texts sit after the whole catalogue, so their index is offset by kMessageCount. A Text
    // whose value is 0 reads kEntries[kMessageCount], and one whose value is 3 reads
    // kEntries[kMessageCount + 3].
    return kEntries[kMessageCount + static_cast<std::size_t>(text)];
}

}  // namespace velmora::core
