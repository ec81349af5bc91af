"""Conformance of the CAN adapter layer velmora_servodeck.PCANBasic."""
import ctypes
import re
import socket
import subprocess
import sys
import threading
import time

import pytest

import velmora_servodeck.PCANBasic as P
from velmora_servodeck.PCANBasic import (
    PCAN_BAUD_500K, PCAN_ERROR_HWINUSE, PCAN_ERROR_ILLHANDLE, PCAN_ERROR_ILLHW,
    PCAN_ERROR_ILLPARAMVAL, PCAN_ERROR_INITIALIZE, PCAN_ERROR_NODRIVER, PCAN_ERROR_OK,
    PCAN_ERROR_QRCVEMPTY, PCAN_MESSAGE_EXTENDED, PCAN_NONEBUS, PCAN_USBBUS1, PCAN_USBBUS2,
    PCAN_USBBUS6, PCANBasic, TPCANMsg, simulate)

from helpers import message

STATUS_NAMES = ["PCAN_ERROR_OK", "PCAN_ERROR_XMTFULL", "PCAN_ERROR_ANYBUSERR",
                "PCAN_ERROR_QRCVEMPTY", "PCAN_ERROR_NODRIVER", "PCAN_ERROR_ILLHW",
                "PCAN_ERROR_HWINUSE", "PCAN_ERROR_INITIALIZE", "PCAN_ERROR_ILLHANDLE",
                "PCAN_ERROR_ILLPARAMVAL"]


def test_statuses_are_distinct_comparable_and_readable():
    statuses = [getattr(P, name) for name in STATUS_NAMES]
    assert len({int(s) for s in statuses}) == len(statuses)
    assert int(PCAN_ERROR_OK) == 0
    texts = set()
    for name, status in zip(STATUS_NAMES, statuses):
        assert status == int(status) and status == P.TPCANStatus(int(status))
        assert (status == PCAN_ERROR_OK) == (name == "PCAN_ERROR_OK")
        result, text = PCANBasic().GetErrorText(status)
        assert result == PCAN_ERROR_OK and text
        assert str(status) == f"{name}: {text}"
        assert "{code}".format(code=status) == str(status)
        texts.add(text)
    assert len(texts) == len(statuses)
    result, _ = PCANBasic().GetErrorText(12345)
    assert result == PCAN_ERROR_ILLPARAMVAL


def test_handles_and_flags_are_numbers():
    handles = [getattr(P, f"PCAN_USBBUS{n}") for n in range(1, 7)]
    assert len({h.value for h in handles} | {PCAN_NONEBUS.value}) == 7
    for h in handles:
        assert int(h) == h.value and h == h.value and h != PCAN_NONEBUS
    assert isinstance(PCAN_MESSAGE_EXTENDED.value, int) and PCAN_MESSAGE_EXTENDED.value != 0


def test_message_fields():
    msg = TPCANMsg()
    assert (msg.ID, msg.LEN, msg.MSGTYPE, msg.DATA) == (0, 0, 0, (0,) * 8)
    msg.DATA = [0x36, 0x6B]
    assert msg.DATA == (0x36, 0x6B, 0, 0, 0, 0, 0, 0)
    msg.DATA = tuple(range(248, 256))
    assert msg.DATA[7] == 255
    msg.ID = 0x1FFFFFFF
    msg.MSGTYPE = PCAN_MESSAGE_EXTENDED
    assert msg.MSGTYPE == PCAN_MESSAGE_EXTENDED.value


@pytest.mark.parametrize("field, value, error", [
    ("DATA", tuple(range(9)), ValueError),
    ("DATA", (0, 256), ValueError),
    ("DATA", (-1,), ValueError),
    ("DATA", (1.5,), TypeError),
    ("DATA", "ab", TypeError),
    ("ID", 1 << 29, ValueError),
    ("LEN", 9, ValueError),
    ("MSGTYPE", -1, ValueError),
])
def test_message_refuses_what_does_not_fit(field, value, error):
    msg = TPCANMsg()
    msg.DATA = (1, 2, 3)
    with pytest.raises(error):
        setattr(msg, field, value)
    assert msg.DATA == (1, 2, 3, 0, 0, 0, 0, 0) and msg.ID == 0 and msg.LEN == 0


BEYOND_64_BITS = [2**64, -2**64, 10**30]
CHANNEL = "Channel must be in 0..65535, got {}"


# An int that no 64 bits hold is no value of any argument: it overflows, naming the argument
# and its range, before anything is touched.
@pytest.mark.parametrize("value", BEYOND_64_BITS)
@pytest.mark.parametrize("call, said", [
    (lambda v: PCANBasic().Write(v, TPCANMsg()), CHANNEL),
    (lambda v: PCANBasic().Initialize(v, PCAN_BAUD_500K), CHANNEL),
    (lambda v: PCANBasic().Initialize(PCAN_USBBUS6, v), "Btr0Btr1 must be in 0..4294967295, got {}"),
    (lambda v: PCANBasic().Uninitialize(v), CHANNEL),
    (lambda v: PCANBasic().Read(v), CHANNEL),
    (lambda v: setattr(TPCANMsg(), "ID", v), "TPCANMsg.ID must be in 0..536870911, got {}"),
    (lambda v: setattr(TPCANMsg(), "LEN", v), "TPCANMsg.LEN must be in 0..8, got {}"),
    (lambda v: setattr(TPCANMsg(), "MSGTYPE", v), "TPCANMsg.MSGTYPE must be in 0..255, got {}"),
    (lambda v: setattr(TPCANMsg(), "DATA", (0, v)), "TPCANMsg.DATA values must be in 0..255, got {}"),
    (simulate, "simulate() takes one of PCAN_USBBUS1 .. PCAN_USBBUS6"),
], ids=["Write", "Initialize", "bit rate", "Uninitialize", "Read", "ID", "LEN", "MSGTYPE", "DATA",
        "simulate"])
def test_integers_beyond_64_bits_overflow_naming_the_argument(call, said, value):
    with pytest.raises(OverflowError) as raised:
        call(value)
    assert str(raised.value) == said.format(value)


def test_an_int_too_long_to_write_out_overflows_all_the_same():
    with pytest.raises(OverflowError, match=r"^TPCANMsg\.ID must be in 0\.\.536870911, got "):
        TPCANMsg().ID = 10**5000


# Numbers past 32 bits are none of the layer's handles or statuses, whatever their low bits.
@pytest.mark.parametrize("value", [2**32, 2**40 + 1, *BEYOND_64_BITS])
def test_numbers_beyond_the_layers_values_equal_none_of_them(value):
    assert not PCAN_USBBUS1 == value and PCAN_USBBUS1 != value
    assert not PCAN_ERROR_OK == value and PCAN_ERROR_OK != value
    assert PCANBasic().GetErrorText(value) == (PCAN_ERROR_ILLPARAMVAL,
                                               f"not a status of this layer: {value}")


def test_channel_lifecycle_statuses(pcan):
    simulate(PCAN_USBBUS1)
    frame = message(0x100, (0x36, 0x6B))
    assert pcan.Write(PCAN_USBBUS1, frame) == PCAN_ERROR_INITIALIZE
    assert pcan.Read(PCAN_USBBUS1)[0] == PCAN_ERROR_INITIALIZE
    assert pcan.Uninitialize(PCAN_USBBUS1) == PCAN_ERROR_INITIALIZE
    assert pcan.Initialize(PCAN_USBBUS1, 250000) == PCAN_ERROR_ILLPARAMVAL
    assert pcan.Initialize(0x7F, PCAN_BAUD_500K) == PCAN_ERROR_ILLHANDLE
    assert pcan.Initialize(PCAN_USBBUS1, PCAN_BAUD_500K) == PCAN_ERROR_OK
    assert PCANBasic().Initialize(PCAN_USBBUS1, PCAN_BAUD_500K) == PCAN_ERROR_HWINUSE
    assert pcan.Write(PCAN_USBBUS1, frame) == PCAN_ERROR_OK
    # Releasing every channel through any object makes the channel free to open again.
    assert PCANBasic().Uninitialize(PCAN_NONEBUS) == PCAN_ERROR_OK
    assert pcan.Write(PCAN_USBBUS1, frame) == PCAN_ERROR_INITIALIZE
    assert pcan.Initialize(PCAN_USBBUS1, PCAN_BAUD_500K) == PCAN_ERROR_OK


def test_simulation_is_attached_explicitly_and_only_while_closed(pcan):
    arm = simulate(PCAN_USBBUS2)
    assert arm.channel == PCAN_USBBUS2
    assert pcan.Initialize(PCAN_USBBUS2, PCAN_BAUD_500K) == PCAN_ERROR_OK
    with pytest.raises(RuntimeError):
        simulate(PCAN_USBBUS2)
    pcan.Uninitialize(PCAN_USBBUS2)
    arm.detach()
    with pytest.raises(ValueError):
        arm.detach()
    assert pcan.Initialize(PCAN_USBBUS2, PCAN_BAUD_500K) != PCAN_ERROR_OK  # hardware again


def test_socketcan_refusal_is_a_status_with_a_clear_text(pcan):
    try:
        socket.socket(socket.PF_CAN, socket.SOCK_RAW, socket.CAN_RAW).close()
        expected = PCAN_ERROR_ILLHW  # CAN sockets exist, but no interface can5 here
        if any(name == "can5" for _, name in socket.if_nameindex()):
            pytest.skip("this machine has a CAN interface can5")
    except OSError:
        expected = PCAN_ERROR_NODRIVER
    status = pcan.Initialize(PCAN_USBBUS6, PCAN_BAUD_500K)
    assert status == expected
    assert "can5" in str(status) and "PCAN_USBBUS6" in str(status)
    assert pcan.Write(PCAN_USBBUS6, message(0x100, (0x36, 0x6B))) == PCAN_ERROR_INITIALIZE


def test_read_returns_at_once(sim, pcan):
    status, msg, _ = pcan.Read(PCAN_USBBUS1)
    assert status == PCAN_ERROR_QRCVEMPTY and isinstance(msg, TPCANMsg)
    sim.delay_replies(1.0)
    pcan.Write(PCAN_USBBUS1, message(0x100, (0x36, 0x6B)))
    start = time.perf_counter()
    for _ in range(1000):
        assert pcan.Read(PCAN_USBBUS1)[0] == PCAN_ERROR_QRCVEMPTY
    assert time.perf_counter() - start < 0.5  # a thousand empty reads, none of them waiting


def test_concurrent_writes_and_reads_lose_nothing(sim, pcan):
    sim.reply_delay = 20e-6
    # 1000 replies in all: within what the adapter's receive queue holds, so that none is lost to
    # its bound however far the readers fall behind on a loaded machine.
    per_writer, addresses = 250, (0x100, 0x200, 0x300, 0x400)
    received = {a: 0 for a in addresses}
    lock = threading.Lock()
    done = threading.Event()

    def writer(address):
        for _ in range(per_writer):
            assert pcan.Write(PCAN_USBBUS1, message(address, (0x36, 0x6B))) == PCAN_ERROR_OK

    def reader():
        deadline = time.perf_counter() + 10
        while not done.is_set() and time.perf_counter() < deadline:
            status, msg, _ = pcan.Read(PCAN_USBBUS1)
            if status == PCAN_ERROR_OK:
                with lock:
                    received[msg.ID] += 1
                    if sum(received.values()) == per_writer * len(addresses):
                        done.set()

    threads = [threading.Thread(target=writer, args=(a,)) for a in addresses]
    threads += [threading.Thread(target=reader) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert received == {a: per_writer for a in addresses}
    assert len(sim.log()) == per_writer * len(addresses)


def test_native_api_capsule_names_the_version_of_its_interface():
    name_of = ctypes.pythonapi.PyCapsule_GetName
    name_of.restype, name_of.argtypes = ctypes.c_char_p, [ctypes.py_object]
    name = name_of(P._native_api)
    assert re.fullmatch(rb"velmora_servodeck\.PCANBasic\._native_api\.v[1-9][0-9]*", name)
    assert ctypes.pythonapi.PyCapsule_IsValid(ctypes.py_object(P._native_api), name) == 1


def test_interpreter_exit_with_running_arms_and_open_channels():
    script = """
import threading
from velmora_servodeck.PCANBasic import *
pcan = PCANBasic()
arms = [simulate(PCAN_USBBUS1), simulate(PCAN_USBBUS2)]
for ch in (PCAN_USBBUS1, PCAN_USBBUS2):
    assert pcan.Initialize(ch, PCAN_BAUD_500K) == PCAN_ERROR_OK
def spam():
    msg = TPCANMsg(); msg.ID = 0x100; msg.LEN = 2; msg.MSGTYPE = 2; msg.DATA = (0x36, 0x6B)
    while True:
        pcan.Write(PCAN_USBBUS1, msg); pcan.Read(PCAN_USBBUS1)
threading.Thread(target=spam, daemon=True).start()
detached = simulate(PCAN_USBBUS3); detached.detach()
print("ok")
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"
