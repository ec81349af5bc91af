"""Per-call cost of the kinlink binding from Python, beside py-opw-kinematics, a closed-form peer.

Run after `pip install .[bench]`:
    python bench/bench_kinlink.py [--poses N] [--peer-poses N] [--calls N] [--no-callgrind]

Poses come from random joint degrees inside the joint ranges through the library's FK. The peer
is py-opw-kinematics (Rust, all closed-form solutions of the ortho-parallel 6R class) given this
arm's parameters and no tool transform, called per pose through its native binding on the same
poses, each call beside the one of ours that does the same work: solver radians against solver
radians (every solution), and the robot's joint degrees against joint degrees, where the peer's
every solution is turned into the rows that velmora_ikfast_ik_from_R returns (wrapped into
[0, 360), rows outside the joint ranges dropped) by a Python function. Its FK is checked against
ours first, and both sides' answers are checked to agree on every pose. ikpy, a numerical
solver, is shown only as a reference for the numbers: it returns one solution per pose from a
start guess and fails on many poses. Times are best-of passes; instruction counts are
callgrind's on the calling thread, the run making N calls less the same run making none.
"""

import argparse
import os
import pathlib
import sys
import time
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bench_kinsolve_common import (FK_AGREEMENT, JOINT_MAX_DEG, JOINT_OFFSETS_DEG,  # noqa: E402
                                   have_callgrind, in_range_joints, opw_fk_error, opw_pose,
                                   opw_robot, parse_arguments, python_per_call_instructions,
                                   require, same_solution_sets)
from machine_info import describe  # noqa: E402
from velmora_servodeck.ik_solver import kinlink  # noqa: E402

SAME_SOLUTION_DEG = 1e-3
TARGET_IK_US = 15.0
COUNT_POSES = 200


def per_call_us(call, arguments, repeats):
    """Best mean over `repeats` passes of one call per argument tuple, in microseconds."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter_ns()
        for args in arguments:
            call(*args)
        best = min(best, (time.perf_counter_ns() - start) / len(arguments) / 1e3)
    return best


def arm_chain():
    """The arm as an ikpy chain: joint axes and link offsets at the zero pose, then the flange."""
    from ikpy.chain import Chain
    from ikpy.link import OriginLink, URDFLink

    joints = [  # (origin translation from the previous joint, axis)
        ((0.0, 0.0, 0.0), (0, 0, 1)),
        ((0.055, 0.0, 0.166), (0, 1, 0)),
        ((0.0, 0.0, 0.2), (0, 1, 0)),
        ((0.19199959, 0.0, 0.056), (1, 0, 0)),
        ((0.0, 0.0, 0.0), (0, 1, 0)),
        ((0.0, 0.0, 0.0), (1, 0, 0)),
    ]
    bounds = np.deg2rad(np.stack([-JOINT_OFFSETS_DEG, JOINT_MAX_DEG - JOINT_OFFSETS_DEG], axis=1))
    links = [OriginLink()]
    for i, (origin, axis) in enumerate(joints):
        links.append(URDFLink(name=f"J{i + 1}", origin_translation=np.array(origin),
                              origin_orientation=np.zeros(3), rotation=np.array(axis),
                              bounds=tuple(bounds[i])))
    # Flange: 0.055 m along the wrist's x, z axis along base +x (rpy 0, -pi/2, pi).
    links.append(URDFLink(name="flange", origin_translation=np.array([0.055, 0.0, 0.0]),
                          origin_orientation=np.array([0.0, -np.pi / 2, np.pi]), joint_type="fixed"))
    return Chain(links, active_links_mask=[False] + [True] * 6 + [False])


def check_chain(chain, solver, radians):
    """The reference must model the same arm: its FK has to agree with the library's."""
    worst = 0.0
    for r in radians[:100]:
        position, rotation = solver.compute_fk(r)
        frame = chain.forward_kinematics(np.concatenate([[0.0], r, [0.0]]))
        worst = max(worst, np.abs(frame[:3, 3] - position).max(), np.abs(frame[:3, :3] - rotation).max())
    if worst > 1e-9:
        raise SystemExit(f"ikpy chain disagrees with the library's FK by {worst:g}")
    return worst


def open_solver():
    return kinlink.IKFastSolver(str(pathlib.Path(kinlink.__file__).with_name("libkinlink.so")))


J1_MAX, J2_MAX, J3_MAX, J4_MAX, J5_MAX, J6_MAX = (float(m) for m in JOINT_MAX_DEG)


def in_range_rows(inverse, pose):
    """The peer's solutions in joint degrees as velmora_ikfast_ik_from_R gives them: each angle
    wrapped into [0, 360), and only the rows with every joint inside its range. Written out joint
    by joint, which lets a row go at its first joint out of range and costs a third of a loop over
    the joints with a list per row."""
    rows = []
    for a, b, c, d, e, f in inverse(pose, None, None):
        # % gives 360.0 for an angle a hair below 0: that angle is 0, inside every range.
        a %= 360.0
        if a > J1_MAX:
            if a < 360.0:
                continue
            a = 0.0
        b %= 360.0
        if b > J2_MAX:
            if b < 360.0:
                continue
            b = 0.0
        c %= 360.0
        if c > J3_MAX:
            if c < 360.0:
                continue
            c = 0.0
        d %= 360.0
        if d > J4_MAX:
            if d < 360.0:
                continue
            d = 0.0
        e %= 360.0
        if e > J5_MAX:
            if e < 360.0:
                continue
            e = 0.0
        f %= 360.0
        if f > J6_MAX:
            if f < 360.0:
                continue
            f = 0.0
        rows.append([a, b, c, d, e, f])
    return rows


def peers():
    """The peer in solver radians and in joint degrees, or (None, None) when it is missing."""
    return opw_robot(), opw_robot(joint_degrees=True)


def calls_of(solver, robots, poses, radians):
    """Each measured call with its argument tuples, over the same poses; each peer call follows
    the call of ours that does its work."""
    robot, robot_degrees = robots
    degrees = np.rad2deg(radians) + JOINT_OFFSETS_DEG
    calls = {
        "compute_fk": (solver.compute_fk, [(r,) for r in radians]),
        "compute_ik": (solver.compute_ik, [(p, r) for p, r in poses]),
        "velmora_ikfast_fk": (solver.velmora_ikfast_fk, [(d.tolist(),) for d in degrees]),
        "velmora_ikfast_ik_from_R": (solver.velmora_ikfast_ik_from_R, [(p.tolist(), r) for p, r in poses]),
    }
    if robot is not None:
        pose_lists = [opw_pose(p, r) for p, r in poses]
        calls.update({
            "forward radians": (robot.forward, [(tuple(r.tolist()), None) for r in radians]),
            "inverse radians": (robot.inverse, [(pose, None, None) for pose in pose_lists]),
            "forward degrees": (robot_degrees.forward, [(tuple(d.tolist()), None) for d in degrees]),
            "inverse degrees": (in_range_rows, [(robot_degrees.inverse, pose) for pose in pose_lists]),
        })
    return calls


def count_mode(name, n):
    """Runs under callgrind: n calls of one measured call, cycling over a few poses."""
    solver = open_solver()
    radians = in_range_joints(np.random.default_rng(1), COUNT_POSES)
    poses = [solver.compute_fk(r) for r in radians]
    call, arguments = calls_of(solver, peers(), poses, radians)[name]
    for i in range(n):
        call(*arguments[i % COUNT_POSES])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--poses", type=int, default=10_000)
    parser.add_argument("--peer-poses", type=int, default=1_000, help="poses given to ikpy")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--calls", type=int, default=2_000, help="calls counted under callgrind")
    parser.add_argument("--seed", type=int, default=20261214)
    args = parse_arguments(parser, count_mode)
    if args is None:
        return

    solver, robots = open_solver(), peers()
    robot, robot_degrees = robots
    radians = in_range_joints(np.random.default_rng(args.seed), args.poses)
    degrees = np.rad2deg(radians) + JOINT_OFFSETS_DEG
    poses = [solver.compute_fk(r) for r in radians]
    closed_form = [solver.velmora_ikfast_ik_from_R(p.tolist(), r) for p, r in poses]
    raw = [solver.compute_ik(p, r) for p, r in poses]
    if robot is not None:
        fk_error = max(opw_fk_error(robot, solver.compute_fk, radians[:1000]),
                       opw_fk_error(robot_degrees, lambda d: solver.velmora_ikfast_fk(d.tolist()),
                                    degrees[:1000]))
        require(fk_error <= FK_AGREEMENT, f"the peer's FK agrees with ours to {FK_AGREEMENT:g} "
                f"(it differs by {fk_error:.1e})")
        pose_lists = [opw_pose(p, r) for p, r in poses]
        differing = [i for i, (ours, pose) in enumerate(zip(raw, pose_lists))
                     if not same_solution_sets(ours, robot.inverse(pose, None, None))]
        require(not differing, f"the peer finds every solution that compute_ik finds, on every pose "
                f"({len(differing)} differ, the first is pose {differing[:1]})")
        differing = [i for i, (ours, pose) in enumerate(zip(closed_form, pose_lists))
                     if not same_solution_sets(np.deg2rad(ours),
                                               np.deg2rad(in_range_rows(robot_degrees.inverse, pose)))]
        require(not differing, f"the peer's in-range rows are those of velmora_ikfast_ik_from_R, on "
                f"every pose ({len(differing)} differ, the first is pose {differing[:1]})")

    calls = calls_of(solver, robots, poses, radians)
    timings = {name: per_call_us(call, arguments, args.repeats) for name, (call, arguments) in calls.items()}
    counts = {}
    if not args.no_callgrind and have_callgrind():
        script = os.path.abspath(__file__)
        with ThreadPoolExecutor(max(1, (os.cpu_count() or 2) // 2)) as pool:
            counts = dict(zip(calls, pool.map(
                lambda name: python_per_call_instructions(script, name, args.calls), calls)))

    from ikpy import __version__ as ikpy_version
    chain = arm_chain()
    chain_error = check_chain(chain, solver, radians)
    reference_count = min(args.peer_poses, args.poses)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        start = time.perf_counter_ns()
        answers = [chain.inverse_kinematics(target_position=p, target_orientation=r, orientation_mode="all")[1:7]
                   for p, r in poses[:reference_count]]
        ikpy_us = (time.perf_counter_ns() - start) / reference_count / 1e3
    reached = matched = 0
    for answer, (position, rotation), solutions in zip(answers, poses, closed_form):
        reached_position, reached_rotation = solver.compute_fk(answer)
        if np.abs(reached_position - position).max() < 1e-4 and np.abs(reached_rotation - rotation).max() < 1e-3:
            reached += 1
        answer_deg = (np.rad2deg(answer) + JOINT_OFFSETS_DEG) % 360.0
        if solutions:
            error = np.abs((np.array(solutions) - answer_deg + 180.0) % 360.0 - 180.0).max(axis=1)
            matched += bool(error.min() < SAME_SOLUTION_DEG)

    print(f"machine: {describe()}")
    print(f"poses: {args.poses} random poses from joints inside the joint ranges (seed {args.seed}); "
          f"best of {args.repeats} passes; instructions (callgrind, calling thread) over {args.calls} calls")
    if robot is None:
        print("peer: py-opw-kinematics is not installed (pip install .[bench]); no peer figures")
    else:
        print(f"peer: py-opw-kinematics with this arm's parameters and no tool transform (a half turn on "
              f"joint 6's offset makes the same flange), once in solver radians and once in joint degrees "
              f"(the joint offsets in its own); its FK agrees with ours to {fk_error:.1e}; on all "
              f"{args.poses} poses it finds the solutions of compute_ik, and its rows in the joint ranges "
              f"are those of velmora_ikfast_ik_from_R")
    print()

    def instructions(name):
        return f"{counts[name]:>10.0f}" if name in counts else f"{'-':>10}"

    print(f"{'call':<26}{'us/call':>9}{'instr':>10}   {'peer call':<38}{'us/call':>9}{'instr':>10}"
          f"{'peer/ours us':>14}{'peer/ours instr':>17}")
    pairs = [("compute_fk", "forward radians", "forward, solver radians"),
             ("velmora_ikfast_fk", "forward degrees", "forward, joint degrees"),
             ("compute_ik", "inverse radians", "inverse, solver radians, all rows"),
             ("velmora_ikfast_ik_from_R", "inverse degrees", "inverse, joint degrees, in-range rows")]
    for ours, peer, label in pairs:
        line = f"{ours:<26}{timings[ours]:9.2f}{instructions(ours)}   "
        if peer in timings:
            ratio_ins = f"{counts[peer] / counts[ours]:16.2f}x" if ours in counts and peer in counts else f"{'-':>17}"
            line += (f"{label:<38}{timings[peer]:9.2f}{instructions(peer)}"
                     f"{timings[peer] / timings[ours]:13.2f}x{ratio_ins}")
        print(line)
    print()
    print("what the peer does differently: it takes a pose as a 4x4 nested list and a joint vector as "
          "a tuple, and returns lists: a 4x4 pose from its FK, a list of joint lists from its IK (ours "
          "return numpy arrays, a position and a rotation from FK and an array per solution from "
          "compute_ik; velmora_ikfast_ik_from_R returns lists); its in-range rows come from all its "
          "solutions through a Python function, where velmora_ikfast_ik_from_R wraps and filters in C++")
    print(f"closed form: {sum(len(s) for s in raw)} solutions from compute_ik, "
          f"{sum(len(s) for s in closed_form)} inside the joint ranges; "
          f"{sum(1 for s in closed_form if s)}/{args.poses} poses with at least one")
    print(f"numerical reference: ikpy {ikpy_version} (orientation_mode='all', chain FK agrees to {chain_error:.1e}) "
          f"{ikpy_us:.0f} us per pose for one solution from the zero pose; reached {reached}/{reference_count} "
          f"poses (1e-4 m, 1e-3 in the rotation), one of the closed-form solutions for {matched}/{reference_count}")
    ik_us = timings["velmora_ikfast_ik_from_R"]
    print(f"target: velmora_ikfast_ik_from_R {ik_us:.2f} us <= {TARGET_IK_US} us: "
          f"{'met' if ik_us <= TARGET_IK_US else 'MISSED'}")


if __name__ == "__main__":
    main()
