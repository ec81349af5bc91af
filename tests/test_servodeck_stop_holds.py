"""The emergency stop on the simulated arm through host wrapper objects: whatever the host's
wrapper does, the last frame every drive receives is its stop frame, and nothing asked for
before a stop reaches the bus after it."""

import threading
import time

import pytest

from velmora_servodeck import PCANBasic as pcan
from velmora_servodeck import servodeck

from helpers import JOINTS, TOOL_DOWN, joints_at_start, motor

STOP_FRAME = (0xFE, 0x98, 0x00, 0x6B)


def drive_of(node):
    return node & ~0xFF


def frames_of(log, drive):
    """(time, DATA) of every frame that reached `drive` (its second-packet address included)."""
    return [(t, data) for t, node, data in log if drive_of(node) == drive]


def ends_with_its_stop(log, drive):
    frames = frames_of(log, drive)
    return bool(frames) and frames[-1][1] == STOP_FRAME


def forwarding_wrapper(write=None):
    """A host's own wrapper class around the adapter layer; `write(inner, handle, msg)` may
    take the place of the plain forwarding Write."""

    class HostWrapper:
        def __init__(self):
            self._inner = pcan.PCANBasic()

        def Write(self, handle, msg):
            if write is None:
                return self._inner.Write(handle, msg)
            return write(self._inner, handle, msg)

        def __getattr__(self, name):
            return getattr(self._inner, name)

    return HostWrapper


@pytest.fixture
def host_arm(monkeypatch, capsys):
    """A controller on a fresh simulated arm through a host wrapper class set by the test."""
    made = []

    def build(wrapper_class, channel=pcan.PCAN_USBBUS1, usb_id=1):
        monkeypatch.setattr(servodeck, "PCANBasic", wrapper_class)
        sim = pcan.simulate(channel)
        mc = servodeck.MotorControl(usb_id)
        assert mc.initialized
        capsys.readouterr()
        sim.clear_log()
        made.append((mc, sim))
        return mc, sim

    yield build
    for mc, _ in made:
        mc.closeCAN()
    for _, sim in made:
        sim.detach()


def test_a_write_outlasting_the_stops_wait_is_followed_by_its_stop_frame_again(host_arm, capsys):
    def slow_position_packets(inner, handle, msg):
        if msg.DATA[0] == 0xFD:
            time.sleep(1.0)
        return inner.Write(handle, msg)

    mc, sim = host_arm(forwarding_wrapper(slow_position_packets))
    mover = threading.Thread(target=mc.position_mode, args=(0x100, 0, 60, 0, 3200, 1))
    mover.start()
    time.sleep(0.1)
    raised = time.perf_counter()
    mc.set_emergency_stop()
    stopping = time.perf_counter() - raised
    mover.join(10)
    assert not mover.is_alive()
    log = sim.log()
    # The stop waited its bounded while, not for the host's write.
    assert 0.4 <= stopping < 0.95
    sent = [data for _, data in frames_of(log, 0x100)]
    assert sent == [STOP_FRAME, sent[1], STOP_FRAME] and sent[1][0] == 0xFD and len(sent[1]) == 8
    assert all(ends_with_its_stop(log, drive) for drive in JOINTS)
    time.sleep(0.05)
    assert not sim.state(0x100).moving and sim.state(0x100).position == 0.0
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "紧急停止已激活！"
    assert out[1].startswith("急停：0.5 秒后仍有命令未离开适配器")
    assert "急停命令已再次发送至 0x100：急停后仍有命令到达该电机" in out
    # The second packet had not reached the host: it is refused.
    assert "紧急停止状态下，忽略新命令：(253, 128, 1, 0, 107)" in out


@pytest.mark.parametrize("lang, said", [
    ("zh", "急停命令已再次发送至 0x200：急停后仍有命令到达该电机"),
    ("en", "Emergency stop sent again to 0x200: a command reached it after its stop")])
def test_a_stop_raised_inside_the_write_of_a_first_packet(host_arm, capsys, lang, said):
    controller = []

    def stop_before_the_first_packet(inner, handle, msg):
        if msg.DATA[0] == 0xFD and msg.LEN == 8 and not controller[0].emergency_stop_active:
            controller[0].set_emergency_stop()
        return inner.Write(handle, msg)

    mc, sim = host_arm(forwarding_wrapper(stop_before_the_first_packet))
    controller.append(mc)
    mc.set_language(lang)
    mc.position_mode(0x200, 0, 60, 0, 3200, 1)
    log = sim.log()
    # The first packet went out behind the stop frames and is followed by the stop again;
    # the second packet never left.
    sent = [data for _, data in frames_of(log, 0x200)]
    assert sent == [STOP_FRAME, sent[1], STOP_FRAME] and sent[1][0] == 0xFD and len(sent[1]) == 8
    assert all(ends_with_its_stop(log, drive) for drive in JOINTS)
    time.sleep(0.05)
    assert not sim.state(0x200).moving and sim.state(0x200).position == 0.0
    assert said in capsys.readouterr().out.splitlines()


def test_a_line_asked_for_before_a_stop_never_runs_after_its_release(arm, capsys):
    mc, sim = arm
    own = mc.ikfast_solver

    class SlowSolver:
        """The host's own solver object: 20 ms a pose."""

        def velmora_ikfast_fk(self, *args, **kwargs):
            return own.velmora_ikfast_fk(*args, **kwargs)

        def velmora_ikfast_ik_from_R(self, *args, **kwargs):
            time.sleep(0.02)
            return own.velmora_ikfast_ik_from_R(*args, **kwargs)

    mc.last_degrees = before = motor(joints_at_start(mc))       # at [300, 0, 400], tool down
    mc.ikfast_solver = SlowSolver()
    timers = [threading.Timer(0.3, mc.set_emergency_stop, (True,)),
              threading.Timer(0.4, mc.set_emergency_stop, (False,))]
    for timer in timers:
        timer.start()
    begun = time.perf_counter()
    result = mc.ros2_linear_move_execute([300, 100, 400], TOOL_DOWN, 'zyx', 2.0)   # 50 samples
    took = time.perf_counter() - begun
    for timer in timers:
        timer.join()
    assert took > 0.6          # still planning when the stop was released
    assert result == (False, 0.0, 0, "紧急停止阻止了直线运动")
    assert [f for f in sim.log() if f[2][0] == 0xFD] == []
    # The release read the arm back where it stands; nothing of the line was remembered.
    assert before != [0.0] * 6 and mc.last_degrees == [0.0] * 6


def test_a_stop_on_one_controller_raised_inside_anothers_write_waits_for_its_own(host_arm,
                                                                                   capsys):
    # Controller B has a position command inside its host's Write when controller A's host,
    # inside a write of A's own, raises B's stop: B's stop waits for B's write, not A's.
    both = {}
    b_writing = threading.Event()

    def slow_b(inner, handle, msg):
        if msg.DATA[0] == 0xFD:
            b_writing.set()
            time.sleep(0.3)
        return inner.Write(handle, msg)

    def stops_b(inner, handle, msg):
        if msg.DATA[0] == 0xFD and msg.LEN == 8:
            assert b_writing.wait(5)
            both["b"].set_emergency_stop()
        return inner.Write(handle, msg)

    a, sim_a = host_arm(forwarding_wrapper(stops_b))
    b, sim_b = host_arm(forwarding_wrapper(slow_b), pcan.PCAN_USBBUS2, 2)
    both["b"] = b
    mover = threading.Thread(target=b.position_mode, args=(0x300, 0, 60, 0, 3200, 1))
    mover.start()
    a.position_mode(0x100, 0, 60, 0, 800, 1)
    mover.join(10)
    log = sim_b.log()
    # B's stop frame came after its in-flight first packet; its second packet was refused.
    assert [data[0] for _, data in frames_of(log, 0x300)] == [0xFD, 0xFE]
    assert all(ends_with_its_stop(log, drive) for drive in JOINTS)
    assert "急停命令已再次发送至" not in capsys.readouterr().out
    # A's own command went out whole: the stop was B's.
    assert [len(data) for _, data in frames_of(sim_a.log(), 0x100)] == [8, 5]
