"""Streamed joint targets and ROS2 trajectory points."""

import math
import threading
import time

import pytest

from velmora_servodeck import servodeck

from helpers import CAPS, EXAMPLE, JOINTS, RATIOS, When, motor, point, sent_commands


def pulse_targets(joint_degrees):
    return [int(3200 * r * d / 360) for r, d in zip(RATIOS, joint_degrees)]


def sent(bus):
    return [(c.address, c.direction, c.speed, c.acceleration, c.pulse_count, c.flags)
            for c in sent_commands(bus)]


def range_error(joint, shown, low, high):
    return f"关节{joint}超出运动范围: 当前角度 {shown}度, 安全范围 [{low}, {high}]度"


# ---------------------------------------------------------------- streamed joint targets

def test_streamed_targets_share_the_largest_move(mc, bus):
    targets = pulse_targets(EXAMPLE[str(j)] for j in range(1, 7))
    assert mc.dynamic_move(EXAMPLE, [0] * 6, CAPS) == 0.001
    speeds = [90, 36, 177, 88, 39, 8]
    assert sent(bus) == [(a, int(j in (1, 5)), s, 0, p, (1, 0))
                         for j, (a, s, p) in enumerate(zip(JOINTS, speeds, targets))]
    assert mc.last_pulse_count == targets
    bus.frames.clear()
    again = mc.dynamic_move(goal_pos=EXAMPLE, current_joint_pulses=[0] * 6, motors_max_speed=CAPS)
    assert again == 0.001
    assert bus.frames == []


def test_streamed_speed_floor(mc, bus):
    targets = pulse_targets([10, 20, 30, 40, 50, 60])
    goal = {str(j + 1): d for j, d in enumerate([10, 20, 30, 40, 50, 60])}
    current = list(targets)
    current[0] = 0                      # only joint 1 changes from where the caller says it is
    mc.dynamic_move(goal, current, [3, 45, 200, 200, 200, 100])
    # Joint 1 has the largest change but a cap of 3; the others stand still: all at the floor.
    assert [(a, s) for a, _, s, *_ in sent(bus)] == [(a, 5) for a in JOINTS]


def test_streamed_target_at_the_callers_position_sends_nothing(mc, bus):
    goal = dict(EXAMPLE)
    assert mc.dynamic_move(goal, pulse_targets(EXAMPLE[str(j)] for j in range(1, 7)), CAPS) is goal
    assert bus.frames == [] and mc.last_pulse_count == [0] * 6


def test_first_streamed_target_of_zero_is_not_sent(mc, bus):
    goal = {"1": 0, "2": 45, "3": 0, "4": 0, "5": 0, "6": 0, "extra": "ignored"}
    mc.dynamic_move(goal, [5000, 0, 0, 0, 0, 0], CAPS)
    assert [a for a, *_ in sent(bus)] == [0x200]


@pytest.mark.parametrize("changes, message", [
    ({"1": 340.001}, range_error(1, "340.00", 0, 340)),
    ({"3": 200}, range_error(3, "200.00", 0, 163)),
    ({"2": -0.004}, range_error(2, "-0.00", 0, 180)),
    ({"5": math.nan}, range_error(5, "nan", 0, 220)),          # not taken as the lower limit
    ({"5": -math.nan}, range_error(5, "nan", 0, 220)),         # Python writes no sign for it
])
def test_streamed_target_out_of_range(mc, bus, changes, message):
    goal = dict(EXAMPLE, **changes)
    with pytest.raises(ValueError) as raised:
        mc.dynamic_move(goal, [0] * 6, CAPS)
    assert str(raised.value) == message
    assert bus.frames == [] and mc.last_pulse_count == [0] * 6


# The limits are written as Python formats them: an int as it is, a float as its repr.
@pytest.mark.parametrize("low, high", [(10, 150), (10.5, 150.25), (0.0001, 150), (1e-05, 159.99)])
def test_streamed_limits_come_from_the_object(mc, bus, low, high):
    mc.degree_limit_list = [[0, 340], [0, 180], [low, high], [0, 335], [0, 220], [0, 335]]
    with pytest.raises(ValueError) as raised:
        mc.dynamic_move(dict(EXAMPLE, **{"3": 160}), [0] * 6, CAPS)
    assert str(raised.value) == range_error(3, "160.00", low, high)


@pytest.mark.parametrize("goal, current, caps, error", [
    ({1: 90, 2: 90, 3: 80, 4: 100, 5: 110, 6: 180}, [0] * 6, CAPS, KeyError),
    (EXAMPLE, [0] * 5, CAPS, IndexError),
    (EXAMPLE, [0, 0, math.nan, 0, 0, 0], CAPS, ValueError),
])
def test_streamed_target_bad_arguments_send_nothing(mc, bus, goal, current, caps, error):
    with pytest.raises(error):
        mc.dynamic_move(goal, current, caps)
    assert bus.frames == []


def test_short_caps_send_nothing(mc, bus):
    with pytest.raises(IndexError):
        mc.dynamic_move(EXAMPLE, [0] * 6, [90, 45])
    assert bus.frames == [] and mc.last_pulse_count == [0] * 6


# ---------------------------------------------------------------- trajectory points

@pytest.mark.parametrize("argument", [(), (None,)])
def test_trajectory_point_is_required(mc, argument):
    with pytest.raises(ValueError, match="^trajectory_point is required$"):
        mc.dynamic_move_with_velocity(*argument)
    assert not hasattr(mc, "_trajectory_start_time")


def test_trajectory_point_waits_for_its_time_and_moves_every_joint(mc, bus):
    start = time.perf_counter()
    waited = mc.dynamic_move_with_velocity(point([0.0] * 6, [0.5] * 6, sec=0, nanosec=200_000_000))
    # What is left of its 0.2 s once the call has taken its clock reading: most of it, unless a
    # loaded machine held the call up in between.
    assert 0 < waited <= 0.2 and type(waited) is float
    joint_degrees = [180.0, 90.0, 83.0, 30.0, 110.0, 30.0]
    assert mc.last_degrees == motor(joint_degrees)
    targets = pulse_targets(joint_degrees)
    assert targets[5] == 266
    speeds = [119, 95, 119, 47, 20, 20]
    assert sent(bus) == [(a, int(j in (1, 5)), s, 0, p, (1, 0))
                         for j, (a, s, p) in enumerate(zip(JOINTS, speeds, targets))]
    assert sent_commands(bus)[0].time - start >= 0.2      # never early
    assert mc.last_pulse_count == targets


@pytest.mark.parametrize("velocities, speeds", [
    ([], [20] * 6),
    ([-0.5] * 6, [119, 95, 119, 47, 20, 20]),
    ([10, 0, 0, 0, 0, 0], [200, 20, 20, 20, 20, 20]),
])
def test_trajectory_speeds(mc, bus, velocities, speeds):
    assert mc.dynamic_move_with_velocity(point([0.1] * 6, velocities)) == 0
    assert [s for _, _, s, *_ in sent(bus)] == speeds


def test_trajectory_clock_runs_from_the_first_point(mc, bus):
    start = time.perf_counter()
    first = mc.dynamic_move_with_velocity(point([0.1] * 6, sec=0, nanosec=50_000_000))
    assert 0 < first <= 0.05 and sent_commands(bus)[0].time - start >= 0.05
    bus.frames.clear()
    again = mc.dynamic_move_with_velocity(point([0.1] * 6, sec=0, nanosec=10_000_000))
    assert again == 0 and type(again) is int and bus.frames == []     # overdue, and unchanged
    mc._trajectory_start_time = None
    start = time.perf_counter()
    mc.dynamic_move_with_velocity(trajectory_point=point([0.2] * 6, sec=0, nanosec=100_000_000))
    assert time.perf_counter() - start >= 0.1


def test_trajectory_point_out_of_range(mc, bus):
    with pytest.raises(ValueError) as raised:
        mc.dynamic_move_with_velocity(point([0, 0, 1.5, 0, 0, 0], [0.5] * 6))
    assert str(raised.value) == range_error(3, "168.94", 0, 163)
    # Refused before anything is sent, so nothing is remembered either.
    assert mc.last_degrees == [0] * 6
    assert bus.frames == [] and mc.last_pulse_count == [0] * 6


@pytest.mark.parametrize("positions", [
    [0.1] * 5,
    [0.1] * 7,
    [0.1, math.nan, 0.1, 0.1, 0.1, 0.1],    # not taken as the lower limit
])
def test_trajectory_point_refusals_send_nothing(mc, bus, positions):
    before = mc.last_degrees
    with pytest.raises(ValueError):
        mc.dynamic_move_with_velocity(point(positions))
    assert mc.last_degrees is before
    assert bus.frames == [] and mc.last_pulse_count == [0] * 6


@pytest.mark.parametrize("field, sec, nanosec", [
    ("sec", math.inf, 0),            # would wait forever
    ("sec", math.nan, 0),            # would go out at once
    ("sec", -math.inf, 0),
    ("nanosec", 0, math.nan),
    ("nanosec", 1, math.inf),
])
def test_trajectory_time_that_is_not_a_number_is_refused(mc, bus, field, sec, nanosec):
    outcome = []

    def call():
        try:
            outcome.append(mc.dynamic_move_with_velocity(point([0.1] * 6, [0.5] * 6, sec, nanosec)))
        except ValueError as error:
            outcome.append(error)

    # On a thread, so that a point that waits cannot hang the suite: a stop ends its wait.
    caller = threading.Thread(target=call, daemon=True)
    caller.start()
    caller.join(5)
    if caller.is_alive():
        mc.set_emergency_stop()
        caller.join(5)
    value = nanosec if field == "nanosec" else sec
    assert [str(o) for o in outcome] == [
        f"trajectory_point.time_from_start.{field} must be a finite number, got {value}"]
    assert isinstance(outcome[0], ValueError)
    assert bus.frames == [] and mc.last_pulse_count == [0] * 6 and mc.last_degrees == [0] * 6


def test_short_velocities_send_nothing(mc, bus):
    with pytest.raises(IndexError):
        mc.dynamic_move_with_velocity(point([0.1] * 6, [0.5, 0.5]))
    assert sent(bus) == [] and mc.last_degrees == [0] * 6


class DueIn3Seconds:
    """A point's time from the start that says when the call has read it: it then waits."""

    sec = 3

    def __init__(self):
        self.read = threading.Event()

    @property
    def nanosec(self):
        self.read.set()
        return 0


def test_a_stop_that_cuts_a_points_wait_short_gives_the_seconds_waited(mc, bus, capsys):
    due = DueIn3Seconds()
    trajectory_point = point([0.1] * 6, [0.5] * 6)
    trajectory_point.time_from_start = due
    stop = When(due.read.is_set, mc.set_emergency_stop)
    begun = time.perf_counter()
    waited = mc.dynamic_move_with_velocity(trajectory_point)
    took = time.perf_counter() - begun
    stop.finish()
    # The seconds it waited, not the three it was due in.
    assert type(waited) is float and 0 < waited <= took < 2.5
    assert sent_commands(bus) == [] and mc.last_degrees == [0] * 6


FAR_FUTURE_SCRIPT = """
import types
from velmora_servodeck.PCANBasic import PCAN_USBBUS4, simulate
arm = simulate(PCAN_USBBUS4)
from velmora_servodeck.servodeck import MotorControl
mc = MotorControl(usb_id=4)
arm.clear_log()
due = types.SimpleNamespace(sec=2**62, nanosec=0)
try:
    mc.dynamic_move_with_velocity(types.SimpleNamespace(positions=[0.1] * 6, velocities=[],
                                                        time_from_start=due))
except ValueError as error:
    print(error)
print(hasattr(mc, "_trajectory_start_time"), mc.last_degrees, mc.last_pulse_count, arm.log())
"""


def test_a_point_due_in_the_far_future_is_refused_at_once():
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", FAR_FUTURE_SCRIPT], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-2:] == [
        "a start delay of 4.611686018427388e+18 s is longer than the longest, 3600.0 s",
        "False [0, 0, 0, 0, 0, 0] [0, 0, 0, 0, 0, 0] []"]


@pytest.mark.parametrize("lang, move, result, said", [
    ("zh", lambda mc: mc.dynamic_move(EXAMPLE, [0] * 6, CAPS), 0.001,
     [f"电机{j}启动命令未被CAN适配器接受" for j in range(1, 7)]),
    ("en", lambda mc: mc.dynamic_move_with_velocity(point([0.1] * 6, [0.5] * 6)), 0,
     [f"Motor {j} start command not accepted by the CAN adapter" for j in range(1, 7)]),
])
def test_a_streamed_command_the_adapter_refuses_says_which_drive(mc, bus, capsys, lang, move,
                                                                 result, said):
    mc.set_language(lang)
    capsys.readouterr()
    bus.write_status = servodeck.PCAN_ERROR_XMTFULL
    outcome = move(mc)
    assert outcome == result and type(outcome) is type(result)
    assert capsys.readouterr().out.splitlines() == said
    # What no drive took is not remembered.
    assert mc.last_pulse_count == [0] * 6 and mc.last_degrees == [0] * 6
