"""The emergency stop on the simulated arm through host wrapper objects: whatever the host's
wrapper does, the last frame every drive receives is its stop frame, and nothing asked for
before a stop reaches the bus after it."""

import threading
import time

import pytest

from velmora_servodeck import PCANBasic as pcan
from velmora_servodeck import servodeck

from conftest import WRAPPERS
from helpers import (JOINTS, TOOL_DOWN, When, joints_at_start, motor, point, wait_until,
                     wait_until_taken)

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
    inside, let_go = threading.Event(), threading.Event()

    def held_position_packets(inner, handle, msg):
        if msg.DATA[0] == 0xFD:
            inside.set()
            let_go.wait(10)
        return inner.Write(handle, msg)

    mc, sim = host_arm(forwarding_wrapper(held_position_packets))
    mover = threading.Thread(target=mc.position_mode, args=(0x100, 0, 60, 0, 3200, 1))
    mover.start()
    assert inside.wait(10)
    raised = time.perf_counter()
    mc.set_emergency_stop()
    stopping = time.perf_counter() - raised
    # The stop waited its bounded while, and returned with the host's write still held.
    assert stopping >= 0.4 and mover.is_alive()
    let_go.set()
    mover.join(10)
    assert not mover.is_alive()
    log = sim.log()
    sent = [data for _, data in frames_of(log, 0x100)]
    assert sent == [STOP_FRAME, sent[1], STOP_FRAME] and sent[1][0] == 0xFD and len(sent[1]) == 8
    assert all(ends_with_its_stop(log, drive) for drive in JOINTS)
    wait_until_taken(sim)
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
    wait_until_taken(sim)
    assert not sim.state(0x200).moving and sim.state(0x200).position == 0.0
    assert said in capsys.readouterr().out.splitlines()


def test_a_line_asked_for_before_a_stop_never_runs_after_its_release(arm, capsys):
    mc, sim = arm
    own = mc.ikfast_solver

    solved, released = [], threading.Event()

    class SlowSolver:
        """The host's own solver object: 20 ms a pose; the 15th waits until a stop raised by
        another thread has been released."""

        def velmora_ikfast_fk(self, *args, **kwargs):
            return own.velmora_ikfast_fk(*args, **kwargs)

        def velmora_ikfast_ik_from_R(self, *args, **kwargs):
            solved.append(None)
            if len(solved) == 15:
                released.wait(10)
            time.sleep(0.02)
            return own.velmora_ikfast_ik_from_R(*args, **kwargs)

    mc.last_degrees = before = motor(joints_at_start(mc))       # at [300, 0, 400], tool down
    mc.ikfast_solver = SlowSolver()
    stop = When(lambda: len(solved) >= 15, lambda: mc.set_emergency_stop(True),
                lambda: mc.set_emergency_stop(False), released.set)
    begun = time.perf_counter()
    result = mc.ros2_linear_move_execute([300, 100, 400], TOOL_DOWN, 'zyx', 2.0)   # 50 samples
    took = time.perf_counter() - begun
    stop.finish()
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


# ---------------------------------------------------------------- calls that meet a stop

def frames_after_the_stop(log):
    """Every frame but a stop frame or a position query (the release's read-back) that reached
    a drive at or after the first stop frame."""
    stops = [t for t, _, data in log if data == STOP_FRAME]
    assert stops, "the stop reached the bus"
    return [(node, data) for t, node, data in log if t >= stops[0] and data[0] not in (0xFE, 0x36)]


class Inside:
    """Holds the call on the thread `caller` inside itself, from where it shows that it is in,
    until `let_go()`: a message it says (through the object's `_t`), or its delay, which a start
    reads before it waits."""

    def __init__(self, mc, caller):
        self.entered, self._go = threading.Event(), threading.Event()
        own = mc._t

        def t(key, **kwargs):
            if threading.current_thread() is caller:
                self._hold()
            return own(key, **kwargs)
        mc._t = t

    def _hold(self):
        self.entered.set()
        self._go.wait(10)

    def delay(self, seconds):
        inside = self

        class Delay:
            def __float__(self):
                inside._hold()
                return float(seconds)
        return Delay()

    def let_go(self):
        self._go.set()


def homing(mc, sim, inside):
    sim.homing_duration = 0.3
    return mc.sequential_home_all()


def late_start(mc, sim, inside):
    return mc.delayed_motor_start(4, 30, 0, 3200, inside.delay(0.3), time.perf_counter())


def start_with_a_delay(mc, sim, inside):
    return mc.motor_start(4, 30, 0, 3200, inside.delay(0.3))


def trajectory_point(mc, sim, inside):
    mc._trajectory_start_time = None
    return mc.dynamic_move_with_velocity(point([0.1] * 6, [0.5] * 6, sec=0, nanosec=300_000_000))


# (the call, entered before the stop or during it, what it returns, the start of a line it
# prints and how often). A call entered before a stop is ended by it; one entered during a stop
# is refused whatever its delay; neither sends anything after the stop, its release included.
IGNORED_START = "紧急停止状态下，电机5启动命令被忽略"
MEETING_A_STOP = [
    (homing, "before", False, "电机 0x100 回零中止：急停结束了回零，其后的电机未回零。", 1),
    (late_start, "during", None, IGNORED_START, 1),
    (start_with_a_delay, "during", None, IGNORED_START, 1),
    # Not waited for: every packet is refused at once, while the stop holds.
    (trajectory_point, "during", "no wait", "紧急停止状态下，忽略新命令：(253, ", 12),
]


@pytest.mark.parametrize("wrapper", ["native", "python", "slow"])
@pytest.mark.parametrize("call, entered, result, said, times", MEETING_A_STOP)
def test_a_call_that_meets_a_stop_sends_nothing_after_it(arm, capsys, call, entered, result,
                                                         said, times):
    mc, sim = arm
    for trial in range(2):
        outcome = []
        caller = threading.Thread(target=lambda: outcome.append(call(mc, sim, inside)))
        if entered == "before":
            inside = None
            caller.start()
            # The first joint is being polled.
            wait_until(lambda: any(data[0] == 0x3B for _, _, data in sim.log()))
            mc.set_emergency_stop()
            mc.set_emergency_stop(False)
        else:
            mc.set_emergency_stop()
            inside = Inside(mc, caller)
            caller.start()
            # Released while the call is still inside, whatever delay it was given.
            assert inside.entered.wait(10)
            mc.set_emergency_stop(False)
            inside.let_go()
        # The call has returned: it starts no thread, so nothing of it is left to come.
        caller.join(10)
        assert not caller.is_alive()
        vars(mc).pop("_t", None)
        assert frames_after_the_stop(sim.log()) == [], f"trial {trial}"
        if result == "no wait":
            assert outcome[0] < 0.05, f"trial {trial}"
        else:
            assert outcome == [result], f"trial {trial}"
        out = capsys.readouterr().out.splitlines()
        assert sum(line.startswith(said) for line in out) == times, f"trial {trial}: {out}"
        sim.clear_log()


@pytest.mark.parametrize("lang, said", [
    ("zh", "电机 0x100 回零中止：急停结束了回零，其后的电机未回零。"),
    ("en", "Homing of motor 0x100 aborted: an emergency stop ended homing; the motors after it "
           "are not homed.")])
def test_a_stop_ends_homing_at_once_and_says_so(arm, capsys, lang, said):
    mc, sim = arm
    mc.set_language(lang)
    sim.homing_duration = 5.0
    # Raised once the first joint's homing has begun.
    stop = When(lambda: any(data[0] == 0x9A for _, _, data in sim.log()), mc.set_emergency_stop)
    begun = time.perf_counter()
    assert mc.sequential_home_all() is False
    took = time.perf_counter() - begun
    assert took < 1.5                 # not the joint's five seconds, nor a poll's whole round
    stop.finish()
    # The call may say so before the stop has said it is active: it ends as the stop is raised.
    assert capsys.readouterr().out.splitlines().count(said) == 1
    assert [node for _, node, data in sim.log() if data[0] == 0x9A] == [0x100]
    mc.set_emergency_stop(False)


@pytest.mark.parametrize("fault, times, said", [
    ("raises", 1, []),
    ("refuses", 1, []),
    # A drive still without its stop after the second try is said, and the error handed on.
    ("raises", 2, ["急停命令未送达: 0x300"]),
])
def test_a_stop_frame_the_host_failed_to_send_is_sent_again(host_arm, capsys, fault, times,
                                                            said):
    failed = []

    def fails_on_the_stop_to_0x300(inner, handle, msg):
        if msg.ID == 0x300 and msg.DATA[0] == 0xFE and len(failed) < times:
            failed.append(time.perf_counter())
            if fault == "raises":
                raise OSError("the adapter's driver hiccupped")
            return pcan.PCAN_ERROR_XMTFULL
        return inner.Write(handle, msg)

    mc, sim = host_arm(forwarding_wrapper(fails_on_the_stop_to_0x300))
    mc.position_mode(0x300, 0, 100, 0, 320000, 1)                # a long move of joint 3
    wait_until(lambda: sim.state(0x300).moving)
    if fault == "raises":
        # The host's first error is handed on once every drive has had its stop frame.
        with pytest.raises(OSError, match="hiccupped"):
            mc.set_emergency_stop()
    else:
        mc.set_emergency_stop()
    log = sim.log()
    assert len(failed) == times
    others = [drive for drive in JOINTS if drive != 0x300]
    assert all(ends_with_its_stop(log, drive) for drive in others)
    if not said:
        # Tried again after the first round, paced as it is, and now it holds.
        again = [t for t, data in frames_of(log, 0x300) if data == STOP_FRAME]
        last_of_round = max(t for t, node, data in log if node == 0x600 and data == STOP_FRAME)
        assert len(again) == 1 and again[0] > last_of_round
        assert ends_with_its_stop(log, 0x300)
        wait_until(lambda: not sim.state(0x300).moving)
    assert capsys.readouterr().out.splitlines() == ["紧急停止已激活！"] + said
    assert mc.emergency_stop_active is True


@pytest.mark.parametrize("fault, times, said", [
    ("refuses", 1, "急停命令已再次发送至 0x300：急停后仍有命令到达该电机"),
    ("raises", 1, "急停命令已再次发送至 0x300：急停后仍有命令到达该电机"),
    # Still missed after its second try: said, and the drive is left as the bus left it.
    ("refuses", 2, "急停命令未送达: 0x300"),
])
def test_a_stop_sent_again_after_a_late_frame_is_tried_again(host_arm, capsys, fault, times,
                                                             said):
    round_sent, held = threading.Event(), threading.Event()
    stops, failed = [], []

    def holds_the_second_packet(inner, handle, msg):
        data = tuple(msg.DATA)[:msg.LEN]
        if msg.ID == 0x301:
            # Past the gate when the stop is raised, and on the bus only after its frames: the
            # drive takes the whole command behind its stop.
            held.set()
            assert round_sent.wait(10)
        elif msg.ID == 0x300 and data == STOP_FRAME:
            stops.append(time.perf_counter())
            if len(stops) > 1 and len(failed) < times:       # the stop sent after that command
                failed.append(fault)
                if fault == "raises":
                    raise OSError("the adapter's driver hiccupped")
                return pcan.PCAN_ERROR_XMTFULL
        sent = inner.Write(handle, msg)
        if msg.ID == 0x600 and data == STOP_FRAME:
            round_sent.set()
        return sent

    mc, sim = host_arm(forwarding_wrapper(holds_the_second_packet))
    errors = []

    def move():                                    # a long move of joint 3
        try:
            mc.position_mode(0x300, 0, 100, 0, 320000, 1)
        except OSError as e:
            errors.append(e)

    mover = threading.Thread(target=move)
    mover.start()
    assert held.wait(10)
    mc.set_emergency_stop()
    mover.join(10)
    assert not mover.is_alive()
    log = sim.log()
    assert failed == [fault] * times
    # The command reached the drive after the round of stop frames.
    assert [data[0] for _, data in frames_of(log, 0x300)][:3] == [0xFD, 0xFE, 0xFD]
    out = capsys.readouterr().out.splitlines()
    assert said in out
    assert all(ends_with_its_stop(log, drive) for drive in JOINTS if drive != 0x300)
    if times == 1:
        # Tried again, paced as the stop's own frames are, and now the drive holds.
        assert len(stops) == 3 and stops[2] - stops[1] >= 0.01
        assert ends_with_its_stop(log, 0x300)
        assert not any(line.startswith("急停命令未送达") for line in out)
        wait_until(lambda: not sim.state(0x300).moving)
    else:
        assert sim.state(0x300).moving
    # The host's error reaches the call whose frame came late, once the drive has its stop.
    assert [str(e) for e in errors] == (["the adapter's driver hiccupped"] if fault == "raises"
                                        else [])


@pytest.mark.parametrize("refusals, seen", [
    (0, [True, True]),
    # Its second try passes through WriteMessages as well.
    (1, [True, False, True]),
])
def test_the_stop_sent_again_after_a_late_frame_passes_through_WriteMessages(monkeypatch, capsys,
                                                                              refusals, seen):
    round_sent, held = threading.Event(), threading.Event()
    refused, written = [], []

    def holds_the_second_packet(inner, handle, msg):
        data = tuple(msg.DATA)[:msg.LEN]
        if msg.ID == 0x301:
            held.set()                           # on the bus only after the round of stops
            assert round_sent.wait(10)
        elif msg.ID == 0x300 and data == STOP_FRAME and round_sent.is_set():
            if len(refused) < refusals:          # the stop sent after that command
                refused.append(data)
                return pcan.PCAN_ERROR_XMTFULL
        sent = inner.Write(handle, msg)
        if msg.ID == 0x600 and data == STOP_FRAME:
            round_sent.set()
        return sent

    class SeesEveryFrame(servodeck.MotorControl):
        def WriteMessages(self, address, data, low_priority=False):
            sent = super().WriteMessages(address, data, low_priority)
            written.append((address, tuple(data), sent))
            return sent

    monkeypatch.setattr(servodeck, "PCANBasic", forwarding_wrapper(holds_the_second_packet))
    sim = pcan.simulate(pcan.PCAN_USBBUS1)
    mc = SeesEveryFrame()
    try:
        mover = threading.Thread(target=mc.position_mode, args=(0x300, 0, 100, 0, 320000, 1))
        mover.start()
        assert held.wait(10)
        mc.set_emergency_stop()
        mover.join(10)
        assert not mover.is_alive()
        stops = [sent for address, data, sent in written if (address, data) == (0x300, STOP_FRAME)]
        assert stops == seen
        assert len(frames_of(sim.log(), 0x300)) == 4 and ends_with_its_stop(sim.log(), 0x300)
        assert "急停命令已再次发送至 0x300：急停后仍有命令到达该电机" in capsys.readouterr().out
    finally:
        mc.closeCAN()
        sim.detach()


# ---------------------------------------------------------------- enable and disable frames

ENABLE, DISABLE = (0xF3, 0xAB, 0x01, 0x00, 0x6B), (0xF3, 0xAB, 0x00, 0x00, 0x6B)


@pytest.fixture
def held_call(wrapper, monkeypatch, capsys):
    """Builds a host's controller on a fresh simulated arm that holds a call of the thread named
    "caller" inside host code until the test lets it go: in its WriteMessages (at the first
    command frame, neither a stop nor a query) or where it reads motor_address, as `hold` says."""
    if wrapper != "native":
        monkeypatch.setattr(servodeck, "PCANBasic", WRAPPERS[wrapper])
    sim = pcan.simulate(pcan.PCAN_USBBUS1)
    entered, go_on = threading.Event(), threading.Event()
    made = []

    def held():
        if threading.current_thread().name == "caller" and not entered.is_set():
            entered.set()
            assert go_on.wait(10)

    class HoldsWrites(servodeck.MotorControl):
        def WriteMessages(self, address, data, low_priority=False):
            if data[0] not in (STOP_FRAME[0], 0x36):
                held()
            return super().WriteMessages(address, data, low_priority)

    class HoldsAddresses(servodeck.MotorControl):
        @property
        def motor_address(self):
            held()
            return self._addresses

        @motor_address.setter
        def motor_address(self, value):
            self._addresses = value

    def build(hold):
        mc = {"WriteMessages": HoldsWrites, "motor_address": HoldsAddresses}[hold]()
        assert mc.initialized
        made.append(mc)
        capsys.readouterr()
        sim.clear_log()
        return mc, sim, entered, go_on

    yield build
    go_on.set()
    for mc in made:
        mc.closeCAN()
    sim.detach()


@pytest.mark.parametrize("wrapper", ["native", "python", "slow"])
@pytest.mark.parametrize("call, sends, entered_at, hold", [
    (("enable_motors", True), ENABLE, "during", "motor_address"),
    (("enable_motors", True), ENABLE, "before", "WriteMessages"),
    # Free mode lets the drives go: after the stop they must still hold.
    (("set_free_mode", 1), DISABLE, "before", "WriteMessages"),
    (("set_free_mode", 1), DISABLE, "before", "motor_address"),
])
def test_enable_frames_of_a_call_that_meets_a_stop_never_follow_it(held_call, capsys, call,
                                                                  sends, entered_at, hold):
    mc, sim, entered, go_on = held_call(hold)
    if entered_at == "during":
        mc.set_emergency_stop()
    method, argument = call
    caller = threading.Thread(target=getattr(mc, method), args=(argument,), name="caller")
    caller.start()
    assert entered.wait(10)                    # the call is inside the host's code
    if entered_at == "before":
        mc.set_emergency_stop()
    mc.set_emergency_stop(False)
    go_on.set()                                # the host's code goes on after the release
    caller.join(10)
    assert not caller.is_alive()
    assert [(node, data) for _, node, data in sim.log() if data[0] == 0xF3] == []
    assert all(sim.state(drive).enabled for drive in JOINTS)
    refused = "紧急停止状态下，忽略新命令：" + str(sends)
    assert capsys.readouterr().out.splitlines().count(refused) == len(JOINTS)


@pytest.mark.parametrize("wrapper", ["native", "python"])
@pytest.mark.parametrize("call, code, hold", [
    (lambda mc: mc.trigger_home(0x100, 2), 0x9A, "WriteMessages"),
    (lambda mc: mc.sequential_home_all(), 0x9A, "motor_address"),
    (lambda mc: mc.speed_mode(0x100, 0, 30, 10), 0xF6, "WriteMessages"),
    (lambda mc: mc.gripper_on(), 0xAD, "WriteMessages"),
], ids=["trigger_home", "sequential_home_all", "speed_mode", "gripper_on"])
def test_frames_of_a_call_entered_before_a_stop_never_follow_its_release(held_call, call, code,
                                                                         hold):
    """A call's ticket is taken as it is entered, before any host code it runs."""
    mc, sim, entered, go_on = held_call(hold)
    caller = threading.Thread(target=call, args=(mc,), name="caller")
    caller.start()
    assert entered.wait(10)                    # the call is inside the host's code
    mc.set_emergency_stop()
    mc.set_emergency_stop(False)
    go_on.set()
    caller.join(10)
    assert not caller.is_alive()
    assert [(node, data) for _, node, data in sim.log() if data[0] == code] == []


# ---------------------------------------------------------------- threads of the controller's own

def start_one_drive(mc):
    return mc.motor_start(0, 30, 0, 1111, 0)


def move_one_joint(mc):
    mc.last_degrees = [0.0] * 6
    return mc.execute_motors_degrees_normal([5, 0, 0, 0, 0, 0])


def play_one_row(mc):
    return mc.execute_motors_for_all_steps([[0.2, [0, 30, 1111, 0.0]]])


def run_a_line(mc):
    mc.last_degrees = motor(joints_at_start(mc))
    return mc.ros2_linear_move_execute([300, 40, 400], TOOL_DOWN)


@pytest.mark.parametrize("wrapper", ["native", "python"])
@pytest.mark.parametrize("call, result", [
    (start_one_drive, lambda nothing: nothing is None),
    (move_one_joint, lambda planned: planned > 0),
    (play_one_row, lambda played: played == 1),
    # The stop ended the line: one of its commands never went out.
    (run_a_line, lambda line: line == (False, 0.0, 0, "紧急停止阻止了直线运动")),
], ids=["caller's thread", "move thread", "executor worker", "line worker"])
def test_a_write_held_on_a_thread_of_the_call_never_follows_the_release(wrapper, monkeypatch,
                                                                        capsys, call, result):
    """The work a call hands to threads of the controller's own goes by that call's ticket
    there too, also inside the host's WriteMessages, as on the caller's own thread."""
    if wrapper != "native":
        monkeypatch.setattr(servodeck, "PCANBasic", WRAPPERS[wrapper])
    sim = pcan.simulate(pcan.PCAN_USBBUS1)
    entered, go_on = threading.Event(), threading.Event()
    held, writes = [], []

    class HoldsOwnThreads(servodeck.MotorControl):
        def WriteMessages(self, address, data, low_priority=False):
            if (data[0] == 0xFD and threading.current_thread() is not threading.main_thread()
                    and not entered.is_set()):
                held.append(threading.get_ident())
                entered.set()
                assert go_on.wait(10)
            sent = super().WriteMessages(address, data, low_priority)
            if held[:1] == [threading.get_ident()]:
                writes.append((address, tuple(data), sent))
            return sent

    mc = HoldsOwnThreads()
    outcome, out = [], []

    def said(line):
        out.extend(capsys.readouterr().out.splitlines())
        return line in out

    try:
        caller = threading.Thread(target=lambda: outcome.append(call(mc)), name="caller")
        caller.start()
        assert entered.wait(10)                   # a position command is inside the host's code
        mc.set_emergency_stop()
        mc.set_emergency_stop(False)
        go_on.set()                               # and goes on after the release
        caller.join(10)
        assert not caller.is_alive() and result(*outcome)
        wait_until(lambda: len(writes) == 2)      # both packets of the held command are over
        assert frames_after_the_stop(sim.log()) == []
        # The held start is over once it has said what became of it.
        drive = writes[0][0]
        wait_until(lambda: said(f"紧急停止状态下，电机{drive >> 8}启动命令被忽略"))
        assert not sim.state(drive).moving and sim.state(drive).position == 0.0
        # Both packets were refused as the stop's, not as the adapter's.
        (first, first_data, first_sent), (second, second_data, second_sent) = writes
        assert (second, first_sent, second_sent) == (drive + 1, False, False)
        for data in (first_data, second_data):
            assert f"紧急停止状态下，忽略新命令：{data}" in out
        assert not any("未被CAN适配器接受" in line for line in out)
    finally:
        go_on.set()
        mc.closeCAN()
        sim.detach()
