"""Joint angle read-back, homing and the zero parameters read-out over the recording bus."""

import _thread
import math
import threading
import time

import pytest

from velmora_servodeck import servodeck

from helpers import (JOINTS, RATIOS, ZERO_FRAMES, When, counts_for, reply, stop_quietly,
                     wait_until_disabled)


def position_reply(node, count):
    return reply(node, 0x36, 0x01, *count.to_bytes(4, "big"), 0xAA, 0xBB)


def answer_positions(counts):
    """Drives that answer each position query with a fixed count (silent when None)."""
    def respond(node, data):
        if data == (0x36, 0x6B) and counts.get(node) is not None:
            return [position_reply(node, counts[node])]
        return ()
    return respond


def test_read_back_converts_counts_to_rounded_joint_degrees(mc, bus):
    bus.respond = answer_positions({0x100: 12345, 0x200: 65536, 0x300: 0, 0x400: 2**32 - 1,
                                    0x500: 65536 * 3, 0x600: 65536})
    angles = mc.read_motor_angles()
    assert angles == [2.71, 18.0, 0.0, 2359296.0, 270.0, 360.0]
    assert all(type(a) is float for a in angles)
    assert len(bus.frames) == 6
    assert mc.convert_motor_angles([0, 0, 0, 0, 0, 0]) == (180, 180, 83, 30, 110, 30)
    assert mc.convert_motor_angles((10.5, 20, 30, 40, 50, 60)) == (190.5, 160, 53, 70, 60, 90)


def test_read_back_takes_only_position_replies_of_joint_drives_to_its_queries(mc, bus):
    counts = counts_for([10, 20, 30, 40, 50, 60])
    # Queued before the call (late replies of an earlier read-back, say): no reading of now.
    bus.rx.extend([position_reply(0x100, 65536 * 99), position_reply(0x300, 0)])
    answers = answer_positions(counts)

    def respond(node, data):
        if (node, data) == (0x100, (0x36, 0x6B)):
            # Only position replies of joint drives count, and a later one replaces the first.
            return [reply(0x700, 0x36, 0, 0, 0, 0, 1), reply(0x100, 0x3B, 0, 0, 0, 0, 1),
                    position_reply(0x101, 5), position_reply(0x100, 65536 * 25),
                    position_reply(0x100, 65536 * 50)]
        return answers(node, data)

    bus.respond = respond
    assert mc.read_motor_angles() == [720.0, 20.0, 30.0, 40.0, 50.0, 60.0]
    assert len(bus.frames) == 6


def test_silent_drive_costs_two_attempts_then_reports_the_loss(mc, bus, capsys):
    counts = counts_for([10, 20, 30, 40, 50, 60])
    bus.respond = answer_positions({**counts, 0x400: None})
    assert mc.read_motor_angles(timeout=0.02) is None
    assert len(bus.frames) == 12
    assert capsys.readouterr().out == (
        "因CAN总线阻塞，部分电机角度数据丢失，: [10.0, 20.0, 30.0, None, 50.0, 60.0]，请稍后再试\n")


def test_read_back_retries_once_then_reports(mc, bus, capsys):
    # The drives answer at once, as they do on a real bus: a simulated arm on a loaded machine may
    # answer later than the window, and then a late reply passes for the next reading's.
    counts = counts_for([10, 20, 30, 40, 50, 60])
    answers = answer_positions(counts)
    lost = [0x300]

    def respond(node, data):
        if node in lost:
            lost.remove(node)
            return ()
        return answers(node, data)

    bus.respond = respond
    assert mc.read_motor_angles() == [10.0, 20.0, 30.0, 40.0, 50.0, 60.0]
    assert len(bus.frames) == 12
    bus.respond = answer_positions({**counts, 0x400: None})
    assert mc.read_motor_angles(timeout=0.2) is None
    assert len(bus.frames) == 24
    assert capsys.readouterr().out == (
        "因CAN总线阻塞，部分电机角度数据丢失，: [10.0, 20.0, 30.0, None, 50.0, 60.0]，请稍后再试\n")


def test_zero_window_reads_nothing_and_drains(mc, bus, capsys):
    bus.respond = answer_positions(counts_for([1] * 6))
    assert mc.read_motor_angles(0) is None
    assert len(bus.frames) == 12 and not bus.rx
    mc.set_language("en")
    assert mc.read_motor_angles(timeout=-1) is None
    assert capsys.readouterr().out.splitlines()[-1] == (
        "Some motor angle data lost due to CAN bus block: "
        "[None, None, None, None, None, None], please try again later")


@pytest.fixture(params=["native", "python"])
def wrapper(request):
    """The tests here on the simulated arm read through our wrapper and through a host's own."""
    return request.param


def test_concurrent_read_backs_each_get_a_complete_reading(arm, capsys):
    mc, sim = arm
    mc.enable_motors(False)
    wait_until_disabled(sim)
    joint_degrees = [10.0, 20.0, 30.0, 40.0, 50.0, 60.0]
    for address, degrees, ratio in zip(JOINTS, joint_degrees, RATIOS):
        sim.move_by_hand(address, degrees * ratio)
    readers, reads = 4, 10
    results = []

    def reader():
        mine = [mc.read_motor_angles(timeout=0.2) for _ in range(reads)]
        results.extend(mine)

    threads = [threading.Thread(target=reader, daemon=True) for _ in range(readers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=30)   # a waiter holding the GIL would starve the Python wrapper here
    assert not any(t.is_alive() for t in threads)
    assert results == [joint_degrees] * (readers * reads)
    assert "丢失" not in capsys.readouterr().out


def test_late_reply_is_taken_when_it_comes_and_the_native_wait_does_not_spin(arm, wrapper):
    mc, sim = arm
    sim.delay_replies(0.2, address=0x600)
    start, cpu = time.perf_counter(), time.thread_time()
    assert mc.read_motor_angles(timeout=3.0) == [0.0] * 6
    elapsed, cpu = time.perf_counter() - start, time.thread_time() - cpu
    assert 0.2 <= elapsed < 1.5
    if wrapper == "native":   # a host's own wrapper is polled; ours is waited on
        assert cpu < 0.5 * elapsed


def test_read_back_during_emergency_stop_and_the_sequential_variant(mc, bus, capsys):
    mc.set_emergency_stop()
    bus.respond = answer_positions({**counts_for([10, 20, 30, 40, 50, 60]), 0x400: None})
    assert mc.read_motor_angles_old() == [10.0, 20.0, 30.0, None, 50.0, 60.0]
    assert capsys.readouterr().out.endswith(
        "因CAN总线阻塞，部分电机角度数据丢失，: [10.0, 20.0, 30.0, None, 50.0, 60.0]，请稍后再试\n")
    bus.respond = answer_positions(counts_for([10, 20, 30, 40, 50, 60]))
    assert mc.read_motor_angles() == [10.0, 20.0, 30.0, 40.0, 50.0, 60.0]


def test_free_mode(mc, bus, capsys):
    bus.respond = answer_positions(counts_for([10, 20, 30, 40, 50, 60]))
    for ignored in (2, "1"):
        assert mc.set_free_mode(ignored) is None
    assert bus.frames == [] and mc.free_mode is False
    mc.set_free_mode(True)
    assert mc.free_mode is True
    assert bus.sent() == [(a, (0xF3, 0xAB, 0x00, 0x00, 0x6B)) for a in JOINTS]
    bus.frames.clear()
    mc.set_free_mode(0.0)
    assert mc.free_mode is False
    assert bus.sent()[:6] == [(a, (0xF3, 0xAB, 0x01, 0x00, 0x6B)) for a in JOINTS]
    assert mc.last_degrees == [250.0, 400.0, 750.0, 400.0, 200.0, 60.0]
    stop_quietly(mc, bus, capsys)
    mc.set_free_mode(1)
    assert capsys.readouterr().out == "紧急停止状态，无法执行新的运动命令！\n"
    assert bus.frames == [] and mc.free_mode is False


def test_leaving_free_mode_without_read_back_forgets_the_last_target(mc, bus, capsys):
    mc.last_degrees = [250.0, 400.0, 750.0, 400.0, 200.0, 60.0]
    bus.respond = answer_positions({**counts_for([10, 20, 30, 40, 50, 60]), 0x400: None})
    with pytest.raises(servodeck.UnknownPositionError, match="^last_degrees 包含 None 值$"):
        mc.set_free_mode(0)
    # The hand may have left the arm anywhere: the last target is no longer where it is.
    assert mc.free_mode is False and mc.last_degrees == [None] * 6
    assert bus.sent()[:6] == [(a, (0xF3, 0xAB, 0x01, 0x00, 0x6B)) for a in JOINTS]
    assert capsys.readouterr().out.splitlines() == [
        "因CAN总线阻塞，部分电机角度数据丢失，: [10.0, 20.0, 30.0, None, 50.0, 60.0]，请稍后再试",
        "未能读回关节角度：last_degrees 已置为 None，从它出发的运动将被拒绝，直到读回关节角度"
        "（set_free_mode(0) 会使能电机并读回关节角度）"]
    # The way the text names reads the arm back, and speaks of no stop.
    bus.respond = answer_positions(counts_for([10, 20, 30, 40, 50, 60]))
    assert mc.set_free_mode(0) is None
    assert mc.last_degrees == [250.0, 400.0, 750.0, 400.0, 200.0, 60.0]
    assert capsys.readouterr().out == ""


def homing_drives(finished_after=1, silent=()):
    """Drives that report status 3 from their n-th status query on."""
    polls = {}

    def respond(node, data):
        if data == (0x3B, 0x6B) and node not in silent:
            polls[node] = polls.get(node, 0) + 1
            return [reply(node, 0x3B, 3 if polls[node] >= finished_after else 1)]
        return ()
    return respond


def test_check_home_status(mc, bus):
    bus.rx.append(reply(0x100, 0x3B, 3))
    bus.respond = homing_drives(silent=(0x100,))
    assert mc.check_home_status(0x200) is True
    assert not bus.rx
    bus.respond = homing_drives(finished_after=2)
    bus.rx.append(reply(0x300, 0x36, 3))
    assert mc.check_home_status(address=0x300) is False
    assert len(bus.rx) == 0
    bus.respond = None
    start = time.perf_counter()
    assert mc.check_home_status(0x300) is False
    assert 0.5 <= time.perf_counter() - start < 1.5


def test_sequential_homing(mc, bus, capsys):
    bus.respond = homing_drives(finished_after=2)
    assert mc.sequential_home_all() is True
    assert capsys.readouterr().out == "".join(f"开始触发电机 0x{a:x} 回零...\n" for a in JOINTS)
    expected = []
    for a in JOINTS:
        expected += [(a, (0x9A, 0x02, 0x00, 0x6B)), (a, (0x3B, 0x6B)), (a, (0x3B, 0x6B))]
    assert bus.sent() == expected


# The homing texts follow the controller's language as the catalogue's do, and write the time
# limit as Python writes a float.
@pytest.mark.parametrize("lang, limit, text", [
    ("zh", 1.0, "电机 0x300 回零未在 {!r} 秒内完成，回零中止。"),
    ("en", 0.1234567, "Homing of motor 0x300 did not finish within {!r} s; homing aborted."),
    ("en", 1e-05, "Homing of motor 0x300 did not finish within {!r} s; homing aborted.")])
def test_sequential_homing_gives_up_on_a_joint_that_never_finishes(mc, bus, capsys, monkeypatch,
                                                                   lang, limit, text):
    monkeypatch.setattr(servodeck, "_homing_time_limit", limit)
    mc.set_language(lang)
    bus.respond = homing_drives(silent=(0x300,))
    start = time.perf_counter()
    assert mc.sequential_home_all() is False
    assert time.perf_counter() - start < 5
    out = capsys.readouterr().out.splitlines()
    assert out[-1] == text.format(limit)
    assert not any(f[0] >= 0x400 for f in bus.sent())


def test_homing_refused_during_emergency_stop(mc, bus, capsys):
    stop_quietly(mc, bus, capsys)
    assert mc.sequential_home_all() is None
    assert mc.trigger_home(0x100, 2) is None
    assert capsys.readouterr().out == "紧急停止状态，无法执行新的运动命令！\n" * 2
    assert bus.frames == []


def test_homing_wait_yields_to_ctrl_c(mc, bus, ctrl_c):
    bus.respond = homing_drives(silent=(0x100,))
    # Ctrl-C once the first joint's status is being polled.
    ctrl_c_key = When(lambda: any(data == (0x3B, 0x6B) for _, data in bus.sent()),
                      _thread.interrupt_main)
    start = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        mc.sequential_home_all()
    assert time.perf_counter() - start < 2
    ctrl_c_key.finish()


def zero_drive(node, frames=ZERO_FRAMES, noise=()):
    def respond(frame_id, data):
        if frame_id == node and data == (0x22, 0x6B):
            return [*noise, *(reply(node, *f) for f in frames)]
        return ()
    return respond


def test_zero_parameters_are_printed_and_the_current_returned(mc, bus, capsys):
    mc.set_language("en")
    bus.rx.extend([reply(0x100, 0x22, 9, 9, 9, 9, 9, 9, 9)] * 2)   # stale, dropped first
    bus.respond = zero_drive(0x100, ZERO_FRAMES + [(0x22,) + (0xEE,) * 7],
                             noise=[reply(0x200, 0x22, 7), reply(0x100, 0x36, 7)])
    assert mc.read_zero_parameters() == 400
    assert capsys.readouterr().out.splitlines() == [
        "Zero mode: 0x2", "Zero direction: 0x0", "Zero speed: 0x0 0x1e",
        "Zero timeout: 0x0 0x0 0x27 0x10, value: 10000",
        "Infinite zero speed: 0x0 0x64, value: 100",
        "Infinite zero current: 0x1 0x90, value: 400 (important!)",
        "Infinite zero time: 0x0 0xc8, value: 200", "Auto zero on power: 0x1"]


@pytest.mark.parametrize("current, value", [((0x01, 0x05), 261), ((0x00, 0x00), 0)])
def test_zero_parameters_quietly(mc, bus, capsys, current, value):
    frames = [ZERO_FRAMES[0], ZERO_FRAMES[1][:4] + current + ZERO_FRAMES[1][6:], ZERO_FRAMES[2]]
    bus.respond = zero_drive(0x300, frames)
    assert mc.read_zero_parameters(0x300, output=False) == value
    assert capsys.readouterr().out == ""


def test_zero_parameters_with_too_few_replies_give_none(mc, bus, capsys):
    bus.respond = zero_drive(0x100, ZERO_FRAMES[:2], noise=[reply(0x200, 0x22, 1)])
    start = time.perf_counter()
    assert mc.read_zero_parameters() is None
    assert time.perf_counter() - start >= 0.2
    assert capsys.readouterr().out == ""


def test_a_read_back_without_a_time_limit_yields_to_ctrl_c(arm, ctrl_c):
    mc, sim = arm
    sim.set_silent(0x400)
    # Ctrl-C once the silent drive has been asked.
    ctrl_c_key = When(lambda: any(node == 0x400 for _, node, _ in sim.log()),
                      _thread.interrupt_main)
    start = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        mc.read_motor_angles(timeout=math.inf)
    assert time.perf_counter() - start < 2
    ctrl_c_key.finish()


HOOK_SCRIPT = r"""
import os, signal, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)
from velmora_servodeck import PCANBasic as pcan, servodeck
sim = pcan.simulate(pcan.PCAN_USBBUS5)


def attempt(call):
    try:
        return repr(call())
    except RuntimeError as e:
        return "RuntimeError: " + str(e)


class Hooked(servodeck.MotorControl):
    # A node that refreshes its joint state (or frees the arm) from inside a frame hook.
    action = None

    def WriteMessages(self, address, data, low_priority=False):
        if data[0] == 0x36 and address == 0x300 and self.action:
            action, self.action = self.action, None
            print("hook", attempt(lambda: action(self)), flush=True)
        return super().WriteMessages(address, data, low_priority)


mc = Hooked(usb_id=5)
for action in (lambda m: m.read_motor_angles(), lambda m: m.set_free_mode(0),
               lambda m: m.set_emergency_stop(False)):
    mc.action = action
    print("outer", mc.read_motor_angles(), flush=True)

# A wrapper's Write that reads back.
class Wrapper:
    def __init__(self):
        self._inner = pcan.PCANBasic()
    def Write(self, handle, msg):
        if msg.DATA[0] == 0x36 and msg.ID == 0x100:
            print("hook", attempt(plain.read_motor_angles), flush=True)
        return self._inner.Write(handle, msg)
    def __getattr__(self, name):
        return getattr(self._inner, name)

mc.closeCAN()
servodeck.PCANBasic = Wrapper
plain = servodeck.MotorControl(usb_id=5)
print("outer", plain.read_motor_angles(), flush=True)
plain.closeCAN()

# Another thread's read-back held up in host code: Ctrl-C ends the wait for it.
servodeck.PCANBasic = pcan.PCANBasic
held, release, asking = threading.Event(), threading.Event(), threading.Event()


class Holding(servodeck.MotorControl):
    def WriteMessages(self, address, data, low_priority=False):
        if data[0] == 0x36 and threading.current_thread() is not threading.main_thread():
            held.set()
            release.wait(30)
        return super().WriteMessages(address, data, low_priority)

    # A read-back reads the gear ratios as it begins, before it waits for its turn.
    @property
    def motor_ratios(self):
        if held.is_set() and threading.current_thread() is threading.main_thread():
            asking.set()
        return self._ratios

    @motor_ratios.setter
    def motor_ratios(self, ratios):
        self._ratios = ratios


holding = Holding(usb_id=5)
other = threading.Thread(target=holding.read_motor_angles)
other.start()
held.wait(30)
threading.Thread(target=lambda: (asking.wait(30), os.kill(os.getpid(), signal.SIGINT))).start()
begun = time.perf_counter()
try:
    holding.read_motor_angles()
    print("waited", flush=True)
except KeyboardInterrupt:
    print("interrupted after", round(time.perf_counter() - begun), "s", flush=True)
release.set()
other.join()
"""


def test_a_read_back_from_inside_a_frame_hook_never_hangs():
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", HOOK_SCRIPT], capture_output=True, text=True,
                          timeout=60)
    lines = [line for line in done.stdout.splitlines() if line.startswith(("hook", "outer",
                                                                           "interrupted",
                                                                           "waited"))]
    refused = ("hook RuntimeError: a read-back was called from inside a read-back of the same "
               "controller (from a frame hook); it cannot wait for itself")
    zero = "outer [0.0, 0.0, 0.0, 0.0, 0.0, 0.0]"
    # Each nested read-back is refused with a clear error, and the outer one still answers.
    assert lines == [refused, zero] * 4 + ["interrupted after 0 s"], done.stdout + done.stderr


@pytest.mark.parametrize("lang, text, error", [
    ("zh", "未读取关节角度：位置查询未能发送\n未能读回关节角度：last_degrees 已置为 None，"
           "从它出发的运动将被拒绝，直到读回关节角度（set_free_mode(0) 会使能电机并读回关节角度）",
     "last_degrees 包含 None 值"),
    ("en", "Joint angles not read: the position query could not be sent\n"
           "Joint angles not read back: last_degrees is set to None, and moves that start from "
           "it are refused until the arm is read back (set_free_mode(0) enables the drives and "
           "reads it back)", "last_degrees contains None")])
def test_leaving_free_mode_without_a_query_says_so(mc, bus, capsys, lang, text, error):
    mc.set_language(lang)
    mc.last_degrees = [1, 2, 3, 4, 5, 6]
    bus.write_status = servodeck.PCAN_ERROR_XMTFULL
    with pytest.raises(servodeck.UnknownPositionError, match=f"^{error}$"):
        mc.set_free_mode(0)
    # The arm was never asked where the hand left it: the memory of it is not trusted.
    assert mc.free_mode is False and mc.last_degrees == [None] * 6
    assert capsys.readouterr().out == text + "\n"
    assert [data for _, data in bus.sent()] == [(0xF3, 0xAB, 0x01, 0x00, 0x6B)] * 6 + [(0x36, 0x6B)]
