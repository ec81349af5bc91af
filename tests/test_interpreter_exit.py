"""The interpreter's exit: clean while daemon threads are inside native calls that released the
GIL, and with the channels open until every exit handler of the host has run."""

import subprocess
import sys
import textwrap

import pytest

WORKLOADS = {
    "controller read-back": """
        from velmora_servodeck.PCANBasic import PCAN_USBBUS3, simulate
        simulate(PCAN_USBBUS3)
        from velmora_servodeck.servodeck import MotorControl
        mc = MotorControl(usb_id=3)
        def work():
            while True:
                mc.read_motor_angles(0.001)
    """,
    "messages to a slow stream": """
        import sys, threading
        from velmora_servodeck.PCANBasic import PCAN_USBBUS3, simulate
        simulate(PCAN_USBBUS3)
        from velmora_servodeck.servodeck import MotorControl
        mc = MotorControl(usb_id=3)
        mc.set_emergency_stop(True)
        class Stream:
            # A daemon thread's message is still being written when the interpreter exits.
            def write(self, text):
                if threading.current_thread() is threading.main_thread():
                    return sys.__stdout__.write(text)
                while True:
                    pass
            def flush(self):
                sys.__stdout__.flush()
        sys.stdout = Stream()
        def work():
            mc.execute_motors_degrees_normal([1, 1, 1, 1, 1, 1])
    """,
    "kinematics": """
        from velmora_servodeck.ik_solver.kinlink import IKFastSolver
        import os, velmora_servodeck.ik_solver as pkg
        solver = IKFastSolver(os.path.join(os.path.dirname(pkg.__file__), "libkinlink.so"))
        position, rotation = solver.velmora_ikfast_fk([180.0, 60.0, 40.0, 30.0, 100.0, 30.0])
        def work():
            while True:
                solver.velmora_ikfast_ik_from_R(position.tolist(), rotation)
    """,
}


@pytest.mark.parametrize("workload", sorted(WORKLOADS))
def test_exit_with_daemon_threads_in_native_calls(workload):
    script = textwrap.dedent(WORKLOADS[workload]) + textwrap.dedent("""
        import sys, threading, time
        for _ in range(4):
            threading.Thread(target=work, daemon=True).start()
        time.sleep(0.2)
        sys.stdout.write("exiting\\n")  # one write: no message splits it
    """)
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                              timeout=60)
        assert done.returncode == 0, done.stderr
        assert "exiting" in done.stdout


# A host's exit handler, registered before the package is imported: atexit runs it after every
# handler the package registered at its import.
HOST_EXIT_HANDLER = """
import atexit, sys
def at_exit():
    {handler}
atexit.register(at_exit)
from velmora_servodeck import PCANBasic
from velmora_servodeck.servodeck import MotorControl, PCAN_USBBUS3
arm = PCANBasic.simulate(PCAN_USBBUS3)

class Shown:
    # The host's own wrapper, showing each position command's first packet as it is written.
    def __init__(self):
        self._inner = PCANBasic.PCANBasic()
    def Write(self, handle, msg):
        if msg.DATA[0] == 0xFD and msg.LEN == 8:
            sys.stdout.write("written to %s\\n" % hex(msg.ID))   # one write: no line splits it
        return self._inner.Write(handle, msg)
    def __getattr__(self, name):
        return getattr(self._inner, name)

if {host_wrapper}:
    import velmora_servodeck.servodeck as servodeck
    servodeck.PCANBasic = Shown
mc = MotorControl(usb_id=3)
mc.position_mode(0x200, 0, 100, 0, 320000, 1)     # a long move of joint 2
print("exiting")
"""

STOP_AT_EXIT = """mc.set_emergency_stop(True)
    stops = [hex(node) for _, node, data in arm.log() if data == (0xFE, 0x98, 0x00, 0x6B)]
    print("stop frames:", stops, "moving:", arm.state(0x200).moving)"""

# Joint 6 starts 130 ms after the call returns, after the handler has returned.
MOVE_AT_EXIT = "mc.execute_motors_degrees_normal([10, 0, 0, 0, 0, 30])"


@pytest.mark.parametrize("handler, host_wrapper, said", [
    (STOP_AT_EXIT, False, ["紧急停止已激活！", "stop frames: ['0x100', '0x200', '0x300', '0x400', "
                                             "'0x500', '0x600'] moving: False"]),
    (MOVE_AT_EXIT, True, ["written to 0x100", "written to 0x600"]),
])
def test_a_host_exit_handler_registered_before_the_import_reaches_the_drives(handler,
                                                                           host_wrapper, said):
    script = textwrap.dedent(HOST_EXIT_HANDLER).format(handler=handler, host_wrapper=host_wrapper)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[lines.index("exiting") + 1:] == said
    assert done.stderr == ""
