"""MotorControl on the simulated arm: read-back latency and CPU time, frame throughput (with 1, 2
and 4 Python threads writing at once) and emergency stop delivery, each through our native wrapper
and through a Python wrapper object, and the read-back beside a python-can host doing the same
cycle its own way: six queries on a python-can virtual bus with its pauses slept, the replies
taken by python-can's blocking recv, the drives answered by a Python thread as the simulated arm
answers them. The write rates are printed beside what the 500 kbit/s bus itself can carry.

Run after `python3 -m pip install ".[bench]"`:  python3 bench/bench_servodeck.py
"""
import contextlib
import io
import statistics
import threading
import time

from velmora_servodeck import PCANBasic as pcan
from velmora_servodeck import servodeck
from machine_info import describe

try:
    import can as python_can
except ImportError:
    python_can = None

READS = 500
WRITES = 100_000          # frames per throughput run, shared among the writing threads
WRITE_THREADS = (1, 2, 4)
WRITE_REPEATS = 5         # best of, against the machine's other load
STOPS = 10
JOINTS = [0x100, 0x200, 0x300, 0x400, 0x500, 0x600]
RATIOS = [25, 20, 25, 10, 4, 1]
WRITE_FRAME = (0xAE, 0x01, 0x10, 0x6B)    # the gripper's servo degree
QUERY = (0x36, 0x6B)
QUERY_SPACING = 0.0005
REPLY_WINDOW = 0.05
BIT_RATE = 500_000
# Targets of the native wrapper: six queries 0.5 ms apart and their replies; a read-back that
# leaves the calling thread's core to others; six stop frames 10 ms apart.
READ_BACK_MEDIAN_MS = 3.3
READ_BACK_CPU_PCT = 10
STOP_DELIVERY_MS = 60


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


class PythonCanDrives:
    """Six drives on a python-can virtual bus, answered from a Python thread: a position query gets
    its reply `reply_delay` after it was sent, with the count of the drive's position."""

    def __init__(self, channel, counts, reply_delay):
        self.bus = python_can.Bus(interface="virtual", channel=channel)
        self.counts = counts
        self.reply_delay = reply_delay
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    def _answer(self):
        while not self.stop.is_set():
            query = self.bus.recv(timeout=0.05)
            if query is None or query.arbitration_id not in JOINTS or query.data[0] != QUERY[0]:
                continue
            # The virtual bus stamps each frame with time.time() when it is sent.
            time.sleep(max(0.0, query.timestamp + self.reply_delay - time.time()))
            count = self.counts[JOINTS.index(query.arbitration_id)]
            self.bus.send(python_can.Message(arbitration_id=query.arbitration_id, is_extended_id=True,
                                             data=(QUERY[0], 0, *count.to_bytes(4, "big"), 0x6B)))

    def close(self):
        self.stop.set()
        self.thread.join()
        self.bus.shutdown()


def python_can_read_back(bus):
    """One attempt of the read-back as a python-can host writes it: the queries on a fixed
    schedule with the pauses slept, then the replies taken by a blocking recv until all six are
    in or the window closes."""
    angles = [None] * 6
    slot = time.perf_counter()
    for address in JOINTS:
        bus.send(python_can.Message(arbitration_id=address, is_extended_id=True, data=QUERY))
        slot += QUERY_SPACING
        time.sleep(max(0.0, slot - time.perf_counter()))
    deadline = time.perf_counter() + REPLY_WINDOW
    while None in angles:
        reply = bus.recv(timeout=max(0.0, deadline - time.perf_counter()))
        if reply is None:
            return None
        if reply.arbitration_id not in JOINTS or reply.data[0] != QUERY[0]:
            continue
        joint = JOINTS.index(reply.arbitration_id)
        count = int.from_bytes(reply.data[2:6], "big")
        angles[joint] = round(count * 360 / 65536 / RATIOS[joint], 2)
    return angles


def bus_frame_rates(data_bytes):
    """Frames per second that the bus carries of extended-identifier frames with `data_bytes`
    bytes: with the most stuff bits, and with none. A frame is 67 bits besides its data; one stuff
    bit may follow every four of the 54 + 8n bits from the start of frame to the CRC."""
    bits = 67 + 8 * data_bytes
    stuffed = bits + (54 + 8 * data_bytes - 1) // 4
    return BIT_RATE / stuffed, BIT_RATE / bits


def write_rate(mc, threads):
    """Frames per second through WriteMessages with `threads` Python threads writing at once,
    from the moment all are released until the last is done."""
    share = WRITES // threads

    def writer(release):
        release.wait()
        for _ in range(share):
            mc.WriteMessages(0x700, WRITE_FRAME)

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
            return (read_back_cost(mc.read_motor_angles), write_rates(mc, arm),
                    stop_delivery(mc, arm), arm.reply_delay)
        finally:
            close(mc, arm)


def measure_python_can(reply_delay):
    counts = [round(d * r * 65536 / 360) for d, r in zip((10, 20, 30, 40, 50, 60), RATIOS)]
    expected = [round(c * 360 / 65536 / r, 2) for c, r in zip(counts, RATIOS)]
    drives = PythonCanDrives("servodeck-bench", counts, reply_delay)
    host = python_can.Bus(interface="virtual", channel="servodeck-bench")
    try:
        def read():
            angles = python_can_read_back(host)
            if angles != expected:
                raise SystemExit(f"benchmark stopped: the python-can host read {angles}, not {expected}")
            return angles
        return read_back_cost(read)
    finally:
        host.shutdown()
        drives.close()


def main():
    native_class = pcan.PCANBasic
    native = measure(native_class)
    python = measure(PythonWrapper)
    native_best, python_best = ({k: max(rates) for k, rates in m[1].items()} for m in (native, python))
    servodeck.PCANBasic = native_class
    reply_delay = native[3]
    peer = measure_python_can(reply_delay) if python_can else None
    ms, pct = 1e3, 1e2

    def peer_cell(i, scale):
        return peer[i] * scale if peer else None

    # The last item of a row is its target, an upper bound on the native wrapper's figure.
    rows = [
        ("read_motor_angles() median, ms", native[0][0] * ms, python[0][0] * ms, peer_cell(0, ms),
         READ_BACK_MEDIAN_MS),
        ("read_motor_angles() p99, ms", native[0][1] * ms, python[0][1] * ms, peer_cell(1, ms), None),
        ("read-back CPU, calling thread, % of wall", native[0][2] * pct, python[0][2] * pct,
         peer_cell(2, pct), READ_BACK_CPU_PCT),
        ("read-back CPU, whole process, % of wall", native[0][3] * pct, python[0][3] * pct,
         peer_cell(3, pct), None),
        *((f"WriteMessages from {k} thread{'s' if k > 1 else ''}, frames/s", native_best[k], python_best[k],
           None, None) for k in WRITE_THREADS),
        ("set_emergency_stop() to 6th stop frame, ms", native[2] * ms, python[2] * ms, None,
         STOP_DELIVERY_MS),
    ]
    print(f"machine: {describe()}")
    print(f"simulated arm on PCAN_USBBUS1; {READS} read-backs, {STOPS} stops, {WRITES} writes per "
          f"throughput run shared among the threads (best of {WRITE_REPEATS})")
    print("native wrapper: the reply window blocks until the next frame is due; Python wrapper: "
          "the window polls the host's Read; python-can host: the same six queries 0.5 ms apart on "
          "a python-can virtual bus, its pauses slept and its replies taken by a blocking recv (one "
          f"attempt, no controller), the drives a Python thread in the same process replying "
          f"{reply_delay * 1e6:.0f} us after each query as the simulated arm does")
    if not python_can:
        print("(python-can not installed: its column is left out; pip install \".[bench]\")")
    print(f"{'measure':<44} {'native wrapper':>15} {'Python wrapper':>15} {'python-can host':>16} "
          f"{'target (native wrapper)':>24}")
    for name, a, b, c, target in rows:
        peer_text = f"{c:>16,.2f}" if c is not None else f"{'-':>16}"
        target_text = f"<= {target:g}: {'met' if a <= target else 'MISSED'}" if target else ""
        print(f"{name:<44} {a:>15,.2f} {b:>15,.2f} {peer_text} {target_text:>24}")
    fewest, most = bus_frame_rates(len(WRITE_FRAME))
    slowest = min(min(native_best.values()), min(python_best.values()))
    print(f"the bus itself: at {BIT_RATE // 1000} kbit/s it carries {fewest:,.0f} to {most:,.0f} of "
          f"these frames a second ({len(WRITE_FRAME)} data bytes, extended identifier, with the most "
          f"and with no stuff bits); the slowest rate above is {slowest / most:.0f}x that, so the "
          "rates measure the host's side alone")
    print("writes: the native wrapper queues each frame without leaving the interpreter lock; the "
          "Python wrapper runs the host's Write in Python for every frame and PCANBasic.Write lets go "
          "of the lock around the frame, so threads writing at once hand the lock over on every frame")
    print("whole process: the simulated arm's C++ thread for the wrappers, the Python drives' thread "
          "for the python-can host")


if __name__ == "__main__":
    main()
