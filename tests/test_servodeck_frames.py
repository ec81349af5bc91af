"""Every command's frames on the bus, the two write filters, and write/read results."""

import threading
import types

import pytest

from velmora_servodeck import servodeck

from helpers import JOINTS, RATIOS, STOP, reply, stop_quietly

COMMANDS = [
    ("speed_mode", (0x200, 1, 300, 10), [(0x200, (0xF6, 0x01, 0x01, 0x2C, 0x0A, 0x00, 0x6B))]),
    ("position_mode", (0x100, 0, 30, 10, 800, 1),
     [(0x100, (0xFD, 0x00, 0x00, 0x1E, 0x0A, 0x00, 0x00, 0x03)),
      (0x101, (0xFD, 0x20, 0x01, 0x00, 0x6B))]),
    ("position_mode", (0x300, 1, 0xABCD, 0, -1, 1, 0),
     [(0x300, (0xFD, 0x01, 0xAB, 0xCD, 0x00, 0xFF, 0xFF, 0xFF)),
      (0x301, (0xFD, 0xFF, 0x01, 0x00, 0x6B))]),
    ("position_mode", (0x600, 1, 5, 0, 2**32 + 5, 1),
     [(0x600, (0xFD, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00)),
      (0x601, (0xFD, 0x05, 0x01, 0x00, 0x6B))]),
    ("read_system_params", (0x400,), [(0x400, (0x43, 0x7A, 0x6B))]),
    ("sync_motion", (0x100,), [(0x100, (0xFF, 0x66, 0x6B))]),
    ("gripper_on", (), [(0x700, (0xAD, 0x01, 0x00, 0x6B))]),
    ("gripper_off", (), [(0x700, (0xAD, 0x00, 0x00, 0x6B))]),
    ("servo_gripper", (300,), [(0x700, (0xAE, 0x01, 0x2C, 0x6B))]),
    ("servo_gripper", (-1,), [(0x700, (0xAE, 0x01, 0xFF, 0x6B))]),
    ("emergency_stop", (), [(a, STOP) for a in JOINTS]),
    ("emergency_stop", (1,), [(a, (0xFE, 0x98, 0x01, 0x6B)) for a in JOINTS]),
    ("enable_motors", (), [(a, (0xF3, 0xAB, 0x01, 0x00, 0x6B)) for a in JOINTS]),
    ("enable_motors", (None,), [(a, (0xF3, 0xAB, 0x00, 0x00, 0x6B)) for a in JOINTS]),
    ("enable_motors", ("yes",), [(a, (0xF3, 0xAB, 0x01, 0x00, 0x6B)) for a in JOINTS]),
    ("trigger_home", (0x300, 2), [(0x300, (0x9A, 0x02, 0x00, 0x6B))]),
    ("trigger_home", (0x300, 1, 1), [(0x300, (0x9A, 0x01, 0x01, 0x6B))]),
    ("check_home_status", (0x200,), [(0x200, (0x3B, 0x6B))]),
    ("read_zero_parameters", (0x500, False), [(0x500, (0x22, 0x6B))]),
    ("read_motor_angles", (0,), [(a, (0x36, 0x6B)) for a in JOINTS] * 2),
    ("read_motor_angles_old", (), [(a, (0x36, 0x6B)) for a in JOINTS]),
]


@pytest.mark.parametrize("method, args, frames", COMMANDS)
def test_command_frames(mc, bus, method, args, frames):
    getattr(mc, method)(*args)
    assert bus.sent() == frames
    for frame_id, data, length, msgtype, _ in bus.frames:
        assert (length, msgtype) == (len(data), servodeck.PCAN_MESSAGE_EXTENDED.value)


@pytest.mark.parametrize("call, error", [
    (lambda mc: mc.servo_gripper(90.0), TypeError),
    (lambda mc: mc.position_mode(0x100, 0, 30.0, 10, 800, 1), TypeError),
    (lambda mc: mc.position_mode(0x100, 0, 70000, 10, 800, 1), ValueError),
    (lambda mc: mc.speed_mode(0x100, 256, 1, 1), ValueError),
    (lambda mc: mc.WriteMessages(0x100, ()), ValueError),
    (lambda mc: mc.WriteMessages(0x100, tuple(range(9))), ValueError),
    (lambda mc: mc.WriteMessages(0x100, (0x36, 300)), ValueError),
])
def test_invalid_arguments_send_nothing(mc, bus, call, error):
    with pytest.raises(error):
        call(mc)
    assert bus.sent() == []
    assert mc._high_priority_write is False


def test_write_result_and_read(mc, bus):
    assert mc.WriteMessages(address=0x100, data=(0x36, 0x6B)) is True
    assert mc.ReadMessages() is None
    bus.write_status = servodeck.PCAN_ERROR_INITIALIZE
    assert mc.WriteMessages(0x100, (0x36, 0x6B)) is False
    frame = reply(0x100, 0x36)
    bus.rx.append(frame)
    assert mc.ReadMessages() is frame


def test_emergency_filter_passes_only_stop_and_position_query(mc, bus, capsys):
    stop_quietly(mc, bus, capsys)
    assert mc.WriteMessages(0x100, (0xF3, 0xAB, 0x01, 0x00, 0x6B)) is False
    assert mc.WriteMessages(0x100, [0xAD, 0x6B]) is False
    assert mc.position_mode(0x100, 0, 30, 10, 800, 1) is None
    assert capsys.readouterr().out == (
        "紧急停止状态下，忽略新命令：(243, 171, 1, 0, 107)\n"
        "紧急停止状态下，忽略新命令：[173, 107]\n"
        "紧急停止状态下，忽略新命令：(253, 0, 0, 30, 10, 0, 0, 3)\n"
        "紧急停止状态下，忽略新命令：(253, 32, 1, 0, 107)\n")
    assert mc._high_priority_write is False
    assert mc.WriteMessages(0x100, STOP) is True
    assert mc.WriteMessages(0x100, (0x36, 0x6B)) is True
    assert bus.sent() == [(0x100, STOP), (0x100, (0x36, 0x6B))]


def test_emergency_stop_stores_what_it_is_given_and_release_only_reads_back(mc, bus, capsys):
    mc.set_emergency_stop("on")
    assert mc.emergency_stop_active == "on"
    bus.frames.clear()
    mc.set_emergency_stop(False)
    # The release asks where the arm is; no drive answers here, so the memory of the arm is
    # no longer trusted: a move cannot start from it.
    assert {data for _, data in bus.sent()} == {(0x36, 0x6B)}
    assert mc.last_degrees == [None] * 6
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "紧急停止已激活！" and out[1] == "紧急停止解除，恢复运动。"
    assert out[-1].startswith("未能读回关节角度：last_degrees 已置为 None")
    bus.frames.clear()
    mc.set_emergency_stop(True)
    assert bus.sent() == [(a, STOP) for a in JOINTS]
    mc.enable_motors(True)
    assert capsys.readouterr().out.count("忽略新命令：(243, 171, 1, 0, 107)") == 6


def test_emergency_stop_is_paced_10_ms_per_drive(mc, bus):
    mc.set_emergency_stop()
    times = [f[4] for f in bus.frames]
    gaps = [b - a for a, b in zip(times, times[1:])]
    assert len(times) == 6 and min(gaps) >= 0.009 and max(gaps) < 0.05


@pytest.mark.parametrize("emergency", [False, True])
def test_priority_filter_defers_low_priority_frames_silently(mc, bus, capsys, emergency):
    if emergency:
        mc.set_emergency_stop()
    bus.frames.clear()
    capsys.readouterr()
    mc._high_priority_write = True
    assert mc.WriteMessages(0x100, (0x36, 0x6B), low_priority=True) is False
    assert mc.read_motor_angles() is None
    assert mc.WriteMessages(0x100, (0x36, 0x6B)) is True
    mc._high_priority_write = False
    assert mc.WriteMessages(0x100, (0x36, 0x6B), True) is True
    assert bus.sent() == [(0x100, (0x36, 0x6B))] * 2
    assert capsys.readouterr().out == ""


def test_position_commands_in_flight_are_counted(mc, bus):
    """A command finishing must not reopen the gap of another still between its packets."""
    entered, release = threading.Event(), threading.Event()
    original = bus.respond

    def hold_first_packet(frame_id, data):
        if frame_id == 0x100 and data[0] == 0xFD and len(data) == 8:
            entered.set()
            release.wait(5)
        return original(frame_id, data) if original else ()

    bus.respond = hold_first_packet
    slow = threading.Thread(target=mc.position_mode, args=(0x100, 0, 30, 10, 800, 1))
    slow.start()
    assert entered.wait(5)
    mc.position_mode(0x200, 0, 30, 10, 800, 1)
    assert mc._high_priority_write is True
    assert mc.read_motor_angles() is None
    release.set()
    slow.join(5)
    assert mc._high_priority_write is False
    assert [f for f in bus.sent() if f[1][0] == 0x36] == []
    assert sorted(f[0] for f in bus.sent()) == [0x100, 0x101, 0x200, 0x201]


def test_host_may_set_the_stop_flag_and_wrapper_errors_propagate(mc, bus, capsys):
    mc.emergency_stop_active = 1
    mc.gripper_on()
    mc.emergency_stop_active = 0
    mc.gripper_on()
    assert bus.sent() == [(0x700, (0xAD, 0x01, 0x00, 0x6B))]
    assert capsys.readouterr().out == "紧急停止状态下，忽略新命令：(173, 1, 0, 107)\n"

    def broken(frame_id, data):
        raise RuntimeError("adapter gone")

    bus.respond = broken
    with pytest.raises(RuntimeError, match="adapter gone"):
        mc.position_mode(0x100, 0, 30, 10, 800, 1)
    assert bus.sent()[-1] == (0x100, (0xFD, 0x00, 0x00, 0x1E, 0x0A, 0x00, 0x00, 0x03))
    assert mc._high_priority_write is False


def message(node, data, **more):
    """A received message as a host wrapper may hand it over: DATA not padded to eight bytes."""
    return types.SimpleNamespace(ID=node, DATA=tuple(data), **more)


POSITION = (0x36, 0x00, 0x00, 0x01, 0x00, 0x00, 0x6B)     # count 65536


@pytest.mark.parametrize("make, read", [
    (lambda node: message(node, POSITION), True),
    (lambda node: message(node, POSITION[:6]), True),                   # the count's last byte
    (lambda node: message(node, POSITION + (0,), LEN=7), True),
    (lambda node: message(node, POSITION[:5]), False),                  # no room for the count
    (lambda node: message(node, POSITION[:5] + (0,) * 3, LEN=5), False),
    (lambda node: message(node, (0x36,)), False),
])
def test_reply_too_short_for_its_layout_is_no_reply(mc, bus, capsys, make, read):
    bus.respond = lambda node, data: [make(node)] if data == (0x36, 0x6B) else ()
    angles = mc.read_motor_angles()
    if read:
        assert angles == [360 / r for r in RATIOS]
    else:
        assert angles is None
        assert capsys.readouterr().out.endswith("[None, None, None, None, None, None]，请稍后再试\n")


@pytest.mark.parametrize("first, error", [
    (message(0x100, (0x36, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x6B)), None),
    (message(0x100, (0x36, 0x00, 0x00, 0x01, 300, 0x00, 0x6B)), ValueError),
    (message(0x100, (0x36, 0x00, 0x00, 0x01, -1, 0x00, 0x6B)), ValueError),
    (message(0x100, (0x36, 0x00, 0x00, 0x01, 1.0, 0x00, 0x6B)), TypeError),
    (message(2**64, POSITION), ValueError),
    (message(-1, POSITION), ValueError),
    (message(0x100, POSITION, LEN=2**64), ValueError),
])
def test_received_values_outside_their_field_are_refused(mc, bus, first, error):
    bus.respond = lambda node, data: [first if node == 0x100 else message(node, POSITION)]
    if error is None:
        assert mc.read_motor_angles()[0] == round(0x00012C00 * 360 / 65536 / 25, 2)
        return
    with pytest.raises(error):
        mc.read_motor_angles()


@pytest.mark.parametrize("call", [
    lambda mc: mc.execute_motors_for_all_steps([[0.01, [2**70, 10, 5, 0]]]),
    lambda mc: mc.execute_motors_for_all_steps([[0.01, [-2**70, 10, 5, 0]]]),
])
def test_drive_index_too_large_is_an_index_error(mc, bus, call):
    with pytest.raises(IndexError):
        call(mc)
    assert bus.sent() == []
