"""Per-call cost of the kinematics library's IK and FK, beside the fastest closed-form peer.

Ours: the C functions called from a C++ loop linked against the installed libkinlink.so.
Peer: py-opw-kinematics (Rust), the same poses handed to its native batch calls in one piece, so
its one Python call is spread over all poses. Both solve the same poses: random joints inside
the joint ranges through our FK. Instruction counts (callgrind, stable on a busy machine) stand
beside best-of-5 times on one core.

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

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from bench_kinsolve_common import (OPW_TOOL, callgrind_instructions, have_callgrind,  # noqa: E402
                                   in_range_joints, opw_fk_error, opw_robot, parse_arguments,
                                   python_per_call_instructions, same_solution_sets)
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
    """The poses as the peer takes them: 4x4 homogeneous matrices, flattened row by row."""
    matrices = np.zeros((len(data), 4, 4))
    matrices[:, :3, :3] = data[:, 9:].reshape(-1, 3, 3)
    matrices[:, :3, 3] = data[:, 6:9]
    matrices[:, 3, 3] = 1.0
    return matrices.reshape(-1, 16)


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
    """Runs under callgrind: the peer's batch call over the first n poses of the poses file."""
    data = np.fromfile(os.environ[POSES_ENV]).reshape(-1, 18)
    robot = opw_robot()
    matrices = flat_matrices(data)
    joints = np.ascontiguousarray(data[:, :6])
    if mode == "peer-ik":
        robot.batch_inverse(matrices[:n], None, OPW_TOOL)
    else:
        robot.batch_forward(joints[:n], OPW_TOOL)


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
    with tempfile.TemporaryDirectory() as tmp:
        poses_file = os.path.join(tmp, "poses.bin")
        data = write_poses(lib, joints, poses_file)
        counted = min(args.callgrind_poses, args.poses)
        counted_file = os.path.join(tmp, "counted.bin")
        data[:counted].tofile(counted_file)
        exe = build_driver(lib_path, tmp)
        out = subprocess.run(one_core([exe, poses_file, "time"]), check=True, capture_output=True, text=True)
        ik_us, fk_us, per_pose, sincos_us, atan2_us = (float(v) for v in out.stdout.split())
        ours_ik_ins = ours_fk_ins = peer_ik_ins = peer_fk_ins = None
        if counting:
            ours_ik_ins = callgrind_instructions([exe, counted_file, "ik"], "ikfast_compute_ik") / counted
            ours_fk_ins = callgrind_instructions([exe, counted_file, "fk"], "ikfast_compute_fk") / counted
        if robot is not None:
            matrices = flat_matrices(data)
            q = np.ascontiguousarray(data[:, :6])
            peer_ik_us = peer_best_us(lambda: robot.batch_inverse(matrices, None, OPW_TOOL), args.poses)
            peer_fk_us = peer_best_us(lambda: robot.batch_forward(q, OPW_TOOL), args.poses)
            fk_error = opw_fk_error(robot, lib.fk, joints[:1000])
            checked = min(args.poses, 5000)
            same = sum(same_solution_sets(lib.ik(d[6:9], d[9:]), robot.inverse(m.reshape(4, 4), None, OPW_TOOL))
                       for d, m in zip(data[:checked], matrices[:checked]))
            if counting:
                os.environ[POSES_ENV] = counted_file
                script = os.path.abspath(__file__)
                peer_ik_ins = python_per_call_instructions(script, "peer-ik", counted)
                peer_fk_ins = python_per_call_instructions(script, "peer-fk", counted)

    print(f"machine: {describe()}")
    print(f"library: {lib_path}")
    print(f"poses: {args.poses} random joint vectors inside the joint ranges -> FK -> IK "
          f"({per_pose:.2f} solutions per pose); ours from a C++ loop on one core; instructions "
          f"(callgrind) over the first {min(args.callgrind_poses, args.poses)}")
    if robot is None:
        print("peer: py-opw-kinematics is not installed (pip install .[bench]); no peer figures")
    else:
        print(f"peer: py-opw-kinematics with this arm's parameters; its FK agrees with ours to {fk_error:.1e}; "
              f"same IK solution sets on {same}/{checked} poses")
    print()

    def cell(value, fmt):
        # A missing figure keeps its column's width, so the row stays aligned.
        return format(value, fmt) if value is not None else format("-", ">" + fmt.split(".")[0])

    def ratio(peer, ours):
        return f"{peer / ours:.2f}x" if peer is not None and ours else "-"

    head = ("function", "ours instr", "ours us", "peer instr", "peer us", "peer/ours instr", "peer/ours us")
    print(f"{head[0]:<19}{head[1]:>11}{head[2]:>9}{head[3]:>12}{head[4]:>9}{head[5]:>17}{head[6]:>14}")
    rows = [("ikfast_compute_ik", ours_ik_ins, ik_us, peer_ik_ins, peer_ik_us if robot else None),
            ("ikfast_compute_fk", ours_fk_ins, fk_us, peer_fk_ins, peer_fk_us if robot else None)]
    for name, ours_ins, ours_us, p_ins, p_us in rows:
        print(f"{name:<19}{cell(ours_ins, '11.0f')}{ours_us:9.3f}{cell(p_ins, '12.0f')}{cell(p_us, '9.3f')}"
              f"{ratio(p_ins, ours_ins):>17}{ratio(p_us, ours_us):>14}")
    print()
    if ours_ik_ins is not None:
        verdict = "met" if ours_ik_ins <= IK_TARGET_INSTRUCTIONS else "MISSED"
        print(f"target: ikfast_compute_ik <= {IK_TARGET_INSTRUCTIONS} instructions per call: {verdict}")
    print("what the peer does differently: its batch IK computes every closed-form branch of a pose and "
          "keeps one row per pose (the one nearest the previous answer), where ours returns every "
          "solution; its figures spread one Python call over all poses. Its solver core alone cannot "
          "be called from here: the batch call is the cheapest native path the package offers.")
    print(f"libm on this machine, per call (C++ loop): sin+cos {sincos_us * 1e3:.1f} ns, "
          f"atan2 {atan2_us * 1e3:.1f} ns")


if __name__ == "__main__":
    main()
