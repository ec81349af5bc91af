"""What MotorControl reads from its object at call time: the drive addresses and gear ratios of
the moment, and every method that its own methods call, so that a host's subclass method or
instance attribute in that method's place is the one called."""

import types
from unittest.mock import ANY

import pytest

from velmora_servodeck import PCANBasic as pcan
from velmora_servodeck import servodeck

from helpers import JOINTS, point, reply, wait_until

REMAPPED = [0x110, 0x220, 0x330, 0x440, 0x550, 0x660]


def answer(node, data):
    """Drives that answer every query at once: `node >> 8` motor turns, homing finished, and
    the three frames of the zero parameters."""
    if data[0] == 0x36:
        return [reply(node, 0x36, 0x00, 0x00, node >> 8 & 0xFF, 0x00, 0x00)]
    if data[0] == 0x3B:
        return [reply(node, 0x3B, 3)]
    if data[0] == 0x22:
        return [reply(node, 0x22, *range(1, 8))] * 3
    return []


def mirror(mc):
    """Starts the mirror and stops it once it has mirrored the arm."""
    mirrored = []
    mc.robodk_robot = types.SimpleNamespace(MoveJ=mirrored.append)
    mc.robodk_simulation(True)
    wait_until(lambda: mirrored)
    mc.robodk_simulation(False)


def both_frames(addresses):
    """Identifiers of position commands to these drives: the address and the address plus one."""
    return set(addresses) | {a + 1 for a in addresses}


# (caller, the frame identifiers it sends with motor_address remapped)
FAMILIES = [
    (lambda mc: mc.set_emergency_stop(), set(REMAPPED)),
    (lambda mc: mc.emergency_stop(), set(REMAPPED)),
    (lambda mc: mc.enable_motors(), set(REMAPPED)),
    (lambda mc: mc.set_free_mode(1), set(REMAPPED)),
    (lambda mc: mc.read_motor_angles(), set(REMAPPED)),
    (lambda mc: mc.read_motor_angles_old(), set(REMAPPED)),
    (lambda mc: mc.sequential_home_all(), set(REMAPPED)),
    (lambda mc: mc.motor_start(2, 20, 0, 100, 0), both_frames(REMAPPED[2:3])),
    (lambda mc: mc.delayed_motor_start(4, 20, 0, 100, 0, 0), both_frames(REMAPPED[4:5])),
    (lambda mc: mc.execute_motors_degrees_normal([0.1] * 6), both_frames(REMAPPED)),
    (lambda mc: mc.execute_motors_for_all_steps([[0.0, [0, 5, 100, 0.0], [5, 5, 100, 0.01]]]),
     both_frames([REMAPPED[0], REMAPPED[5]])),
    (lambda mc: mc.dynamic_move({str(j): 10 for j in range(1, 7)}, [0] * 6, [90] * 6),
     both_frames(REMAPPED)),
    (lambda mc: mc.dynamic_move_with_velocity(point([0.0] * 6)), both_frames(REMAPPED)),
]


@pytest.mark.parametrize("call, frame_ids", FAMILIES)
def test_commands_go_to_the_addresses_of_the_moment(mc, bus, call, frame_ids):
    bus.respond = answer
    mc.motor_address = list(REMAPPED)
    call(mc)
    wait_until(lambda: {f[0] for f in bus.frames} >= frame_ids)
    assert {f[0] for f in bus.frames} == frame_ids


def test_read_back_matches_replies_to_the_addresses_and_ratios_of_the_moment(mc, bus):
    bus.respond = answer
    mc.motor_address = list(reversed(JOINTS))
    mc.motor_ratios = [1, 2, 3, 4, 5, 6]
    expected = [round(360 * (a >> 8) / r, 2) for a, r in zip(mc.motor_address, mc.motor_ratios)]
    assert mc.read_motor_angles() == expected
    assert mc.read_motor_angles_old() == expected
    mc.set_free_mode(0)
    assert mc.last_degrees == [d * r for d, r in zip(expected, mc.motor_ratios)]
    # Replies of drives that are no longer joints are not taken for theirs.
    mc.motor_address = list(REMAPPED)
    bus.respond = lambda node, data: answer(JOINTS[REMAPPED.index(node)], data)
    assert mc.read_motor_angles() is None


def test_frames_follow_the_wrapper_of_the_moment(bus, monkeypatch):
    """Built on our own wrapper and its native channel, then handed the host's wrapper and back."""
    monkeypatch.setattr(servodeck, "PCANBasic", pcan.PCANBasic)
    arm = pcan.simulate(pcan.PCAN_USBBUS1)
    mc = servodeck.MotorControl()
    try:
        native = mc.m_objPCANBasic
        mc.m_objPCANBasic = bus.wrapper_class()()
        mc.gripper_on()
        assert mc.WriteMessages(0x700, (0xAD, 0x00, 0x00, 0x6B)) is True
        assert bus.sent() == [(0x700, (0xAD, 0x01, 0x00, 0x6B)), (0x700, (0xAD, 0x00, 0x00, 0x6B))]
        assert arm.log() == []
        mc.m_objPCANBasic = native
        mc.gripper_off()
        assert [data for _, _, data in arm.log()] == [(0xAD, 0x00, 0x00, 0x6B)]
    finally:
        mc.closeCAN()
        arm.detach()


@pytest.mark.parametrize("value, error, text", [
    (REMAPPED[:5], ValueError, "motor_address must hold six drive addresses"),
    (REMAPPED[:5] + [0x20000000], ValueError, "motor_address[5] must lie in 0 to 536870911"),
    (REMAPPED[:5] + [0x660 + 0.5], TypeError, "'float' object"),
    (None, TypeError, "'NoneType' has no len()"),
])
@pytest.mark.parametrize("call", [
    lambda mc: mc.read_motor_angles(),
    lambda mc: mc.set_emergency_stop(),
    lambda mc: mc.execute_motors_degrees_normal([10] * 6),
])
def test_unusable_addresses_are_refused_before_anything_is_sent(mc, bus, value, error, text, call):
    mc.motor_address = value
    with pytest.raises(error) as raised:
        call(mc)
    assert text in str(raised.value)
    assert bus.frames == []
    assert mc.last_degrees == [0] * 6


def test_a_ratio_the_read_back_cannot_divide_by_is_refused(mc, bus):
    mc.motor_ratios = [25, 20, 0, 10, 4, 1]
    with pytest.raises(ValueError, match=r"motor_ratios\[2\] must be a finite, non-zero number"):
        mc.read_motor_angles()
    assert bus.frames == []


POSITION = [(0x100, ANY), (0x101, ANY)]
ONE_STEP = [[0.0, [0, 30, 2222, 0.0]]]

# (method, its caller, the first calls it gets: positional arguments, then keywords if any)
CALLED_ON_THE_OBJECT = [
    ("WriteMessages", lambda mc: mc.enable_motors(False), [(0x100, (0xF3, 0xAB, 0, 0, 0x6B))]),
    ("WriteMessages", lambda mc: mc.read_motor_angles(),
     [(0x100, (0x36, 0x6B), {"low_priority": True})]),
    ("WriteMessages", lambda mc: mc.position_mode(0x100, 0, 30, 10, 800, 1),
     [(0x100, (0xFD, 0x00, 0x00, 0x1E, 0x0A, 0x00, 0x00, 0x03)), (0x101, (0xFD, 0x20, 1, 0, 0x6B))]),
    ("WriteMessages", lambda mc: mc.execute_motors_degrees_normal([10, 0, 0, 0, 0, 0]), POSITION),
    ("WriteMessages", lambda mc: mc.execute_motors_for_all_steps(ONE_STEP), POSITION),
    ("WriteMessages", lambda mc: mc.dynamic_move({str(j): 10 * (j == 1) for j in range(1, 7)},
                                                 [0] * 6, [90] * 6), POSITION),
    ("WriteMessages", lambda mc: mc.sequential_home_all(), [(0x100, (0x9A, 2, 0, 0x6B))]),
    ("WriteMessages", lambda mc: mc.gripper_on(), [(0x700, (0xAD, 1, 0, 0x6B))]),
    ("ReadMessages", lambda mc: mc.read_motor_angles(), [()]),
    ("ReadMessages", lambda mc: mc.read_motor_angles_old(), [()]),
    ("ReadMessages", lambda mc: mc.check_home_status(0x100), [()]),
    ("ReadMessages", lambda mc: mc.read_zero_parameters(0x100, False), [()]),
    ("ReadMessages", lambda mc: mc.sequential_home_all(), [()]),
    ("position_mode", lambda mc: mc.motor_start(1, 20, 0, 5000, 0), [(0x200, 1, 20, 0, 5000, 1, 0)]),
    ("position_mode", lambda mc: mc.delayed_motor_start(1, 20, 0, 5000, 0, 0),
     [(0x200, 1, 20, 0, 5000, 1, 0)]),
    ("position_mode", lambda mc: mc.execute_motors_degrees_normal([10, 0, 0, 0, 0, 0]),
     [(0x100, 0, 59, 10, 2222, 1, 0)]),
    ("position_mode", lambda mc: mc.execute_motors_for_all_steps(ONE_STEP),
     [(0x100, 0, 30, 0, 2222, 1, 0)]),
    ("position_mode", lambda mc: mc.dynamic_move({str(j): 10 * (j == 1) for j in range(1, 7)},
                                                 [0] * 6, [90] * 6), [(0x100, 0, 90, 0, 2222, 1, 0)]),
    ("position_mode", lambda mc: mc.dynamic_move_with_velocity(point([0.0] * 6)),
     [(0x100, 0, 20, 0, 40000, 1, 0)]),
    ("motor_start", lambda mc: mc.execute_motors_degrees_normal([10, 0, 0, 0, 0, 0]),
     [(0, 59, 10, 2222, 0.0)]),
    ("motor_start", lambda mc: mc.delayed_motor_start(1, 20, 0, 5000, 0, 0), [(1, 20, 0, 5000, 0)]),
    ("motor_start", lambda mc: mc.execute_motors_for_all_steps(ONE_STEP), [(0, 30, 0, 2222, 0)]),
    ("delayed_motor_start", lambda mc: mc.execute_motors_for_all_steps(ONE_STEP),
     [(0, 30, 0, 2222, 0.0, ANY)]),
    # Every drive is timed, the standing ones too, then each moving one at its own speed.
    ("reCalculateTime", lambda mc: mc.execute_motors_degrees_normal([10, 0, 0, 0, 0, 0]),
     [(250.0, 10, 90.0), (0.0, 10, 45.0), (0.0, 10, 200.0), (0.0, 10, 200.0), (0.0, 10, 200.0),
      (0.0, 10, 100.0), (250.0, 10, 59.0)]),
    ("enable_motors", lambda mc: mc.set_free_mode(1), [(False,)]),
    ("enable_motors", lambda mc: mc.set_free_mode(0), [(True,)]),
    ("enable_motors", mirror, [(False,), (True,)]),
    ("emergency_stop", lambda mc: mc.set_emergency_stop(), [()]),
    ("read_motor_angles", lambda mc: mc.set_free_mode(0), [()]),
    ("read_motor_angles", lambda mc: (mc.set_emergency_stop(), mc.set_emergency_stop(False)), [()]),
    ("read_motor_angles", mirror, [(), ()]),
    ("trigger_home", lambda mc: mc.sequential_home_all(), [(0x100, 2), (0x200, 2)]),
    ("check_home_status", lambda mc: mc.sequential_home_all(), [(0x100,), (0x200,)]),
    ("_select_nearest_ik_solution", lambda mc: mc.ik_normal_move([300, 0, 400]), [(ANY, [0] * 6)]),
    ("_select_nearest_ik_solution", lambda mc: mc.ik_linear_move([300, 16, 400]), [(ANY, [0] * 6)]),
    ("calculate_T_based_on_degrees", lambda mc: mc.ik_linear_move([300, 16, 400]), [([0.0] * 6,)]),
    ("_t", lambda mc: mc.set_emergency_stop(), [("emergency_on",)]),
    ("_t", lambda mc: mc.execute_motors_degrees_normal([-1] * 6), [("degree_negative",)]),
]


def host_controller(form, name, calls):
    """A controller whose `name` is the host's own: it records each call and hands it on."""
    def record(args, kwargs):
        calls.append(args + ((kwargs,) if kwargs else ()))

    if form == "subclass":
        def method(self, *args, **kwargs):
            record(args, kwargs)
            return getattr(servodeck.MotorControl, name)(self, *args, **kwargs)
        mc = type("HostControl", (servodeck.MotorControl,), {name: method})()
        calls.clear()  # what the constructor called
        return mc
    mc = servodeck.MotorControl()
    own = getattr(mc, name)

    def attribute(*args, **kwargs):
        record(args, kwargs)
        return own(*args, **kwargs)
    setattr(mc, name, attribute)
    return mc


@pytest.mark.parametrize("form", ["subclass", "instance attribute"])
@pytest.mark.parametrize("name, call, first_calls", CALLED_ON_THE_OBJECT)
def test_the_hosts_method_is_called(bus, capsys, form, name, call, first_calls):
    bus.respond = answer
    calls = []
    mc = host_controller(form, name, calls)
    call(mc)
    wait_until(lambda: len(calls) >= len(first_calls))
    assert calls[:len(first_calls)] == first_calls


def test_an_error_of_the_hosts_method_on_a_worker_reaches_the_caller(bus):
    class HostControl(servodeck.MotorControl):
        def position_mode(self, *args):
            raise RuntimeError("refused by the host")

    mc = HostControl()
    with pytest.raises(RuntimeError, match="refused by the host"):
        mc.execute_motors_for_all_steps([[0.0, [0, 30, 2222, 0.0], [1, 30, 2222, 0.01]]])
    assert bus.frames == []
