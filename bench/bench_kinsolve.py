"""Per-call cost of the kinematics library's IK and FK, beside py-opw-kinematics, a closed-form peer.

Ours: the C functions called from a C++ loop linked against the installed libkinlink.so.
Peer: py-opw-kinematics (Rust) with this arm's parameters and no tool transform. It has no C entry
point, so each of its paths is measured as a Python program calls it: one call per pose, and one
batch call spread over all poses; callgrind also counts its solver functions alone inside the
per-pose calls, the part that does the work of our C functions. Both sides solve the same poses:
random joints inside the joint ranges through our FK; every IK answer of the peer is checked to
hold the same solutions as ours. Instruction counts (callgrind, stable on a busy machine) stand
beside best-of-5 times.

    python bench/bench_kinsolve.py [--poses N] [--callgrind-poses N] [--no-callgrind]
"""

import argparse
import ctypes
import importlib.resources
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from bench_kinsolve_common import (FK_AGREEMENT, PEER_CORE_FK, PEER_CORE_IK,  # noqa: E402
                                   callgrind_instructions, have_callgrind, in_range_joints,
                                   opw_fk_error, opw_pose, opw_robot, parse_arguments,
                                   python_per_call_instructions, require, same_solution_sets)
from machine_info import describe  # noqa: E402

IK_TARGET_INSTRUCTIONS = 4400
POSES_ENV = "KINSOLVE_BENCH_POSES"
_DOUBLE_P = ctypes.POINTER(ctypes.c_double)


def library_path():
    return str(importlib.resources.files("velmora_servodeck.ik_solver") / "libkinlink.so")


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.ikfast_compute_ik.restype = ctypes.c_int

    def fk(self, joints):
        q = np.ascontiguousarray(joints, dtype=np.float64)
        t, r = np.zeros(3), np.zeros(9)
        self.lib.ikfast_compute_fk(q.ctypes.data_as(_DOUBLE_P), t.ctypes.data_as(_DOUBLE_P),
                                   r.ctypes.data_as(_DOUBLE_P))
        return t, r.reshape(3, 3)

    def ik(self, position, rotation):
        t = np.ascontiguousarray(position, dtype=np.float64)
        r = np.ascontiguousarray(rotation, dtype=np.float64).ravel()
        rows, n = np.zeros(48), ctypes.c_int()
        self.lib.ikfast_compute_ik(t.ctypes.data_as(_DOUBLE_P), r.ctypes.data_as(_DOUBLE_P),
                                   rows.ctypes.data_as(_DOUBLE_P), ctypes.byref(n))
        return rows[:6 * n.value].reshape(-1, 6)


def write_poses(lib, joints, path):
    """Per pose: 6 joint angles, then its FK position (3) and rotation (9, row-major)."""
    data = np.empty((len(joints), 18))
    for i, q in enumerate(joints):
        t, r = lib.fk(q)
        data[i, :6], data[i, 6:9], data[i, 9:] = q, t, r.ravel()
    data.tofile(path)
    return data


def flat_matrices(data):
    """The poses as the peer's batch call takes them: 4x4 homogeneous matrices, flattened row by row."""
    matrices = np.zeros((len(data), 4, 4))
    matrices[:, :3, :3] = data[:, 9:].reshape(-1, 3, 3)
    matrices[:, :3, 3] = data[:, 6:9]
    matrices[:, 3, 3] = 1.0
    return matrices.reshape(-1, 16)


class PeerInputs:
    """The poses in each form the peer's calls take, made before anything is measured."""

    def __init__(self, data):
        self.pose_lists = [opw_pose(d[6:9], d[9:].reshape(3, 3)) for d in data]
        self.matrices = flat_matrices(data)
        self.joint_tuples = [tuple(q) for q in data[:, :6].tolist()]
        self.joints = np.ascontiguousarray(data[:, :6])


def per_pose_inverse(robot, poses):
    # The answers are dropped as our C++ loop drops them: keeping them would add the collector's
    # passes over them to the peer's figures.
    inverse = robot.inverse
    for pose in poses:
        inverse(pose, None, None)


def per_pose_forward(robot, joint_tuples):
    forward = robot.forward
    for q in joint_tuples:
        forward(q, None)


# The peer's paths: what each runs over the first n poses of its inputs.
PEER_PATHS = {
    "ik-per-pose": lambda robot, inputs, n: per_pose_inverse(robot, inputs.pose_lists[:n]),
    "ik-batch": lambda robot, inputs, n: robot.batch_inverse(inputs.matrices[:n], None, None),
    "fk-per-pose": lambda robot, inputs, n: per_pose_forward(robot, inputs.joint_tuples[:n]),
    "fk-batch": lambda robot, inputs, n: robot.batch_forward(inputs.joints[:n], None),
}


def build_driver(lib_path, out_dir):
    exe = os.path.join(out_dir, "bench_kinsolve_timing")
    subprocess.run(["g++", "-O2", "-std=c++20", os.path.join(HERE, "bench_kinsolve_timing.cpp"), lib_path,
                    f"-Wl,-rpath,{os.path.dirname(lib_path)}", "-o", exe], check=True)
    return exe


def one_core(command):
    return (["taskset", "-c", "0"] + command) if sys.platform.startswith("linux") else command


def peer_best_us(call, count, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best / count * 1e6


def count_mode(mode, n):
    """Runs under callgrind: one of the peer's paths over the first n poses of the poses file;
    every form of the poses is made whatever the path and n, so only the calls differ."""
    inputs = PeerInputs(np.fromfile(os.environ[POSES_ENV]).reshape(-1, 18))
    PEER_PATHS[mode](opw_robot(), inputs, n)


def peer_counts(counted_file, counted):
    """Per pose: each path of the peer as a whole, its solver functions alone inside the per-pose
    calls, and the share of its IK solver spent in its own FK."""
    os.environ[POSES_ENV] = counted_file
    script = os.path.abspath(__file__)
    runs = {path: (path, None) for path in PEER_PATHS}
    runs.update({"ik-core": ("ik-per-pose", PEER_CORE_IK), "ik-core-fk": ("ik-per-pose", PEER_CORE_FK),
                 "fk-core": ("fk-per-pose", PEER_CORE_FK)})
    with ThreadPoolExecutor(max(1, (os.cpu_count() or 2) // 2)) as pool:
        futures = {name: pool.submit(python_per_call_instructions, script, mode, counted, toggle)
                   for name, (mode, toggle) in runs.items()}
        counts = {name: future.result() for name, future in futures.items()}
    for name in ("ik-core", "fk-core"):
        require(counts[name] > 0, f"callgrind finds the peer's solver function {name} "
                "(a py-opw-kinematics build whose functions are named otherwise counts nothing)")
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--poses", type=int, default=100_000)
    parser.add_argument("--seed", type=int, default=20261214)
    parser.add_argument("--callgrind-poses", type=int, default=20_000,
                        help="the first N poses are counted under callgrind")
    args = parse_arguments(parser, count_mode)
    if args is None:
        return

    lib_path = library_path()
    lib = Library(lib_path)
    robot = opw_robot()
    joints = in_range_joints(np.random.default_rng(args.seed), args.poses)
    counting = not args.no_callgrind and have_callgrind()
    counted = min(args.callgrind_poses, args.poses)
    ours_ins, peer_us, peer_ins = {}, {}, {}
    with tempfile.TemporaryDirectory() as tmp:
        poses_file = os.path.join(tmp, "poses.bin")
        data = write_poses(lib, joints, poses_file)
        counted_file = os.path.join(tmp, "counted.bin")
        data[:counted].tofile(counted_file)
        exe = build_driver(lib_path, tmp)
        out = subprocess.run(one_core([exe, poses_file, "time"]), check=True, capture_output=True, text=True)
        ik_us, fk_us, per_pose, sincos_us, atan2_us = (float(v) for v in out.stdout.split())
        if counting:
            ours_ins["ik"] = callgrind_instructions([exe, counted_file, "ik"], "ikfast_compute_ik") / counted
            ours_ins["fk"] = callgrind_instructions([exe, counted_file, "fk"], "ikfast_compute_fk") / counted
        if robot is not None:
            fk_error = opw_fk_error(robot, lib.fk, joints[:1000])
            require(fk_error <= FK_AGREEMENT, f"the peer's FK agrees with ours to {FK_AGREEMENT:g} "
                    f"(it differs by {fk_error:.1e})")
            inputs = PeerInputs(data)
            answers = [robot.inverse(pose, None, None) for pose in inputs.pose_lists]
            differing = [i for i, (d, answer) in enumerate(zip(data, answers))
                         if not same_solution_sets(lib.ik(d[6:9], d[9:]), answer)]
            require(not differing, f"the peer finds the same solutions as ours on every pose "
                    f"({len(differing)} differ, the first is pose {differing[:1]})")
            peer_solutions = sum(len(a) for a in answers)
            peer_us = {path: peer_best_us(lambda run=run: run(robot, inputs, args.poses), args.poses)
                       for path, run in PEER_PATHS.items()}
            if counting:
                peer_ins = peer_counts(counted_file, counted)

    print(f"machine: {describe()}")
    print(f"library: {lib_path}")
    print(f"poses: {args.poses} random joint vectors inside the joint ranges -> FK -> IK "
          f"({per_pose:.2f} solutions per pose); ours from a C++ loop on one core, the peer from "
          f"Python; best of 5 passes; instructions (callgrind, calling thread) over the first {counted}"
          + ("" if counting else " (not counted: " + ("--no-callgrind" if args.no_callgrind
                                                      else "valgrind not found") + ")"))
    if robot is None:
        print("peer: py-opw-kinematics is not installed (pip install .[bench]); no peer figures")
    else:
        print(f"peer: py-opw-kinematics with this arm's parameters and no tool transform (a half turn "
              f"on joint 6's offset makes the same flange); its FK agrees with ours to {fk_error:.1e}; "
              f"its per-pose IK finds the same solutions as ours on all {args.poses} poses "
              f"({peer_solutions / args.poses:.2f} per pose)")
    print()

    def cell(value, fmt):
        # A missing figure keeps its column's width, so the row stays aligned.
        return format(value, fmt) if value is not None else format("-", ">" + fmt.split(".")[0])

    def ratio(peer, ours):
        return f"{peer / ours:.2f}x" if peer is not None and ours else "-"

    head = ("function", "ours instr", "ours us", "peer path", "peer instr", "peer us",
            "peer/ours instr", "peer/ours us")
    print(f"{head[0]:<19}{head[1]:>11}{head[2]:>9}   {head[3]:<44}{head[4]:>11}{head[5]:>9}"
          f"{head[6]:>17}{head[7]:>14}")
    rows = [("ikfast_compute_ik", "ik", ik_us), ("ikfast_compute_fk", "fk", fk_us)]
    paths = [("{}-per-pose", "{} per pose: one Python call a pose"),
             ("{}-batch", "batch_{}: one Python call for all poses"),
             ("{}-core", "its solver function alone, in per-pose calls")]
    for name, kind, ours_us in rows:
        for k, (path, label) in enumerate(paths):
            path = path.format(kind)
            label = label.format("inverse" if kind == "ik" else "forward")
            lead = (f"{name:<19}{cell(ours_ins.get(kind), '11.0f')}{ours_us:9.3f}" if k == 0
                    else " " * 39)
            p_us = peer_us.get(path) if robot is not None else None
            p_ins = peer_ins.get(path)
            print(f"{lead}   {label:<44}{cell(p_ins, '11.0f')}{cell(p_us, '9.3f')}"
                  f"{ratio(p_ins, ours_ins.get(kind)):>17}{ratio(p_us, ours_us):>14}")
    print()
    if "ik" in ours_ins:
        verdict = "met" if ours_ins["ik"] <= IK_TARGET_INSTRUCTIONS else "MISSED"
        print(f"target: ikfast_compute_ik <= {IK_TARGET_INSTRUCTIONS} instructions per call: {verdict}")
    # Counted in this run, or not said.
    checks = (f"its IK solver spends {peer_ins['ik-core-fk']:.0f} of its {peer_ins['ik-core']:.0f} "
              "instructions a pose in its own FK, checking the solutions it found, which ours does not; "
              if peer_ins.get("ik-core-fk") else "")
    print("what the peer does differently: it is called from Python, so its whole paths carry a "
          "Python call and the conversion of their arguments and results (a pose for each call, or "
          f"one array per batch); {checks}its batch IK keeps one solution per pose (the one nearest "
          "the previous answer) where the per-pose call and ours return every solution.")
    print(f"libm on this machine, per call (C++ loop): sin+cos {sincos_us * 1e3:.1f} ns, "
          f"atan2 {atan2_us * 1e3:.1f} ns")


if __name__ == "__main__":
    main()
