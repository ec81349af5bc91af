"""Tables and small helpers that the tests share.

The tables are the arm's values written out by hand, so that a test compares the code under test
against them and never against the code's own constants.
"""

import contextlib
import sys
import threading
import time
import types

from spatialmath import SE3

from velmora_servodeck.PCANBasic import PCAN_MESSAGE_EXTENDED, PCANBasic, TPCANMsg

# Drive addresses of joints 1 to 6, and the gear ratio of each joint (motor turns per joint turn).
JOINTS = [0x100, 0x200, 0x300, 0x400, 0x500, 0x600]
RATIOS = [25, 20, 25, 10, 4, 1]
# Upper end of each joint's range in degrees (every range starts at 0), and the joint degrees at
# which every joint of the kinematic solver stands at zero.
LIMITS = [340, 180, 163, 335, 220, 335]
OFFSETS = [180, 90, 83, 30, 110, 30]
# Joint speed caps, and a streamed joint target inside every range.
CAPS = [90, 45, 200, 200, 200, 100]
EXAMPLE = {"1": 90, "2": 90, "3": 80, "4": 100, "5": 110, "6": 180}
# Euler angles (z, y, x) of the tool pointing down.
TOOL_DOWN = [90, 0, 180]
# Payload of the emergency stop frame.
STOP = (0xFE, 0x98, 0x00, 0x6B)
# The three frames a drive answers a zero parameters query with.
ZERO_FRAMES = [(0x22, 0x02, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x27),
               (0x22, 0x10, 0x00, 0x64, 0x01, 0x90, 0x00, 0xC8),
               (0x22, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00)]


def motor(joint_degrees):
    """Motor degrees of joint degrees."""
    return [d * r for d, r in zip(joint_degrees, RATIOS)]


_AT_START = []


def joints_at_start(mc):
    """Where the real solver reaches [300, 0, 400] mm with the tool down; solved once."""
    if not _AT_START:
        _AT_START.append(mc.ik_normal_move([300, 0, 400]))
    return _AT_START[0]


def counts_for(joint_degrees):
    """What each drive's encoder reports at these joint degrees: 65536 counts a motor turn."""
    return {a: round(d * r * 65536 / 360) for a, d, r in zip(JOINTS, joint_degrees, RATIOS)}


def euler(mode, a):
    """The rotation of Euler angles `a` in degrees, as spatialmath composes it."""
    if mode == "zyx":
        return SE3.Rx(a[2], unit="deg") * SE3.Ry(a[1], unit="deg") * SE3.Rz(a[0], unit="deg")
    return SE3.Rz(a[2], unit="deg") * SE3.Ry(a[1], unit="deg") * SE3.Rx(a[0], unit="deg")


def reply(node, *data):
    """A received frame as the controller reads it: ID and eight DATA bytes."""
    return types.SimpleNamespace(ID=node, DATA=tuple(data) + (0,) * (8 - len(data)))


def message(address, data):
    """A frame to write through the adapter layer: extended, as long as `data`."""
    msg = TPCANMsg()
    msg.ID, msg.LEN, msg.MSGTYPE, msg.DATA = address, len(data), PCAN_MESSAGE_EXTENDED.value, data
    return msg


def point(positions, velocities=(), sec=0, nanosec=0):
    """A stand-in for a ROS2 trajectory point: positions, velocities, time_from_start."""
    return types.SimpleNamespace(positions=list(positions), velocities=list(velocities),
                                 time_from_start=types.SimpleNamespace(sec=sec, nanosec=nanosec))


def wait_until(condition, seconds=3.0, failure="timed out"):
    deadline = time.perf_counter() + seconds
    while not condition():
        assert time.perf_counter() < deadline, failure
        time.sleep(0.005)


def wait_until_disabled(sim, addresses=JOINTS):
    """Until the simulated arm has taken the disable frames: the controller does not wait for the
    drives to act on them, and a shaft turns by hand only once its drive is disabled."""
    wait_until(lambda: not any(sim.state(a).enabled for a in addresses), 5,
               "a drive was never disabled")


def wait_until_taken(sim):
    """Until the simulated arm has acted on every frame sent to it so far: it takes frames in the
    order they were sent, so a gripper command sent behind them, straight through the adapter
    layer and past any stop, shows when."""
    degree = 1 if sim.gripper().degree != 1 else 2
    PCANBasic().Write(sim.channel, message(0x700, (0xAE, 0x01, degree, 0x6B)))
    wait_until(lambda: sim.gripper().degree == degree, 5, "the arm never took the gripper command")


@contextlib.contextmanager
def drive_starts_ended(mc):
    """Leaves the block once every drive start launched inside it has ended: each start holds
    its controller while it runs, as a Python thread holds the object of its target, so the
    controller's count of references falls back to what it was before."""
    held = sys.getrefcount(mc)
    yield
    wait_until(lambda: sys.getrefcount(mc) <= held, 10, "a drive start never ended")


class When(threading.Thread):
    """Does `actions` in turn on a thread of its own as soon as `condition()` holds, so that what
    they do lands inside the activity the condition watches, however busy the machine. Should
    the condition never hold, they are done all the same after `seconds`, so that a call waiting
    for them cannot hang the suite, and `finish()` fails."""

    def __init__(self, condition, *actions, seconds=10):
        super().__init__(daemon=True)
        self._condition, self._actions, self._seconds = condition, actions, seconds
        self._met, self._error = False, None
        self.start()

    def run(self):
        try:
            wait_until(self._condition, self._seconds)
            self._met = True
        except AssertionError:
            pass
        try:
            for action in self._actions:
                action()
        except BaseException as error:      # handed to finish(), in the test's own thread
            self._error = error

    def finish(self):
        self.join(30)
        assert not self.is_alive(), "the actions never ended"
        if self._error is not None:
            raise self._error
        assert self._met, "the awaited moment never came"


def position_commands(frames):
    """Every position command in `frames` of (ID, DATA, ..., time), its two packets paired."""
    firsts, commands = {}, []
    for frame in frames:
        node, data, seen = frame[0], tuple(frame[1]), frame[-1]
        if data[0] != 0xFD:
            continue
        if len(data) == 8:
            firsts[node] = (data, seen)
            continue
        first, started = firsts.pop(node - 1)
        commands.append(types.SimpleNamespace(
            address=node - 1, direction=first[1], speed=(first[2] << 8) | first[3],
            acceleration=first[4], pulse_count=int.from_bytes(bytes(first[5:8] + data[1:2]), "big"),
            flags=data[2:4], time=started))
    return commands


def sent_commands(bus):
    """The position commands written to the recording bus."""
    return position_commands([(f[0], f[1], f[4]) for f in bus.frames])


def stop_quietly(mc, bus, capsys):
    """Raises the emergency stop and forgets what that printed and sent."""
    mc.set_emergency_stop()
    capsys.readouterr()
    bus.frames.clear()
