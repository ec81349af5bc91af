"""The interpreter exits cleanly while daemon threads are inside native calls that released the GIL."""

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
