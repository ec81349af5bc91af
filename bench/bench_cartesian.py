"""Cartesian planning of MotorControl: ik_normal_move per call and ik_linear_move per sample,
beside the same planning written in Python with numpy and spatialmath, in the same run.

Both sides ask the same kinematics binding for the solutions, so the figures compare the
planning around the solver (Euler rotations, pose interpolation, nearest choice, conversions).
The solver call alone is shown as the floor. Plans of both sides are checked to agree.

Run after `python3 -m pip install .`:  python3 bench/bench_cartesian.py
"""
import contextlib
import io
import time

import numpy as np
from spatialmath import SE3

from machine_info import describe
from velmora_servodeck import servodeck

TARGETS = [[300, y, z] for y in (-50, -20, 20, 50) for z in (340, 370, 400)]
POINT_ROUNDS = 300
LINES = [([300, 100, 400], 8), ([300, 100, 400], 1)]    # 12 and 100 samples
LINE_ROUNDS = 40


class PythonPlanner:
    """The planning as a Python method of the controller would do it."""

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

    def normal(self, xyz, rotation_degrees=(90, 0, 180), mode="zyx"):
        xyz_meters = [xyz[0] / 1000.0, xyz[1] / 1000.0, xyz[2] / 1000.0]
        rotation = self.rotation(rotation_degrees, mode.lower())
        solutions = self.mc.ikfast_solver.velmora_ikfast_ik_from_R(xyz=xyz_meters, rotation_matrix=rotation.R)
        return self.nearest(solutions, self.mc.last_degrees)

    def linear(self, xyz, rotation_degrees=(90, 0, 180), mode="zyx", step_size=8):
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
        print(mc._t("ik_time", time=time.time() - start_time))
        if len(plan) != steps:
            print(mc._t("ik_points_insufficient"))
            return None
        print(mc._t("ik_points_sufficient"))
        return plan


def per_call(call, rounds):
    start = time.perf_counter()
    for _ in range(rounds):
        call()
    return (time.perf_counter() - start) / rounds


def agree(a, b):
    return a is not None and b is not None and np.allclose(np.array(a, float), np.array(b, float), atol=1e-8)


def main():
    with contextlib.redirect_stdout(io.StringIO()):        # the planners' own lines
        mc = servodeck.MotorControl()                      # no channel needed for planning
        peer = PythonPlanner(mc)
        start = mc.ik_normal_move([300, 0, 400])
        mc.last_degrees = [d * r for d, r in zip(start, mc.motor_ratios)]
        tool_down = SE3.Rx(180, unit="deg") * SE3.Rz(90, unit="deg")
        solver = mc.ikfast_solver

        checks = [agree(mc.ik_normal_move(x), peer.normal(x)) for x in TARGETS]
        us = 1e6
        rows = [(
            "ik_normal_move, us per call",
            per_call(lambda: [mc.ik_normal_move(x) for x in TARGETS], POINT_ROUNDS) / len(TARGETS) * us,
            per_call(lambda: [peer.normal(x) for x in TARGETS], POINT_ROUNDS) / len(TARGETS) * us,
        )]
        for xyz, step in LINES:
            plan = mc.ik_linear_move(xyz, step_size=step)
            checks.append(agree(plan, peer.linear(xyz, step_size=step)))
            ours = per_call(lambda: mc.ik_linear_move(xyz, step_size=step), LINE_ROUNDS)
            theirs = per_call(lambda: peer.linear(xyz, step_size=step), LINE_ROUNDS)
            rows.append((f"ik_linear_move ({len(plan)} samples), us per sample",
                         ours / len(plan) * us, theirs / len(plan) * us))
        floor = per_call(lambda: solver.velmora_ikfast_ik_from_R(xyz=[0.3, 0.0, 0.4],
                                                                 rotation_matrix=tool_down.R), 20000) * us

    print(f"machine: {describe()}")
    print(f"plans of both sides agree (1e-8 deg): {sum(checks)} of {len(checks)}")
    print(f"{'measure':<48} {'MotorControl':>13} {'Python peer':>12} {'ratio':>7}")
    for name, ours, theirs in rows:
        print(f"{name:<48} {ours:>13,.1f} {theirs:>12,.1f} {theirs / ours:>6.1f}x")
    print(f"{'velmora_ikfast_ik_from_R alone, us per call':<48} {floor:>13,.1f}")


if __name__ == "__main__":
    main()
