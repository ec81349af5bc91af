"""MotorControl on the simulated arm: read-back latency and CPU time, frame throughput (with 1, 2
and 4 Python threads writing at once) and emergency stop delivery, each through our native wrapper
and through a Python wrapper object, and the read-back beside a host's own Python loop doing the
same cycle the plain way (its pauses and reply window spin on the clock and poll Read).

Run after `python3 -m pip install .`:  python3 bench/bench_servodeck.py
"""
import contextlib
import io
import statistics
import threading
import time

from velmora_servodeck import PCANBasic as pcan
from velmora_servodeck import servodeck
from machine_info import describe

READS = 500
WRITES = 100_000          # frames per throughput run, shared among the writing threads
WRITE_THREADS = (1, 2, 4)
WRITE_REPEATS = 5         # best of, against the machine's other load
STOPS = 10
JOINTS = [0x100, 0x200, 0x300, 0x400, 0x500, 0x600]
RATIOS = [25, 20, 25, 10, 4, 1]
QUERY = (0x36, 0x6B)
QUERY_SPACING = 0.0005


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


def read_back_cost(read):
    """Median and p99 wall time of `read()`, and CPU time as a share of wall time: the calling
    thread's own, and the whole process's (the simulated arm's thread included)."""
    samples = []
    wall = thread_cpu = process_cpu = 0.0
    for _ in range(READS):
        start, thread0, process0 = time.perf_counter(), time.thread_time(), time.process_time()
        assert read() is not None
        elapsed = time.perf_counter() - start
        thread_cpu += time.thread_time() - thread0
        process_cpu += time.process_time() - process0
        wall += elapsed
        samples.append(elapsed)
    samples.sort()
    return (statistics.median(samples), samples[int(0.99 * len(samples)) - 1],
            thread_cpu / wall, process_cpu / wall)


def python_read_back(wrapper, handle, timeout=0.05):
    """One attempt of the read-back written in Python on our PCANBasic, polling throughout."""
    angles = [None] * 6
    for address in JOINTS:
        msg = pcan.TPCANMsg()
        msg.ID, msg.LEN, msg.MSGTYPE, msg.DATA = address, 2, pcan.PCAN_MESSAGE_EXTENDED.value, QUERY
        if wrapper.Write(handle, msg) != pcan.PCAN_ERROR_OK:
            return None
        paused = time.perf_counter()
        while time.perf_counter() - paused < QUERY_SPACING:
            pass
    t0 = time.perf_counter()
    while time.perf_counter() - t0 < timeout:
        status, msg, _ = wrapper.Read(handle)
        if status != pcan.PCAN_ERROR_OK or msg.DATA[0] != QUERY[0] or msg.ID not in JOINTS:
            continue
        joint = JOINTS.index(msg.ID)
        count = int.from_bytes(bytes(msg.DATA[2:6]), "big")
        angles[joint] = round(count * 360 / 65536 / RATIOS[joint], 2)
        if None not in angles:
            return angles
    return None


def write_rate(mc, threads):
    """Frames per second through WriteMessages with `threads` Python threads writing at once,
    from the moment all are released until the last is done."""
    frame = (0xAE, 0x01, 0x10, 0x6B)
    share = WRITES // threads

    def writer(release):
        release.wait()
        for _ in range(share):
            mc.WriteMessages(0x700, frame)

    release = threading.Barrier(threads + 1)
    writers = [threading.Thread(target=writer, args=(release,)) for _ in range(threads)]
    for w in writers:
        w.start()
    release.wait()
    start = time.perf_counter()
    for w in writers:
        w.join()
    return share * threads / (time.perf_counter() - start)


def write_rates(mc, arm):
    """Every run's rate for each number of threads; the thread counts take turns, so that a
    change in the machine's load falls on all of them alike."""
    rates = {threads: [] for threads in WRITE_THREADS}
    arm.acknowledge = False
    try:
        for _ in range(WRITE_REPEATS):
            for threads in WRITE_THREADS:
                rates[threads].append(write_rate(mc, threads))
                arm.clear_log()
    finally:
        arm.acknowledge = True
    return rates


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
            return read_back_cost(mc.read_motor_angles), write_rates(mc, arm), stop_delivery(mc, arm)
        finally:
            close(mc, arm)


def measure_python_loop():
    arm = pcan.simulate(pcan.PCAN_USBBUS1)
    wrapper = pcan.PCANBasic()
    assert wrapper.Initialize(pcan.PCAN_USBBUS1, pcan.PCAN_BAUD_500K) == pcan.PCAN_ERROR_OK
    try:
        return read_back_cost(lambda: python_read_back(wrapper, pcan.PCAN_USBBUS1))
    finally:
        wrapper.Uninitialize(pcan.PCAN_USBBUS1)
        arm.detach()


def main():
    native_class = pcan.PCANBasic
    native = measure(native_class)
    python = measure(PythonWrapper)
    native_writes = native[1]
    native_best, python_best = ({k: max(rates) for k, rates in m[1].items()} for m in (native, python))
    servodeck.PCANBasic = native_class
    loop = measure_python_loop()
    ms, pct = 1e3, 1e2
    rows = [
        ("read_motor_angles() median, ms", native[0][0] * ms, python[0][0] * ms, loop[0] * ms,
         "<= 3.3"),
        ("read_motor_angles() p99, ms", native[0][1] * ms, python[0][1] * ms, loop[1] * ms, ""),
        ("read-back CPU, calling thread, % of wall", native[0][2] * pct, python[0][2] * pct,
         loop[2] * pct, "<= 10"),
        ("read-back CPU, whole process, % of wall", native[0][3] * pct, python[0][3] * pct,
         loop[3] * pct, ""),
        *((f"WriteMessages from {k} thread{'s' if k > 1 else ''}, frames/s", native_best[k], python_best[k],
           None, ">= 1 thr" if k == WRITE_THREADS[-1] else "") for k in WRITE_THREADS),
        ("set_emergency_stop() to 6th stop frame, ms", native[2] * ms, python[2] * ms, None, "~60"),
    ]
    print(f"machine: {describe()}")
    print(f"simulated arm on PCAN_USBBUS1; {READS} read-backs, {STOPS} stops, {WRITES} writes per "
          f"throughput run shared among the threads (best of {WRITE_REPEATS})")
    print("native wrapper: the reply window blocks until the next frame is due; Python wrapper: "
          "the window polls the host's Read; Python loop: a host's own read-back on our "
          "PCANBasic that spins its 0.5 ms pauses and polls Read (one attempt, no controller)")
    print(f"{'measure':<44} {'native wrapper':>15} {'Python wrapper':>15} {'Python loop':>12} "
          f"{'target':>8}")
    for name, a, b, c, target in rows:
        loop_cell = f"{c:>12,.2f}" if c is not None else f"{'-':>12}"
        print(f"{name:<44} {a:>15,.2f} {b:>15,.2f} {loop_cell} {target:>8}")
    most, one = WRITE_THREADS[-1], WRITE_THREADS[0]
    spread = {k: 1 - min(native_writes[k]) / max(native_writes[k]) for k in (one, most)}
    print(f"WriteMessages with {most} threads over {one}: native wrapper {native_best[most] / native_best[one]:.2f}x "
          f"(target >= 1: {'met' if native_best[most] >= native_best[one] else 'MISSED'}), Python wrapper "
          f"{python_best[most] / python_best[one]:.2f}x; native over Python wrapper with {most} threads "
          f"{native_best[most] / python_best[most]:.1f}x; the native wrapper's slowest run is "
          f"{spread[one]:.0%} below its fastest with {one} thread, {spread[most]:.0%} with {most}")
    print("writes: the native wrapper queues each frame without leaving the interpreter lock; the "
          "Python wrapper runs the host's Write in Python for every frame and PCANBasic.Write lets go "
          "of the lock around the frame, so threads writing at once hand the lock over on every frame")


if __name__ == "__main__":
    main()
