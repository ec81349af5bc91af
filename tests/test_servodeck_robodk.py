"""The RoboDK mirror on the simulated arm, with a recording stand-in for the RoboDK robot item."""

import gc
import subprocess
import sys
import textwrap
import threading
import weakref

import pytest

from velmora_servodeck import PCANBasic as pcan
from velmora_servodeck import servodeck

from helpers import JOINTS, wait_until, wait_until_disabled


class FakeRobot:
    """Records every MoveJ; can fail, or hold the caller until `gate` opens."""

    def __init__(self, fail=None, gate=None):
        self.calls = []
        self.threads = set()
        self.fail = fail
        self.gate = gate
        self.entered = threading.Event()

    def MoveJ(self, degrees):
        self.calls.append(degrees)
        self.threads.add(threading.get_ident())
        self.entered.set()
        if self.gate is not None:
            self.gate.wait(5)
        if self.fail is not None:
            raise self.fail


@pytest.fixture
def arm(arm):
    """The shared arm, speaking English, with a mirror still running stopped before it closes."""
    mc, sim = arm
    mc.set_language("en")
    yield mc, sim
    if mc.free_mode:
        mc.set_emergency_stop(False)
        mc.robodk_simulation(False)


def lines(capsys):
    return capsys.readouterr().out.splitlines()


def test_mirror_follows_the_hand_and_hands_the_pose_back(arm, capsys):
    mc, sim = arm
    robot = mc.robodk_robot = FakeRobot()
    assert mc.robodk_simulation() is None
    assert mc.free_mode is True
    wait_until_disabled(sim)
    wait_until(lambda: robot.calls)
    assert robot.calls[0] == [0.0] * 6
    sim.move_by_hand(0x300, 250.0)
    sim.move_by_hand(0x500, -20.0 + 360)
    wait_until(lambda: robot.calls[-1] == [0.0, 0.0, 10.0, 0.0, 85.0, 0.0])
    mc.robodk_simulation(True)                     # already running
    assert lines(capsys) == ["ROBO simulation started", "ROBO simulation already started..."]
    assert len(robot.threads) == 1 and threading.get_ident() not in robot.threads

    mc.robodk_simulation(0)
    assert lines(capsys) == ["ROBODK simulation stopped"]
    assert mc.free_mode is False and all(sim.state(a).enabled for a in JOINTS)
    assert mc.last_degrees == [0.0, 0.0, 250.0, 0.0, 340.0, 0.0]
    assert type(mc.last_degrees[0]) is float
    # Every MoveJ came from the mirror thread, which has ended: no more can come.
    assert robot.threads == {mc.thread.ident} and not mc.thread.is_alive()
    mc.robodk_simulation(False)
    assert lines(capsys) == ["Robodk simulation not running..."]


def test_mirror_reports_robot_failures_and_goes_on(arm, capsys):
    mc, sim = arm
    missing = "Failed: 'MotorControl' object has no attribute 'robodk_robot'"
    out = []
    mc.robodk_simulation(True)
    wait_until(lambda: out.extend(lines(capsys)) or out.count(missing) >= 2)
    mc.robodk_robot = FakeRobot(fail=RuntimeError("boom"))
    wait_until(lambda: len(mc.robodk_robot.calls) >= 3)
    mc.robodk_simulation(False)
    out += lines(capsys)
    assert out[-1] == "ROBODK simulation stopped"
    out.remove("ROBO simulation started")    # printed once the thread runs, so among the first
    failures = out[:-1]
    assert set(failures) == {missing, "Failed: boom"}
    assert failures[0] == missing and failures[-1] == "Failed: boom"


def test_emergency_stop_refuses_start_and_stop_but_not_the_running_mirror(arm, capsys):
    mc, sim = arm
    robot = mc.robodk_robot = FakeRobot()
    mc.set_emergency_stop(True)
    capsys.readouterr()
    mc.robodk_simulation(True)
    assert lines(capsys) == ["Emergency stop active, cannot execute new motion command!"]
    # No mirror thread was made, so nothing can call MoveJ.
    assert mc.free_mode is False and not hasattr(mc, "thread") and not robot.calls
    mc.set_emergency_stop(False)
    mc.robodk_simulation(True)
    wait_until(lambda: robot.calls)        # the thread is past its own look at the stop
    mc.set_emergency_stop(True)
    capsys.readouterr()
    count = len(robot.calls)
    wait_until(lambda: len(robot.calls) > count + 2)
    mc.robodk_simulation(False)
    assert lines(capsys) == ["Emergency stop active, cannot execute new motion command!"]
    assert mc.free_mode is True
    mc.set_emergency_stop(False)
    capsys.readouterr()
    mc.robodk_simulation(False)
    assert lines(capsys) == ["ROBODK simulation stopped"] and mc.free_mode is False


def test_mirror_thread_begun_during_an_emergency_stop_ends_at_once(arm, capsys):
    mc, sim = arm
    robot = mc.robodk_robot = FakeRobot()
    mc.free_mode = True
    mc.set_emergency_stop(True)
    capsys.readouterr()
    mc._robodk_simulation()
    assert lines(capsys) == ["Emergency stop active, cannot execute new motion command!"]
    assert not robot.calls and mc.free_mode is True


def test_free_mode_of_the_drive_bus_and_the_mirror(arm, capsys):
    mc, sim = arm
    robot = mc.robodk_robot = FakeRobot()
    mc.set_free_mode(1)
    mc.robodk_simulation(True)
    assert lines(capsys) == ["ROBO simulation already started..."]
    assert not hasattr(mc, "thread") and not robot.calls
    wait_until_disabled(sim)
    sim.move_by_hand(0x100, 50.0)
    # A stop without a mirror thread still ends free mode completely.
    mc.robodk_simulation(False)
    assert lines(capsys) == ["ROBODK simulation stopped"]
    assert mc.last_degrees == [50.0, 0.0, 0.0, 0.0, 0.0, 0.0]
    assert all(sim.state(a).enabled for a in JOINTS)

    # Ending free mode while mirroring: the loop ends after its pass.
    robot.gate = threading.Event()
    robot.entered.clear()
    mc.robodk_simulation(True)
    assert robot.entered.wait(3)
    count = len(robot.calls)                   # the pass held in MoveJ included
    mc.set_free_mode(0)
    robot.gate.set()
    wait_until(lambda: not mc.thread.is_alive())
    assert len(robot.calls) == count
    capsys.readouterr()
    mc.robodk_simulation(False)
    assert lines(capsys) == ["Robodk simulation not running..."]

    # A new start makes a new mirror.
    count = len(robot.calls)
    mc.robodk_simulation(True)
    wait_until(lambda: len(robot.calls) > count)
    mc.robodk_simulation(False)


def test_the_mirror_thread_is_the_hosts_to_hold(arm, capsys):
    mc, sim = arm
    robot = mc.robodk_robot = FakeRobot()
    assert not hasattr(mc, "thread")
    threads = []
    for _ in range(2):                                  # start, stop, start again
        robot.threads.clear()
        mc.robodk_simulation(True)
        thread = mc.thread
        assert isinstance(thread, threading.Thread) and thread.daemon and thread.is_alive()
        assert all(thread is not earlier for earlier in threads)
        wait_until(lambda: thread.ident in robot.threads)
        thread.join(0.05)                               # a host's timed wait while it mirrors
        assert thread.is_alive()
        mc.robodk_simulation(False)
        assert mc.thread is thread and not thread.is_alive()
        assert robot.threads == {thread.ident}
        threads.append(thread)


def test_the_mirror_thread_runs_the_objects_own_loop(capsys):
    class Mirror(servodeck.MotorControl):
        def _robodk_simulation(self):
            self.ran_on = threading.current_thread()
            return super()._robodk_simulation()

    sim = pcan.simulate(pcan.PCAN_USBBUS1)
    mc = Mirror()
    robot = mc.robodk_robot = FakeRobot()
    mc.robodk_simulation(True)
    wait_until(lambda: robot.calls)
    mc.robodk_simulation(False)
    assert mc.ran_on is mc.thread
    mc.closeCAN()
    sim.detach()


def test_one_shot_move(arm, capsys):
    mc, sim = arm
    degrees = [10, 20, 30, 40, 50, 60]
    assert mc.robodk_MoveJ(degrees) is None
    assert lines(capsys) == [
        "[10, 20, 30, 40, 50, 60]",
        "Failed: 'MotorControl' object has no attribute 'robodk_robot'"]
    robot = mc.robodk_robot = FakeRobot()
    mc.robodk_MoveJ(degrees)
    assert robot.calls[0] is degrees and lines(capsys) == ["[10, 20, 30, 40, 50, 60]"]
    robot.fail = ValueError("out of reach")
    mc.robodk_MoveJ("anything")
    assert lines(capsys) == ["anything", "Failed: out of reach"]
    robot.fail = KeyboardInterrupt()
    with pytest.raises(KeyboardInterrupt):
        mc.robodk_MoveJ(degrees)


def test_the_mirror_keeps_its_object_and_lets_it_go_when_it_ends(capsys):
    sim = pcan.simulate(pcan.PCAN_USBBUS1)
    mc = servodeck.MotorControl()
    robot = mc.robodk_robot = FakeRobot()
    mc.robodk_simulation(True)
    wait_until(lambda: robot.calls)
    gone, thread = weakref.ref(mc), mc.thread
    mc.free_mode = False          # the loop ends at its next test, holding the last reference
    del mc
    gc.collect()
    wait_until(lambda: gone() is None)
    # Every MoveJ came from the mirror thread, and it ends: no more can come.
    wait_until(lambda: not thread.is_alive())
    assert robot.threads == {thread.ident}
    sim.detach()                  # the channel was released by the object's own end


# A real robot item's MoveJ waits for the move; one may still be running when
# the interpreter has stopped waiting for the mirror and tears down.
MIRROR_PASSES = {
    "quick passes": ("pass", 3),
    "a pass that outlasts the exit": ("while True: pass", 1),
}


@pytest.mark.parametrize("passes", sorted(MIRROR_PASSES))
def test_host_may_exit_while_mirroring(passes):
    move_j, seen = MIRROR_PASSES[passes]
    script = textwrap.dedent("""
        import time
        from velmora_servodeck import PCANBasic as pcan, servodeck
        sim = pcan.simulate(pcan.PCAN_USBBUS1)
        mc = servodeck.MotorControl()
        class Robot:
            passes = 0
            def MoveJ(self, degrees):
                Robot.passes += 1
                {move_j}
        mc.robodk_robot = Robot()
        mc.robodk_simulation(True)
        while Robot.passes < {seen}:
            time.sleep(0.01)
        print("mirroring")
    """).format(move_j=move_j, seen=seen)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "mirroring" and done.stderr == ""
