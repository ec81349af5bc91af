"""A recording stand-in for the PCAN-Basic wrapper, for exact frame sequences and faults."""

import collections
import time
import types

import pytest

from velmora_servodeck import servodeck


def reply(node, *data):
    """A received frame as the controller reads it: ID and eight DATA bytes."""
    return types.SimpleNamespace(ID=node, DATA=tuple(data) + (0,) * (8 - len(data)))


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
