"""CAN adapter layer on the simulated arm: query round trip and Write throughput.

Peers, measured in the same run with the same work: python-can's in-process virtual bus with a
responder thread (if python-can is installed: pip install ".[bench]"), and a pure-Python pair
of queues with a responder thread. Replies are taken only at their due time on every side, as
on the simulated arm. Our Read never blocks (the PCAN-Basic contract), so our host polls it; the
peers' hosts block in recv / get, which leaves the GIL to their Python responders, and then
wait out the reply's due time.
"""
import queue
import statistics
import sys
import threading
import time

from velmora_servodeck.PCANBasic import (
    PCAN_BAUD_500K, PCAN_ERROR_OK, PCAN_MESSAGE_EXTENDED, PCAN_NONEBUS, PCAN_USBBUS1, PCANBasic,
    TPCANMsg, simulate)

from machine_info import describe

try:
    import can as python_can
except ImportError:
    python_can = None

ROUND_TRIPS = 2000
FRAMES_PER_THREAD = 20000
QUERY = (0x36, 0x6B)
REPLY = (0x36, 0x00, 0x00, 0x00, 0x40, 0x00, 0x6B)
NOBODY = 0x7F0  # no node listens here, so a written frame causes no reply


class Ours:
    name = "velmora PCANBasic (simulated arm)"

    def __init__(self, reply_delay):
        self.pcan = PCANBasic()
        self.pcan.Uninitialize(PCAN_NONEBUS)
        self.arm = simulate(PCAN_USBBUS1)
        self.arm.reply_delay = reply_delay
        assert self.pcan.Initialize(PCAN_USBBUS1, PCAN_BAUD_500K) == PCAN_ERROR_OK

    def message(self, address, data):
        msg = TPCANMsg()
        msg.ID, msg.LEN, msg.MSGTYPE, msg.DATA = address, len(data), PCAN_MESSAGE_EXTENDED.value, data
        return msg

    def write(self, address, data):
        return self.send(self.message(address, data))

    def send(self, msg):
        return self.pcan.Write(PCAN_USBBUS1, msg) == PCAN_ERROR_OK

    def reply(self):
        while True:
            status, msg, _ = self.pcan.Read(PCAN_USBBUS1)
            if status == PCAN_ERROR_OK:
                return msg

    def close(self):
        self.arm.clear_log()
        self.pcan.Uninitialize(PCAN_NONEBUS)


def wait_until(due, clock):
    """Holds a reply in hand until its due time; nobody else needs the GIL meanwhile."""
    while clock() < due:
        pass


class PurePython:
    name = "pure-Python queues + responder"

    def __init__(self, reply_delay):
        self.to_node, self.to_host = queue.SimpleQueue(), queue.SimpleQueue()
        self.responder = threading.Thread(target=self._respond, args=(reply_delay,), daemon=True)
        self.responder.start()

    def _respond(self, reply_delay):
        while True:
            received_at, address, data = self.to_node.get()
            if address is None:
                return
            if address != NOBODY and data[0] == QUERY[0]:
                self.to_host.put((received_at + reply_delay, (address, REPLY)))

    def message(self, address, data):
        return address, tuple(data)

    def write(self, address, data):
        return self.send(self.message(address, data))

    def send(self, msg):
        self.to_node.put((time.perf_counter(),) + msg)
        return True

    def reply(self):
        due, reply = self.to_host.get()
        wait_until(due, time.perf_counter)
        return reply

    def close(self):
        self.to_node.put((0, None, None))
        self.responder.join()


class PythonCan:
    name = "python-can virtual bus + responder"

    def __init__(self, reply_delay):
        self.host = python_can.Bus(interface="virtual", channel="bench", receive_own_messages=False)
        self.node = python_can.Bus(interface="virtual", channel="bench")
        self.reply_delay = reply_delay
        self.stop = threading.Event()
        self.responder = threading.Thread(target=self._respond, daemon=True)
        self.responder.start()

    def _respond(self):
        while not self.stop.is_set():
            msg = self.node.recv(timeout=0.05)
            if msg is None or msg.arbitration_id == NOBODY or msg.data[0] != QUERY[0]:
                continue
            self.node.send(python_can.Message(
                arbitration_id=msg.arbitration_id, is_extended_id=True, data=REPLY))

    def message(self, address, data):
        return python_can.Message(arbitration_id=address, is_extended_id=True, data=data)

    def write(self, address, data):
        return self.send(self.message(address, data))

    def send(self, msg):
        self.host.send(msg)
        return True

    def reply(self):
        msg = self.host.recv(timeout=5.0)
        # The virtual bus stamps each frame with time.time() when it is sent.
        wait_until(msg.timestamp + self.reply_delay, time.time)
        return msg

    def close(self):
        self.stop.set()
        self.responder.join()
        self.host.shutdown()
        self.node.shutdown()


def round_trips(side):
    samples = []
    for _ in range(ROUND_TRIPS):
        start = time.perf_counter()
        side.write(0x100, QUERY)
        side.reply()
        samples.append((time.perf_counter() - start) * 1e6)
    samples.sort()
    return statistics.median(samples), samples[int(len(samples) * 0.99) - 1]


def throughput(side, threads):
    """Write calls alone: each thread sends one message it built beforehand, over and over."""
    def writer():
        msg = side.message(NOBODY, QUERY)
        for _ in range(FRAMES_PER_THREAD):
            side.send(msg)

    workers = [threading.Thread(target=writer) for _ in range(threads)]
    start = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return threads * FRAMES_PER_THREAD / (time.perf_counter() - start)


def measure(kind, reply_delay):
    side = kind(reply_delay)
    try:
        rtt = round_trips(side)
        rates = (throughput(side, 1), throughput(side, 4)) if reply_delay == 0 else (None, None)
    finally:
        side.close()
    return rtt, rates


def main():
    kinds = [Ours, PurePython] + ([PythonCan] if python_can else [])
    results = {(k, d): measure(k, d) for d in (0.0, 250e-6) for k in kinds}
    print(f"machine: {describe()}")
    print(f"{ROUND_TRIPS} position query round trips; Write throughput over "
          f"{FRAMES_PER_THREAD} frames per thread")
    print("Round trip: our host polls Read, which never blocks (the responder is the simulated "
          "arm's C++ thread); the peers' hosts block in recv / get, so their Python responders "
          "get the GIL at once instead of every "
          f"{sys.getswitchinterval() * 1e3:.0f} ms; every side takes a reply at its due time.")
    if not python_can:
        print("(python-can not installed: its column is left out)")
    header = ["measurement"] + [k.name for k in kinds]
    rows = []
    for delay in (0.0, 250e-6):
        label = f"reply delay {delay * 1e6:.0f} us"
        rows.append([f"round trip median, {label} (us)"] +
                    [f"{results[(k, delay)][0][0]:.1f}" for k in kinds])
        rows.append([f"round trip p99, {label} (us)"] +
                    [f"{results[(k, delay)][0][1]:.1f}" for k in kinds])
    for i, threads in enumerate((1, 4)):
        rows.append([f"Write throughput, {threads} thread(s) (frames/s)"] +
                    [f"{results[(k, 0.0)][1][i]:,.0f}" for k in kinds])
    widths = [max(len(r[c]) for r in rows + [header]) for c in range(len(header))]
    for r in [header, ["-" * w for w in widths]] + rows:
        print(" | ".join(cell.ljust(w) if c == 0 else cell.rjust(w)
                         for c, (cell, w) in enumerate(zip(r, widths))))


if __name__ == "__main__":
    main()
