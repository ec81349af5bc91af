"""Cartesian planning of MotorControl: ik_normal_move per call and ik_linear_move per sample,
beside the same planning written in Python, in the same run: in plain Python (lists and the math
module), with numpy arrays, and with spatialmath's SE3. Then the straight line for ROS2 callers,
planned, timed and played on the simulated arm, per call, beside the same call where the host has
replaced the step timing.

All sides ask the same kinematics binding for the solutions, so the figures compare the
planning around the solver (Euler rotations, pose interpolation, nearest choice, conversions).
The solver call alone is shown as the floor. Plans of every side are checked to agree.
Instruction counts are callgrind's on the calling thread: the total of a small script making
N calls minus the same script making none, divided by N (by N times the samples for a line);
they move by about a percent from run to run where the times wander with the machine's load.

Run after `python3 -m pip install .`:  python3 bench/bench_cartesian.py [--no-callgrind]
"""
import argparse
import contextlib
import io
import math
import os
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from spatialmath import SE3

from bench_kinsolve_common import callgrind_instructions, have_callgrind, require
from machine_info import describe
from velmora_servodeck import servodeck

START = [300, 0, 400]
TARGETS = [[300, y, z] for y in (-50, -20, 20, 50) for z in (340, 370, 400)]
POINT_ROUNDS = 300
# (target, step size in mm, rounds): 12, 100 and 338 samples from START.
LINES = [([300, 100, 400], 8, 40), ([300, 100, 400], 1, 40), ([300, 20, 400], 20 / 338.5, 10)]
AGREE_DEG = 1e-9
TARGETS_INSTRUCTIONS = {"ik_normal_move": 13_000, "ik_linear_move": 8_000}
# Lines that the planner follows between their samples (solving the line in between), each from
# beside an edge: (start in joint degrees, target offset in mm with the start's orientation,
# step size in mm, what the start is beside). The lines of the table above are plainly followed.
FOLLOWED_LINES = [([180, 120, 60, 30, 113, 100], [30, 10, -20], 8, "the straight wrist"),
                  ([180, 120, 60, 30, 113, 100], [30, 10, -20], 1, "the straight wrist"),
                  ([200, 60, 80, 2, 150, 50], [15, -15, 10], 8, "joint 4's range end"),
                  ([170, 80, 15, 150, 100, 160], [0, 0, -8], 2, "the straight elbow")]
FOLLOWED_ROUNDS = 40
FOLLOWED_COUNTED_CALLS = 40
# The ROS2 line: from START to ROS2_TARGET and back, 12 steps each way, played on the simulated arm
# with linear caps so high that a step lasts well under a millisecond: the figure is the call's
# own work, not the drives' time. Its peer replaces the step timing with a Python function that
# calls ours, which sends the line the way a host's override takes.
ROS2_TARGET = [300, 100, 400]
ROS2_FAST_CAPS = 60000.0
ROS2_ROUNDS = 40
ROS2_COUNTED_CALLS = 20

# What is counted under callgrind: the target of the normal moves and the 338-sample line.
COUNTED_TARGET = [300, 20, 400]
COUNTED_STEP = 20 / 338.5
COUNTED_SAMPLES = 338
# Calls (lines) per side: enough that the one-time costs which a run with calls has and a run
# without has not (about half a million instructions) stay near 1 % of the figure or below.
COUNTED_CALLS = {"ours": {"ik_normal_move": 5000, "ik_linear_move": 30},
                 "plain": {"ik_normal_move": 500, "ik_linear_move": 4},
                 "numpy": {"ik_normal_move": 500, "ik_linear_move": 4},
                 "spatialmath": {"ik_normal_move": 200, "ik_linear_move": 2}}


def finished_plan(mc, plan, steps, start_time):
    """The closing lines of a straight-line plan, as the controller prints them; the plan when
    every sample has a solution."""
    print(mc._t("ik_time", time=time.time() - start_time))
    if len(plan) != steps:
        print(mc._t("ik_points_insufficient"))
        return None
    print(mc._t("ik_points_sufficient"))
    return plan


class SpatialmathPlanner:
    """The planning as a Python method of the controller would do it with spatialmath."""

    def __init__(self, mc):
        self.mc = mc

    def rotation(self, a, mode):
        deg = "deg"
        if mode == "zyx":
            return SE3.Rx(a[2], unit=deg) * SE3.Ry(a[1], unit=deg) * SE3.Rz(a[0], unit=deg)
        return SE3.Rz(a[2], unit=deg) * SE3.Ry(a[1], unit=deg) * SE3.Rx(a[0], unit=deg)

    def nearest(self, solutions, current_degrees):
        if not solutions:
            return None
        if len(solutions) == 1:
            return solutions[0]
        current = np.array([current_degrees[i] / self.mc.motor_ratios[i] for i in range(6)])
        best, best_distance = None, float("inf")
        for sol in solutions:
            distance = np.linalg.norm(np.array(sol) - current)
            if distance < best_distance:
                best, best_distance = sol, distance
        return best

    def ik_normal_move(self, xyz, rotation_degrees=(90, 0, 180), mode="zyx"):
        xyz_meters = [xyz[0] / 1000.0, xyz[1] / 1000.0, xyz[2] / 1000.0]
        rotation = self.rotation(rotation_degrees, mode.lower())
        solutions = self.mc.ikfast_solver.velmora_ikfast_ik_from_R(xyz=xyz_meters, rotation_matrix=rotation.R)
        return self.nearest(solutions, self.mc.last_degrees)

    def ik_linear_move(self, xyz, rotation_degrees=(90, 0, 180), mode="zyx", step_size=8):
        mc = self.mc
        start_time = time.time()
        q_list = [mc.last_degrees[i] / mc.motor_ratios[i] for i in range(6)]
        position, rotation_matrix = mc.ikfast_solver.velmora_ikfast_fk(q_list)
        start_se3 = SE3.Rt(rotation_matrix, position)
        translation = SE3.Tx(xyz[0] / 1000.0) * SE3.Ty(xyz[1] / 1000.0) * SE3.Tz(xyz[2] / 1000.0)
        target_se3 = translation * self.rotation(rotation_degrees, mode)
        distance = np.linalg.norm(target_se3.t - start_se3.t)
        steps = max(1, int(distance * 1000 / step_size))
        print("Linear IK move: distance=" + f"{distance * 1000:.2f}" + " mm, steps=" + str(steps))
        plan, current = [], mc.last_degrees.copy()
        for t in (np.linspace(0, 1, steps) if steps > 1 else [1.0]):
            interp_se3 = start_se3.interp(target_se3, t)
            pos = interp_se3.t
            solutions = mc.ikfast_solver.velmora_ikfast_ik_from_R(
                xyz=[pos[0], pos[1], pos[2]], rotation_matrix=interp_se3.R)
            nearest = self.nearest(solutions, current)
            if nearest is None:
                print(mc._t("ik_no_solution", step=t))
                break
            plan.append(nearest)
            current = [nearest[i] * mc.motor_ratios[i] for i in range(6)]
        return finished_plan(mc, plan, steps, start_time)


def axis_rotation(axis, degrees):
    c, s = np.cos(np.deg2rad(degrees)), np.sin(np.deg2rad(degrees))
    if axis == "x":
        return np.array([[1.0, 0.0, 0.0], [0.0, c, -s], [0.0, s, c]])
    if axis == "y":
        return np.array([[c, 0.0, s], [0.0, 1.0, 0.0], [-s, 0.0, c]])
    return np.array([[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]])


def quaternion_of(r):
    """Unit quaternion [w, x, y, z] of a rotation matrix, from its largest component."""
    trace = np.trace(r)
    candidates = [trace, r[0, 0], r[1, 1], r[2, 2]]
    largest = int(np.argmax(candidates))
    if largest == 0:
        w = np.sqrt(1.0 + trace) / 2.0
        q = [w, (r[2, 1] - r[1, 2]) / (4 * w), (r[0, 2] - r[2, 0]) / (4 * w), (r[1, 0] - r[0, 1]) / (4 * w)]
    else:
        i = largest - 1
        j, k = (i + 1) % 3, (i + 2) % 3
        v = np.empty(3)
        v[i] = np.sqrt(1.0 + r[i, i] - r[j, j] - r[k, k]) / 2.0
        v[j] = (r[j, i] + r[i, j]) / (4 * v[i])
        v[k] = (r[k, i] + r[i, k]) / (4 * v[i])
        q = [(r[k, j] - r[j, k]) / (4 * v[i]), *v]
    return np.array(q)


def rotations_of(q):
    """Rotation matrices of an (n, 4) array of quaternions, normalised first."""
    q = q / np.linalg.norm(q, axis=1, keepdims=True)
    w, x, y, z = q.T
    return np.stack([
        np.stack([1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)], axis=-1),
        np.stack([2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)], axis=-1),
        np.stack([2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)], axis=-1),
    ], axis=1)


class NumpyPlanner:
    """The planning written with numpy alone: rotation matrices built directly, every sample pose
    of a line computed in one pass of array operations (positions on the straight line, rotations
    by quaternion slerp), the nearest solution picked with one array operation."""

    def __init__(self, mc):
        self.mc = mc
        self.ratios = np.asarray(mc.motor_ratios, dtype=float)

    @staticmethod
    def rotation(a, mode):
        if mode == "zyx":
            return axis_rotation("x", a[2]) @ axis_rotation("y", a[1]) @ axis_rotation("z", a[0])
        return axis_rotation("z", a[2]) @ axis_rotation("y", a[1]) @ axis_rotation("x", a[0])

    @staticmethod
    def nearest(solutions, current_joints):
        if not solutions:
            return None
        if len(solutions) == 1:
            return solutions[0]
        return solutions[int(np.argmin(np.linalg.norm(np.asarray(solutions) - current_joints, axis=1)))]

    def ik_normal_move(self, xyz, rotation_degrees=(90, 0, 180), mode="zyx"):
        xyz_meters = [xyz[0] / 1000.0, xyz[1] / 1000.0, xyz[2] / 1000.0]
        solutions = self.mc.ikfast_solver.velmora_ikfast_ik_from_R(
            xyz=xyz_meters, rotation_matrix=self.rotation(rotation_degrees, mode.lower()))
        return self.nearest(solutions, np.asarray(self.mc.last_degrees) / self.ratios)

    def ik_linear_move(self, xyz, rotation_degrees=(90, 0, 180), mode="zyx", step_size=8):
        mc = self.mc
        start_time = time.time()
        current = np.asarray(mc.last_degrees, dtype=float) / self.ratios
        start_position, start_rotation = mc.ikfast_solver.velmora_ikfast_fk(current.tolist())
        start_position = np.asarray(start_position)
        target_position = np.array([xyz[0] / 1000.0, xyz[1] / 1000.0, xyz[2] / 1000.0])
        distance = np.linalg.norm(target_position - start_position)
        steps = max(1, int(distance * 1000 / step_size))
        print("Linear IK move: distance=" + f"{distance * 1000:.2f}" + " mm, steps=" + str(steps))

        t = np.linspace(0, 1, steps) if steps > 1 else np.array([1.0])
        positions = start_position * (1 - t)[:, None] + t[:, None] * target_position
        q0 = quaternion_of(np.asarray(start_rotation))
        q1 = quaternion_of(self.rotation(rotation_degrees, mode))
        cosine = np.dot(q0, q1)
        if cosine < 0:                      # q and -q are one rotation: take the shorter way
            q0, cosine = -q0, -cosine
        sine = np.linalg.norm(q1 - min(cosine, 1.0) * q0)
        if sine <= 20 * np.finfo(float).eps:     # one rotation at both ends
            quaternions = np.tile(q0, (steps, 1))
        else:
            angle = np.arctan2(sine, cosine)
            quaternions = (np.sin((1 - t) * angle)[:, None] * q0 + np.sin(t * angle)[:, None] * q1) / sine
        rotations = rotations_of(quaternions)

        plan = []
        solve = mc.ikfast_solver.velmora_ikfast_ik_from_R
        for k in range(steps):
            nearest = self.nearest(solve(xyz=positions[k].tolist(), rotation_matrix=rotations[k]), current)
            if nearest is None:
                print(mc._t("ik_no_solution", step=t[k]))
                break
            plan.append(nearest)
            current = np.asarray(nearest) * self.ratios / self.ratios   # held in motor degrees, as ours
        return finished_plan(mc, plan, steps, start_time)


def plain_rotation(a, mode):
    """The Euler rotation as nested lists, the product of the three axis rotations written out:
    Rx(a[2]) Ry(a[1]) Rz(a[0]) for "zyx", Rz(a[2]) Ry(a[1]) Rx(a[0]) otherwise."""
    if mode == "zyx":
        x, y, z = math.radians(a[2]), math.radians(a[1]), math.radians(a[0])
    else:
        z, y, x = math.radians(a[2]), math.radians(a[1]), math.radians(a[0])
    cx, sx, cy, sy, cz, sz = math.cos(x), math.sin(x), math.cos(y), math.sin(y), math.cos(z), math.sin(z)
    if mode == "zyx":
        return [[cy * cz, -cy * sz, sy],
                [sx * sy * cz + cx * sz, cx * cz - sx * sy * sz, -sx * cy],
                [sx * sz - cx * sy * cz, cx * sy * sz + sx * cz, cx * cy]]
    return [[cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx],
            [sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx],
            [-sy, cy * sx, cy * cx]]


def plain_quaternion_of(r):
    """Unit quaternion [w, x, y, z] of a rotation given as nested lists, from its largest
    component."""
    trace = r[0][0] + r[1][1] + r[2][2]
    candidates = [trace, r[0][0], r[1][1], r[2][2]]
    largest = candidates.index(max(candidates))
    if largest == 0:
        w = math.sqrt(1.0 + trace) / 2.0
        return [w, (r[2][1] - r[1][2]) / (4 * w), (r[0][2] - r[2][0]) / (4 * w),
                (r[1][0] - r[0][1]) / (4 * w)]
    i = largest - 1
    j, k = (i + 1) % 3, (i + 2) % 3
    v = [0.0, 0.0, 0.0]
    v[i] = math.sqrt(1.0 + r[i][i] - r[j][j] - r[k][k]) / 2.0
    v[j] = (r[j][i] + r[i][j]) / (4 * v[i])
    v[k] = (r[k][i] + r[i][k]) / (4 * v[i])
    return [(r[k][j] - r[j][k]) / (4 * v[i])] + v


def plain_rotation_of(q):
    """Rotation matrix, as nested lists, of a quaternion [w, x, y, z], normalised first."""
    norm = math.sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3])
    w, x, y, z = q[0] / norm, q[1] / norm, q[2] / norm, q[3] / norm
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
            [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
            [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]]


class PlainPlanner:
    """The planning in plain Python: lists and the math module, with numpy only where the binding
    demands it (the rotation it is handed is an array); each sample's pose is computed on its own
    (straight-line position, quaternion slerp), the nearest solution found with math.dist."""

    def __init__(self, mc):
        self.mc = mc
        self.ratios = [float(r) for r in mc.motor_ratios]

    @staticmethod
    def nearest(solutions, current_joints):
        if not solutions:
            return None
        if len(solutions) == 1:
            return solutions[0]
        return min(solutions, key=lambda solution: math.dist(solution, current_joints))

    def ik_normal_move(self, xyz, rotation_degrees=(90, 0, 180), mode="zyx"):
        xyz_meters = [xyz[0] / 1000.0, xyz[1] / 1000.0, xyz[2] / 1000.0]
        solutions = self.mc.ikfast_solver.velmora_ikfast_ik_from_R(
            xyz=xyz_meters, rotation_matrix=np.array(plain_rotation(rotation_degrees, mode.lower())))
        current = [d / r for d, r in zip(self.mc.last_degrees, self.ratios)]
        return self.nearest(solutions, current)

    def ik_linear_move(self, xyz, rotation_degrees=(90, 0, 180), mode="zyx", step_size=8):
        mc = self.mc
        start_time = time.time()
        ratios = self.ratios
        current = [d / r for d, r in zip(mc.last_degrees, ratios)]
        start_position, start_rotation = mc.ikfast_solver.velmora_ikfast_fk(current)
        x0, y0, z0 = start_position.tolist()
        x1, y1, z1 = xyz[0] / 1000.0, xyz[1] / 1000.0, xyz[2] / 1000.0
        distance = math.sqrt((x1 - x0) ** 2 + (y1 - y0) ** 2 + (z1 - z0) ** 2)
        steps = max(1, int(distance * 1000 / step_size))
        print("Linear IK move: distance=" + f"{distance * 1000:.2f}" + " mm, steps=" + str(steps))

        q0 = plain_quaternion_of(start_rotation.tolist())
        q1 = plain_quaternion_of(plain_rotation(rotation_degrees, mode))
        cosine = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3]
        if cosine < 0:                      # q and -q are one rotation: take the shorter way
            q0, cosine = [-c for c in q0], -cosine
        clipped = min(cosine, 1.0)
        sine = math.sqrt(sum((b - clipped * a) ** 2 for a, b in zip(q0, q1)))
        angle = math.atan2(sine, cosine) if sine > 20 * sys.float_info.epsilon else None

        plan = []
        solve = mc.ikfast_solver.velmora_ikfast_ik_from_R
        for k in range(steps):
            t = k / (steps - 1) if steps > 1 else 1.0
            position = [x0 * (1 - t) + t * x1, y0 * (1 - t) + t * y1, z0 * (1 - t) + t * z1]
            if angle is None:                   # one rotation at both ends
                q = q0
            else:
                a, b = math.sin((1 - t) * angle) / sine, math.sin(t * angle) / sine
                q = [a * c0 + b * c1 for c0, c1 in zip(q0, q1)]
            nearest = self.nearest(solve(xyz=position, rotation_matrix=np.array(plain_rotation_of(q))),
                                   current)
            if nearest is None:
                print(mc._t("ik_no_solution", step=t))
                break
            plan.append(nearest)
            current = [v * r / r for v, r in zip(nearest, ratios)]   # held in motor degrees, as ours
        return finished_plan(mc, plan, steps, start_time)


PEERS = {"plain": PlainPlanner, "numpy": NumpyPlanner, "spatialmath": SpatialmathPlanner}

# Run under callgrind as `script N SIDE METHOD`: the controller placed at START, one warm-up call of
# each method, then N calls of METHOD. Only the loop differs between N and 0; ours imports nothing else.
COUNT_SCRIPT = """\
import contextlib, io, sys
n, side, method = int(sys.argv[1]), sys.argv[2], sys.argv[3]
from velmora_servodeck import servodeck
with contextlib.redirect_stdout(io.StringIO()):
    mc = servodeck.MotorControl()
    mc.last_degrees = [d * r for d, r in zip(mc.ik_normal_move({start}), mc.motor_ratios)]
    if side == "ours":
        planner = mc
    else:
        sys.path.insert(0, {bench_dir!r})
        import bench_cartesian
        planner = bench_cartesian.PEERS[side](mc)
    planner.ik_normal_move({target})
    planner.ik_linear_move({target}, step_size={step!r})
    if method == "ik_normal_move":
        for _ in range(n):
            planner.ik_normal_move({target})
    else:
        for _ in range(n):
            planner.ik_linear_move({target}, step_size={step!r})
"""


# Run under callgrind as `script N INDEX`: the controller at line INDEX's start, one warm-up call,
# then N calls planning that line of FOLLOWED_LINES.
FOLLOWED_COUNT_SCRIPT = """\
import contextlib, io, sys
n, index = int(sys.argv[1]), int(sys.argv[2])
sys.path.insert(0, {bench_dir!r})
import bench_cartesian
from velmora_servodeck import servodeck
with contextlib.redirect_stdout(io.StringIO()):
    mc = servodeck.MotorControl()
    xyz, angles, step = bench_cartesian.followed_target(mc, index)
    mc.ik_linear_move(xyz, angles, "zyx", step)
    for _ in range(n):
        mc.ik_linear_move(xyz, angles, "zyx", step)
"""


# Run under callgrind as `script N SIDE`: the controller at START on a simulated arm, one warm-up
# line there and back, then N lines (N even: it ends where it began).
ROS2_COUNT_SCRIPT = """\
import contextlib, io, sys
n, side = int(sys.argv[1]), sys.argv[2]
sys.path.insert(0, {bench_dir!r})
import bench_cartesian
with contextlib.redirect_stdout(io.StringIO()):
    mc, arm = bench_cartesian.ros2_controller(side)
    for target in (bench_cartesian.ROS2_TARGET, bench_cartesian.START):
        mc.ros2_linear_move_execute(target, [90, 0, 180])
    for k in range(n):
        mc.ros2_linear_move_execute(bench_cartesian.ROS2_TARGET if k % 2 == 0 else bench_cartesian.START,
                                    [90, 0, 180])
"""


def ros2_controller(side):
    """A controller on a simulated arm at START, its linear caps fast; on the "override" side its
    step timing is a host's function that calls ours."""
    from velmora_servodeck import PCANBasic as pcan
    arm = pcan.simulate(pcan.PCAN_USBBUS3)
    mc = servodeck.MotorControl(3)
    mc.motors_max_linear_speed = np.array([ROS2_FAST_CAPS] * 6)
    mc.last_degrees = [d * r for d, r in zip(mc.ik_normal_move(START), mc.motor_ratios)]
    if side == "override":
        timing = mc.calcualte_motors_time_for_one_step_linear
        mc.calcualte_motors_time_for_one_step_linear = lambda degree_list: timing(degree_list)
    return mc, arm


def ros2_lines(counting):
    """Per side: microseconds per ROS2 line call, and instructions per call (None when not
    counted)."""
    rows = {}
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "count_ros2.py")
        with open(script, "w") as out:
            out.write(ROS2_COUNT_SCRIPT.format(bench_dir=os.path.dirname(os.path.abspath(__file__))))
        for side in ("ours", "override"):
            with contextlib.redirect_stdout(io.StringIO()):
                mc, arm = ros2_controller(side)
                results = []

                def there_and_back():
                    for target in (ROS2_TARGET, START):
                        results.append(mc.ros2_linear_move_execute(target, [90, 0, 180]))
                there_and_back()
                seconds = per_call(there_and_back, ROS2_ROUNDS) / 2
                mc.closeCAN()
                arm.detach()
            require(all(r[0] and r[2] == 12 for r in results), f"every {side} line is played")
            instructions = None
            if counting:
                runs = [callgrind_instructions([sys.executable, script, str(n), side])
                        for n in (0, ROS2_COUNTED_CALLS)]
                instructions = (runs[1] - runs[0]) / ROS2_COUNTED_CALLS
            rows[side] = (seconds * 1e6, instructions)
    return rows


def zyx_angles(R):
    """[a0, a1, a2] with R = Rx(a2) Ry(a1) Rz(a0), in degrees."""
    a1 = math.asin(max(-1.0, min(1.0, R[0, 2])))
    return [math.degrees(math.atan2(-R[0, 1], R[0, 0])), math.degrees(a1),
            math.degrees(math.atan2(-R[1, 2], R[2, 2]))]


def followed_target(mc, index):
    """Places the controller at the start of FOLLOWED_LINES[index]; its target and step size."""
    start, offset, step, _ = FOLLOWED_LINES[index]
    mc.last_degrees = [d * r for d, r in zip(start, mc.motor_ratios)]
    position, rotation = mc.ikfast_solver.velmora_ikfast_fk([float(q) for q in start])
    return [float(p * 1000.0 + o) for p, o in zip(position, offset)], zyx_angles(rotation), step


class CountingSolver:
    """The controller's solver, counting the IK calls made through it."""

    def __init__(self, real):
        self.real, self.calls = real, 0

    def velmora_ikfast_fk(self, degrees_list):
        return self.real.velmora_ikfast_fk(degrees_list)

    def velmora_ikfast_ik_from_R(self, xyz, rotation_matrix):
        self.calls += 1
        return self.real.velmora_ikfast_ik_from_R(xyz=xyz, rotation_matrix=rotation_matrix)


def followed_lines(mc, counting):
    """Per line of FOLLOWED_LINES: samples, IK solves per sample, our and the plain peer's
    microseconds per sample, and our instructions per sample (None when not counted)."""
    plain = PlainPlanner(mc)
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "count_followed.py")
        with open(script, "w") as out:
            out.write(FOLLOWED_COUNT_SCRIPT.format(
                bench_dir=os.path.dirname(os.path.abspath(__file__))))
        for index in range(len(FOLLOWED_LINES)):
            with contextlib.redirect_stdout(io.StringIO()):
                xyz, angles, step = followed_target(mc, index)
                plan = mc.ik_linear_move(xyz, angles, "zyx", step)
                require(plan is not None, f"followed line {index} is planned")
                real = mc.ikfast_solver
                mc.ikfast_solver = counter = CountingSolver(real)
                try:
                    mc.ik_linear_move(xyz, angles, "zyx", step)
                finally:
                    mc.ikfast_solver = real
                ours = per_call(lambda: mc.ik_linear_move(xyz, angles, "zyx", step),
                                FOLLOWED_ROUNDS) / len(plan) * 1e6
                peer = per_call(lambda: plain.ik_linear_move(xyz, angles, "zyx", step),
                                FOLLOWED_ROUNDS) / len(plan) * 1e6
            instructions = None
            if counting:
                runs = [callgrind_instructions([sys.executable, script, str(n), str(index)])
                        for n in (0, FOLLOWED_COUNTED_CALLS)]
                instructions = (runs[1] - runs[0]) / (FOLLOWED_COUNTED_CALLS * len(plan))
            rows.append((index, len(plan), counter.calls / len(plan), ours, peer, instructions))
    return rows


def instruction_counts(sides):
    """Per call of ik_normal_move and per sample of ik_linear_move, for each side."""
    counts = {}
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "count_cartesian.py")
        with open(script, "w") as out:
            out.write(COUNT_SCRIPT.format(start=START, target=COUNTED_TARGET, step=COUNTED_STEP,
                                          bench_dir=os.path.dirname(os.path.abspath(__file__))))

        def run(n, side, method):
            return callgrind_instructions([sys.executable, script, str(n), side, method])

        runs = [(0, side, "ik_normal_move") for side in sides]
        runs += [(n, side, method) for side in sides for method, n in COUNTED_CALLS[side].items()]
        with ThreadPoolExecutor(max(1, (os.cpu_count() or 2) // 2)) as pool:
            totals = dict(zip(runs, pool.map(lambda r: run(*r), runs)))
        for n, side, method in runs:
            if n:
                per = n * (COUNTED_SAMPLES if method == "ik_linear_move" else 1)
                counts[side, method] = (totals[n, side, method] - totals[0, side, "ik_normal_move"]) / per
    return counts


def per_call(call, rounds):
    start = time.perf_counter()
    for _ in range(rounds):
        call()
    return (time.perf_counter() - start) / rounds


def difference(a, b):
    """Largest difference in degrees between two plans, infinite when either is missing."""
    if a is None or b is None or np.shape(a) != np.shape(b):
        return float("inf")
    return float(np.abs(np.array(a, float) - np.array(b, float)).max())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--no-callgrind", action="store_true", help="times only")
    args = parser.parse_args()

    with contextlib.redirect_stdout(io.StringIO()):        # the planners' own lines
        mc = servodeck.MotorControl()                      # no channel needed for planning
        peers = {name: planner(mc) for name, planner in PEERS.items()}
        mc.last_degrees = [d * r for d, r in zip(mc.ik_normal_move(START), mc.motor_ratios)]
        tool_down = SE3.Rx(180, unit="deg") * SE3.Rz(90, unit="deg")
        solver = mc.ikfast_solver

        worst = {name: max(difference(mc.ik_normal_move(x), peer.ik_normal_move(x)) for x in TARGETS)
                 for name, peer in peers.items()}
        us = 1e6
        rows = [("ik_normal_move, us per call", "ik_normal_move",
                 {side: per_call(lambda p=p: [p.ik_normal_move(x) for x in TARGETS], POINT_ROUNDS)
                  / len(TARGETS) * us for side, p in [("ours", mc), *peers.items()]})]
        for xyz, step, rounds in LINES:
            plan = mc.ik_linear_move(xyz, step_size=step)
            for name, peer in peers.items():
                worst[name] = max(worst[name], difference(plan, peer.ik_linear_move(xyz, step_size=step)))
            times = {side: per_call(lambda p=p: p.ik_linear_move(xyz, step_size=step), rounds) / len(plan) * us
                     for side, p in [("ours", mc), *peers.items()]}
            counted = "ik_linear_move" if len(plan) == COUNTED_SAMPLES and xyz == COUNTED_TARGET else None
            rows.append((f"ik_linear_move ({len(plan)} samples), us per sample", counted, times))
        floor = per_call(lambda: solver.velmora_ikfast_ik_from_R(xyz=[0.3, 0.0, 0.4],
                                                                 rotation_matrix=tool_down.R), 20000) * us
    different = {name: value for name, value in worst.items() if not value <= AGREE_DEG}
    require(not different, f"every side plans what ours plans, to {AGREE_DEG:g} degrees "
            f"(largest differences: {different})")

    counting = not args.no_callgrind and have_callgrind()
    counts = instruction_counts(["ours", *PEERS]) if counting else {}

    print(f"machine: {describe()}")
    print("plans agree with ours (largest difference over "
          f"{len(TARGETS)} points and {len(LINES)} lines, degrees; bound {AGREE_DEG:g}): " +
          ", ".join(f"{name} {value:.1e}" for name, value in worst.items()))
    why_not = "--no-callgrind" if args.no_callgrind else "valgrind not found"
    print(f"instructions: callgrind, calling thread, PYTHONHASHSEED=0; ik_normal_move to {COUNTED_TARGET}, "
          f"ik_linear_move per sample on the {COUNTED_SAMPLES}-sample line to {COUNTED_TARGET}"
          + ("" if counting else f" (not counted: {why_not})") + "; ratios are peer / ours")
    print()

    def instructions(side, method):
        return f"{counts[side, method]:>9,.0f}" if (side, method) in counts else f"{'n/a' if method else '':>9}"

    header = f"{'measure':<45} {'ours':>8} {'instr':>9}"
    for name in PEERS:
        header += f" | {name:>11} {'instr':>9} {'ratio us':>8} {'instr':>7}"
    print(header)
    for name, method, times in rows:
        line = f"{name:<45} {times['ours']:>8,.1f} {instructions('ours', method)}"
        for peer in PEERS:
            ratio = (f"{counts[peer, method] / counts['ours', method]:>6.1f}x"
                     if ('ours', method) in counts and (peer, method) in counts else f"{'':>7}")
            line += (f" | {times[peer]:>11,.1f} {instructions(peer, method)}"
                     f" {times[peer] / times['ours']:>7.1f}x {ratio}")
        print(line)
    print(f"{'velmora_ikfast_ik_from_R alone, us per call':<45} {floor:>8,.1f}")
    print()
    print("ours: one call into the controller's C++ planning; when the solver is our own it is asked "
          "directly and only the chosen solution becomes a Python list; a line's plan is also checked "
          "for joint jumps")
    print("plain: Python calls the binding's velmora_ikfast_ik_from_R once per pose, as numpy does, "
          "handing it an array made from the nested lists its planning works in; every sample's pose "
          "is computed on its own (straight-line position, quaternion slerp) and the nearest solution "
          "found with math.dist; no jump check")
    print("numpy: Python calls the binding's velmora_ikfast_ik_from_R once per pose (every solution "
          "in the joint ranges as lists) and picks the nearest with one array operation; a line's "
          "poses come from one vectorised pass (straight-line positions, quaternion slerp); no jump check")
    print("spatialmath: the same solver calls, with SE3 objects for every rotation and SE3.interp per "
          "sample, and the nearest solution found by a Python loop; no jump check")
    print()
    print("lines followed between their samples (ours solves the line between samples that are "
          "not plainly followed; the plain peer solves the samples only, no jump check)")
    print(f"{'start beside':<22} {'mm':>6} {'step':>5} {'samples':>8} {'IK per sample':>14} "
          f"{'ours us':>8} {'instr':>9} | {'plain us':>9} {'ratio':>6}")
    for index, samples, solves, ours, peer, instructions in followed_lines(mc, counting):
        start, offset, step, beside = FOLLOWED_LINES[index]
        counted = f"{instructions:>9,.0f}" if instructions is not None else f"{'n/a':>9}"
        print(f"{beside:<22} {np.linalg.norm(offset):>6.1f} {step:>5g} {samples:>8d} "
              f"{solves:>14.1f} {ours:>8,.1f} {counted} | {peer:>9,.1f} {peer / ours:>5.1f}x")
    print("(per sample; IK per sample counts every pose solved, the samples' own included)")
    print()
    ros2 = ros2_lines(counting)
    print(f"ros2_linear_move_execute, 12 steps on the simulated arm (linear caps {ROS2_FAST_CAPS:g} rpm), "
          "per call")
    print(f"{'side':<10} {'us':>9} {'instr':>11}")
    for side, (us_per_call, instructions) in ros2.items():
        counted = f"{instructions:>11,.0f}" if instructions is not None else f"{'n/a':>11}"
        print(f"{side:<10} {us_per_call:>9,.0f} {counted}")
    print("ours: the controller's own steps; override: the host's step timing, a Python function "
          "calling ours (instructions on the calling thread: the pool's starts are not counted)")
    for method, target in TARGETS_INSTRUCTIONS.items():
        verdict = (f"{counts['ours', method]:,.0f}: {'met' if counts['ours', method] <= target else 'MISSED'}"
                   if ("ours", method) in counts else "not counted")
        unit = "sample" if method == "ik_linear_move" else "call"
        print(f"target: {method} <= {target:,} instructions per {unit}: {verdict}")


if __name__ == "__main__":
    main()
