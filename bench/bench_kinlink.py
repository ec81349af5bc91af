"""Per-call cost of the kinlink binding from Python, beside a numerical IK (ikpy) on the same arm.

Run after `pip install .[bench]`:  python bench/bench_kinlink.py [--poses N] [--peer-poses N]

Poses are made reachable by drawing joint degrees inside the joint ranges and taking their FK.
The peer solves the same poses on a chain built from the arm's geometry, starting at the zero pose
and bounded to the joint ranges; it counts as having found a closed-form solution when its answer,
in joint degrees, lies within 1e-3 degrees of one that velmora_ikfast_ik_from_R returns.
"""

import argparse
import pathlib
import time
import warnings

import numpy as np

from velmora_servodeck.ik_solver import kinlink
from machine_info import describe

JOINT_OFFSETS_DEG = np.array([180, 90, 83, 30, 110, 30])
JOINT_MAX_DEG = np.array([340, 180, 163, 335, 220, 335])
SAME_SOLUTION_DEG = 1e-3
TARGET_IK_US = 15.0
TARGET_RATIO = 100.0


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


def reachable_poses(solver, rng, count):
    degrees = rng.uniform(0.0, JOINT_MAX_DEG, size=(count, 6))
    radians = np.deg2rad(degrees - JOINT_OFFSETS_DEG)
    poses = [solver.compute_fk(r) for r in radians]
    return degrees, radians, poses


def check_chain(chain, solver, radians):
    """The peer must model the same arm: its FK has to agree with the library's."""
    worst = 0.0
    for r in radians[:100]:
        position, rotation = solver.compute_fk(r)
        frame = chain.forward_kinematics(np.concatenate([[0.0], r, [0.0]]))
        worst = max(worst, np.abs(frame[:3, 3] - position).max(), np.abs(frame[:3, :3] - rotation).max())
    if worst > 1e-9:
        raise SystemExit(f"peer chain disagrees with the library's FK by {worst:g}")
    return worst


def peer_solve(chain, poses):
    start = time.perf_counter_ns()
    answers = [chain.inverse_kinematics(target_position=p, target_orientation=r, orientation_mode="all")
               for p, r in poses]
    elapsed_us = (time.perf_counter_ns() - start) / len(poses) / 1e3
    return [a[1:7] for a in answers], elapsed_us


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--poses", type=int, default=10_000)
    parser.add_argument("--peer-poses", type=int, default=None, help="poses given to the peer (default: all)")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--seed", type=int, default=20261214)
    args = parser.parse_args()

    library = pathlib.Path(kinlink.__file__).with_name("libkinlink.so")
    solver = kinlink.IKFastSolver(str(library))
    rng = np.random.default_rng(args.seed)
    degrees, radians, poses = reachable_poses(solver, rng, args.poses)

    fk_args = [(r,) for r in radians]
    ik_args = [(p, r) for p, r in poses]
    velmora_fk_args = [(d.tolist(),) for d in degrees]
    velmora_ik_args = [(p.tolist(), r) for p, r in poses]
    timings = {
        "compute_fk": per_call_us(solver.compute_fk, fk_args, args.repeats),
        "compute_ik": per_call_us(solver.compute_ik, ik_args, args.repeats),
        "velmora_ikfast_fk": per_call_us(solver.velmora_ikfast_fk, velmora_fk_args, args.repeats),
        "velmora_ikfast_ik_from_R": per_call_us(solver.velmora_ikfast_ik_from_R, velmora_ik_args, args.repeats),
    }
    closed_form = [solver.velmora_ikfast_ik_from_R(*a) for a in velmora_ik_args]
    raw_counts = [len(solver.compute_ik(*a)) for a in ik_args]

    from ikpy import __version__ as ikpy_version
    chain = arm_chain()
    chain_error = check_chain(chain, solver, radians)
    peer_count = args.poses if args.peer_poses is None else min(args.peer_poses, args.poses)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        peer_answers, peer_us = peer_solve(chain, poses[:peer_count])

    pose_ok = matched = 0
    for answer, (position, rotation), solutions in zip(peer_answers, poses, closed_form):
        reached_position, reached_rotation = solver.compute_fk(answer)
        if np.abs(reached_position - position).max() < 1e-4 and np.abs(reached_rotation - rotation).max() < 1e-3:
            pose_ok += 1
        answer_deg = (np.rad2deg(answer) + JOINT_OFFSETS_DEG) % 360.0
        if solutions:
            error = np.abs((np.array(solutions) - answer_deg + 180.0) % 360.0 - 180.0).max(axis=1)
            matched += bool(error.min() < SAME_SOLUTION_DEG)

    print(f"machine: {describe()}")
    print(f"poses: {args.poses} random reachable poses (seed {args.seed}); best of {args.repeats} passes")
    print(f"peer: ikpy {ikpy_version} numerical IK (orientation_mode='all'), {peer_count} poses, "
          f"chain FK agrees with the library to {chain_error:.1e}")
    print()
    print(f"{'call':<28}{'µs/call':>10}{'peer µs/call':>14}{'peer / ours':>13}")
    for name, us in timings.items():
        is_ik = name in ("compute_ik", "velmora_ikfast_ik_from_R")
        peer = f"{peer_us:14.1f}{peer_us / us:12.0f}x" if is_ik else f"{'-':>14}{'-':>13}"
        print(f"{name:<28}{us:10.2f}{peer}")
    print()
    solved = sum(1 for s in closed_form if s)
    print(f"closed form: {sum(raw_counts)} solutions from compute_ik, {sum(len(s) for s in closed_form)} "
          f"inside the joint ranges; {solved}/{args.poses} poses with at least one")
    print(f"peer: reached {pose_ok}/{peer_count} poses (1e-4 m, 1e-3 in the rotation), "
          f"found one of the closed-form solutions for {matched}/{peer_count}")
    ik_us = timings["velmora_ikfast_ik_from_R"]
    print(f"targets: velmora_ikfast_ik_from_R {ik_us:.2f} µs <= {TARGET_IK_US} µs: "
          f"{'met' if ik_us <= TARGET_IK_US else 'MISSED'}; "
          f"{peer_us / ik_us:.0f}x >= {TARGET_RATIO:.0f}x faster than the peer: "
          f"{'met' if peer_us / ik_us >= TARGET_RATIO else 'MISSED'}")


if __name__ == "__main__":
    main()
