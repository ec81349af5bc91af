"""Construction outcomes, configuration and channel release of MotorControl."""

import gc
import os
import subprocess
import sys

import numpy as np
import pytest

from velmora_servodeck import servodeck

from helpers import CAPS, JOINTS, LIMITS, RATIOS

ATTRIBUTES = ["PcanHandle", "IsFD", "Bitrate", "free_mode", "motor_address", "last_degrees",
              "motor_ratios", "motors_max_speed", "motors_max_linear_speed", "acc_fake",
              "initialized", "m_objPCANBasic", "emergency_stop_active", "_high_priority_write",
              "ikfast_solver", "degree_limit_list", "last_pulse_count"]


def uninitialize_calls(bus):
    return [handle for op, handle in bus.calls if op == "Uninitialize"]


def test_configuration_after_construction(bus, capsys):
    mc = servodeck.MotorControl()
    assert capsys.readouterr().out == "CAN通信初始化成功！\n"
    assert bus.calls == [("Initialize", servodeck.PCAN_USBBUS1)]
    assert mc.initialized is True and mc.IsFD is False and mc.free_mode is False
    assert mc.Bitrate is servodeck.PCAN_BAUD_500K
    assert mc.motor_address == JOINTS
    assert mc.motor_ratios == RATIOS
    assert mc.last_degrees == [0] * 6 and mc.last_pulse_count == [0] * 6
    assert mc.motors_max_speed.tolist() == CAPS
    assert mc.motors_max_speed.dtype.kind == "i"
    assert mc.motors_max_linear_speed.tolist() == [30.0] * 6
    assert mc.motors_max_linear_speed.dtype == np.float64
    assert mc.acc_fake == 10
    assert mc.degree_limit_list == [[0, high] for high in LIMITS]
    assert mc.emergency_stop_active is False and mc._high_priority_write is False
    other = servodeck.MotorControl()
    assert other.last_degrees is not mc.last_degrees
    assert other.motors_max_speed is not mc.motors_max_speed


@pytest.mark.parametrize("usb_id, handle", [(0, "PCAN_USBBUS1"), (-3, "PCAN_USBBUS1"),
                                            (2, "PCAN_USBBUS2"), (6, "PCAN_USBBUS6")])
def test_usb_id_selects_the_channel(bus, usb_id, handle):
    mc = servodeck.MotorControl(usb_id, use_robodk=None)
    assert mc.PcanHandle is getattr(servodeck, handle)
    assert bus.calls[0] == ("Initialize", getattr(servodeck, handle))


@pytest.mark.parametrize("usb_id, error", [(7, IndexError), ("1", TypeError), (1.5, TypeError)])
def test_bad_usb_id_raises_before_touching_a_channel(bus, capsys, usb_id, error):
    with pytest.raises(error):
        servodeck.MotorControl(usb_id)
    assert bus.calls == [] and capsys.readouterr().out == ""


def test_failed_initialize_still_builds_a_complete_object(bus, capsys):
    bus.init_status = servodeck.PCAN_ERROR_INITIALIZE
    mc = servodeck.MotorControl()
    assert capsys.readouterr().out == (
        "CAN通信初始化失败！检查驱动或者硬件是否连接正常！不要启动多个窗口！错误码："
        f"{servodeck.PCAN_ERROR_INITIALIZE}\n")
    assert mc.initialized is False
    assert all(hasattr(mc, name) for name in ATTRIBUTES)
    mc.closeCAN()
    del mc
    gc.collect()
    assert uninitialize_calls(bus) == []


@pytest.mark.parametrize("where", ["construct", "initialize"])
def test_adapter_exception_is_printed_and_construction_completes(bus, capsys, where):
    setattr(bus, f"{where}_error", RuntimeError("no driver"))
    mc = servodeck.MotorControl()
    assert capsys.readouterr().out == "CAN通信初始化异常：no driver\n"
    assert mc.initialized is False and mc.ikfast_solver is not None
    assert hasattr(mc, "m_objPCANBasic") == (where == "initialize")
    # Without a channel of its own the object refuses frames instead of failing on the wrapper.
    assert mc.WriteMessages(0x100, (0x36, 0x6B)) is False
    assert mc.ReadMessages() is None
    assert capsys.readouterr().out == "CAN通信初始化异常：no driver\n"
    mc.closeCAN()
    mc.__del__()
    assert uninitialize_calls(bus) == []


def test_channel_is_released_once_and_only_the_own_one(bus):
    mc = servodeck.MotorControl(3)
    mc.closeCAN()
    mc.closeCAN()
    assert mc.initialized is False
    del mc
    gc.collect()
    assert uninitialize_calls(bus) == [servodeck.PCAN_USBBUS3]


def test_destruction_releases_an_open_channel(bus):
    mc = servodeck.MotorControl(2)
    del mc
    gc.collect()
    assert uninitialize_calls(bus) == [servodeck.PCAN_USBBUS2]


def test_solver_gets_the_library_beside_the_module_and_its_failure_releases_the_channel(
        bus, monkeypatch, capsys):
    paths = []

    def failing_solver(path):
        paths.append(path)
        raise OSError("cannot load")

    monkeypatch.setattr(servodeck, "IKFastSolver", failing_solver)
    with pytest.raises(OSError, match="cannot load"):
        servodeck.MotorControl()
    gc.collect()
    assert capsys.readouterr().out == "CAN通信初始化成功！\n"
    assert paths == [os.path.join(os.path.dirname(servodeck.__file__), "ik_solver", "libkinlink.so")]
    assert uninitialize_calls(bus) == [servodeck.PCAN_USBBUS1]


class _SkipsBaseInit(servodeck.MotorControl):
    def __init__(self):
        pass


_IDENTITY = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]


@pytest.mark.parametrize("cls_name, call", [
    ("MotorControl", lambda m: m.closeCAN()),
    ("MotorControl", lambda m: m.ik_normal_move([200.0, 0.0, 300.0])),
    ("MotorControl", lambda m: m.ik_linear_move([200.0, 0.0, 300.0])),
    ("MotorControl", lambda m: m.emergency_stop_active),
    ("MotorControl", lambda m: setattr(m, "emergency_stop_active", True)),
    ("MotorControl", lambda m: m._high_priority_write),
    ("MotorControl", lambda m: m.gripper_on()),
    ("MotorControl", lambda m: m.WriteMessages(0x01, [0x31])),
    ("MotorControl", lambda m: m.read_motor_angles()),
    ("MotorControl", lambda m: m.execute_motors_degrees_normal([0] * 6)),
    ("_SkipsBaseInit", lambda m: m.closeCAN()),
    ("_SkipsBaseInit", lambda m: m.ik_normal_move([200.0, 0.0, 300.0])),
    ("IKFastSolver", lambda s: s.compute_fk([0.0] * 6)),
    ("IKFastSolver", lambda s: s.compute_ik([0.2, 0.0, 0.3], _IDENTITY)),
    ("IKFastSolver", lambda s: s.velmora_ikfast_ik_from_R([0.2, 0.0, 0.3], _IDENTITY)),
    ("IKFastSolver", lambda s: s.lib),
    ("IKFastSolver", lambda s: s.num_joints),
])
def test_object_whose_init_never_ran_refuses(cls_name, call):
    cls = {"MotorControl": servodeck.MotorControl, "_SkipsBaseInit": _SkipsBaseInit,
           "IKFastSolver": servodeck.IKFastSolver}[cls_name]
    obj = cls.__new__(cls)
    bound = "IKFastSolver" if cls_name == "IKFastSolver" else "MotorControl"
    with pytest.raises(TypeError, match=rf"^{bound}\.__init__\(\) was not called"):
        call(obj)
    del obj
    gc.collect()


DROPPED_DURING_HOOK = """
import gc, sys, threading, time
from velmora_servodeck.PCANBasic import PCAN_USBBUS2, PCAN_BAUD_500K, PCAN_ERROR_OK, PCANBasic, simulate
arm = simulate(PCAN_USBBUS2)
from velmora_servodeck.servodeck import MotorControl
inside, dropped = threading.Event(), threading.Event()
class Host(MotorControl):
    def {hook}(self, *args, **kwargs):
        # The host's code runs on until the object has been dropped.
        inside.set()
        dropped.wait(30)
        return super().{hook}(*args, **kwargs)
mc = Host(usb_id=2)
mc.execute_motors_degrees_normal([3, 0, 0, 0, 0, 0])
assert inside.wait(30), "the drive start never reached the hook"
del mc
gc.collect()
dropped.set()
if {lives_on}:
    channel, deadline = PCANBasic(), time.perf_counter() + 20
    while channel.Initialize(PCAN_USBBUS2, PCAN_BAUD_500K) != PCAN_ERROR_OK:
        assert time.perf_counter() < deadline, "the channel was never released"
        time.sleep(0.01)
    print("released after:", sorted({{node for _, node, data in arm.log() if data[0] == 0xFD}}))
"""


@pytest.mark.parametrize("hook", ["WriteMessages", "position_mode", "motor_start"])
@pytest.mark.parametrize("lives_on", [True, False])
def test_controller_dropped_while_its_drive_start_runs_host_code(hook, lives_on):
    script = DROPPED_DURING_HOOK.format(hook=hook, lives_on=lives_on)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    if lives_on:       # the object went with its start's end, and its frames had gone out first
        assert done.stdout.splitlines()[-1] == "released after: [256, 257]"


IN_A_CYCLE_SCRIPT = """
import gc, os, sys, weakref
from velmora_servodeck.PCANBasic import PCAN_USBBUS4, simulate
arm = simulate(PCAN_USBBUS4)
from velmora_servodeck.servodeck import MotorControl
class Node(MotorControl):
    def __init__(self):
        super().__init__(4)
        self.on_stop = self.set_emergency_stop     # the object's dictionary leads back to it
shown, sys.stdout = sys.stdout, open(os.devnull, "w")
node = Node()
met = gc.get_referents(node)
seen = {{"dictionary": sum(r is node.__dict__ for r in met), "class": sum(r is Node for r in met)}}
del met
gone = weakref.ref(node)
del node
gc.collect()
seen["collected"] = gone() is None
seen["channel free"] = MotorControl(4).initialized
left = []
for _ in range({cycles}):
    node = Node()
    left.append(weakref.ref(node))
    del node
gc.collect()
seen["left"] = sum(ref() is not None for ref in left)
sys.stdout = shown
print(seen)
"""


def test_subclass_in_a_reference_cycle_is_collected_and_its_channel_released():
    # The collector must meet the dictionary and the class once each among the object's
    # referents, or the cycle never looks unreachable.
    done = subprocess.run([sys.executable, "-c", IN_A_CYCLE_SCRIPT.format(cycles=2000)],
                          capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.splitlines()[-1] == str(
        {"dictionary": 1, "class": 1, "collected": True, "channel free": True, "left": 0})


GROWTH_SCRIPT = """
import ctypes, gc, os, sys
libc = ctypes.CDLL(None)
def resident():
    gc.collect()
    libc.malloc_trim(0)
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
from velmora_servodeck.PCANBasic import PCAN_USBBUS5, simulate
arm = simulate(PCAN_USBBUS5)
from velmora_servodeck.servodeck import MotorControl
def cycles(n):
    for _ in range(n):
        mc = MotorControl(5)
        del mc
shown, sys.stdout = sys.stdout, open(os.devnull, "w")
cycles(5000)                  # free lists and caches settle first
before = resident()
cycles({cycles})
after = resident()
sys.stdout = shown
print((after - before) / {cycles})
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc, trims glibc's heap")
def test_constructions_leave_no_native_memory_behind():
    # glibc's smallest block is 32 bytes, so one block kept per object shows as 32 bytes a cycle.
    done = subprocess.run([sys.executable, "-c", GROWTH_SCRIPT.format(cycles=50000)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert float(done.stdout.splitlines()[-1]) < 16


MISMATCHED_ADAPTER_SCRIPT = """
import ctypes, sys, types
import velmora_servodeck.PCANBasic as real
# The adapter layer of another build: the same names, its adapter under another capsule name.
capsule_new = ctypes.pythonapi.PyCapsule_New
capsule_new.restype = ctypes.py_object
capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
capsule_name = ctypes.pythonapi.PyCapsule_GetName
capsule_name.restype = ctypes.c_void_p
capsule_name.argtypes = [ctypes.py_object]
capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
capsule_pointer.restype = ctypes.c_void_p
capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_void_p]
adapter = capsule_pointer(real._native_api, capsule_name(real._native_api))
other_name = ctypes.create_string_buffer({name!r})   # lives as long as the capsule
stand_in = types.ModuleType(real.__name__)
stand_in.__dict__.update({{n: v for n, v in vars(real).items() if not n.startswith("_")}})
stand_in._native_api = capsule_new(adapter, other_name, None) if {name!r} else 42
sys.modules[real.__name__] = stand_in
from velmora_servodeck import servodeck
arm = real.simulate(real.PCAN_USBBUS1)
try:
    servodeck.MotorControl()
except ImportError as e:
    print("refused:", e)
print("frames:", len(arm.log()))
print("channel free:", real.PCANBasic().Initialize(real.PCAN_USBBUS1, real.PCAN_BAUD_500K) == 0)
real.PCANBasic().Uninitialize(real.PCAN_NONEBUS)
class HostWrapper:
    def Initialize(self, handle, bitrate): return real.PCAN_ERROR_OK
    def Write(self, handle, msg): return real.PCAN_ERROR_OK
    def Read(self, handle): return real.PCAN_ERROR_QRCVEMPTY, None, 0
    def Uninitialize(self, handle): return real.PCAN_ERROR_OK
servodeck.PCANBasic = HostWrapper
servodeck.MotorControl().sync_motion(0x100)
print("host wrapper: done")
"""


@pytest.mark.parametrize("name, found", [
    (b"velmora_servodeck.PCANBasic._native_api", '<capsule object "velmora_servodeck.PCANBasic._native_api" at '),
    (b"velmora_servodeck.PCANBasic._native_api.v0", '<capsule object "velmora_servodeck.PCANBasic._native_api.v0" at '),
    (b"", "42, "),
])
def test_adapter_of_another_build_is_refused_for_our_own_wrapper_only(name, found):
    done = subprocess.run([sys.executable, "-c", MISMATCHED_ADAPTER_SCRIPT.format(name=name)],
                          capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    lines = done.stdout.splitlines()
    assert lines[0] == "servodeck loaded"
    assert lines[1].startswith(f"refused: velmora_servodeck.PCANBasic._native_api is {found}")
    assert lines[1].endswith(", where this controller module needs a capsule named "
                             "'velmora_servodeck.PCANBasic._native_api.v1': the two modules come "
                             "from different builds; reinstall the package")
    # Refused before the channel opened, nothing sent; a host's own wrapper is not concerned.
    assert lines[2:] == ["frames: 0", "channel free: True", "CAN通信初始化成功！", "host wrapper: done"]
