"""Cartesian methods of MotorControl: poses, Euler targets, nearest solution, straight-line plans.

Poses are checked against spatialmath's own SE3 arithmetic; the kinematics are the real binding
unless a test puts a recording solver in its place.
"""

import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from spatialmath import SE3

from velmora_servodeck import servodeck

from helpers import RATIOS, TOOL_DOWN, euler, joints_at_start, motor, stop_quietly


class RecordingSolver:
    """Forwards FK to the real binding; IK answers come from `answer(call_index)`."""

    def __init__(self, real, answer):
        self.real = real
        self.answer = answer
        self.calls = []

    def velmora_ikfast_fk(self, degrees_list):
        return self.real.velmora_ikfast_fk(degrees_list)

    def velmora_ikfast_ik_from_R(self, xyz, rotation_matrix):
        self.calls.append((xyz, np.array(rotation_matrix)))
        return self.answer(len(self.calls) - 1)


def along(start, i):
    """A solution beside `start` on its branch, as sample `i` of a line might have it."""
    return [start[0] + 0.5 * i] + list(start[1:])


@pytest.fixture
def recorder(mc):
    def install(answer=None):
        if answer is None:           # a line from the start that keeps to its branch
            start = joints_at_start(mc)
            answer = lambda i: [along(start, i)]     # noqa: E731
        mc.ikfast_solver = RecordingSolver(mc.ikfast_solver, answer)
        return mc.ikfast_solver
    return install


@pytest.fixture
def at_start(mc):
    mc.last_degrees = motor(joints_at_start(mc))
    return mc


def refused_during_emergency_stop(mc, bus, capsys, call):
    mc.set_language("en")
    stop_quietly(mc, bus, capsys)
    assert call() is None
    assert capsys.readouterr().out == "Emergency stop active, cannot execute new motion command!\n"
    assert bus.frames == []


def test_pose_of_joint_degrees(mc):
    T = mc.calculate_T_based_on_degrees([180, 90, 83, 30, 110, 30])
    assert isinstance(T, SE3)
    np.testing.assert_allclose(T.t, [0.30199959, 0, 0.422], atol=1e-8)
    np.testing.assert_allclose(T.R, [[0, 0, 1], [0, -1, 0], [1, 0, 0]], atol=1e-12)
    q = [170, 100, 70, 150, 100, 160]
    position, rotation = mc.ikfast_solver.velmora_ikfast_fk(list(q))
    assert np.array_equal(mc.calculate_T_based_on_degrees(q).A, SE3.Rt(rotation, position).A)
    with pytest.raises(TypeError):
        mc.calculate_T_based_on_degrees(tuple(q))


@pytest.mark.parametrize("xyz, angles, rows", [
    ([0, 0, 0], [0, 0, 0], np.eye(3)),
    ([300, 0, 400], [90, 0, 180], [[0, 1, 0], [1, 0, 0], [0, 0, -1]]),
    ([0, 0, 0], [90, 90, 0], [[0, -1, 0], [0, 0, 1], [-1, 0, 0]]),
    ([1, 2, 3, 99], [30, 0, 0, 99], SE3.Rz(30, unit="deg").R),
    ([-0.5, 7, 1e3], [-33.3, 71, 150.5], None),
])
def test_pose_of_position_and_z_y_x_angles(mc, xyz, angles, rows):
    T = mc.calculate_T_based_on_position(xyz, angles)
    expected = (SE3.Tx(xyz[0]) * SE3.Ty(xyz[1]) * SE3.Tz(xyz[2]) * SE3.Rz(angles[0], unit="deg")
                * SE3.Ry(angles[1], unit="deg") * SE3.Rx(angles[2], unit="deg"))
    assert isinstance(T, SE3)
    np.testing.assert_allclose(T.A, expected.A, atol=1e-12)
    assert list(T.t) == [float(v) for v in xyz[:3]]     # not scaled, whatever the angles
    if rows is not None:
        np.testing.assert_allclose(T.R, rows, atol=1e-15)


def test_pose_of_position_needs_three_values(mc):
    for xyz, angles in (([1, 2], [0, 0, 0]), ([1, 2, 3], [0, 0])):
        with pytest.raises(IndexError):
            mc.calculate_T_based_on_position(xyz, angles)


@pytest.mark.parametrize("solutions, reference, chosen", [
    ([[10, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0]], [250, 0, 0, 0, 0, 0], 0),
    ([[10, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0]], [10, 0, 0, 0, 0, 0], 1),
    ([[5, 0, 0, 0, 0, 0], [-5, 0, 0, 0, 0, 0]], (0, 0, 0, 0, 0, 0), 0),       # tie: the first
    ([[359, 0, 0, 0, 0, 0], [10, 0, 0, 0, 0, 0]], [25, 0, 0, 0, 0, 0], 1),    # no wrap at 360
    ([[0, 1, 0, 0, 0, 0], [0, 0, 0, 0, 0, 3]], np.array([0, 20, 0, 0, 0, 0, 7]), 0),
    ([[0, 0, 0, 0, 0, 0], [9, 9, 9, 9, 9, 9]], [float("nan")] + [0] * 5, None),
    ([[1.0], [2, 2, 2, 2, 2, 2]], [0] * 6, 0),                               # one value for all six
    ([[7, 0, 0, 0, 0, 0]], None, 0),                                          # alone: not compared
    ([], [0] * 6, None),
    (None, [0] * 6, None),
])
def test_nearest_solution(mc, solutions, reference, chosen):
    result = mc._select_nearest_ik_solution(solutions, reference)
    if chosen is None:
        assert result is None
    else:
        assert result is solutions[chosen]


def test_nearest_solution_refuses_a_bad_reference_or_solution(mc):
    two = [[0] * 6, [1] * 6]
    with pytest.raises(IndexError):
        mc._select_nearest_ik_solution(two, [0, 0, 0])
    with pytest.raises(TypeError):
        mc._select_nearest_ik_solution(two, [None] * 6)
    with pytest.raises(ValueError):
        mc._select_nearest_ik_solution([[0] * 5, [1] * 6], [0] * 6)


def test_list_defaults_are_shared_objects(mc):
    normal = servodeck.MotorControl.ik_normal_move.__defaults__
    linear = servodeck.MotorControl.ik_linear_move.__defaults__
    assert normal == ([0, 0, 0], [90, 0, 180], "zyx") and linear == ([90, 0, 180], "zyx", 8)
    assert mc.ik_normal_move.__defaults__[0] is normal[0] and mc.ik_linear_move.__defaults__[0] is linear[0]
    assert normal[1] is not linear[0]
    assert mc.ik_normal_move.__name__ == "ik_normal_move"


@pytest.mark.parametrize("mode, angles, expected_mode", [
    ("zyx", [10, 20, 30], "zyx"), ("ZYX", [90, 0, 180], "zyx"), ("Zyx", [-45, 12.5, 200], "zyx"),
    ("xyz", [10, 20, 30], "xyz"), ("XYZ", [90, 0, 180], "xyz"),
])
def test_point_target_hands_the_euler_rotation_to_the_solver(mc, recorder, mode, angles, expected_mode):
    solver = recorder()
    mc.ik_normal_move((300, 0, 400), angles, mode)
    mc.ik_normal_move(np.array([300, 0, 400]), angles, mode)
    for xyz, rotation in solver.calls:
        assert type(xyz) is list and xyz == [0.3, 0.0, 0.4]
        np.testing.assert_allclose(rotation, euler(expected_mode, angles).R, atol=1e-15)


@pytest.mark.parametrize("xyz", [
    [300.1, -0.7, 399.9], (123456789.123, 1e-300, -2.5), [2**53 + 1, -(2**60), 7], [True, 0.1, 3],
    np.array([300.1, -0.7, 399.9]), [np.float64(0.3), 1, 2],
])
def test_point_target_position_is_the_hosts_division(mc, recorder, xyz):
    solver = recorder()
    mc.ik_normal_move(xyz)
    expected = [xyz[0] / 1000.0, xyz[1] / 1000.0, xyz[2] / 1000.0]
    assert solver.calls[0][0] == expected
    assert [type(v) for v in solver.calls[0][0]] == [type(v) for v in expected]


def test_point_target_position_too_large_for_a_float(mc):
    with pytest.raises(OverflowError):
        mc.ik_normal_move([0, 10**400, 0])


XYZ_WORD = "".join(["x", "y", "z"])        # equal to the keyword, not the interned object


@pytest.mark.parametrize("call", [
    lambda mc: mc.ik_normal_move([300, 20, 380], [10, 20, 30], "xyz"),
    lambda mc: mc.ik_normal_move(rotation_mode="xyz", rotation_degrees=[10, 20, 30], xyz=[300, 20, 380]),
    lambda mc: mc.ik_normal_move([300, 20, 380], rotation_mode="xyz", rotation_degrees=[10, 20, 30]),
    lambda mc: mc.ik_normal_move(**{XYZ_WORD: [300, 20, 380]}, rotation_degrees=[10, 20, 30], rotation_mode="xyz"),
    lambda mc: servodeck.MotorControl.ik_normal_move(mc, [300, 20, 380], [10, 20, 30], "xyz"),
    lambda mc: servodeck.MotorControl.ik_normal_move(rotation_mode="xyz", self=mc, xyz=[300, 20, 380],
                                                     rotation_degrees=[10, 20, 30]),
])
def test_point_target_arguments_by_position_and_keyword(mc, recorder, call):
    solver = recorder()
    call(mc)
    assert solver.calls[0][0] == [0.3, 0.02, 0.38]
    np.testing.assert_allclose(solver.calls[0][1], euler("xyz", [10, 20, 30]).R, atol=1e-15)


@pytest.mark.parametrize("call", [
    lambda mc: mc.ik_normal_move([0, 0, 0], [0, 0, 0], "zyx", 1),
    lambda mc: mc.ik_normal_move(position=[0, 0, 0]),
    lambda mc: mc.ik_normal_move([0, 0, 0], xyz=[0, 0, 0]),
    lambda mc: servodeck.MotorControl.ik_normal_move(),
    lambda mc: servodeck.MotorControl.ik_normal_move(object(), [0, 0, 0]),
    lambda mc: mc.ik_linear_move(),
    lambda mc: mc.ik_linear_move(rotation_mode="zyx"),
])
def test_calls_the_targets_cannot_take(mc, recorder, call):
    solver = recorder()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(mc)
    assert solver.calls == []


def test_point_target_rotations_of_the_examples(mc, recorder):
    solver = recorder()
    mc.ik_normal_move()
    mc.ik_normal_move(rotation_mode="xyz")
    mc.ik_normal_move([0, 0, 0], [10, 20, 30])
    mc.ik_normal_move([0, 0, 0], [10, 20, 30], "xyz")
    rotations = [r for _, r in solver.calls]
    np.testing.assert_allclose(rotations[0], [[0, -1, 0], [-1, 0, 0], [0, 0, -1]], atol=1e-15)
    np.testing.assert_allclose(rotations[1], [[-1, 0, 0], [0, 0, 1], [0, 1, 0]], atol=1e-15)
    np.testing.assert_allclose(rotations[2][0], [0.9254, -0.1632, 0.3420], atol=5e-5)
    np.testing.assert_allclose(rotations[3][0], [0.8138, -0.4410, 0.3785], atol=5e-5)
    assert solver.calls[0][0] == [0.0, 0.0, 0.0]


def test_point_target_solves_to_the_nearest_solution(mc, capsys):
    mc.last_degrees = motor([180, 100, 60, 30, 200, 120])
    before = mc.last_degrees
    result = mc.ik_normal_move([300, 0, 400])
    solutions = mc.ikfast_solver.velmora_ikfast_ik_from_R(
        xyz=[0.3, 0.0, 0.4], rotation_matrix=euler("zyx", TOOL_DOWN).R)
    assert len(solutions) >= 2 and result in solutions
    distances = [np.linalg.norm(np.array(s) - [180, 100, 60, 30, 200, 120]) for s in solutions]
    assert result == solutions[int(np.argmin(distances))]
    position, rotation = mc.ikfast_solver.velmora_ikfast_fk(list(result))
    np.testing.assert_allclose(position, [0.3, 0.0, 0.4], atol=1e-9)
    np.testing.assert_allclose(rotation, euler("zyx", TOOL_DOWN).R, atol=1e-9)
    assert mc.ik_normal_move([300, 0, 400]) == result
    assert mc.last_degrees is before and capsys.readouterr().out == ""
    assert mc.ik_normal_move([5000, 0, 5000]) is None and capsys.readouterr().out == ""


def test_point_target_hands_over_a_lone_solution_unread(mc, recorder):
    # A lone solution is the answer without being compared, so it is not read either: a host's
    # solver may list anything.
    lone = ["not", "degrees"]
    recorder(lambda i: [lone])
    assert mc.ik_normal_move([300, 0, 400]) is lone


def test_point_target_refusals(mc, bus, capsys):
    with pytest.raises(ValueError, match=r"^Invalid euler_order: abc\. Must be 'xyz' or 'zyx'$"):
        mc.ik_normal_move([0, 0, 0], [0, 0, 0], "abc")
    with pytest.raises(ValueError, match=r"^Invalid euler_order: xzy\. Must be 'xyz' or 'zyx'$"):
        mc.ik_normal_move(rotation_mode="XZY")
    with pytest.raises(IndexError):          # xyz is looked at before the mode
        mc.ik_normal_move([1, 2], rotation_mode="abc")
    with pytest.raises(AttributeError):
        mc.ik_normal_move(rotation_mode=None)
    with pytest.raises(TypeError):
        mc.ik_normal_move(["a", 0, 0])
    # Refused before the short xyz is looked at.
    refused_during_emergency_stop(mc, bus, capsys, lambda: mc.ik_normal_move([1, 2]))


def test_angles_that_empty_their_list_while_read(mc):
    class Emptying:
        def __float__(self):
            angles.clear()
            return 90.0
    angles = [Emptying(), 0, 180]
    with pytest.raises(IndexError):
        mc.ik_normal_move([300, 0, 400], angles)


def linear_targets(mc, xyz, angles=TOOL_DOWN, mode="zyx"):
    """Start and target poses of a straight line as spatialmath gives them."""
    q = [d / r for d, r in zip(mc.last_degrees, RATIOS)]
    start = SE3.Rt(*reversed(mc.ikfast_solver.velmora_ikfast_fk(q)))
    target = SE3.Tx(xyz[0] / 1000.0) * SE3.Ty(xyz[1] / 1000.0) * SE3.Tz(xyz[2] / 1000.0) * euler(mode, angles)
    return start, target


@pytest.mark.parametrize("offset_mm, step_size, steps", [
    (100, 8, 12), (16, 8, 2), (16, 8.0, 2), (100, 25, 4), (15, 8, 1), (100, -8, 1), (0, 8, 1),
])
def test_straight_line_samples_follow_the_pose_interpolation(at_start, recorder, capsys, offset_mm,
                                                             step_size, steps):
    mc = at_start
    angles = [75, -10, 170]
    start, target = linear_targets(mc, [300, offset_mm, 400], angles)
    solver = recorder()
    plan = mc.ik_linear_move([300, offset_mm, 400], angles, "zyx", step_size)
    assert len(plan) == steps and len(solver.calls) == steps
    # A lone sample is the target itself.
    fractions = np.linspace(0, 1, steps) if steps > 1 else [1.0]
    for (xyz, rotation), t in zip(solver.calls, fractions):
        expected = start.interp(target, t)
        assert type(xyz) is list
        np.testing.assert_allclose(xyz, expected.t, atol=1e-15)
        np.testing.assert_allclose(rotation, expected.R, atol=1e-14)
    out = capsys.readouterr().out.splitlines()
    assert out[0] == f"Linear IK move: distance={offset_mm:.2f} mm, steps={steps}"
    assert out[1].startswith("IK计算时间: ") and float(out[1].split(": ")[1]) >= 0
    assert out[2:] == ["规划数据点充足，执行直线运动..."]


def test_interpolation_takes_the_short_way_round(at_start, recorder):
    mc = at_start
    # Opposite quaternion signs at the two ends: spatialmath turns the short way, so must we.
    angles = [-150, 40, -100]
    start, target = linear_targets(mc, [350, 50, 380], angles)
    solver = recorder()
    mc.ik_linear_move([350, 50, 380], angles, "zyx", 5)
    assert len(solver.calls) > 3
    for (xyz, rotation), t in zip(solver.calls, np.linspace(0, 1, len(solver.calls))):
        np.testing.assert_allclose(rotation, start.interp(target, t).R, atol=1e-14)


def test_straight_line_plan_on_the_real_solver(at_start, capsys):
    mc = at_start
    before = mc.last_degrees
    plan = mc.ik_linear_move([300, 100, 400], step_size=8)
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "Linear IK move: distance=100.00 mm, steps=12"
    assert len(plan) == 12 and mc.last_degrees is before
    start_joints = joints_at_start(mc)
    np.testing.assert_allclose(plan[0], start_joints, atol=1e-6)
    start, target = linear_targets(mc, [300, 100, 400])
    for k, (entry, t) in enumerate(zip(plan, np.linspace(0, 1, 12))):
        pose = start.interp(target, t)
        solutions = mc.ikfast_solver.velmora_ikfast_ik_from_R(xyz=list(pose.t), rotation_matrix=pose.R)
        previous = np.array(plan[k - 1] if k else start_joints)
        distances = [np.linalg.norm(np.array(s) - previous) for s in solutions]
        np.testing.assert_allclose(entry, solutions[int(np.argmin(distances))], atol=1e-9)
        assert type(entry) is list and len(entry) == 6


@pytest.mark.parametrize("steps, fail_at, failed_fraction", [(12, 11, "1.0"), (3, 1, "0.5"), (3, 0, "0.0")])
def test_straight_line_without_a_solution_gives_none(at_start, recorder, capsys, steps, fail_at,
                                                     failed_fraction):
    mc = at_start
    mc.set_language("en")
    start = joints_at_start(mc)
    solver = recorder(lambda i: [] if i == fail_at else [[1.0, 2, 3, 4, 5, 6], along(start, i)])
    assert mc.ik_linear_move([300, 100, 400], step_size=100 / steps) is None
    assert len(solver.calls) == fail_at + 1
    out = capsys.readouterr().out.splitlines()
    assert out[0] == f"Linear IK move: distance=100.00 mm, steps={steps}"
    assert out[1] == f"Step {failed_fraction}: No IK solution found"
    assert out[2].startswith("IK calculation time: ")
    assert out[3:] == ["Insufficient planning points, cannot complete linear motion"]


JUMP = "Step {}: the line would jump at joint {}; it cannot be followed as a straight line"


@pytest.mark.parametrize("second_sample, said", [
    ("none", "Step 0.0001: No IK solution found"),
    ("across", "Step 0.0001: the line would jump at joint 1;"),
])
def test_refusals_at_one_sample_show_its_step_alike(at_start, recorder, capsys, second_sample,
                                                    said):
    # 10001 samples: the second lies 0.0001 of the way, a fraction whose shortest form would be
    # 1e-04 where the host writes 0.0001.
    mc = at_start
    mc.set_language("en")
    start = joints_at_start(mc)
    across = [start[0] + (60 if start[0] < 170 else -60)] + list(start[1:])
    recorder(lambda i: [start] if i == 0 else [] if second_sample == "none" else [across])
    assert mc.ik_linear_move([300, 100, 400], step_size=100 / 10001.5) is None
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "Linear IK move: distance=100.00 mm, steps=10001"
    assert out[1].startswith(said)


@pytest.mark.parametrize("start, xyz, angles, step_size, verdict", [
    # A coarse line that keeps to its branch: joints 1 and 6 turn 120 degrees in one step.
    ([300, 0, 300], [-150, 260, 300], TOOL_DOWN, 250, 2),
    ([300, 0, 300], [-150, 260, 300], TOOL_DOWN, 8, 64),
    # From a straight wrist, where the pose fixes only the sum of joints 4 and 6.
    ([180, 120, 60, 30, 110, 100], [356.983, 20, 334.686], [70, 83, -180], 8, 7),
    # Lines the arm cannot follow on its branch: where the nearest solution leaves it.
    ([58.4, 32.6, 98.4, 37.7, 4.4, 279.1], [-10.1, 3.3, 398.8], [-51.2, 7.2, -44.1], 8,
     ("0.2", 1)),                                            # the shoulder
    ([151.6, 57.3, 8.0, 130.5, 80.5, 175.4], [-162.4, 24.7, 490.7], [42.2, -45.7, 1.8], 8,
     ("0.14285714285714285", 6)),                            # the elbow
    ([175.2, 85.5, 93.1, 2.0, 168.9, 46.8], [304.8, 37.8, 424.6], [17.3, 17.6, 146.0], 8,
     ("0.23076923076923078", 6)),                            # the wrist
    ([210.8, 164.7, 118.5, 61.7, 116.5, 31.8], [173.4, 91.3, -37.0], [12.3, -21.8, 174.9], 8,
     ("1.0", 6)),                                            # joint 6 into its stop
])
def test_lines_on_and_off_their_branch(arm, capsys, start, xyz, angles, step_size, verdict):
    mc, _ = arm
    mc.set_language("en")
    # The arm stands at joint degrees, or where it reaches a pose with the tool down.
    joints = start if len(start) == 6 else mc.ik_normal_move(start)
    mc.last_degrees = before = motor(joints)
    plan = mc.ik_linear_move(xyz, angles, "zyx", step_size)
    out = capsys.readouterr().out.splitlines()
    assert mc.last_degrees is before
    if isinstance(verdict, tuple):
        assert plan is None
        assert out[1] == JUMP.format(*verdict)
        assert out[2].startswith("IK calculation time: ")
        assert out[3:] == ["Insufficient planning points, cannot complete linear motion"]
        return
    assert len(plan) == verdict and out[-1].startswith("Sufficient planning points")
    for entry, (position, rotation) in ((plan[0], mc.ikfast_solver.velmora_ikfast_fk(list(joints))),
                                        (plan[-1], (np.divide(xyz, 1000), euler("zyx", angles).R))):
        reached = mc.ikfast_solver.velmora_ikfast_fk(entry)
        np.testing.assert_allclose(reached[0], position, atol=1e-9)
        np.testing.assert_allclose(reached[1], rotation, atol=1e-9)
    if step_size == 250:
        # The same branch at both ends: joints 1 and 6 turn a third of a turn, the rest stay.
        np.testing.assert_allclose(np.subtract(plan[1], plan[0]), [120, 0, 0, 0, 0, 120], atol=0.1)


# Lines whose samples each sit on the line, where the arm cannot follow the line between two of
# them: refused at the sample where following ends, with the joint that would jump there. Before,
# each was planned: the samples passed the judgement of their ends.
@pytest.mark.parametrize("start, xyz, angles, mode, step_size, verdict", [
    # Joint 3 runs past its range end at 0 and back between two samples 12 mm apart.
    ([306.61188443209187, 135.99421260067004, 2.6293698246771315, 216.0302862812353,
      74.8181201590252, 251.19788502959912],
     [-213.52331218687402, 266.6411020321352, 483.5851336030455],
     [-56.58583092629822, -34.89789684334903, -100.01057537044998], "zyx", 8, ("0.5", 3)),
    # A turn on the spot that needs joint 6 on through its stop; the one sample turns it 163
    # degrees the other way.
    ([168.03755053212728, 70.76354245970046, 31.134317575676878, 301.08947647562064,
      107.8204471632748, 277.8524916968787],
     [16.157691054893757, -1.2855947109603922, 606.6317007901214],
     [24.468308842664584, -9.735900588759636, 82.81890088206586], "xyz", 8, ("1.0", 6)),
    # 6.6 mm and a 4.7 degree turn, one sample: the line leaves the arm's reach 18 % of the way
    # along, the elbow straight; the sample swung joint 1 by 143 degrees and joint 4 by 159.
    ([153.53221184691478, 80.46259886624925, 13.56455282658218, 83.31891957469323,
      114.47862760508981, 2.9940034761862115],
     [13.838306423668897, 1.7282763594155268, 615.1329796422123],
     [-179.60297718780026, 17.937916933644473, 4.968813607458379], "zyx", 8, ("1.0", 3)),
    # 12.6 mm, one sample, from the elbow 0.03 degrees short of straight: the line crosses the
    # rim of the arm's reach and comes back inside.
    ([238.06262427892355, 103.04114868030422, 9.286112331631548, 46.80114226503375,
      218.27860292462623, 227.64463789763846],
     [76.45854225517466, 151.12210050423556, 520.5351932257693],
     [127.29258782861771, -11.700037804381305, -130.17527843100729], "zyx", 8, ("1.0", 3)),
    # Three samples near joint 1's axis: joint 5 runs past its range end at 220 on the way.
    ([73.42180649198234, 8.780959013302736, 130.1359138887596, 248.97935391135715,
      211.17395794231027, 305.7030557576447],
     [-69.99660252366941, 42.124056782245994, 384.12167082855154],
     [163.3595304218736, -26.17527219553332, -56.53147362222717], "zyx", 15.090705974977686,
     ("0.5", 5)),
])
def test_lines_that_cannot_be_followed_between_samples(arm, capsys, start, xyz, angles, mode,
                                                       step_size, verdict):
    mc, _ = arm
    mc.set_language("en")
    mc.last_degrees = before = motor(start)
    assert mc.ik_linear_move(xyz, angles, mode, step_size) is None
    out = capsys.readouterr().out.splitlines()
    assert out[1] == JUMP.format(*verdict)
    assert out[3:] == ["Insufficient planning points, cannot complete linear motion"]
    assert mc.last_degrees is before


def test_line_keeps_the_solution_it_arrives_at(arm):
    mc, _ = arm
    # A 1.4 mm line whose target's nearest solution lies across the elbow's straight angle
    # (joint 3 at 4.23): the line itself arrives on the start's side, at 14.29. Before, the
    # line was refused as a jump at joint 3.
    start = [92.08401399314664, 116.57660967873699, 10.327809925246727, 274.21393292691175,
             149.69166050137187, 276.05211476303253]
    xyz = [-23.02017018513023, -256.01361527221815, 564.2227025217792]
    angles = [-2.4829690876902797, 39.06430646398294, -151.34429747895578]
    mc.last_degrees = motor(start)
    [entry] = mc.ik_linear_move(xyz, angles, "xyz", 8)
    solutions = mc.ikfast_solver.velmora_ikfast_ik_from_R(
        xyz=[v / 1000.0 for v in xyz], rotation_matrix=euler("xyz", angles).R)
    nearest = min(solutions, key=lambda s: np.linalg.norm(np.subtract(s, start)))
    assert nearest[2] == pytest.approx(4.23, abs=0.01)
    assert entry in solutions and entry[2] == pytest.approx(14.29, abs=0.01)
    assert np.max(np.abs(np.subtract(entry, start))) < 8


@pytest.mark.parametrize("start, offset_mm", [
    ([180, 120, 60, 30, 113, 100], [30, 10, -20]),   # beside the straight wrist
    ([200, 60, 80, 2, 150, 50], [15, -15, 10]),      # joint 4 beside its range end
])
def test_line_followed_between_samples_keeps_the_nearest_solutions(mc, recorder, start,
                                                                   offset_mm):
    real = mc.ikfast_solver
    given = []

    def answer(i):
        xyz, rotation = solver.calls[i]
        given.append(real.velmora_ikfast_ik_from_R(xyz=xyz, rotation_matrix=rotation))
        return given[-1]

    solver = recorder(answer)
    position, rotation = real.velmora_ikfast_fk([float(q) for q in start])
    angles = [float(a) for a in SE3.Rt(rotation, position).rpy(order="xyz", unit="deg")]
    xyz = [float(v) for v in np.array(position) * 1000 + offset_mm]
    mc.last_degrees = motor(start)
    first, target = linear_targets(mc, xyz, angles)
    plan = mc.ik_linear_move(xyz, angles, "zyx", 8)
    # The line was solved between its samples too ...
    assert len(solver.calls) > len(plan) > 1
    # ... and each sample still keeps the very solution nearest the one kept before.
    previous = start
    for entry, t in zip(plan, np.linspace(0, 1, len(plan))):
        pose = first.interp(target, t).t
        asked = min(range(len(solver.calls)),
                    key=lambda i: np.linalg.norm(np.subtract(solver.calls[i][0], pose)))
        nearest = min(given[asked], key=lambda s: np.linalg.norm(np.subtract(s, previous)))
        assert entry is nearest
        previous = entry


def test_runaway_sample_count_is_refused_before_anything_is_solved(tmp_path):
    # In a process of its own, bounded in memory and time: a regression fails, not hangs.
    script = textwrap.dedent("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (1536 << 20, 1536 << 20))
        from velmora_servodeck.PCANBasic import PCAN_USBBUS4, simulate
        simulate(PCAN_USBBUS4)
        from velmora_servodeck.servodeck import MotorControl
        mc = MotorControl(4)
        start = mc.ik_normal_move([300, 0, 400])
        mc.last_degrees = [d * r for d, r in zip(start, [25, 20, 25, 10, 4, 1])]
        try:
            mc.ik_linear_move([300, 100, 400], step_size=1e-5)
        except ValueError as e:
            print("refused:", e)
        print("result:", mc.ros2_linear_move_execute([300, 100, 400], [90, 0, 180], "zyx", 1e-5))
        print("fine steps:", len(mc.ik_linear_move([300, 100, 400], step_size=0.01)))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    lines = [line for line in done.stdout.splitlines()
             if line.startswith(("refused", "result", "fine"))]
    refusal = r"step_size 1e-05 gives \d+ samples, more than the 100000 a straight line may have"
    assert re.fullmatch("refused: " + refusal, lines[0])
    assert re.fullmatch(r"result: \(False, 0\.0, 0, '直线运动执行出错: " + refusal + r"'\)", lines[1])
    assert lines[2] == "fine steps: 10000"
    assert done.stdout.count("Linear IK move") == 1     # refused before the count line


def test_straight_line_keeps_the_solvers_entries(at_start, recorder):
    mc = at_start
    start = joints_at_start(mc)
    answers = [[along(start, i)] for i in range(12)]
    recorder(lambda i: answers[i])
    plan = mc.ik_linear_move([300, 100, 400])
    assert all(entry is answer[0] for entry, answer in zip(plan, answers))


def test_straight_line_refusals(mc, bus, capsys):
    for mode in ("ZYX", " zyx", None):
        with pytest.raises(ValueError, match=r"^rotation_mode must be 'zyx' or 'xyz'$"):
            mc.ik_linear_move([300, 0, 400], TOOL_DOWN, mode)
    assert capsys.readouterr().out == ""
    with pytest.raises(IndexError):
        mc.ik_linear_move([300, 0])
    with pytest.raises(ValueError):
        mc.ik_linear_move([300, 0, 400], step_size=0)
    # A memory of the arm that is not known (a release that could not read it back) is no start.
    mc.last_degrees = [None] * 6
    with pytest.raises(ValueError, match="^last_degrees 包含 None 值$"):
        mc.ik_linear_move([300, 0, 400])
    assert capsys.readouterr().out == ""
    refused_during_emergency_stop(mc, bus, capsys, lambda: mc.ik_linear_move([300, 0]))
