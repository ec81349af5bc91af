"""MotorControl on the simulated arm: read-back latency, frame throughput and emergency stop
delivery, each through our native wrapper and through a Python wrapper object.

Run after `python3 -m pip install .`:  python3 bench/bench_servodeck.py
"""
import contextlib
import io
import statistics
import time

from velmora_servodeck import PCANBasic as pcan
from velmora_servodeck import servodeck
from machine_info import describe

READS = 500
WRITES = 20000
STOPS = 10


class PythonWrapper:
    """A host's own wrapper object: every frame goes through Python."""

    def __init__(self):
        self._inner = pcan.PCANBasic()

    def Initialize(self, handle, bitrate):
        return self._inner.Initialize(handle, bitrate)

    def Write(self, handle, msg):
        return self._inner.Write(handle, msg)

    def Read(self, handle):
        return self._inner.Read(handle)

    def Uninitialize(self, handle):
        return self._inner.Uninitialize(handle)


def controller(wrapper_class):
    servodeck.PCANBasic = wrapper_class
    arm = pcan.simulate(pcan.PCAN_USBBUS1)
    mc = servodeck.MotorControl()
    return mc, arm


def close(mc, arm):
    mc.closeCAN()
    arm.detach()


def read_back_latency(mc):
    samples = []
    for _ in range(READS):
        start = time.perf_counter()
        assert mc.read_motor_angles() is not None
        samples.append(time.perf_counter() - start)
    samples.sort()
    return statistics.median(samples), samples[int(0.99 * len(samples)) - 1]


def write_rate(mc, arm):
    arm.acknowledge = False
    frame = (0xAE, 0x01, 0x10, 0x6B)
    start = time.perf_counter()
    for _ in range(WRITES):
        mc.WriteMessages(0x700, frame)
    elapsed = time.perf_counter() - start
    arm.acknowledge = True
    return WRITES / elapsed


def stop_delivery(mc, arm):
    samples = []
    for _ in range(STOPS):
        arm.clear_log()
        start = time.perf_counter()
        mc.set_emergency_stop(True)
        time.sleep(0.02)
        stops = [t for t, _, data in arm.log() if data[0] == 0xFE]
        assert len(stops) == 6
        samples.append(stops[-1] - start)
        mc.set_emergency_stop(False)
    return statistics.median(samples)


def measure(wrapper_class):
    with contextlib.redirect_stdout(io.StringIO()):   # the controller's own messages
        mc, arm = controller(wrapper_class)
        try:
            return read_back_latency(mc), write_rate(mc, arm), stop_delivery(mc, arm)
        finally:
            close(mc, arm)


def main():
    native_class = pcan.PCANBasic
    native = measure(native_class)
    python = measure(PythonWrapper)
    servodeck.PCANBasic = native_class
    ms = 1e3
    rows = [
        ("read_motor_angles() median, ms", native[0][0] * ms, python[0][0] * ms, "<= 4.5"),
        ("read_motor_angles() p99, ms", native[0][1] * ms, python[0][1] * ms, ""),
        ("WriteMessages, frames/s", native[1], python[1], ""),
        ("set_emergency_stop() to 6th stop frame, ms", native[2] * ms, python[2] * ms, "~60"),
    ]
    print(f"machine: {describe()}")
    print(f"simulated arm on PCAN_USBBUS1; {READS} read-backs, {WRITES} writes, {STOPS} stops")
    print(f"{'measure':<44} {'native wrapper':>15} {'Python wrapper':>15} {'target':>8}")
    for name, a, b, target in rows:
        print(f"{name:<44} {a:>15,.2f} {b:>15,.2f} {target:>8}")


if __name__ == "__main__":
    main()
