"""MotorControl and PCANBasic over a kernel CAN interface, with python-can as the drives' side.

They need a virtual CAN interface can0 that is up; on a Linux host (as root):

    modprobe vcan && ip link add dev can0 type vcan && ip link set up can0

Tests that take an interface down or fill its queue make a vcan interface of their own and need
root. Where the kernel has no CAN sockets, `.ci/can-vm` runs the tests in a virtual machine.
"""

import os
import shutil
import socket
import subprocess
import threading
import time

import pytest

from velmora_servodeck import PCANBasic as pcan
from velmora_servodeck import servodeck

from helpers import JOINTS, STOP, ZERO_FRAMES, counts_for, message, wait_until


try:
    import can  # python-can, the drives' side
except ImportError:
    can = None


def _why_not_runnable():
    if can is None:
        return "python-can is not installed (pip install '.[test]')"
    try:
        socket.socket(socket.PF_CAN, socket.SOCK_RAW, socket.CAN_RAW).close()
    except OSError:
        return "this kernel has no CAN sockets (run these tests through .ci/can-vm)"
    if not os.path.exists("/sys/class/net/can0"):
        return "no CAN interface can0 (modprobe vcan; ip link add dev can0 type vcan; ip link set up can0)"
    if "/virtual/" not in os.path.realpath("/sys/class/net/can0"):
        return "can0 is a real CAN adapter: these tests send motion commands, so they use a vcan only"
    if not interface_flags("can0") & IFF_UP:
        return "can0 is down (ip link set up can0)"
    return None


IFF_UP = 0x1
SO_RCVBUFFORCE = 33
CAN_ERR_FLAG = 0x20000000
CAN_ERR_BUSOFF = 0x00000040

DEGREES = [10.0, 20.0, 30.0, 40.0, 50.0, 60.0]
COUNTS = counts_for(DEGREES)
# What a busy bus carries besides the replies: another node's position reply, a second-packet
# address, a drive's reply of another kind.
NOISE = [(0x700, (0x36, 0, 0, 0, 0, 1, 0x6B)), (0x101, (0x36, 0, 0, 0, 0, 2, 0x6B)),
         (0x100, (0x3B, 7, 0x6B))]


def interface_flags(name):
    with open(f"/sys/class/net/{name}/flags") as f:
        return int(f.read(), 16)


why = _why_not_runnable()
# Each test skips, saying why, rather than the whole file at collection: a run of this file alone
# then reports its tests as skipped instead of finding no test at all (pytest's exit status 5).
pytestmark = pytest.mark.skipif(why is not None, reason=why or "")


def peer_bus(channel="can0"):
    """A python-can socket on `channel` with room for every frame a test sends."""
    bus = can.Bus(interface="socketcan", channel=channel)
    for option in (SO_RCVBUFFORCE, socket.SO_RCVBUF):
        try:
            bus.socket.setsockopt(socket.SOL_SOCKET, option, 8 << 20)
            break
        except OSError:
            pass
    return bus


def extended(address, data):
    return can.Message(arbitration_id=address, is_extended_id=True, data=bytes(data))


class Drives:
    """The six drives and the gripper, answered by python-can on a thread of its own.

    Every frame heard is kept as (id, extended, length, data); queries are answered, with the
    noise above sent first, and other commands are acknowledged as drives do.
    """

    def __init__(self):
        self.bus = peer_bus()
        self.heard = []
        self.counts = dict(COUNTS)
        self.error_frames = 0   # sent before each reply
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            msg = self.bus.recv(timeout=0.05)
            if msg is None:
                continue
            data = tuple(msg.data)
            self.heard.append((msg.arbitration_id, msg.is_extended_id, msg.dlc, data))
            for address, payload in self._answer(msg.arbitration_id, data):
                self.bus.send(extended(address, payload))

    def _answer(self, address, data):
        errors = [(CAN_ERR_BUSOFF, None)] * self.error_frames
        if data == (0x36, 0x6B) and address in self.counts:
            count = self.counts[address].to_bytes(4, "big")
            return self._noisy(errors + [(address, (0x36, 0x00, *count, 0x6B))])
        if data == (0x3B, 0x6B):
            return self._noisy(errors + [(address, (0x3B, 3, 0x6B))])
        if data == (0x22, 0x6B):
            return self._noisy(errors + [(address, f) for f in ZERO_FRAMES])
        if data[-1:] == (0x6B,):
            return [(address & ~0xFF, (data[0], 0x02, 0x6B))]
        return []

    def _noisy(self, replies):
        out = list(NOISE)
        for address, payload in replies:
            if payload is None:   # an error frame
                self.bus.send(can.Message(arbitration_id=address, is_error_frame=True, dlc=8))
            else:
                out.append((address, payload))
        return out

    def close(self):
        self._stop.set()
        self._thread.join()
        self.bus.shutdown()


@pytest.fixture
def drives():
    peer = Drives()
    yield peer
    peer.close()


@pytest.fixture
def mc(drives, capsys):
    assert servodeck.PCANBasic is pcan.PCANBasic
    controller = servodeck.MotorControl(usb_id=1)
    assert controller.initialized is True, capsys.readouterr().out
    capsys.readouterr()
    yield controller
    controller.closeCAN()


COMMANDS = [
    ("position_mode", (0x100, 0, 30, 10, 800, 1), None,
     [(0x100, (0xFD, 0x00, 0x00, 0x1E, 0x0A, 0x00, 0x00, 0x03)),
      (0x101, (0xFD, 0x20, 0x01, 0x00, 0x6B))]),
    ("read_motor_angles", (0.5,), DEGREES, [(a, (0x36, 0x6B)) for a in JOINTS]),
    ("check_home_status", (0x200,), True, [(0x200, (0x3B, 0x6B))]),
    ("read_zero_parameters", (0x500, False), 400, [(0x500, (0x22, 0x6B))]),
    ("read_system_params", (0x400,), None, [(0x400, (0x43, 0x7A, 0x6B))]),
    ("emergency_stop", (), None, [(a, STOP) for a in JOINTS]),
    ("enable_motors", (), None, [(a, (0xF3, 0xAB, 0x01, 0x00, 0x6B)) for a in JOINTS]),
    ("gripper_on", (), None, [(0x700, (0xAD, 0x01, 0x00, 0x6B))]),
    ("servo_gripper", (300,), None, [(0x700, (0xAE, 0x01, 0x2C, 0x6B))]),
]


# A frame no drive answers, as the drives hear it.
BEHIND = (0x7FF, True, 1, (0x00,))


@pytest.mark.parametrize("method, args, result, frames", COMMANDS)
def test_frames_on_the_wire_and_replies_through_read(mc, drives, method, args, result, frames):
    assert getattr(mc, method)(*args) == result
    # Nothing more comes: the drives hear every frame of the call before one sent behind it.
    mc.m_objPCANBasic.Write(pcan.PCAN_USBBUS1, message(BEHIND[0], BEHIND[3]))
    wait_until(lambda: BEHIND in drives.heard, 5.0)
    assert drives.heard == [(a, True, len(d), d) for a, d in frames] + [BEHIND]


def test_error_frames_and_foreign_replies_are_not_data(mc, drives):
    drives.error_frames = 2
    assert mc.read_motor_angles(timeout=0.5) == DEGREES
    assert mc.read_zero_parameters(0x300, output=False) == 400
    # Straight through the adapter layer: an error frame is a status, never a frame.
    wrapper = mc.m_objPCANBasic
    listener = peer_bus()
    try:
        listener.send(can.Message(arbitration_id=CAN_ERR_BUSOFF, is_error_frame=True, dlc=8))
        listener.send(extended(0x200, (0x36, 0, 0, 0, 0, 5, 0x6B)))
        seen = []
        deadline = time.monotonic() + 2
        while len(seen) < 2 and time.monotonic() < deadline:
            status, msg, _ = wrapper.Read(pcan.PCAN_USBBUS1)
            if status != pcan.PCAN_ERROR_QRCVEMPTY:
                seen.append((status, msg.ID, tuple(msg.DATA)))
    finally:
        listener.shutdown()
    assert seen == [(pcan.PCAN_ERROR_ANYBUSERR, 0, (0,) * 8),
                    (pcan.PCAN_ERROR_OK, 0x200, (0x36, 0, 0, 0, 0, 5, 0x6B, 0))]


def test_writers_on_several_threads_lose_no_frame():
    threads, per_thread = 4, 250
    wrapper = pcan.PCANBasic()
    listener = peer_bus()
    assert wrapper.Initialize(pcan.PCAN_USBBUS1, pcan.PCAN_BAUD_500K) == pcan.PCAN_ERROR_OK
    statuses = []

    def writer(n):
        msg = pcan.TPCANMsg()
        msg.MSGTYPE, msg.LEN = pcan.PCAN_MESSAGE_EXTENDED.value, 3
        mine = []
        for i in range(per_thread):
            msg.ID, msg.DATA = 0x100 * (n + 1), (n, i >> 8, i & 0xFF)
            mine.append(wrapper.Write(pcan.PCAN_USBBUS1, msg))
        statuses.extend(mine)

    received = []

    def reader():
        while (msg := listener.recv(timeout=1.0)) is not None:
            received.append((msg.arbitration_id, tuple(msg.data)))

    try:
        workers = [threading.Thread(target=writer, args=(n,)) for n in range(threads)]
        listening = threading.Thread(target=reader)
        listening.start()
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        listening.join()
    finally:
        wrapper.Uninitialize(pcan.PCAN_USBBUS1)
        listener.shutdown()
    assert statuses == [pcan.PCAN_ERROR_OK] * (threads * per_thread)
    for n in range(threads):   # every frame, each thread's in its own order
        assert [d for a, d in received if a == 0x100 * (n + 1)] == [
            (n, i >> 8, i & 0xFF) for i in range(per_thread)]
    assert len(received) == threads * per_thread


def open_sockets():
    fds = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}").startswith("socket:"):
                fds.append(fd)
        except OSError:
            pass
    return len(fds)


def test_uninitialize_releases_the_socket():
    wrapper = pcan.PCANBasic()
    before = open_sockets()
    for _ in range(20):
        assert wrapper.Initialize(pcan.PCAN_USBBUS1, pcan.PCAN_BAUD_500K) == pcan.PCAN_ERROR_OK
        assert wrapper.Initialize(pcan.PCAN_USBBUS1, pcan.PCAN_BAUD_500K) == pcan.PCAN_ERROR_HWINUSE
        assert wrapper.Uninitialize(pcan.PCAN_USBBUS1) == pcan.PCAN_ERROR_OK
    assert open_sockets() == before
    listener = peer_bus()
    try:
        assert wrapper.Initialize(pcan.PCAN_USBBUS1, pcan.PCAN_BAUD_500K) == pcan.PCAN_ERROR_OK
        msg = pcan.TPCANMsg()
        msg.ID, msg.LEN, msg.MSGTYPE, msg.DATA = 0x700, 2, pcan.PCAN_MESSAGE_EXTENDED.value, (1, 2)
        assert wrapper.Write(pcan.PCAN_USBBUS1, msg) == pcan.PCAN_ERROR_OK
        heard = listener.recv(timeout=2)
        assert (heard.arbitration_id, tuple(heard.data)) == (0x700, (1, 2))
    finally:
        wrapper.Uninitialize(pcan.PCAN_USBBUS1)
        listener.shutdown()


def ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True)


@pytest.fixture
def scratch():
    """A vcan interface of this test's own, down, and the PCAN channel that opens it."""
    if os.geteuid() != 0 or not shutil.which("ip"):
        pytest.skip("making a CAN interface needs root and iproute2's ip")
    taken = set(os.listdir("/sys/class/net"))
    free = [n for n in range(1, 6) if f"can{n}" not in taken]
    if not free:
        pytest.skip("can1 .. can5 all exist; no name left for a scratch interface")
    name = f"can{free[0]}"
    try:
        ip("link", "add", "dev", name, "type", "vcan")
    except subprocess.CalledProcessError as e:
        pytest.skip(f"cannot make a vcan interface: {e.stderr.decode().strip()}")
    yield name, free[0] + 1, getattr(pcan, f"PCAN_USBBUS{free[0] + 1}")
    pcan.PCANBasic().Uninitialize(pcan.PCAN_NONEBUS)
    ip("link", "del", "dev", name)


def test_initialize_refuses_a_missing_interface(capsys):
    missing = [n for n in range(1, 6) if not os.path.exists(f"/sys/class/net/can{n}")]
    if not missing:
        pytest.skip("can1 .. can5 all exist")
    mc = servodeck.MotorControl(usb_id=missing[0] + 1)
    assert mc.initialized is False
    assert f"no CAN interface can{missing[0]}" in capsys.readouterr().out


def test_initialize_refuses_a_down_interface(scratch):
    name, _, channel = scratch
    wrapper = pcan.PCANBasic()
    status = wrapper.Initialize(channel, pcan.PCAN_BAUD_500K)
    assert status == pcan.PCAN_ERROR_ANYBUSERR
    assert f"{name} is down" in str(status)
    ip("link", "set", "up", name)
    assert wrapper.Initialize(channel, pcan.PCAN_BAUD_500K) == pcan.PCAN_ERROR_OK


def test_interface_taken_down_after_opening(scratch, capsys):
    name, usb_id, channel = scratch
    ip("link", "set", "up", name)
    mc = servodeck.MotorControl(usb_id=usb_id)
    try:
        assert mc.initialized is True
        assert mc.WriteMessages(0x700, (0xAD, 0x01, 0x00, 0x6B)) is True
        ip("link", "set", "down", name)
        start = time.perf_counter()
        assert mc.WriteMessages(0x700, (0xAD, 0x01, 0x00, 0x6B)) is False
        assert mc.read_motor_angles() is None
        assert mc.ReadMessages() is None
        assert time.perf_counter() - start < 2
        msg = pcan.TPCANMsg()
        msg.ID, msg.LEN, msg.MSGTYPE, msg.DATA = 0x700, 1, pcan.PCAN_MESSAGE_EXTENDED.value, (1,)
        assert mc.m_objPCANBasic.Write(channel, msg) == pcan.PCAN_ERROR_ANYBUSERR
    finally:
        mc.closeCAN()


def test_full_transmit_queue_is_transmit_failed(scratch):
    name, _, channel = scratch
    ip("link", "set", "up", name)
    if not shutil.which("tc"):
        pytest.skip("filling an interface's queue needs iproute2's tc")
    # A queue with room for one frame that it holds for a minute: the next frame finds it full.
    queue = subprocess.run(["tc", "qdisc", "add", "dev", name, "root", "netem", "delay", "60s",
                            "limit", "1"], capture_output=True)
    if queue.returncode != 0:
        pytest.skip(f"no netem queue on this kernel: {queue.stderr.decode().strip()}")
    wrapper = pcan.PCANBasic()
    assert wrapper.Initialize(channel, pcan.PCAN_BAUD_500K) == pcan.PCAN_ERROR_OK
    msg = pcan.TPCANMsg()
    msg.ID, msg.LEN, msg.MSGTYPE, msg.DATA = 0x700, 1, pcan.PCAN_MESSAGE_EXTENDED.value, (1,)
    assert wrapper.Write(channel, msg) == pcan.PCAN_ERROR_OK
    status = wrapper.Write(channel, msg)
    assert status == pcan.PCAN_ERROR_XMTFULL
    assert "send queue is full" in wrapper.GetErrorText(status)[1]
