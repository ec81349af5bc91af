"""The straight-line move for ROS2 callers, from pose target to drive frames on the simulated arm."""

import time

import numpy as np
import pytest
from spatialmath import SE3

from helpers import TOOL_DOWN, When, euler, joints_at_start, motor
from velmora_servodeck import servodeck

POSITION_COMMAND = 0xFD
EMERGENCY_BLOCK = "紧急停止状态，无法执行新的运动命令！"


@pytest.fixture
def arm(arm):
    """The shared arm, its last target [300, 0, 400] mm with the tool down."""
    mc, sim = arm
    mc.last_degrees = motor(joints_at_start(mc))
    return arm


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


def test_emergency_stop_before_planning(arm, capsys):
    mc, sim = arm
    mc.set_emergency_stop(True)
    capsys.readouterr()
    assert mc.ros2_linear_move_execute([300, 100, 400], TOOL_DOWN) == (
        False, 0.0, 0, "IK无解或插值失败 - 位置: [300, 100, 400], 姿态: [90, 0, 180]")
    assert capsys.readouterr().out == EMERGENCY_BLOCK + "\n"


def stop_after_the_last_timing(mc, sim=None):
    """Raises the stop once the last of the five steps is timed: the path is not played."""
    timing = mc.calcualte_motors_time_for_one_step_linear
    count = [0]

    def time_then_stop(degree_list):
        count[0] += 1
        tl = timing(degree_list)
        if count[0] == 5:
            mc.set_emergency_stop(True)
        return tl
    mc.calcualte_motors_time_for_one_step_linear = time_then_stop


def stop_and_release_while_the_path_runs(mc, sim):
    """Raises the stop once the path's first command has reached the arm, and releases it."""
    execute = mc.execute_motors_for_all_steps

    def execute_with_a_stop(time_list_group):
        stop = When(lambda: position_commands(sim), lambda: mc.set_emergency_stop(True),
                    lambda: mc.set_emergency_stop(False))
        try:
            return execute(time_list_group)
        finally:
            stop.finish()
    mc.execute_motors_for_all_steps = execute_with_a_stop


@pytest.mark.parametrize("stop, language, message", [
    (stop_after_the_last_timing, "zh", "紧急停止阻止了直线运动"),
    (stop_and_release_while_the_path_runs, "en", "Emergency stop prevented the linear move"),
])
def test_path_that_a_stop_refuses_or_cuts_short_is_no_success(arm, capsys, stop, language,
                                                              message):
    mc, sim = arm
    mc.set_language(language)
    recorder = Recorder(mc)
    stop(mc, sim)
    before = mc.last_degrees
    result = mc.ros2_linear_move_execute([300, 40, 400], TOOL_DOWN)
    # Every step was timed, but a failure carries no time and no steps.
    assert len(recorder.durations) == 5 and sum(recorder.durations) > 0
    assert result == (False, 0.0, 0, message)
    assert type(result[1]) is float and type(result[2]) is int
    if stop is stop_after_the_last_timing:
        # A stop raised while the call times its steps ends it there: the executor is not
        # even asked, and the memory of the arm keeps where the drives were last sent.
        assert recorder.executed == [] and position_commands(sim) == []
        assert mc.last_degrees is before
        return
    [(_, group)] = recorder.executed
    assert len(position_commands(sim)) < sum(len(tl) - 1 for tl in group)


def stop_as_our_planner_ends(mc):
    """Raises the stop as the controller's own planner says it has its points."""
    own = mc._t

    def t(key, **kwargs):
        if key == "ik_points_sufficient":
            mc.set_emergency_stop(True)
        return own(key, **kwargs)
    mc._t = t


def stop_and_release_in_the_hosts_planner(mc):
    """A host's planner during which a stop is raised and released: the line was asked for
    before it, so it does not go on after the release."""
    plan = mc.ik_linear_move

    def plan_then_stop(*args):
        planned = plan(*args)
        mc.set_emergency_stop(True)
        mc.set_emergency_stop(False)
        return planned
    mc.ik_linear_move = plan_then_stop


def unknown_memory(mc):
    mc.last_degrees = [None] * 6


def unknown_memory_with_the_hosts_timing(mc):
    mc.last_degrees = [None] * 6
    Recorder(mc)


STOPPED = (False, 0.0, 0, "紧急停止阻止了直线运动")
UNKNOWN = (False, 0.0, 0, "直线运动执行出错: last_degrees 包含 None 值")


# Where a stop or an unknown memory of the arm ends the line, and how often the stop's refusal
# is said: the line refused by a stop says emergency_block once, and a memory the arm was not
# read back into is told by the result alone, not by the point-to-point move's last_none.
@pytest.mark.parametrize("prepare, result, blocks", [
    (stop_as_our_planner_ends, STOPPED, 1),
    (stop_and_release_in_the_hosts_planner, STOPPED, 1),
    (stop_after_the_last_timing, STOPPED, 1),
    (unknown_memory, UNKNOWN, 0),
    (unknown_memory_with_the_hosts_timing, UNKNOWN, 0),
])
def test_what_a_line_ended_before_its_steps_run_says(arm, capsys, prepare, result, blocks):
    mc, sim = arm
    prepare(mc)
    assert mc.ros2_linear_move_execute([300, 40, 400], TOOL_DOWN) == result
    out = capsys.readouterr().out.splitlines()
    assert out.count(EMERGENCY_BLOCK) == blocks
    assert not any("无法继续" in line for line in out)
    assert position_commands(sim) == []


def test_line_that_jumps_to_another_branch_is_no_path(arm, capsys):
    mc, sim = arm
    # From here a line in +y cannot keep the wrist inside its range: joint 1 would swing
    # half round between the last two samples. Along +x the arm follows the line.
    joints = [170, 70, 60, 40, 100, 50]
    position, rotation = mc.ikfast_solver.velmora_ikfast_fk([float(q) for q in joints])
    angles = [float(a) for a in SE3.Rt(rotation, position).rpy(order="xyz", unit="deg")]
    np.testing.assert_allclose(euler("zyx", angles).R, rotation, atol=1e-12)
    start = np.array(position) * 1000
    for offset, moves in (([0, 30, 0], False), ([30, 0, 0], True)):
        mc.last_degrees = motor(joints)
        sim.clear_log()
        capsys.readouterr()
        target = [float(v) for v in start + offset]
        recorder = Recorder(mc)
        result = mc.ros2_linear_move_execute(target, angles)
        out = capsys.readouterr().out.splitlines()
        if not moves:
            assert result == (False, 0.0, 0, f"IK无解或插值失败 - 位置: {target}, 姿态: {angles}")
            assert out[1] == "Step 1.0: 直线将在关节 1 处跳变，无法保持直线运动"
            assert position_commands(sim) == [] and mc.last_degrees == motor(joints)
            continue
        assert result[0] is True and result[2] == 3
        [(_, group)] = recorder.executed
        assert len(position_commands(sim)) == sum(len(tl) - 1 for tl in group) > 0
        # Every step's target lies on the line.
        for step in recorder.timed:
            reached = np.array(mc.ikfast_solver.velmora_ikfast_fk(step)[0]) * 1000
            along = reached - start
            assert np.linalg.norm(along - along[0] * np.array([1.0, 0, 0])) < 0.1


def test_short_line_that_would_flip_the_wrist_is_no_path(arm, capsys):
    mc, sim = arm
    # The target's only solution in range is on the other wrist branch: a 5.6 mm line, one
    # sample, would swing joints 4 to 6 by 130 to 170 degrees.
    mc.last_degrees = [0] * 6
    joints = mc.ik_normal_move([240.3, -167.0, 193.7], [-156.5, -23.8, 198.6])
    mc.last_degrees = before = motor(joints)
    sim.clear_log()
    capsys.readouterr()
    target, rotation = [235.3, -165.2, 192.1], [-171.8, -4.7, 197.0]
    assert mc.ros2_linear_move_execute(target, rotation) == (
        False, 0.0, 0, f"IK无解或插值失败 - 位置: {target}, 姿态: {rotation}")
    out = capsys.readouterr().out.splitlines()
    assert out[:2] == ["Linear IK move: distance=5.55 mm, steps=1",
                       "Step 1.0: 直线将在关节 4 处跳变，无法保持直线运动"]
    assert out[3:] == ["规划数据点不足，无法完成直线运动"]
    assert position_commands(sim) == [] and mc.last_degrees is before
    # From the target's side the same line keeps its wrist (the start pose has a solution on
    # either branch), and the arm runs it.
    mc.last_degrees = motor(mc.ik_normal_move(target, rotation))
    result = mc.ros2_linear_move_execute([240.3, -167.0, 193.7], [-156.5, -23.8, 198.6])
    assert result[0] is True and result[2] == 1 and position_commands(sim) != []


def test_what_is_not_turned_into_a_result(arm):
    mc, sim = arm
    with pytest.raises(TypeError):
        mc.ros2_linear_move_execute([300, 100, 400])

    def interrupted(time_list_group):
        raise KeyboardInterrupt
    mc.execute_motors_for_all_steps = interrupted
    with pytest.raises(KeyboardInterrupt):
        mc.ros2_linear_move_execute([300, 100, 400], TOOL_DOWN)


@pytest.mark.parametrize("wrapper", ["python"])
@pytest.mark.parametrize("refused", [{0x100, 0x200, 0x300, 0x400, 0x500, 0x600}, {0x300}])
def test_frames_the_adapter_refuses_are_no_success_and_not_remembered(arm, wrapper, monkeypatch,
                                                                      capsys, refused):
    from velmora_servodeck import PCANBasic as pcan
    mc, sim = arm
    inner_write = mc.m_objPCANBasic.Write

    def write(handle, msg):
        if msg.DATA[0] == POSITION_COMMAND and msg.ID & ~0xFF in refused:
            return pcan.PCAN_ERROR_XMTFULL
        return inner_write(handle, msg)

    monkeypatch.setattr(mc.m_objPCANBasic, "Write", write, raising=False)   # a host's wrapper
    before = mc.last_degrees
    plan = mc.ik_linear_move([300, 100, 400])
    capsys.readouterr()
    result = mc.ros2_linear_move_execute([300, 100, 400], TOOL_DOWN)
    assert result == (False, 0.0, 0, "直线运动失败：第 1 步的命令未被CAN适配器接受")
    out = capsys.readouterr().out
    # Each refused start says which joint it was.
    assert {f"电机{(a >> 8)}启动命令未被CAN适配器接受" for a in refused} <= set(out.splitlines())
    # The memory of the arm holds, per drive, the last target its drive was sent.
    final = motor([round(x, 2) for x in plan[-1]])
    for joint, address in enumerate([0x100, 0x200, 0x300, 0x400, 0x500, 0x600]):
        expected = before[joint] if address in refused else final[joint]
        assert mc.last_degrees[joint] == pytest.approx(expected)


class CountingNumpy:
    """The controller module's numpy, counting the step plans made as arrays."""

    def __init__(self):
        self.arrays = 0

    def __getattr__(self, name):
        return getattr(np, name)

    def empty(self, *args, **kwargs):
        self.arrays += 1
        return np.empty(*args, **kwargs)


def both_ways(mc, sim, capsys, monkeypatch, target, rotation, step_size=8.0):
    """The line run from where the arm is, first with the object's own steps (played in C++), then
    with a host's step timing that calls ours (the object's steps through Python): per run, its
    outcome (result, or the error's type and text), what it printed, the position commands sent,
    last_degrees with the type of each entry, and the step plans made as arrays; and the angles
    the host's timing was given."""
    numpy = CountingNumpy()
    monkeypatch.setattr(servodeck, "np", numpy)
    timing, start, timed, runs = mc.calcualte_motors_time_for_one_step_linear, mc.last_degrees, [], []

    def host_timing(degree_list):
        timed.append(degree_list)
        return timing(degree_list)
    for host_steps in (False, True):
        if host_steps:
            mc.calcualte_motors_time_for_one_step_linear = host_timing
        mc.last_degrees = start
        sim.clear_log()
        capsys.readouterr()
        numpy.arrays = 0
        try:
            outcome = mc.ros2_linear_move_execute(target, rotation, "zyx", step_size)
        except Exception as e:
            outcome = (type(e), str(e))
        said = [line for line in capsys.readouterr().out.splitlines() if "IK计算时间" not in line]
        sent = sorted((node, tuple(data)) for _, node, data in sim.log() if data[0] == POSITION_COMMAND)
        last = mc.last_degrees
        runs.append((outcome, said, sent, last, [type(x) for x in last], numpy.arrays))
    return runs, timed


@pytest.mark.parametrize("target, rotation, step_size", [
    ([300, 100, 400], TOOL_DOWN, 8.0),
    ([262.5, 37.25, 351.125], [80, 10, 170], 2.0),
    ([310, -40, 380], [95, 5, 185], 0.75),
])
def test_line_of_our_own_steps_ends_as_the_objects_steps_end_it(arm, capsys, monkeypatch, target,
                                                                 rotation, step_size):
    # Where the object replaced none of its steps the line stays in C++: no step plan becomes
    # an array; yet what it returns, says, sends and remembers is what the object's steps give.
    mc, sim = arm
    mc.motors_max_linear_speed = np.array([3000.0] * 6)     # steps of milliseconds
    plan = mc.ik_linear_move(target, rotation, "zyx", step_size)
    (ours, theirs), timed = both_ways(mc, sim, capsys, monkeypatch, target, rotation, step_size)
    assert ours[0][0] is True and ours[0][2] == len(plan) > 1
    assert ours[:5] == theirs[:5]
    assert ours[5] == 0 and theirs[5] == len(plan)
    # Every step's angles went to the drives as round(x, 2) gives them, and the memory of the
    # arm holds the last step's, as floats.
    assert timed == [[round(x, 2) for x in entry] for entry in plan]
    assert ours[3] == [round(x, 2) * r for x, r in zip(plan[-1], mc.motor_ratios)]
    assert ours[4] == [float] * 6


@pytest.mark.parametrize("attribute, value", [
    ("motors_max_linear_speed", np.array([1e6] * 6)),     # a speed no drive command holds
    ("motors_max_linear_speed", np.array([1e-9] * 6)),    # a step longer than can be waited
    ("motor_ratios", [25, 20, -25, 10, 4, 1]),            # targets below zero pulses
    ("motor_ratios", [25, 20, 25, 10, 4, 1e15]),          # targets beyond 32 bits
    ("motor_ratios", (25.0, 20, 25, 10, 4.5, 1)),
])
def test_line_of_our_own_steps_takes_odd_settings_as_the_objects_steps_do(arm, capsys, monkeypatch,
                                                                           attribute, value):
    mc, sim = arm
    joints = [d / r for d, r in zip(mc.last_degrees, [25, 20, 25, 10, 4, 1])]
    mc.motors_max_linear_speed = np.array([3000.0] * 6)
    setattr(mc, attribute, value)
    mc.last_degrees = [q * r for q, r in zip(joints, mc.motor_ratios)]
    (ours, theirs), _ = both_ways(mc, sim, capsys, monkeypatch, [300, 100, 400], TOOL_DOWN)
    assert ours[:5] == theirs[:5]


def host_speed(tl):
    """A host's step timing whose first row asks for more than a drive command holds."""
    tl[1][1] = 866667
    return tl


def host_rows_of_three(tl):
    """A host's step timing that leaves T_error out of its rows."""
    return [tl[0]] + [row[:3] for row in tl[1:]]


# A step plan the executor refuses, from the object's own settings (on either path) or from a
# host's step timing, and what the executor says.
REFUSED_PLANS = [
    ({"motors_max_linear_speed": np.array([1e6] * 6)}, None,
     "speed must lie in 0 to 65535, got 1000000"),
    ({"motors_max_linear_speed": np.array([1e-9] * 6)}, None,
     "a start delay of 14669695.74 s is longer than the longest, 3600.0 s"),
    ({}, host_speed, "speed must lie in 0 to 65535, got 866667"),
    ({}, host_rows_of_three, "not enough values to unpack (expected 4, got 3)"),
]


@pytest.mark.parametrize("settings, alter, said, host_timing", [
    (settings, alter, said, host_timing)
    for settings, alter, said in REFUSED_PLANS
    for host_timing in ((False, True) if alter is None else (True,))
])
def test_plan_the_executor_refuses_is_a_failure_result(arm, settings, alter, said, host_timing):
    mc, sim = arm
    for name, value in settings.items():
        setattr(mc, name, value)
    if host_timing:
        timing = mc.calcualte_motors_time_for_one_step_linear
        alter = alter or (lambda tl: tl)
        mc.calcualte_motors_time_for_one_step_linear = lambda degree_list: alter(timing(degree_list))
    before = mc.last_degrees
    sim.clear_log()
    result = mc.ros2_linear_move_execute([300, 100, 400], TOOL_DOWN)
    assert result == (False, 0.0, 0, "直线运动执行出错: " + said)
    assert type(result[1]) is float and type(result[2]) is int
    # Refused before its first start: nothing went out, and the memory of the arm is where the
    # drives were last sent.
    assert position_commands(sim) == []
    assert mc.last_degrees == before


@pytest.mark.parametrize("host_timing", [False, True])
def test_path_cut_by_a_failing_start_keeps_what_was_sent(arm, host_timing):
    # Joint 1's drive is lost: its start raises, the rest of that step still goes out, and the
    # path ends there. The memory of the arm holds, per drive, the last target it was sent.
    mc, sim = arm
    target = [300, 100, 400]
    before = mc.last_degrees
    timing, plans = mc.calcualte_motors_time_for_one_step_linear, []
    rounded = [[round(x, 2) for x in entry] for entry in mc.ik_linear_move(target)]
    for entry in rounded:
        plans.append(timing(entry))
    mc.last_degrees = before
    if host_timing:
        mc.calcualte_motors_time_for_one_step_linear = lambda degree_list: timing(degree_list)
    own_position_mode = mc.position_mode

    def position_mode(address, *args):
        if address == 0x100:
            raise RuntimeError("drive 1 lost")
        return own_position_mode(address, *args)
    mc.position_mode = position_mode
    sim.clear_log()
    result = mc.ros2_linear_move_execute(target, TOOL_DOWN)
    assert result == (False, 0.0, 0, "直线运动执行出错: drive 1 lost")
    sent = [node >> 8 for node, _ in position_commands(sim)]
    assert sent and 1 not in sent
    for joint in range(6):
        steps = [k for k, tl in enumerate(plans) if any(row[0] == joint for row in tl[1:])]
        count = sent.count(joint + 1)
        expected = motor(rounded[steps[count - 1]])[joint] if count else before[joint]
        assert mc.last_degrees[joint] == pytest.approx(expected)
    assert mc.last_degrees != motor(rounded[-1])
