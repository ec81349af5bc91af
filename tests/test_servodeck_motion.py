"""Joint motion: move times, point-to-point moves, drive starts, step timing and the executor."""

import gc
import math
import re
import threading
import time
import weakref

import numpy as np
import pytest

from velmora_servodeck import servodeck

from helpers import (JOINTS, RATIOS, TOOL_DOWN, drive_starts_ended, joints_at_start, motor,
                     sent_commands, stop_quietly, wait_until)

ACC = 10
A = 1 / ((256 - ACC) * 50 / 1000000)       # rpm per second of the point-to-point code


def pulses(motor_degrees):
    return int(motor_degrees * 3200 / 360)


# ---------------------------------------------------------------- move-time model

@pytest.mark.parametrize("degree, acc, rpm, expected", [
    (596, 10, 90, 2.210701246211256),           # triangular, just below the switch point
    (597, 10, 90, 2.2125555555555554),          # the whole-degree switch point is trapezoidal
    (598, 10, 90, 2.2144074074074074),
    (250, 10, 90, 1.4317821063276355),
    (8500, 10, 90, 16.84774074074074),
    (148, 10, 45, 2 * (148 / (6 * A)) ** 0.5),  # 45 rpm switches at 149
    (149, 10, 45, 149 / 270 + 45 / A),
    (0.01, 10, 1, 0.01 / 6 + 1 / A),            # at 1 rpm every distance is trapezoidal
    (100, 0, 30, 100 / 180 + 30 / 78.125),
    (100, 255, 3000, 2 * (100 / (6 * 20000)) ** 0.5),
])
def test_move_time_table(mc, degree, acc, rpm, expected):
    t = mc.reCalculateTime(degree, acc, rpm)
    assert type(t) is float and t == expected
    numpy_t = mc.reCalculateTime(np.float64(degree), np.int64(acc), v_rpm=np.int64(rpm))
    assert isinstance(numpy_t, np.float64) and numpy_t == expected


@pytest.mark.parametrize("args", [(0, 10, 90), (0.0, 256, 0), (np.int64(0), 300, -1)])
def test_move_time_of_no_distance_is_integer_zero(mc, args):
    t = mc.reCalculateTime(*args)
    assert t == 0 and type(t) is int


@pytest.mark.parametrize("args", [(10, 256, 90), (10, 10, 0), (-5, 10, 90), (math.nan, 10, 90)])
def test_move_time_outside_its_domain_is_refused(mc, args):
    with pytest.raises(ValueError):
        mc.reCalculateTime(*args)


# ---------------------------------------------------------------- point-to-point moves

# target, speed ratio, result, {joint: (speed, delay)}
PLANS = [
    ([10, 0, 0, 0, 0, 0], 1, 1.4317821063276355, {0: (59, 0.0)}),
    ([10, 10, 0, 0, 0, 0], 1, 1.4317821063276355, {0: (59, 0.0), 1: (33, 0.02)}),
    ([10, 10, 0, 0, 0, 0], 0.33, 2.427323911335578, {0: (19, 0.0), 1: (15, 0.02)}),
    ([340, 180, 163, 335, 220, 335], 1, 16.84774074074074,
     {0: (90, 0.0), 1: (37, 0.18), 2: (42, 0.16), 3: (34, 0.01), 4: (9, 0.44), 5: (4, 2.84)}),
]


@pytest.mark.parametrize("target, ratio, result, drives", PLANS)
def test_point_to_point_plan(mc, bus, target, ratio, result, drives):
    before = time.perf_counter()
    assert mc.execute_motors_degrees_normal(target, speed_ratio=ratio) == result
    out_at_return = {c.address for c in sent_commands(bus)}
    # The drives are not waited for: a start seconds ahead is still to come when the call is back.
    assert not out_at_return & {JOINTS[j] for j, (_, delay) in drives.items() if delay >= 1}
    motor_degrees = motor(target)
    assert mc.last_degrees == motor_degrees
    wait_until(lambda: len(bus.frames) == 2 * len(drives), max(d for _, d in drives.values()) + 5)
    commands = sent_commands(bus)
    assert sorted(c.address for c in commands) == [JOINTS[j] for j in drives]
    for command in commands:
        joint = JOINTS.index(command.address)
        speed, delay = drives[joint]
        expected = (joint in (1, 5), speed, ACC, pulses(motor_degrees[joint]), (1, 0))
        assert (command.direction, command.speed, command.acceleration, command.pulse_count,
                command.flags) == expected
        # Never early; how closely a start keeps its moment is bench/bench_motion.py's figure,
        # as a loaded machine may wake a start late.
        assert command.time - before >= delay


def test_point_to_point_moves_relative_to_the_last_target(mc, bus):
    mc.execute_motors_degrees_normal([10, 10, 0, 0, 0, 0])
    wait_until(lambda: len(bus.frames) == 4, 1)
    bus.frames.clear()
    # Joint 1 stays: no command for it; joint 2 moves back by 100 motor degrees.
    t = mc.execute_motors_degrees_normal([10, 5, 0, 0, 0, 0], 5)
    assert t == mc.reCalculateTime(100, ACC, 45)
    wait_until(lambda: len(bus.frames) == 2, 1)
    assert [(c.address, c.pulse_count) for c in sent_commands(bus)] == [(0x200, 888)]


@pytest.mark.parametrize("target, emergency, message", [
    ([340.001, 0, 0, 0, 0, 0], False, "电机1角度超出范围"),
    ([0, 0, 200, 0, 0, 0], False, "电机3角度超出范围"),
    ([0, 0, 0, 0, 0, 335.5], False, "电机6角度超出范围"),
    ([400, 0, -0.5, 0, 0, 0], False, "degree_list中有负数，请检查"),   # sign before range
    ([1, 1, 1, 1, 1, 1, -1], False, "degree_list中有负数，请检查"),
    ([0, math.nan, 0, 0, 0, 0], False, "电机2角度超出范围"),            # lies in no range
    ([-1, 0, 0, 0, 0, 0], True, "紧急停止状态，无法执行新的运动命令！"),
])
def test_point_to_point_refusals(mc, bus, capsys, target, emergency, message):
    if emergency:
        stop_quietly(mc, bus, capsys)
    mc.last_degrees = before = [1, 2, 3, 4, 5, 6]
    with drive_starts_ended(mc):
        result = mc.execute_motors_degrees_normal(target)
    assert result == -1 and type(result) is int
    assert capsys.readouterr().out == message + "\n"
    assert mc.last_degrees is before
    assert bus.frames == []


def test_nothing_to_move(mc, bus, capsys):
    mc.last_degrees = [250, 0, 0, 0, 0, 0]
    with drive_starts_ended(mc):
        result = mc.execute_motors_degrees_normal((10, 0, 0, 0, 0, 0))
    assert result == 0 and type(result) is int
    assert capsys.readouterr().out == "所有电机都不需要转动\n"
    assert mc.last_degrees == [250, 0, 0, 0, 0, 0]
    assert bus.frames == []


# Each entry that starts from the memory of the arm, with the type its callers catch there and
# what it prints: only the point-to-point move says last_none before it raises.
@pytest.mark.parametrize("call, caught, said", [
    (lambda mc: mc.calcualte_motors_time_for_one_step_linear([1, 1, 1, 1, 1, 1]), TypeError, ""),
    (lambda mc: mc.ik_linear_move([300, 0, 400]), TypeError, ""),
    (lambda mc: mc.ik_normal_move([300, 0, 400]), TypeError, ""),  # several solutions to compare
    (lambda mc: mc.execute_motors_degrees_normal([1, 1, 1, 1, 1, 1]), ValueError,
     "last_degrees 包含 None 值，无法继续: [0, None, 0, 0, 0, 0]\n"),
], ids=["step timing", "straight line", "point target", "point to point"])
def test_a_memory_of_the_arm_holding_none_is_refused_alike_everywhere(mc, bus, capsys, call,
                                                                      caught, said):
    mc.last_degrees = before = [0, None, 0, 0, 0, 0]
    with pytest.raises(caught, match="^last_degrees 包含 None 值$") as raised:
        call(mc)
    # One error for one cause: whichever of the two a caller catches, it is caught.
    assert raised.type is servodeck.UnknownPositionError
    assert isinstance(raised.value, TypeError) and isinstance(raised.value, ValueError)
    assert capsys.readouterr().out == said
    assert mc.last_degrees is before and bus.frames == []


def test_missing_last_target_raises(mc, bus, capsys):
    mc.last_degrees = before = [0, None, 0, 0, 0, 0]
    with pytest.raises(ValueError, match="^last_degrees 包含 None 值$"):
        mc.execute_motors_degrees_normal([1, 1, 1, 1, 1, 1])
    assert capsys.readouterr().out == "last_degrees 包含 None 值，无法继续: [0, None, 0, 0, 0, 0]\n"
    assert mc.last_degrees is before
    with pytest.raises(IndexError):
        mc.execute_motors_degrees_normal([1, 1, 1])


@pytest.mark.parametrize("ratio, same_as", [(5, 1), (0.01, 0.1), (-3, 0.1)])
def test_speed_ratio_is_clamped(bus, ratio, same_as):
    results = []
    for r in (ratio, same_as):
        mc = servodeck.MotorControl()
        results.append(mc.execute_motors_degrees_normal([10, 10, 10, 10, 10, 10], r))
        del mc
    assert results[0] == results[1]


def test_a_stop_cancels_a_drive_start_that_waits(mc, bus, capsys):
    mc.execute_motors_degrees_normal([20, 0, 0, 0, 0, 5])      # joint 6 waits 1.18 s
    wait_until(lambda: len(bus.frames) == 2)                   # joint 1 has started
    mc.set_emergency_stop()
    mc.set_emergency_stop(False)                               # released before joint 6 is due
    out = []
    wait_until(lambda: out.append(capsys.readouterr().out) or "电机6启动命令被忽略" in "".join(out))
    assert [c.address for c in sent_commands(bus)] == [0x100]
    out = "".join(out) + capsys.readouterr().out
    assert out.count("电机6启动命令被忽略") == 1 and "忽略新命令：" not in out


def test_destroying_the_controller_lets_pending_starts_go_out_first(bus):
    mc = servodeck.MotorControl()
    mc.execute_motors_degrees_normal([10, 10, 0, 0, 0, 0])     # joint 2 waits 20 ms
    gone = weakref.ref(mc)
    del mc
    gc.collect()
    # The starts hold the object, as the host's threads hold the object of their target.
    wait_until(lambda: gone() is None)
    assert len(sent_commands(bus)) == 2
    assert bus.calls[-1][0] == "Uninitialize"


def finishing_times(sim, targets, limit):
    """When each joint drive came to rest at its target, polled every few milliseconds."""
    start, done = time.perf_counter(), {}
    while len(done) < len(targets):
        now = time.perf_counter()
        assert now - start < limit
        for address, target in zip(JOINTS, targets):
            state = sim.state(address)
            at_rest = not state.moving and abs(abs(state.position) - target) < 1e-6
            if address not in done and at_rest:     # joints 2 and 6 count the other way
                done[address] = now - start
        time.sleep(0.002)
    return done


def test_point_to_point_drives_finish_together_on_the_arm(arm):
    mc, sim = arm
    target = [20, 15, 30, 60, 90, 120]
    t_total = mc.execute_motors_degrees_normal(target)
    motor_degrees = motor(target)
    done = finishing_times(sim, [pulses(m) * 360 / 3200 for m in motor_degrees], t_total + 1)
    # Bounds a busy machine keeps; a drive left behind misses them by a second or more.
    assert max(done.values()) - min(done.values()) < 0.3
    assert abs(max(done.values()) - t_total) < 0.5


# ---------------------------------------------------------------- single-drive starts

@pytest.mark.parametrize("motor_id, address, direction",
                         [(1, 0x200, 1), (3, 0x400, 0), (5, 0x600, 1)])
def test_motor_start_sends_at_once(mc, bus, motor_id, address, direction):
    assert mc.motor_start(motor_id, 20, 0, 5000, 0) is None
    (command,) = sent_commands(bus)
    assert (command.address, command.direction, command.speed, command.acceleration,
            command.pulse_count, command.flags) == (address, direction, 20, 0, 5000, (1, 0))


def test_motor_start_waits_its_delay(mc, bus):
    before = time.perf_counter()
    mc.motor_start(motor_id=0, speed=30, acc=10, pulse_count=800, delay=0.25)
    (command,) = sent_commands(bus)
    assert command.time - before >= 0.25        # how late at most: bench/bench_motion.py


def test_motor_start_during_an_emergency_stop(mc, bus, capsys):
    stop_quietly(mc, bus, capsys)
    before = time.perf_counter()
    assert mc.motor_start(4, 20, 0, 5000, 5) is None
    assert time.perf_counter() - before < 5     # refused at once, not after its delay
    assert capsys.readouterr().out == "紧急停止状态下，电机5启动命令被忽略\n"
    assert bus.frames == []


@pytest.mark.parametrize("motor_id, delay, error", [
    (6, 0.05, IndexError), (-1, 0, IndexError), (1.0, 0, TypeError), (0, -0.1, ValueError),
    (0, math.nan, ValueError)])
def test_motor_start_refuses_what_it_cannot_send(mc, bus, motor_id, delay, error):
    with pytest.raises(error):
        mc.motor_start(motor_id, 20, 0, 5000, delay)
    assert bus.frames == []


def test_delayed_motor_start(mc, bus):
    mc.delayed_motor_start(2, 20, 0, 100, 0.5, time.perf_counter() - 1)    # long past
    start = time.perf_counter()
    mc.delayed_motor_start(2, 20, 0, 200, 0.3, start)
    first, second = sent_commands(bus)
    assert first.time - start < 0
    assert second.time - start >= 0.3
    assert (second.address, second.pulse_count) == (0x300, 200)


def test_delayed_motor_start_sees_a_stop_raised_while_it_waits(mc, bus, capsys):
    stop = threading.Timer(0.05, mc.set_emergency_stop)
    stop.start()
    start = time.perf_counter()
    mc.delayed_motor_start(0, 20, 0, 100, 5, start)
    assert time.perf_counter() - start < 5      # the stop ends the wait
    stop.join()
    # The stop sets its flag before it says so, so the woken start's refusal may come first.
    lines = capsys.readouterr().out.splitlines()
    assert sorted(lines) == sorted(["紧急停止已激活！", "紧急停止状态下，电机1启动命令被忽略"])
    assert sent_commands(bus) == []


# ---------------------------------------------------------------- linear-step timing

def as_plain(time_list):
    return [time_list[0]] + [list(row) for row in time_list[1:]]


def test_linear_steps_follow_the_last_target(mc):
    first = mc.calcualte_motors_time_for_one_step_linear([10, 3, 0, 0, 0, 0])
    assert isinstance(first, np.ndarray) and first.dtype == object and first.shape == (3,)
    assert as_plain(first) == [250 / 180, [0, 30, 2222, 0.0], [1, 7, 533, 0.04]]
    assert all(type(v) is int for row in first[1:] for v in row[:3])
    assert mc.last_degrees == [250, 60, 0, 0, 0, 0]
    second = mc.calcualte_motors_time_for_one_step_linear([10.5, 3, 1, 0, 0, 0.2])
    assert as_plain(second) == [25 / 180, [0, 15, 2333, 0.0], [2, 30, 222, 0.0], [5, 1, 1, 0.11]]
    same = mc.calcualte_motors_time_for_one_step_linear([10.5, 3, 1, 0, 0, 0.2])
    assert as_plain(same) == [0.0] and same.shape == (1,)


@pytest.mark.parametrize("motor_degrees, row", [
    ((180, 177.6, 0, 0, 0, 0), [1, 30, 1578, 0.01]),      # 29.6 rpm rounds up
    ((180, 43.2, 0, 0, 0, 0), [1, 7, 384, 0.03]),         # 7.2 rpm rounds down
    ((180, 3, 0, 0, 0, 0), [1, 1, 26, 0.5]),              # 0.5 rpm is raised to 1
    ((180, 0.5, 0, 0, 0, 0), [1, 1, 4, 0.92]),            # below 1 rpm
])
def test_linear_step_speed_rounding(mc, motor_degrees, row):
    joint_degrees = [m / r for m, r in zip(motor_degrees, RATIOS)]
    plan = mc.calcualte_motors_time_for_one_step_linear(joint_degrees)
    assert as_plain(plan)[0] == pytest.approx(1.0)
    assert as_plain(plan)[1] == [0, 30, 1600, 0.0]
    assert as_plain(plan)[2][:3] == row[:3]
    assert as_plain(plan)[2][3] == pytest.approx(row[3])
    assert max(r[1] for r in plan[1:]) <= 30


@pytest.mark.parametrize("degrees, emergency, result, message", [
    ([1, 1, 1, 1, 1, 1], True, None, "紧急停止状态，无法执行新的运动命令！\n"),
    ([1, 1, -0.01, 1, 1, 1], False, -1, "degree_list中有负数，请检查\n"),
    ([1, 1, 1, 1, 1, 1, -3], False, -1, "degree_list中有负数，请检查\n"),
])
def test_linear_step_refusals(mc, capsys, degrees, emergency, result, message):
    if emergency:
        mc.set_emergency_stop()
        capsys.readouterr()
    mc.last_degrees = before = [1, 2, 3, 4, 5, 6]
    got = mc.calcualte_motors_time_for_one_step_linear(degrees)
    assert got is None if result is None else (got == result and type(got) is int)
    assert capsys.readouterr().out.startswith(message)
    assert mc.last_degrees is before


@pytest.mark.parametrize("degrees, last, error", [
    ([1, math.nan, 1, 1, 1, 1], [0] * 6, ValueError),
    ([1, 1, 1, 1, 1], [0] * 6, ValueError),
    # Not a memory of the arm a step can start from: refused as the point-to-point move does.
    ([1, 1, 1, 1, 1, 1], [0, None, 0, 0, 0, 0], ValueError),
])
def test_linear_step_leaves_the_last_target_on_bad_input(mc, degrees, last, error):
    mc.last_degrees = last
    with pytest.raises(error):
        mc.calcualte_motors_time_for_one_step_linear(degrees)
    assert mc.last_degrees is last


@pytest.mark.parametrize("attribute, entry, value", [
    ("motors_max_linear_speed", 0, math.nan),
    ("motors_max_linear_speed", 4, math.inf),
    ("motor_ratios", 1, math.nan),
    ("motor_ratios", 5, -math.inf),
])
def test_step_timing_refuses_caps_and_ratios_that_are_not_numbers(mc, bus, attribute, entry, value):
    mc.last_degrees = before = motor(joints_at_start(mc))
    setting = getattr(mc, attribute).copy()
    setting[entry] = value
    setattr(mc, attribute, setting)
    error = f"{attribute}[{entry}] must be a finite number, got {value}"
    with pytest.raises(ValueError, match=f"^{re.escape(error)}$"):
        mc.calcualte_motors_time_for_one_step_linear([10, 3, 1, 1, 1, 1])
    assert mc.last_degrees is before
    # The straight line for ROS2 callers fails on the same entry (its planner may see it first),
    # and no drive moves.
    success, total_time, total_steps, text = mc.ros2_linear_move_execute([300, 100, 400], TOOL_DOWN)
    assert (success, total_time, total_steps) == (False, 0.0, 0)
    assert text.startswith(f"直线运动执行出错: {attribute}[{entry}] must be a finite")
    assert mc.last_degrees is before and bus.frames == []


# ---------------------------------------------------------------- step-plan executor

def test_one_step_plays_for_its_time(mc, bus):
    start = time.perf_counter()
    assert mc.execute_motors_for_all_steps([[1.5, [0, 30, 2222, 0.0]]]) == 1
    assert time.perf_counter() - start >= 1.5
    (command,) = sent_commands(bus)
    assert (command.address, command.direction, command.speed, command.acceleration,
            command.pulse_count) == (0x100, 0, 30, 0, 2222)
    assert command.time - start < 1.5           # with its step, not at its end


def test_starts_keep_their_offsets_within_each_step(mc, bus):
    plan = [np.array([0.2, [0, 30, 100, 0.0], [1, 7, 200, 0.04], [5, 1, 1, 0.11]], dtype=object),
            [0.0], [0.1, [2, 5, 300, 0.05]]]
    start = time.perf_counter()
    assert mc.execute_motors_for_all_steps(time_list_group=plan) == 1
    assert time.perf_counter() - start >= 0.3
    offsets = {c.address: c.time - start for c in sent_commands(bus)}
    for address, due in [(0x100, 0.0), (0x200, 0.04), (0x600, 0.11), (0x300, 0.25)]:
        assert offsets[address] >= due
    # A step begins once every start of the one before it is out (and its time is over).
    assert offsets[0x300] - max(offsets[a] for a in (0x100, 0x200, 0x600)) >= 0.05


def test_empty_path_and_a_step_that_ran_long(mc, bus):
    assert mc.execute_motors_for_all_steps([]) == 1
    assert bus.frames == []
    one_shot = iter([[0.0], [0.01, [0, 5, 1, 0.1]], [0.0, [1, 5, 1, 0.02]]])
    assert mc.execute_motors_for_all_steps(one_shot) == 1
    first, second = sent_commands(bus)
    # The step after one that ran long starts afresh when that one is done: its start keeps its
    # own offset, rather than falling due at once from the earlier step's planned end.
    assert second.time - first.time >= 0.02


def test_executor_refuses_during_an_emergency_stop(mc, bus, capsys):
    stop_quietly(mc, bus, capsys)
    assert mc.execute_motors_for_all_steps([[0.5, [0, 30, 2222, 0.0]]]) == -1
    assert capsys.readouterr().out == "紧急停止状态，无法执行新的运动命令！\n"
    assert bus.frames == []


@pytest.mark.wall_clock
def test_a_stop_during_a_path_suppresses_the_later_starts(mc, bus, capsys):
    plan = [[0.3, [i % 6, 10, 100 * i, 0.0]] for i in range(10)]

    def stop_in_the_third_step():
        wait_until(lambda: len(sent_commands(bus)) == 3)
        mc.set_emergency_stop()

    # Raised once the third step's drive has started, well before the fourth step is due.
    stop = threading.Thread(target=stop_in_the_third_step)
    stop.start()
    start = time.perf_counter()
    assert mc.execute_motors_for_all_steps(plan) == 1
    assert time.perf_counter() - start >= 3.0          # the path still plays out its time
    stop.join()
    assert len(sent_commands(bus)) == 3
    ignored = capsys.readouterr().out.count("启动命令被忽略")
    assert ignored == 7


@pytest.mark.parametrize("bad_row, error", [
    ([1, 30, 300], ValueError), ([1, 30, 300, 0, 0], ValueError), (7, TypeError),
    ([6, 30, 300, 0.0], IndexError), ([-1, 30, 300, 0.0], IndexError)])
def test_a_bad_row_refuses_the_whole_path(mc, bus, bad_row, error):
    # Every row is checked before any drive starts: no half-played path.
    plan = [[0.05, [0, 30, 100, 0.03], bad_row], [0.05, [2, 30, 100, 0.0]]]
    with pytest.raises(error):
        mc.execute_motors_for_all_steps(plan)
    assert sent_commands(bus) == []


def test_a_failing_write_reaches_the_caller(mc, bus):
    def respond(node, data):
        raise OSError("adapter unplugged")
    bus.respond = respond
    with pytest.raises(OSError, match="adapter unplugged"):
        mc.execute_motors_for_all_steps([[0.05, [0, 30, 100, 0.0]], [0.05, [1, 30, 100, 0.0]]])
    assert len(bus.frames) == 1


def test_a_planned_path_plays_on_the_arm(arm):
    mc, sim = arm
    path = [mc.calcualte_motors_time_for_one_step_linear([1 + 0.2 * k, 2, 1 + 0.1 * k, 3, 4, 5])
            for k in range(5)]
    start = time.perf_counter()
    assert mc.execute_motors_for_all_steps(path) == 1
    # Never shorter than planned; how much longer is bench/bench_motion.py's figure.
    assert time.perf_counter() - start >= sum(s[0] for s in path)
    final = [1.8, 2, 1.4, 3, 4, 5]
    ends = [pulses(joint_degrees * ratio) * 360 / 3200 for joint_degrees, ratio in zip(final, RATIOS)]
    wait_until(lambda: all(not (state := sim.state(address)).moving
                           and abs(state.position) == pytest.approx(end, abs=1e-9)
                           for address, end in zip(JOINTS, ends)), 10)


# The address space is capped just above what the process uses, so the threads
# for a step of thousands of rows cannot all be had.
THREAD_REFUSAL_SCRIPT = """
import re, resource
from velmora_servodeck.PCANBasic import PCAN_USBBUS5, simulate
arm = simulate(PCAN_USBBUS5)
from velmora_servodeck.servodeck import MotorControl
mc = MotorControl(usb_id=5)
used = int(re.search(r"VmSize:\\s+(\\d+) kB", open("/proc/self/status").read()).group(1)) * 1024
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (used + (256 << 20), hard))
try:
    mc.execute_motors_for_all_steps([[0.01] + [[0, 30, 100, 0.0]] * 4000])
except ValueError:
    print("too many rows")
resource.setrlimit(resource.RLIMIT_AS, (used + (64 << 20), hard))
try:
    mc.execute_motors_for_all_steps([[0.01] + [[0, 30, 100, 0.0]] * 64])
except RuntimeError:
    print("refused")
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(mc.execute_motors_for_all_steps([[0.01, [1, 30, 100, 0.0]]]))
"""


@pytest.mark.address_space_cap
def test_a_step_with_more_rows_than_threads_to_be_had_is_refused():
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", THREAD_REFUSAL_SCRIPT], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-3:] == ["too many rows", "refused", "1"]


# ---------------------------------------------------------------- interpreter exit

EXIT_SCRIPT = """
import atexit, threading, time, types
from velmora_servodeck.PCANBasic import PCAN_USBBUS4, simulate
arm = simulate(PCAN_USBBUS4)
from velmora_servodeck.servodeck import MotorControl
mc = MotorControl(usb_id=4)
atexit.register(lambda: print("started:", sorted({node for _, node, data in arm.log()
                                                   if data[:1] == (0xFD,) and len(data) == 8})))
def play():
    while True:
        mc.execute_motors_for_all_steps([[0.05, [0, 5, 100, 0.01], [1, 5, 100, 0.03]]])
def stream():
    due = types.SimpleNamespace(sec=30, nanosec=0)
    mc.dynamic_move_with_velocity(types.SimpleNamespace(positions=[0.0] * 6, velocities=[],
                                                        time_from_start=due))
for work in (play, stream, play):
    threading.Thread(target=work, daemon=True).start()
time.sleep(0.2)
mc.execute_motors_degrees_normal([10, 0, 0, 0, 0, 30])    # joint 6 starts 130 ms later
print("exiting")
"""


def test_exit_waits_for_pending_drive_starts_and_leaves_waiting_daemons(capsys):
    import subprocess
    import sys
    for _ in range(2):
        done = subprocess.run([sys.executable, "-c", EXIT_SCRIPT], capture_output=True,
                              text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        lines = done.stdout.splitlines()
        assert lines[-2] == "exiting"
        assert lines[-1].startswith("started: [") and "1536" in lines[-1]


LIFETIME_SCRIPT = """
import signal, sys, threading, time
# Started from a suite that ignores SIGINT (a background job), the child would ignore it too.
signal.signal(signal.SIGINT, signal.default_int_handler)
from velmora_servodeck.PCANBasic import PCAN_USBBUS4, simulate
arm = simulate(PCAN_USBBUS4)
from velmora_servodeck.servodeck import MotorControl
mc = MotorControl(usb_id=4)
move, stop_after = {move!r}, {stop_after!r}
began = time.perf_counter()
print(mc.execute_motors_degrees_normal(*move), flush=True)
if stop_after is not None:
    time.sleep(stop_after)
    mc.set_emergency_stop()
print("ready", began, flush=True)
# The last exit handler registered runs first: once this line is out, the next Python code to
# run is the exit's wait for the move, whose first look for signals sees a Ctrl-C sent now.
import atexit, os
atexit.register(os.write, 1, b"exiting\\n")
"""


@pytest.mark.parametrize("move, stop_after, interrupt, lives", [
    (([10, 0, 0, 0, 0, 0],), None, False, (1.4, 10)),             # to the move's planned end
    (([340, 180, 163, 335, 220, 335], 0.1), 0.3, False, (0, 10)),  # a 168 s move, stopped
    (([340, 180, 163, 335, 220, 335], 0.1), None, True, (0, 10)),  # Ctrl-C while exit waits
])
def test_process_lifetime_after_a_point_to_point_move(move, stop_after, interrupt, lives):
    import signal
    import subprocess
    import sys
    script = LIFETIME_SCRIPT.format(move=move, stop_after=stop_after)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        lines = iter(child.stdout.readline, "")
        planned = next(float(line) for line in lines if line[:1].isdigit())
        # From the move's start on the child's clock, the same monotonic clock as this one's.
        began = next(float(line.split()[1]) for line in lines if line.startswith("ready"))
        if interrupt:
            next(line for line in lines if line == "exiting\n")
            child.send_signal(signal.SIGINT)
        _, said = child.communicate(timeout=30)
    finally:
        child.kill()
    lived = time.perf_counter() - began
    assert planned > 1.4 and lives[0] <= lived < lives[1]
    if interrupt and sys.version_info >= (3, 10):
        # Python names the exit handler that the Ctrl-C cut short (from 3.10 on).
        assert re.search(r"atexit callback:? <built-in method wait_for_drive_starts_at_exit ", said)
    elif interrupt:
        assert "KeyboardInterrupt" in said


# The refusal writes the delay as Python writes a float.
@pytest.mark.parametrize("delay, why", [
    (999999999.0, "is longer than the longest, 3600.0 s"),
    (3600.0000001, "is longer than the longest, 3600.0 s"),
    (1e16, "is longer than the longest, 3600.0 s"),
    (1.2345678901234567e+300, "is longer than the longest, 3600.0 s"),
    (math.inf, "is not a finite number of seconds"),
])
def test_start_delay_refusal_writes_the_delay_as_python_does(mc, bus, delay, why):
    with pytest.raises(ValueError) as raised:
        mc.motor_start(0, 10, 0, 100, delay)
    assert str(raised.value) == f"a start delay of {delay!r} s {why}"
    assert bus.frames == []


def test_a_start_delay_beyond_an_hour_is_refused_before_anything_starts(mc, bus):
    mc.motors_max_speed = [1e-6] * 6
    with pytest.raises(ValueError, match="longer than the longest"):
        mc.execute_motors_degrees_normal([10, 0, 0, 0, 0, 0])
    with pytest.raises(ValueError, match="not a finite number"):
        mc.motor_start(0, 10, 0, 100, math.inf)
    with pytest.raises(ValueError, match="not a finite number"):
        mc.execute_motors_for_all_steps([[math.inf, [0, 30, 100, 0.0]]])
    assert mc.last_degrees == [0] * 6 and bus.frames == []


@pytest.mark.parametrize("lang, start, said", [
    ("zh", lambda mc: mc.motor_start(1, 20, 0, 5000, 0), ["电机2启动命令未被CAN适配器接受"]),
    ("en", lambda mc: mc.execute_motors_for_all_steps([[0.01, [0, 30, 100, 0.0], [5, 1, 1, 0.0]]]),
     ["Motor 1 start command not accepted by the CAN adapter",
      "Motor 6 start command not accepted by the CAN adapter"]),
    ("zh", lambda mc: mc.execute_motors_degrees_normal([1, 0, 0, 0, 0, 0]),
     ["电机1启动命令未被CAN适配器接受"]),
])
def test_a_start_the_adapter_refuses_says_which_drive(mc, bus, capsys, lang, start, said):
    mc.set_language(lang)
    bus.write_status = servodeck.PCAN_ERROR_XMTFULL
    with drive_starts_ended(mc):
        start(mc)
    lines = capsys.readouterr().out.splitlines()
    assert sorted(lines) == said and len(bus.frames) == 2 * len(said)
