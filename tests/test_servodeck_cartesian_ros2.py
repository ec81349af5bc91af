"""The straight-line move for ROS2 callers, from pose target to drive frames on the simulated arm."""

import time

import pytest

from velmora_servodeck import PCANBasic as pcan
from velmora_servodeck import servodeck

RATIOS = [25, 20, 25, 10, 4, 1]
TOOL_DOWN = [90, 0, 180]
POSITION_COMMAND = 0xFD
EMERGENCY_BLOCK = "紧急停止状态，无法执行新的运动命令！"
START = None


def motor(joint_degrees):
    return [d * r for d, r in zip(joint_degrees, RATIOS)]


@pytest.fixture
def arm(capsys):
    """A controller on the simulated arm whose last target is [300, 0, 400] mm, tool down."""
    global START
    sim = pcan.simulate(pcan.PCAN_USBBUS1)
    mc = servodeck.MotorControl()
    if START is None:
        START = mc.ik_normal_move([300, 0, 400])
    mc.last_degrees = motor(START)
    capsys.readouterr()
    sim.clear_log()
    yield mc, sim
    mc.closeCAN()
    sim.detach()


def position_commands(sim):
    """First packets of the position commands the drives received."""
    return [(node, data) for _, node, data in sim.log() if data[0] == POSITION_COMMAND and node % 0x100 == 0]


class Recorder:
    """Wraps the step timing and the executor of one controller to see what they are given."""

    def __init__(self, mc):
        self.timed, self.durations, self.executed = [], [], []
        timing, execute = mc.calcualte_motors_time_for_one_step_linear, mc.execute_motors_for_all_steps

        def record_timing(degree_list):
            self.timed.append(degree_list)
            tl = timing(degree_list)
            self.durations.append(tl[0])
            return tl

        def record_execution(time_list_group):
            self.executed.append((len(self.timed), time_list_group))
            return execute(time_list_group)

        mc.calcualte_motors_time_for_one_step_linear = record_timing
        mc.execute_motors_for_all_steps = record_execution


def test_straight_line_runs_to_the_drives(arm, capsys):
    mc, sim = arm
    plan = mc.ik_linear_move([300, 100, 400])
    capsys.readouterr()
    recorder = Recorder(mc)
    begun = time.perf_counter()
    result = mc.ros2_linear_move_execute([300, 100, 400], TOOL_DOWN)
    elapsed = time.perf_counter() - begun

    total = round(sum(recorder.durations), 2)
    assert result == (True, total, 12, f"直线运动成功 - 时间: {total}秒, 步数: 12")
    assert type(result[1]) is float and type(result[2]) is int   # numpy.float64 is a float too
    assert recorder.timed == [[round(x, 2) for x in entry] for entry in plan]
    # Every step timed before the one executor call, which gets them in path order.
    [(timed_before, group)] = recorder.executed
    assert timed_before == 12 and [tl[0] for tl in group] == recorder.durations
    assert mc.last_degrees == pytest.approx(motor(recorder.timed[-1]))
    assert elapsed >= 0.8 * total
    moving = sum(len(tl) - 1 for tl in group)
    assert len(position_commands(sim)) == moving > 0
    assert capsys.readouterr().out.splitlines()[0] == "Linear IK move: distance=100.00 mm, steps=12"


def test_angles_reach_the_timing_rounded(arm):
    mc, sim = arm
    mc.last_degrees = motor([12.3, 0.1, 90.0, 30.0, 110.0, 30.0])   # a short step
    mc.ik_linear_move = lambda *args: [[12.345678, 0.004, 90.0, 30.0, 110.0, 30.0]]
    recorder = Recorder(mc)
    result = mc.ros2_linear_move_execute([1, 2, 3], [4, 5, 6])
    assert recorder.timed == [[12.35, 0.0, 90.0, 30.0, 110.0, 30.0]]
    assert result[0] is True and result[2] == 1


def raise_in_execution(mc):
    def execute(time_list_group):
        raise RuntimeError("drive 3 lost")
    mc.execute_motors_for_all_steps = execute


@pytest.mark.parametrize("position, mode, step_size, prepare, message", [
    ([5000, 0, 5000], "zyx", 8.0, None, "IK无解或插值失败 - 位置: [5000, 0, 5000], 姿态: [90, 0, 180]"),
    ([300, 100, 400], "ZYX", 8.0, None, "直线运动执行出错: rotation_mode must be 'zyx' or 'xyz'"),
    ([300, 100, 400], "zyx", 0, None, "直线运动执行出错: step_size 0 gives no countable number of samples"),
    ([300, 100, 400], "zyx", 8.0, "no timing",
     "直线运动执行出错: 'NoneType' object is not subscriptable"),
    ([300, 100, 400], "zyx", 8.0, "refused timing", "直线运动执行出错: 'int' object is not subscriptable"),
    ([300, 100, 400], "zyx", 8.0, "execution fails", "直线运动执行出错: drive 3 lost"),
])
def test_failures_come_back_as_results(arm, position, mode, step_size, prepare, message):
    mc, sim = arm
    before = mc.last_degrees
    if prepare == "no timing":
        mc.calcualte_motors_time_for_one_step_linear = lambda degree_list: None
    elif prepare == "refused timing":
        mc.calcualte_motors_time_for_one_step_linear = lambda degree_list: -1
    elif prepare == "execution fails":
        raise_in_execution(mc)
    result = mc.ros2_linear_move_execute(position, TOOL_DOWN, mode, step_size)
    assert result == (False, 0.0, 0, message)
    assert type(result[1]) is float and type(result[2]) is int
    assert position_commands(sim) == []
    if prepare != "execution fails":
        assert mc.last_degrees is before


def test_emergency_stop_before_planning_and_before_execution(arm, capsys):
    mc, sim = arm
    mc.set_emergency_stop(True)
    capsys.readouterr()
    assert mc.ros2_linear_move_execute([300, 100, 400], TOOL_DOWN) == (
        False, 0.0, 0, "IK无解或插值失败 - 位置: [300, 100, 400], 姿态: [90, 0, 180]")
    assert capsys.readouterr().out == EMERGENCY_BLOCK + "\n"
    mc.set_emergency_stop(False)
    mc.last_degrees = motor(START)   # the release read the simulated arm back at its zero

    # Raised once the last step is timed: the executor refuses, yet the call reports success.
    timing = mc.calcualte_motors_time_for_one_step_linear
    count = [0]

    def time_then_stop(degree_list):
        count[0] += 1
        tl = timing(degree_list)
        if count[0] == 12:
            mc.set_emergency_stop(True)
        return tl
    mc.calcualte_motors_time_for_one_step_linear = time_then_stop
    sim.clear_log()
    capsys.readouterr()
    result = mc.ros2_linear_move_execute([300, 100, 400], TOOL_DOWN)
    assert result[0] is True and result[2] == 12
    assert position_commands(sim) == []
    assert capsys.readouterr().out.splitlines()[-1] == EMERGENCY_BLOCK


def test_what_is_not_turned_into_a_result(arm):
    mc, sim = arm
    with pytest.raises(TypeError):
        mc.ros2_linear_move_execute([300, 100, 400])

    def interrupted(time_list_group):
        raise KeyboardInterrupt
    mc.execute_motors_for_all_steps = interrupted
    with pytest.raises(KeyboardInterrupt):
        mc.ros2_linear_move_execute([300, 100, 400], TOOL_DOWN)
