"""Fixtures the tests share: a recording stand-in for the PCAN-Basic wrapper, a controller on
it, the simulated arm on its own channel and a controller on the simulated arm."""

import collections
import gc
import signal
import threading
import time

import pytest

from velmora_servodeck import PCANBasic as pcan_module
from velmora_servodeck import servodeck


class RecordingBus:
    """Everything the controller did on the wrapper, plus what it will read next.

    `respond(id, data)` may return frames that are queued as if a drive answered.
    """

    def __init__(self):
        self.init_status = servodeck.PCAN_ERROR_OK
        self.write_status = servodeck.PCAN_ERROR_OK
        self.construct_error = None
        self.initialize_error = None
        self.respond = None
        self.calls = []          # (operation, handle)
        self.frames = []         # (ID, DATA[:LEN], LEN, MSGTYPE, perf_counter)
        self.rx = collections.deque()

    def wrapper_class(self):
        bus = self

        class FakePCANBasic:
            def __init__(self):
                if bus.construct_error:
                    raise bus.construct_error

            def Initialize(self, handle, bitrate):
                bus.calls.append(("Initialize", handle))
                if bus.initialize_error:
                    raise bus.initialize_error
                return bus.init_status

            def Write(self, handle, msg):
                data = tuple(msg.DATA)[: msg.LEN]
                bus.frames.append((msg.ID, data, msg.LEN, msg.MSGTYPE, time.perf_counter()))
                if bus.respond:
                    bus.rx.extend(bus.respond(msg.ID, data) or ())
                return bus.write_status

            def Read(self, handle):
                if bus.rx:
                    return servodeck.PCAN_ERROR_OK, bus.rx.popleft(), 0
                return servodeck.PCAN_ERROR_QRCVEMPTY, None, 0

            def Uninitialize(self, handle):
                bus.calls.append(("Uninitialize", handle))
                return servodeck.PCAN_ERROR_OK

        return FakePCANBasic

    def sent(self):
        """(ID, payload) of every frame written so far."""
        return [(f[0], f[1]) for f in self.frames]


@pytest.fixture
def bus(monkeypatch):
    recording = RecordingBus()
    monkeypatch.setattr(servodeck, "PCANBasic", recording.wrapper_class())
    return recording


@pytest.fixture
def mc(bus, capsys):
    """A controller on the recording bus, its construction message already taken."""
    controller = servodeck.MotorControl()
    capsys.readouterr()
    return controller


class PythonWrapper:
    """A wrapper object of the host's own that forwards to the adapter layer."""

    def __init__(self):
        self._inner = pcan_module.PCANBasic()

    def __getattr__(self, name):
        return getattr(self._inner, name)


class LockingWrapper(PythonWrapper):
    """A host's wrapper that holds a lock of its own around every Write and takes its time
    there, as a contended or slow adapter wrapper does."""

    def __init__(self):
        super().__init__()
        self._lock = threading.Lock()

    def Write(self, handle, msg):
        with self._lock:
            time.sleep(0.002)
            return self._inner.Write(handle, msg)


WRAPPERS = {"python": PythonWrapper, "slow": LockingWrapper}


@pytest.fixture
def wrapper():
    """Which wrapper `arm` drives the bus through: our own ("native") or a host's ("python",
    or "slow": one that locks and takes its time in Write).

    A module that runs its tests through both overrides this with both as parameters."""
    return "native"


@pytest.fixture
def arm(wrapper, monkeypatch, capsys):
    """A controller on a fresh simulated arm, its construction message and log already taken."""
    if wrapper != "native":
        monkeypatch.setattr(servodeck, "PCANBasic", WRAPPERS[wrapper])
    simulated = pcan_module.simulate(pcan_module.PCAN_USBBUS1)
    mc = servodeck.MotorControl()
    assert (type(mc.m_objPCANBasic) is pcan_module.PCANBasic) == (wrapper == "native")
    capsys.readouterr()
    simulated.clear_log()
    yield mc, simulated
    mc.closeCAN()
    simulated.detach()


@pytest.fixture
def ctrl_c():
    """Ctrl-C as an interactive program has it (KeyboardInterrupt in the main thread), also where
    the suite was started with SIGINT ignored, as a background job is."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.fixture
def pcan():
    """A PCANBasic object; every channel of the process is released before and after."""
    # A controller left over from another test releases every channel when it is collected;
    # let that happen now rather than in the middle of this test.
    gc.collect()
    channels = pcan_module.PCANBasic()
    channels.Uninitialize(pcan_module.PCAN_NONEBUS)
    yield channels
    channels.Uninitialize(pcan_module.PCAN_NONEBUS)


@pytest.fixture
def sim(pcan):
    """A fresh simulated arm on PCAN_USBBUS1, whose channel `pcan` has opened."""
    arm = pcan_module.simulate(pcan_module.PCAN_USBBUS1)
    opened = pcan.Initialize(pcan_module.PCAN_USBBUS1, pcan_module.PCAN_BAUD_500K)
    assert opened == pcan_module.PCAN_ERROR_OK
    return arm
