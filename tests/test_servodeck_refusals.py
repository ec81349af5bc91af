"""What the controller refuses instead of reporting a move that cannot happen or sending a number
that is none: motion on a channel that never opened, homing that cannot be commanded, and
targets, ratios and caps that are not finite."""

import math
import threading
import time

import numpy as np
import pytest

from velmora_servodeck import servodeck

from helpers import CAPS, EXAMPLE, drive_starts_ended, joints_at_start, motor, point

POINT = point([0.1] * 6)

MOTION = [
    (lambda mc: mc.execute_motors_degrees_normal([10, 20, 30, 40, 50, 60]), -1),
    (lambda mc: mc.execute_motors_for_all_steps([[0.01, [0, 10, 100, 0]]]), -1),
    (lambda mc: mc.dynamic_move(EXAMPLE, [0] * 6, CAPS), None),
    (lambda mc: mc.dynamic_move_with_velocity(POINT), None),
    (lambda mc: mc.sequential_home_all(), False),
]


@pytest.mark.parametrize("failure, language, text", [
    ("status", "zh", "CAN通信初始化失败！检查驱动或者硬件是否连接正常！不要启动多个窗口！错误码：{code}"),
    ("exception", "en", "CAN communication initialization exception: no driver"),
])
def test_motion_on_a_channel_that_never_opened_is_refused(bus, capsys, failure, language, text):
    if failure == "status":
        bus.init_status = servodeck.PCAN_ERROR_INITIALIZE
    else:
        bus.initialize_error = RuntimeError("no driver")
    mc = servodeck.MotorControl()
    mc.set_language(language)
    text = text.format(code=servodeck.PCAN_ERROR_INITIALIZE)
    capsys.readouterr()
    start = time.perf_counter()
    for call, refused in MOTION:
        assert call(mc) == refused
        assert capsys.readouterr().out == text + "\n"
    assert bus.frames == [] and mc.last_degrees == [0] * 6 and mc.last_pulse_count == [0] * 6
    assert time.perf_counter() - start < 1        # homing did not wait for any joint
    # The ROS2 line is planned and timed as with a channel; its path is refused where its first
    # frame would go, and the memory of the arm keeps where the drives were last sent.
    mc.last_degrees = before = motor(joints_at_start(mc))
    assert mc.ros2_linear_move_execute([300, 100, 400], [90, 0, 180]) == (False, 0.0, 0, text)
    assert capsys.readouterr().out.splitlines()[-1] == text
    assert bus.frames == [] and mc.last_degrees == before


BLOCK = "紧急停止状态，无法执行新的运动命令！"
NO_PATH = "IK无解或插值失败 - 位置: [300, 100, 400], 姿态: [90, 0, 180]"

# Every entry that looks at the stop, with what it refuses with while one is in force.
STOPPED = [
    (lambda mc: mc.execute_motors_degrees_normal([10, 20, 30, 40, 50, 60]), -1, BLOCK),
    (lambda mc: mc.calcualte_motors_time_for_one_step_linear([1] * 6), None, BLOCK),
    (lambda mc: mc.execute_motors_for_all_steps([[0.01, [0, 10, 100, 0]]]), -1, BLOCK),
    (lambda mc: mc.motor_start(0, 10, 0, 100, 0), None, "紧急停止状态下，电机1启动命令被忽略"),
    (lambda mc: mc.delayed_motor_start(0, 10, 0, 100, 0, 0), None,
     "紧急停止状态下，电机1启动命令被忽略"),
    (lambda mc: mc.trigger_home(0x100, 2), None, BLOCK),
    (lambda mc: mc.sequential_home_all(), None, BLOCK),
    (lambda mc: mc.set_free_mode(0), None, BLOCK),
    (lambda mc: mc.ik_normal_move([300, 0, 400]), None, BLOCK),
    (lambda mc: mc.ik_linear_move([300, 0, 400]), None, BLOCK),
    (lambda mc: mc.ros2_linear_move_execute([300, 100, 400], [90, 0, 180]),
     (False, 0.0, 0, NO_PATH), BLOCK),
    (lambda mc: mc.robodk_simulation(True), None, BLOCK),
    (lambda mc: mc.robodk_simulation(False), None, BLOCK),
    (lambda mc: mc._robodk_simulation(), None, BLOCK),
]


@pytest.mark.parametrize("call, refused, text", STOPPED, ids=[
    "execute_motors_degrees_normal", "step timing", "execute_motors_for_all_steps", "motor_start",
    "delayed_motor_start", "trigger_home", "sequential_home_all", "set_free_mode",
    "ik_normal_move", "ik_linear_move", "ros2_linear_move_execute", "mirror start", "mirror stop",
    "mirror loop"])
def test_a_stop_is_refused_as_a_stop_also_where_no_channel_opened(bus, capsys, call, refused,
                                                                   text):
    """An entry's own checks come first; the channel is needed only where its first frame
    would go, which a stop never lets it reach."""
    bus.init_status = servodeck.PCAN_ERROR_INITIALIZE
    mc = servodeck.MotorControl()
    mc.emergency_stop_active = True
    mc.free_mode = True
    capsys.readouterr()
    assert call(mc) == refused
    assert capsys.readouterr().out == text + "\n"
    assert bus.frames == [] and mc.last_degrees == [0] * 6


class ReleasedOnTheWay(servodeck.MotorControl):
    """A host whose gear ratios, read as the line sets out, lift the stop by hand: the stop the
    call met at its entry is gone before the planner looks."""

    ratios_as = list

    @property
    def motor_ratios(self):
        if self.emergency_stop_active:
            self.emergency_stop_active = False
        return self.ratios_as(self._ratios)

    @motor_ratios.setter
    def motor_ratios(self, ratios):
        self._ratios = ratios


@pytest.mark.parametrize("ratios_as", [list, lambda r: [np.float64(x) for x in r]],
                         ids=["controller's own steps", "object's steps"])
def test_a_line_entered_during_a_stop_lifted_on_the_way_fails_without_a_channel(bus, capsys,
                                                                                 ratios_as):
    """The stop the call met at its entry ends it, though it is gone before the planner looks:
    a failure, never a success with nothing sent."""
    bus.init_status = servodeck.PCAN_ERROR_INITIALIZE
    mc = ReleasedOnTheWay()
    mc.ratios_as = ratios_as
    mc.last_degrees = before = motor(joints_at_start(mc))    # a line from here plans
    mc.emergency_stop_active = True
    result = mc.ros2_linear_move_execute([300, 100, 400], [90, 0, 180])
    assert not mc.emergency_stop_active       # the hook ran
    assert result == (False, 0.0, 0, "紧急停止阻止了直线运动")
    assert bus.frames == [] and mc.last_degrees == before


def test_the_mirror_where_no_channel_opened(bus, capsys):
    bus.init_status = servodeck.PCAN_ERROR_INITIALIZE
    mc = servodeck.MotorControl()
    text = capsys.readouterr().out.splitlines()[-1]
    # Nothing to stop is said before the channel is needed.
    mc.robodk_simulation(False)
    assert capsys.readouterr().out == "Robodk模拟未在运行中...\n"
    # A mirror loop with free mode on refuses once; it could never read the arm.
    mc.free_mode = True
    loop = threading.Thread(target=mc._robodk_simulation, daemon=True)
    loop.start()
    loop.join(10)
    mc.free_mode = False
    assert not loop.is_alive()
    assert capsys.readouterr().out == text + "\n"
    assert bus.frames == []


COMMANDS = [
    (lambda mc: mc.WriteMessages(0x100, (0x36, 0x6B)), False),
    (lambda mc: mc.position_mode(0x100, 0, 30, 10, 800, 1), None),
    (lambda mc: mc.speed_mode(0x100, 0, 30, 10), None),
    (lambda mc: mc.gripper_on(), None),
    (lambda mc: mc.servo_gripper(90), None),
    (lambda mc: mc.enable_motors(False), None),
    (lambda mc: mc.emergency_stop(), None),
    (lambda mc: mc.read_motor_angles(), None),
    (lambda mc: mc.read_motor_angles_old(), [None] * 6),
    (lambda mc: mc.read_zero_parameters(), None),
    (lambda mc: mc.trigger_home(0x100, 2), None),
    (lambda mc: mc.check_home_status(0x100), False),
    (lambda mc: mc.motor_start(0, 30, 0, 800, 0), None),
    (lambda mc: mc.set_free_mode(1), None),
]


def test_a_controller_whose_channel_did_not_open_sends_nothing(capsys, monkeypatch):
    """A second controller on a channel the first holds must not drive the first one's arm."""
    from velmora_servodeck import PCANBasic as pcan
    monkeypatch.setattr(servodeck, "PCANBasic", pcan.PCANBasic)
    sim = pcan.simulate(pcan.PCAN_USBBUS3)
    first = servodeck.MotorControl(3)
    second = servodeck.MotorControl(3)
    assert first.initialized and not second.initialized
    text = capsys.readouterr().out.splitlines()[-1]
    assert text.startswith("CAN通信初始化失败！")
    sim.clear_log()
    try:
        with drive_starts_ended(second):
            for call, refused in COMMANDS:
                assert call(second) == refused
                assert capsys.readouterr().out == text + "\n"
            second.set_emergency_stop()
            assert capsys.readouterr().out == "紧急停止已激活！\n" + text + "\n"
            # It moved nothing, so its memory of the arm stands without a reading.
            second.set_emergency_stop(False)
            assert capsys.readouterr().out == "紧急停止解除，恢复运动。\n" + text + "\n"
            assert second.last_degrees == [0] * 6
        assert sim.log() == []
        assert first.read_motor_angles() == [0.0] * 6    # the first object's channel is its own
    finally:
        first.closeCAN()
        sim.detach()


def ignored(*data):
    return "紧急停止状态下，忽略新命令：" + str(data)


CHANNEL = "CAN通信初始化失败！检查驱动或者硬件是否连接正常！不要启动多个窗口！错误码：{code}"

# (what holds its frames back, the call, its result, what it prints). Where no channel opened,
# a frame meets the gate's filters as it does with one; only a frame they let through meets the
# channel that is not there.
GATED_FIRST = [
    ("stop", lambda mc: mc.WriteMessages(0x100, (0xF3, 0xAB, 0x01, 0x00, 0x6B)), False,
     [ignored(243, 171, 1, 0, 107)]),
    ("stop", lambda mc: mc.speed_mode(0x100, 0, 30, 10), None, [ignored(246, 0, 0, 30, 10, 0, 107)]),
    ("stop", lambda mc: mc.position_mode(0x100, 0, 30, 10, 800, 1), None,
     [ignored(253, 0, 0, 30, 10, 0, 0, 3), ignored(253, 32, 1, 0, 107)]),
    ("stop", lambda mc: mc.gripper_on(), None, [ignored(173, 1, 0, 107)]),
    ("stop", lambda mc: mc.gripper_off(), None, [ignored(173, 0, 0, 107)]),
    ("stop", lambda mc: mc.servo_gripper(90), None, [ignored(174, 1, 90, 107)]),
    ("stop", lambda mc: mc.sync_motion(0x100), None, [ignored(255, 102, 107)]),
    ("stop", lambda mc: mc.read_system_params(0x100), None, [ignored(67, 122, 107)]),
    ("stop", lambda mc: mc.enable_motors(True), None, [ignored(243, 171, 1, 0, 107)] * 6),
    ("stop", lambda mc: mc.read_zero_parameters(), None, [ignored(34, 107)]),
    ("stop", lambda mc: mc.check_home_status(0x100), False, [ignored(59, 107)]),
    # The stop's own frames and the position queries pass a stop: the channel refuses them.
    ("stop", lambda mc: mc.emergency_stop(), None, [CHANNEL]),
    ("stop", lambda mc: mc.read_motor_angles(), None, [CHANNEL]),
    # A query deferred while a position command is being written is refused without a word.
    ("position write", lambda mc: mc.WriteMessages(0x100, (0x36, 0x6B), True), False, []),
    ("position write", lambda mc: mc.read_motor_angles(), None, []),
    # Neither entering nor leaving free mode: nothing is done, nor said.
    (None, lambda mc: mc.set_free_mode(2), None, []),
]


@pytest.mark.parametrize("held_by, call, result, said", GATED_FIRST, ids=[
    "WriteMessages", "speed_mode", "position_mode", "gripper_on", "gripper_off", "servo_gripper",
    "sync_motion", "read_system_params", "enable_motors", "read_zero_parameters",
    "check_home_status", "emergency_stop", "read_motor_angles", "deferred WriteMessages",
    "deferred read_motor_angles", "set_free_mode(2)"])
def test_the_gate_comes_before_the_channel_that_did_not_open(bus, capsys, held_by, call, result,
                                                            said):
    bus.init_status = servodeck.PCAN_ERROR_INITIALIZE
    mc = servodeck.MotorControl()
    if held_by == "stop":
        mc.emergency_stop_active = True
    elif held_by == "position write":
        mc._high_priority_write = True
    capsys.readouterr()
    assert call(mc) == result
    channel = CHANNEL.format(code=servodeck.PCAN_ERROR_INITIALIZE)
    assert capsys.readouterr().out.splitlines() == [channel if s == CHANNEL else s for s in said]
    assert bus.frames == []


@pytest.mark.parametrize("lang, text", [
    ("zh", "开始触发电机 0x100 回零...\n电机 0x100 回零中止：回零命令未能发送。\n"),
    ("en", "Start homing motor 0x100...\n"
           "Homing of motor 0x100 aborted: its homing command could not be sent.\n")])
def test_homing_gives_up_when_its_command_cannot_be_sent(mc, bus, capsys, lang, text):
    mc.set_language(lang)
    bus.write_status = servodeck.PCAN_ERROR_XMTFULL
    start = time.perf_counter()
    assert mc.sequential_home_all() is False
    assert time.perf_counter() - start < 0.5
    assert bus.sent() == [(0x100, (0x9A, 0x02, 0x00, 0x6B))]
    assert capsys.readouterr().out == text


def ratios(mc, joint, value):
    mc.motor_ratios[joint] = value


@pytest.mark.parametrize("prepare, call", [
    (lambda mc: ratios(mc, 0, math.nan), lambda mc: mc.dynamic_move(EXAMPLE, [0] * 6, CAPS)),
    (lambda mc: ratios(mc, 2, math.inf), lambda mc: mc.dynamic_move(EXAMPLE, [0] * 6, CAPS)),
    (None, lambda mc: mc.dynamic_move(EXAMPLE, [0] * 6, CAPS[:5] + [math.nan])),
    (None, lambda mc: mc.dynamic_move(EXAMPLE, [0] * 6, CAPS[:5] + [math.inf])),
    (lambda mc: ratios(mc, 5, math.nan), lambda mc: mc.dynamic_move_with_velocity(POINT)),
    (lambda mc: ratios(mc, 1, math.nan),
     lambda mc: mc.execute_motors_degrees_normal([10, 20, 30, 40, 50, 60])),
    (lambda mc: ratios(mc, 1, math.inf),
     lambda mc: mc.execute_motors_degrees_normal([10, 20, 30, 40, 50, 60])),
    (lambda mc: ratios(mc, 1, 1e300),
     lambda mc: mc.execute_motors_degrees_normal([10, 20, 30, 40, 50, 60])),
    (None, lambda mc: mc.execute_motors_degrees_normal([10, 20, 30, 40, 50, 60], math.nan)),
])
def test_numbers_that_are_none_never_reach_the_bus(mc, bus, prepare, call):
    if prepare:
        prepare(mc)
    with drive_starts_ended(mc), pytest.raises(ValueError):
        call(mc)
    assert bus.frames == []
