"""MotorControl end to end on the simulated arm: frames on the bus, read-back, homing, free mode."""

import threading
import time
import types

import pytest

from velmora_servodeck import PCANBasic as pcan
from velmora_servodeck import servodeck

from helpers import JOINTS, drive_starts_ended, wait_until, wait_until_disabled


@pytest.fixture(params=["native", "python"])
def wrapper(request):
    """Each test here drives the arm through our wrapper and through a host's own."""
    return request.param


def frames(arm_log, first_byte=None):
    return [(node, data) for _, node, data in arm_log if first_byte in (None, data[0])]


def test_position_command_moves_the_drive_and_reads_back(arm):
    mc, sim = arm
    mc.position_mode(0x100, 0, 60, 0, 800, 1)      # 800 pulses: 90 motor degrees
    assert frames(sim.log()) == [(0x100, (0xFD, 0, 0, 60, 0, 0, 0, 3)),
                                 (0x101, (0xFD, 0x20, 1, 0, 0x6B))]
    wait_until(lambda: not (state := sim.state(0x100)).moving
               and state.position == pytest.approx(90.0))
    assert mc.read_motor_angles() == [3.6, 0.0, 0.0, 0.0, 0.0, 0.0]
    mc.gripper_on()
    mc.servo_gripper(300)
    wait_until(lambda: (sim.gripper().on, sim.gripper().degree) == (True, 0x2C))


def test_free_mode_takes_the_hand_guided_pose(arm):
    mc, sim = arm
    mc.set_free_mode(1)
    assert mc.free_mode is True
    wait_until_disabled(sim)
    for address, motor_degrees in zip(JOINTS, [250.0, 400.0, 750.0, 400.0, 200.0, 60.0]):
        sim.move_by_hand(address, motor_degrees)
    mc.set_free_mode(0)
    assert mc.free_mode is False and all(sim.state(a).enabled for a in JOINTS)
    assert mc.last_degrees == [250.0, 400.0, 750.0, 400.0, 200.0, 60.0]


def test_homing_joint_by_joint(arm, capsys):
    mc, sim = arm
    mc.set_free_mode(1)
    wait_until_disabled(sim)
    for address in JOINTS:
        sim.move_by_hand(address, 30.0)
    mc.enable_motors()
    # Stale acknowledgements would use up status reads: the twelve of the disable and enable
    # frames are taken first, as the arm sends them.
    acknowledged = []
    wait_until(lambda: (msg := mc.ReadMessages()) is not None and msg.DATA[0] == 0xF3
               and acknowledged.append(msg) or len(acknowledged) == 12)
    assert mc.ReadMessages() is None
    sim.homing_duration = 0.02
    sim.clear_log()
    assert mc.sequential_home_all() is True
    assert all(abs(sim.state(a).position) < 1e-6 for a in JOINTS)
    commands = frames(sim.log(), 0x9A)
    assert commands == [(a, (0x9A, 0x02, 0x00, 0x6B)) for a in JOINTS]
    order = [node for node, data in frames(sim.log()) if data[0] in (0x9A, 0x3B)]
    assert order == sorted(order)     # a joint starts only after the one before has finished
    assert capsys.readouterr().out.count("回零...") == 6


def test_emergency_stop_halts_a_move_and_is_paced(arm):
    mc, sim = arm
    mc.position_mode(0x200, 0, 300, 0, 32000, 1)
    wait_until(lambda: sim.state(0x200).moving)
    mc.set_emergency_stop()
    stops = [(t, node) for t, node, data in sim.log() if data[0] == 0xFE]
    assert [node for _, node in stops] == JOINTS
    # Paced, never faster; how closely is bench/bench_servodeck.py's figure.
    gaps = [b[0] - a[0] for a, b in zip(stops, stops[1:])]
    assert min(gaps) >= 0.009
    wait_until(lambda: not sim.state(0x200).moving)
    mc.position_mode(0x200, 0, 300, 0, 0, 1)
    assert len(frames(sim.log(), 0xFD)) == 2


def test_zero_parameters_skip_stale_frames(arm):
    mc, sim = arm
    sim.zero_parameters = bytes([2, 0, 0, 0x1E, 0, 0, 0x27, 0x10, 0, 0x64, 0x01, 0x05,
                                 0, 0xC8, 1, 0, 0, 0, 0, 0, 0])
    mc.read_system_params(0x100)
    mc.gripper_on()
    # Their replies, stale to the read-out, wait in the receive queue once the arm has taken both
    # frames (it takes them in order) and has put the two replies on the bus, one after the other.
    sent = sim.log()[-1][0]
    wait_until(lambda: sim.gripper().on and time.perf_counter() > sent + 2 * sim.reply_delay)
    assert mc.read_zero_parameters(0x100, output=False) == 261


# ---------------------------------------------------------------- the emergency stop holds

def motion_after_stop(log):
    """Position-command frames that reached a drive after that drive's first stop frame."""
    stopped, late = set(), []
    for _, node, data in log:
        drive = node & ~0xFF
        if data[0] == 0xFE:
            stopped.add(drive)
        elif data[0] == 0xFD and drive in stopped:
            late.append((node, data))
    return late


def motion_after_last_stop(log):
    """Position-command frames that reached a drive after that drive's last stop frame."""
    stopped, late = set(), []
    for _, node, data in reversed(log):
        drive = node & ~0xFF
        if data[0] == 0xFE:
            stopped.add(drive)
        elif data[0] == 0xFD and drive not in stopped:
            late.append((node, data))
    return late


@pytest.mark.parametrize("wrapper", ["native", "python", "slow"])
def test_no_motion_frame_reaches_a_drive_after_its_stop_frame(arm, capsys):
    mc, sim = arm
    for trial in range(40):
        running = threading.Event()
        running.set()

        def send(k):
            n = 0
            while running.is_set():
                mc.position_mode(JOINTS[(k + n) % 6], 0, 5, 0, 100 + n, 1)
                n += 1

        senders = [threading.Thread(target=send, args=(k,)) for k in range(12)]
        for t in senders:
            t.start()
        # The stop meets the senders under way, after more of their frames from trial to trial.
        wait_until(lambda: sum(data[0] == 0xFD for _, _, data in sim.log()) > trial % 10)
        mc.set_emergency_stop()
        running.clear()
        for t in senders:
            t.join()
        out = capsys.readouterr().out
        if "急停命令已再次发送至" in out:
            # A write outlasted the stop's wait (a slow wrapper on a busy machine): its drive
            # got the stop frame again, behind it.
            assert "秒后仍有命令未离开适配器" in out, f"trial {trial}"
            assert motion_after_last_stop(sim.log()) == [], f"trial {trial}"
            assert all(any(node & ~0xFF == a and data[0] == 0xFE for _, node, data in sim.log())
                       for a in JOINTS), f"trial {trial}"
        else:
            assert motion_after_stop(sim.log()) == [], f"trial {trial}"
        mc.set_emergency_stop(False)
        sim.clear_log()
        capsys.readouterr()


@pytest.mark.parametrize("wrapper", ["native"])
def test_a_released_stop_resumes_nothing_planned_before_it(arm, capsys):
    mc, sim = arm
    with drive_starts_ended(mc):
        mc.execute_motors_degrees_normal([60, 5, 5, 5, 5, 5], 0.5)
        # Joint 1 has started; the others wait seconds for theirs.
        wait_until(lambda: any(data[0] == 0xFD for _, _, data in sim.log()))
        mc.set_emergency_stop()
        mc.set_emergency_stop(False)
    commands = [(t, node) for t, node, data in sim.log() if data[0] == 0xFD and node in JOINTS]
    stop = min(t for t, node, data in sim.log() if data[0] == 0xFE)
    assert all(t < stop for t, _ in commands)
    ignored = [line for line in capsys.readouterr().out.splitlines() if "启动命令被忽略" in line]
    assert len(ignored) == 6 - len(commands)     # each cancelled start says so, once


@pytest.mark.parametrize("lang, text", [
    ("zh", "急停命令未送达: 0x100, 0x200, 0x300, 0x400, 0x500, 0x600"),
    ("en", "Emergency stop not delivered to: 0x100, 0x200, 0x300, 0x400, 0x500, 0x600")])
def test_a_stop_that_could_not_be_written_says_so(arm, capsys, lang, text):
    mc, sim = arm
    mc.set_language(lang)
    sim.write_status = pcan.PCAN_ERROR_XMTFULL
    mc.set_emergency_stop()
    sim.write_status = pcan.PCAN_ERROR_OK
    assert capsys.readouterr().out.splitlines()[1:] == [text]
    assert mc.emergency_stop_active is True


# What a release or the end of free mode says when it could not read the arm back.
FORGOTTEN = "未能读回关节角度：last_degrees 已置为 None"


def release_and_read_back(mc):
    """Releases the stop; on a busy machine the release's read-back may miss a reply (then
    last_degrees is None and says so), so a release is asked for again until it reads."""
    for _ in range(5):
        mc.set_emergency_stop(False)
        if None not in mc.last_degrees:
            return
    raise AssertionError("the arm was never read back")


@pytest.mark.parametrize("wrapper", ["native"])
def test_after_a_release_the_same_target_is_reached(arm):
    mc, sim = arm
    mc.execute_motors_degrees_normal([10, 0, 0, 0, 0, 0])      # 250 motor degrees, 1.43 s
    wait_until(lambda: sim.state(0x100).position > 10)
    mc.set_emergency_stop()
    wait_until(lambda: not sim.state(0x100).moving)
    release_and_read_back(mc)
    assert 0 < mc.last_degrees[0] < 250                        # where the stop left the arm
    t_total = mc.execute_motors_degrees_normal([10, 0, 0, 0, 0, 0])
    assert t_total > 0
    wait_until(lambda: not (state := sim.state(0x100)).moving
               and state.position == pytest.approx(250.0, abs=0.2), t_total + 5)


@pytest.mark.parametrize("wrapper", ["native"])
def test_a_release_that_cannot_read_the_arm_back_refuses_moves_until_it_can(arm, capsys):
    mc, sim = arm
    mc.execute_motors_degrees_normal([10, 0, 0, 0, 0, 0])      # 250 motor degrees, 1.43 s
    wait_until(lambda: sim.state(0x100).position > 10)
    mc.set_emergency_stop()
    sim.drop_replies(2, address=0x300)                         # both attempts miss joint 3
    mc.set_emergency_stop(False)
    # The target the stop cut short is not taken for where the arm is.
    assert mc.last_degrees == [None] * 6
    assert capsys.readouterr().out.splitlines()[-1].startswith(FORGOTTEN)
    sim.clear_log()
    with pytest.raises(ValueError, match="^last_degrees 包含 None 值$"):
        mc.execute_motors_degrees_normal([10, 0, 0, 0, 0, 0])
    assert capsys.readouterr().out == (
        "last_degrees 包含 None 值，无法继续: [None, None, None, None, None, None]\n")
    assert [f for f in sim.log() if f[2][0] == 0xFD] == []
    release_and_read_back(mc)                                  # the arm is read back
    assert 0 < mc.last_degrees[0] < 250
    t_total = mc.execute_motors_degrees_normal([10, 0, 0, 0, 0, 0])
    assert t_total > 0
    # The move's timing is another test's: here it only has to get there.
    wait_until(lambda: not (state := sim.state(0x100)).moving
               and state.position == pytest.approx(250.0, abs=0.2), t_total + 5)


@pytest.mark.parametrize("wrapper", ["native"])
@pytest.mark.parametrize("failure", [
    "no replies", "host read-back None", "host reading with a hole"])
@pytest.mark.parametrize("enter, leave", [
    (lambda mc: mc.set_free_mode(1), lambda mc: mc.set_free_mode(0)),
    (lambda mc: mc.robodk_simulation(True), lambda mc: mc.robodk_simulation(False)),
], ids=["free mode", "mirror"])
def test_leaving_free_mode_without_a_reading_refuses_moves_until_the_arm_is_read_back(
        arm, capsys, enter, leave, failure):
    mc, sim = arm
    mc.robodk_robot = types.SimpleNamespace(MoveJ=lambda degrees: None)
    mc.last_degrees = [0.0] * 6                                # the target before free mode
    enter(mc)
    wait_until(lambda: not sim.state(0x100).enabled)
    sim.move_by_hand(0x100, 250.0)                             # joint 1 to 10 degrees by hand
    if failure == "no replies":
        sim.set_silent(0x300)
    elif failure == "host read-back None":
        mc.read_motor_angles = lambda timeout=0.05: None
    else:
        mc.read_motor_angles = lambda timeout=0.05: [10.0, 0.0, None, 0.0, 0.0, 0.0]
    # The caller learns that the arm was not read back, as it learns it from a move.
    with pytest.raises(TypeError, match="^last_degrees 包含 None 值$") as raised:
        leave(mc)
    assert raised.type is servodeck.UnknownPositionError
    # Where the hand left the arm is unknown: the target held before is not taken for it.
    assert mc.free_mode is False and mc.last_degrees == [None] * 6
    assert capsys.readouterr().out.splitlines()[-1].startswith(FORGOTTEN)
    sim.clear_log()
    with pytest.raises(ValueError, match="^last_degrees 包含 None 值$"):
        mc.execute_motors_degrees_normal([0] * 6)
    assert [f for f in sim.log() if f[2][0] == 0xFD] == []
    sim.set_silent(0x300, False)
    vars(mc).pop("read_motor_angles", None)
    release_and_read_back(mc)
    assert mc.last_degrees[0] == pytest.approx(250.0)
    t_total = mc.execute_motors_degrees_normal([0] * 6)
    assert t_total > 0
    wait_until(lambda: not (state := sim.state(0x100)).moving
               and state.position == pytest.approx(0.0, abs=0.2), t_total + 5)


def test_late_replies_of_an_earlier_read_back_are_no_reading(arm):
    mc, sim = arm
    mc.enable_motors(False)
    wait_until_disabled(sim)
    # Joint 6 answers last: a stale reply of it would complete a reading before its fresh one.
    sim.move_by_hand(0x600, 40)                            # joint 6 at 40 degrees
    sim.delay_replies(0.15, count=2, address=0x600)        # both attempts miss joint 6
    assert mc.read_motor_angles(timeout=0.02) is None
    # The late 40-degree replies are made when the arm takes the queries (the frame behind them
    # shows when) and are due 0.15 s after the queries were sent.
    mc.gripper_on()
    wait_until(lambda: sim.gripper().on)
    sim.move_by_hand(0x600, 20)                            # then the arm is moved to 20 degrees
    time.sleep(0.3)                                        # and the late replies queue
    assert mc.read_motor_angles() == [0.0, 0.0, 0.0, 0.0, 0.0, 20.0]
