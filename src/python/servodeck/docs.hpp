/*
 * Holds one docstring constant per MotorControl method. As inline constexpr pointers to literals,
 * each has a single definition however many units include the header. The header text before "--"
 * must name the same parameters and defaults as the binding, because inspect.signature reports the
 * header rather than the binding.
 */
#pragma once
// Docstrings of MotorControl's methods. Each begins with "name(signature)\n--\n\n", CPython's own
// convention for built-in functions: it becomes __text_signature__, so inspect.signature and
// help() show the real argument names and defaults, and it is not part of __doc__. The Chinese
// texts are the program's own and stay as they are.

namespace velmora::servodeck::docs {

// Only the exact codes 'zh' and 'en' switch the language; a different case such as 'EN' counts as
// any other code and leaves the language unchanged.
inline constexpr const char* kSetLanguage =
    "set_language(self, lang_code)\n--\n\n"
    "Switch this object's messages to 'zh' or 'en'; any other code is ignored. Returns None.";

inline constexpr const char* kTranslate =
    "_t(self, key, **kwargs)\n--\n\n"
    "The message text of catalogue key `key` in this object's language, filled with `kwargs`.";

// The defaults in the header are what help() displays, so a changed default in the binding needs
// the same change here.
inline constexpr const char* kInit =
    "__init__(self, usb_id=1, use_robodk=False)\n--\n\n"
    "Open PCAN-USB channel `usb_id` (1 to 6) at 500 kbit/s and load the kinematics solver.";

inline constexpr const char* kSetEmergencyStop =
    "set_emergency_stop(self, active=True)\n--\n\n"
    "Raise (true) or release (false) the emergency stop. Returns None.";

inline constexpr const char* kCloseCan =
    "closeCAN(self)\n--\n\n"
    "Release the CAN channel if this object opened it. Returns None.";

// q_list is read by index 0 to 5, and each entry is combined with a fixed offset, added or
// subtracted per joint; the result comes back as a tuple.
inline constexpr const char* kConvertMotorAngles =
    "convert_motor_angles(self, q_list)\n--\n\n"
    "DH模型逆解角度转为电机运动角度";

inline constexpr const char* kPoseFromDegrees =
    "calculate_T_based_on_degrees(self, q_list)\n--\n\n"
    "Pose of the end effector for six joint degrees `q_list`: an SE3, translation in metres.";

// Because None comes back for an empty list, callers must test the result before indexing it.
inline constexpr const char* kSelectNearest =
    "_select_nearest_ik_solution(self, solutions, current_degrees)\n--\n\n"
    "The element of `solutions` (each six joint degrees) nearest to `current_degrees` (six motor\n"
    "degrees), or None when `solutions` is empty.";

inline constexpr const char* kPoseFromPosition =
    "calculate_T_based_on_position(self, xyz, rotation_zyx)\n--\n\n"
    "SE3 pose from the position `xyz` (kept in the caller's unit) and the angles `rotation_zyx`\n"
    "about z, y and x in degrees.";

// This text and kIkLinearMove begin without a "name(signature)\n--\n\n" header, so CPython sets no
// __text_signature__ for them and the whole string, first line included, is __doc__.
inline constexpr const char* kIkNormalMove =
    "Joint target for one Cartesian pose: `xyz` in millimetres, `rotation_degrees` Euler\n"
    "angles in degrees about the axes of `rotation_mode` ('zyx' or 'xyz'). Returns the\n"
    "solution nearest to last_degrees as six joint degrees, or None.";

inline constexpr const char* kIkLinearMove =
    "Joint targets along a straight line from the present pose to `xyz` (millimetres) with Euler\n"
    "angles `rotation_degrees` (degrees, axes of `rotation_mode`), one sample per `step_size`\n"
    "millimetres. Returns a list of six joint degrees per step, or None.";

// True comes back only for an outcome of Sent. A refusal also prints the emergency-ignore message
// with the data as the caller gave it, and a missing channel gives False at once.
inline constexpr const char* kWriteMessages =
    "WriteMessages(self, address, data, low_priority=False)\n--\n\n"
    "Send one frame with payload `data` (byte values) to CAN identifier `address`. Returns True\n"
    "when the adapter accepted it, False when it was refused or not sent.";

// None also comes back when the object holds a channel-failure text, that is, when it never opened
// the channel.
inline constexpr const char* kReadMessages =
    "ReadMessages(self)\n--\n\n"
    "Take one received frame without waiting: a TPCANMsg, or None when none waits.";

inline constexpr const char* kSpeedMode =
    "speed_mode(self, address, direction, speed, acceleration, sync_flag=0)\n--\n\n"
    "Run drive `address` at `speed` rpm in `direction` (0 or 1) with acceleration code\n"
    "`acceleration` (0 to 255). Returns None.";

// direction, acceleration, position_mode_flag and sync_flag must each lie in 0 to 255, and speed
// in 0 to 65535, or ValueError is raised; pulse_count is cut to its low 32 bits, so -1 becomes
// 4294967295.
inline constexpr const char* kPositionMode =
    "position_mode(self, address, direction, speed, acceleration, pulse_count, position_mode_flag, "
    "sync_flag=0)\n--\n\n"
    "Move drive `address` to `pulse_count` pulses (3200 per motor revolution; absolute when\n"
    "`position_mode_flag` is 1) at `speed` rpm with acceleration code `acceleration`.\n"
    "Returns None.";

// The default address=256 is decimal. None comes back without a channel or when no parameters were
// read, and in that case nothing is printed.
inline constexpr const char* kReadZeroParameters =
    "read_zero_parameters(self, address=256, output=True)\n--\n\n"
    "Read the homing parameters of drive `address` and print them when `output` is true.\n"
    "Returns the collision-homing current (0 to 65535).";

// home_mode and sync_flag are checked as bytes (0 to 255) before anything is sent.
inline constexpr const char* kTriggerHome =
    "trigger_home(self, address, home_mode, sync_flag=0)\n--\n\n"
    "触发回零";

inline constexpr const char* kReadSystemParams =
    "read_system_params(self, address)\n--\n\n"
    "Send the system parameters query to drive `address`; the reply is not read. Returns None.";

inline constexpr const char* kEmergencyStop =
    "emergency_stop(self, sync_flag=0)\n--\n\n"
    "Send the immediate stop command to the six joint drives. Returns None.";

inline constexpr const char* kSyncMotion =
    "sync_motion(self, address)\n--\n\n"
    "Send the synchronous motion command to CAN identifier `address`. Returns None.";

inline constexpr const char* kReCalculateTime =
    "reCalculateTime(self, degree, acc_fake, v_rpm)\n--\n\n"
    "Seconds that one drive takes to turn `degree` motor degrees with acceleration code\n"
    "`acc_fake` and a speed cap of `v_rpm` rpm.";

// All three kinds of result are numbers, so a caller tells a refusal from a plan by the value -1,
// not by its type.
inline constexpr const char* kExecuteMotorsDegreesNormal =
    "execute_motors_degrees_normal(self, degree_list, speed_ratio=1)\n--\n\n"
    "Move the six joints to `degree_list` (joint degrees) so that they finish together, speed\n"
    "caps scaled by `speed_ratio` (0.1 to 1). Returns the planned seconds, 0 when nothing\n"
    "moves, -1 when refused.";

// The inner list has one four-field entry per drive that moves, so it may hold fewer than six
// entries.
inline constexpr const char* kTimeOneLinearStep =
    "calcualte_motors_time_for_one_step_linear(self, degree_list)\n--\n\n"
    "Step plan to six joint degrees `degree_list`: [seconds, [motor_id, rpm, pulse_count,\n"
    "start delay in seconds] per moving drive]. None during an emergency stop, -1 for a\n"
    "negative angle.";

inline constexpr const char* kExecuteMotorsForAllSteps =
    "execute_motors_for_all_steps(self, time_list_group)\n--\n\n"
    "Run the step plans of `time_list_group` in order at their planned times. Returns 1 when the\n"
    "plan has run, -1 when refused.";

inline constexpr const char* kDelayedMotorStart =
    "delayed_motor_start(self, motor_id, speed, acc, pulse_count, delay, start_time)\n--\n\n"
    "Start joint `motor_id` (0 to 5) at `start_time` (a time.perf_counter() reading) plus `delay`\n"
    "seconds: to `pulse_count` pulses at `speed` rpm, acceleration code `acc`. Returns None.";

inline constexpr const char* kMotorStart =
    "motor_start(self, motor_id, speed, acc, pulse_count, delay)\n--\n\n"
    "After `delay` seconds, send joint `motor_id` (0 to 5) to `pulse_count` pulses at `speed` rpm\n"
    "with acceleration code `acc`. Returns None.";

inline constexpr const char* kRos2LinearMoveExecute =
    "ros2_linear_move_execute(self, position, rotation, rotation_mode='zyx', step_size=8.0)\n--\n\n"
    "Move along a straight line to `position` (millimetres) with Euler angles `rotation`\n"
    "(degrees), one step per `step_size` millimetres, and wait until the move has run.\n"
    "Returns (success, total_time in seconds, total_steps, message).";

inline constexpr const char* kGripperOn =
    "gripper_on(self)\n--\n\n"
    "Send the gripper command 0x01 (on). Returns None.";

inline constexpr const char* kGripperOff =
    "gripper_off(self)\n--\n\n"
    "Send the gripper command 0x00 (off). Returns None.";

// For example, 300 goes out as 44 and -1 as 255, since only the low eight bits are kept.
inline constexpr const char* kServoGripper =
    "servo_gripper(self, degree)\n--\n\n"
    "Set the servo gripper to `degree` (an integer; its low eight bits are sent). Returns None.";

// enable is read by its Python truth, so 0, None or an empty container disables the drives.
inline constexpr const char* kEnableMotors =
    "enable_motors(self, enable=True)\n--\n\n"
    "Enable (true) or disable (false) the six joint drives. Returns None.";

// If one drive's reading is missing, the whole result is None, not a list with a gap.
inline constexpr const char* kReadMotorAngles =
    "read_motor_angles(self, timeout=0.05)\n--\n\n"
    "The six joint angles in joint degrees, read back from the drives with a reply window of\n"
    "`timeout` seconds, or None when a reading is missing.";

inline constexpr const char* kDynamicMove =
    "dynamic_move(self, goal_pos, current_joint_pulses, motors_max_speed)\n--\n\n"
    "Stream joint targets `goal_pos` ({'1'..'6': joint degrees}) from `current_joint_pulses`\n"
    "(pulses), the largest change at its cap in `motors_max_speed` (rpm). Returns 0.001, or\n"
    "`goal_pos` when nothing moves.";

inline constexpr const char* kDynamicMoveWithVelocity =
    "dynamic_move_with_velocity(self, trajectory_point=None)\n--\n\n"
    "Send a ROS2 trajectory point (positions in solver radians, velocities in radians per second)\n"
    "when it is due. Returns the seconds waited, or 0.";

// Without a channel this returns a list of six None, whereas read_motor_angles returns a single
// None.
inline constexpr const char* kReadMotorAnglesOld =
    "read_motor_angles_old(self)\n--\n\n"
    "读取6个电机的当前角度，并按减速比计算实际角度\n:return: list，包含6个电机的实际角度信息";

// Values are compared with Python ==, so True and 1.0 act as 1 and False acts as 0; any other
// value leaves free mode and the drives as they were.
inline constexpr const char* kSetFreeMode =
    "set_free_mode(self, enable=1)\n--\n\n"
    "1 disables the joint drives so the arm can be moved by hand; 0 enables them and takes the\n"
    "read-back as last_degrees. Returns None.";

inline constexpr const char* kRobodkLoop =
    "_robodk_simulation(self)\n--\n\n"
    "The RoboDK mirror loop: read the joint degrees and MoveJ robodk_robot to them while\n"
    "free_mode is on. Returns None.";

inline constexpr const char* kRobodkMoveJ =
    "robodk_MoveJ(self, degrees)\n--\n\n"
    "Move robodk_robot once to `degrees` (six joint degrees). Returns None.";

inline constexpr const char* kRobodkSimulation =
    "robodk_simulation(self, enable=True)\n--\n\n"
    "Start (true) or stop (false) mirroring the hand-moved arm into robodk_robot on the daemon\n"
    "thread `thread`. Returns None.";

// Returns False at once, without querying the drive, when the object has no channel.
inline constexpr const char* kCheckHomeStatus =
    "check_home_status(self, address)\n--\n\n"
    "检查回零状态标志位";

// Returns False without a channel, None when the core gives no outcome, and otherwise the core's
// result; each joint's wait is bounded by the module global _homing_time_limit, in seconds.
inline constexpr const char* kSequentialHomeAll =
    "sequential_home_all(self)\n--\n\n"
    "依次回零电机，等待每个电机回零完成后再触发下一个电机";

inline constexpr const char* kDel =
    "__del__(self)\n--\n\n"
    "Let pending drive starts go out, then release the CAN channel. Returns None.";

}  // namespace velmora::servodeck::docs
