"""Per-call cost of the kinematics library's IK and FK, beside py-opw-kinematics, a closed-form peer.

Each row compares like with like:
- native: our C functions called from a C++ loop linked against the installed libkinlink.so,
  beside the peer's solver functions alone, counted by callgrind inside its per-pose calls (the
  peer, py-opw-kinematics, is Rust with no C entry point: it cannot be timed apart from its
  binding, so this row compares instructions only);
- from Python, one call a pose: our C functions through ctypes, beside the peer's per-pose call;
- from Python, one call for all poses: the peer's batch call alone (ours has no batch entry).
The peer has this arm's parameters and no tool transform. Both sides solve the same poses: random
joints inside the joint ranges through our FK; every IK answer of the peer is checked to hold the
same solutions as ours. Instruction counts (callgrind, stable on a busy machine) stand beside
best-of-5 times.

    python bench/bench_kinsolve.py [--poses N] [--callgrind-poses N] [--no-callgrind]
"""

import argparse
import ctypes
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
    from velmora_servodeck import ik_solver
    return os.path.join(os.path.dirname(ik_solver.__file__), "libkinlink.so")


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


class OursInputs:
    """The poses as a Python program hands them to our C functions through ctypes: one pointer per
    argument and pose, made before anything is measured, and one caller-owned answer buffer
    (the answers stay in it, as a caller of the library reads them from its own arrays)."""

    def __init__(self, lib, data):
        self.data = np.ascontiguousarray(data)
        pose_bytes = self.data.strides[0]
        at = [self.data.ctypes.data + i * pose_bytes for i in range(len(self.data))]
        double = self.data.itemsize
        self.ik_arguments = [(ctypes.cast(a + 6 * double, _DOUBLE_P), ctypes.cast(a + 9 * double, _DOUBLE_P))
                             for a in at]
        self.fk_arguments = [ctypes.cast(a, _DOUBLE_P) for a in at]
        self.ik = lib.lib.ikfast_compute_ik
        self.fk = lib.lib.ikfast_compute_fk
        self.rows = (ctypes.c_double * 48)()
        self.count = ctypes.c_int()
        self.position = (ctypes.c_double * 3)()
        self.rotation = (ctypes.c_double * 9)()


def ours_per_pose_inverse(ours, n):
    ik, rows, count = ours.ik, ours.rows, ctypes.byref(ours.count)
    for position, rotation in ours.ik_arguments[:n]:
        ik(position, rotation, rows, count)


def ours_per_pose_forward(ours, n):
    fk, position, rotation = ours.fk, ours.position, ours.rotation
    for joints in ours.fk_arguments[:n]:
        fk(joints, position, rotation)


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
# Ours from Python: what each runs over the first n poses.
OURS_PATHS = {"ik-per-pose": ours_per_pose_inverse, "fk-per-pose": ours_per_pose_forward}


def build_driver(lib_path, out_dir):
    # The driver asks the loader for the library by its SONAME, libkinsolve.so; the package
    # carries the file as libkinlink.so, so that name is given to it beside the driver.
    os.symlink(lib_path, os.path.join(out_dir, "libkinsolve.so"))
    exe = os.path.join(out_dir, "bench_kinsolve_timing")
    subprocess.run(["g++", "-O2", "-std=c++20", os.path.join(HERE, "bench_kinsolve_timing.cpp"), lib_path,
                    f"-Wl,-rpath,{out_dir}", "-o", exe], check=True)
    return exe


def one_core(command):
    return (["taskset", "-c", "0"] + command) if sys.platform.startswith("linux") else command


def best_us(call, count, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best / count * 1e6


def count_mode(mode, n):
    """Runs under callgrind: one of the peer's paths, or one of ours from Python ("ours-" and its
    name), over the first n poses of the poses file; every form of the poses is made whatever the
    path and n, so only the calls differ."""
    data = np.fromfile(os.environ[POSES_ENV]).reshape(-1, 18)
    inputs, ours = PeerInputs(data), OursInputs(Library(library_path()), data)
    robot = opw_robot()
    if mode.startswith("ours-"):
        OURS_PATHS[mode[len("ours-"):]](ours, n)
    else:
        PEER_PATHS[mode](robot, inputs, n)


def ours_counts(counted_file, counted):
    """Per pose: each of our paths from Python."""
    os.environ[POSES_ENV] = counted_file
    script = os.path.abspath(__file__)
    with ThreadPoolExecutor(len(OURS_PATHS)) as pool:
        futures = {path: pool.submit(python_per_call_instructions, script, "ours-" + path, counted)
                   for path in OURS_PATHS}
        return {path: future.result() for path, future in futures.items()}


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
    ours_ins, ours_python_ins, peer_us, peer_ins = {}, {}, {}, {}
    with tempfile.TemporaryDirectory() as tmp:
        poses_file = os.path.join(tmp, "poses.bin")
        data = write_poses(lib, joints, poses_file)
        counted_file = os.path.join(tmp, "counted.bin")
        data[:counted].tofile(counted_file)
        exe = build_driver(lib_path, tmp)
        out = subprocess.run(one_core([exe, poses_file, "time"]), check=True, capture_output=True, text=True)
        ik_us, fk_us, per_pose, sincos_us, atan2_us = (float(v) for v in out.stdout.split())
        ours = OursInputs(lib, data)
        ours_python_us = {path: best_us(lambda run=run: run(ours, args.poses), args.poses)
                          for path, run in OURS_PATHS.items()}
        if counting:
            ours_ins["ik"] = callgrind_instructions([exe, counted_file, "ik"], "ikfast_compute_ik") / counted
            ours_ins["fk"] = callgrind_instructions([exe, counted_file, "fk"], "ikfast_compute_fk") / counted
            ours_python_ins = ours_counts(counted_file, counted)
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
            peer_us = {path: best_us(lambda run=run: run(robot, inputs, args.poses), args.poses)
                       for path, run in PEER_PATHS.items()}
            if counting:
                peer_ins = peer_counts(counted_file, counted)

    print(f"machine: {describe()}")
    print(f"library: {lib_path}")
    print(f"poses: {args.poses} random joint vectors inside the joint ranges -> FK -> IK "
          f"({per_pose:.2f} solutions per pose); best of 5 passes, the C++ loop on one core; "
          f"instructions (callgrind, calling thread) over the first {counted}"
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

    head = ("function", "called", "ours instr", "ours us", "peer instr", "peer us",
            "peer/ours instr", "peer/ours us")
    print(f"{head[0]:<19}{head[1]:<38}{head[2]:>11}{head[3]:>9}{head[4]:>11}{head[5]:>9}"
          f"{head[6]:>17}{head[7]:>14}")
    functions = [("ikfast_compute_ik", "ik", ik_us), ("ikfast_compute_fk", "fk", fk_us)]
    for name, kind, native_us in functions:
        per_pose, batch = f"{kind}-per-pose", f"{kind}-batch"
        rows = [
            # The peer's solver functions cannot be timed apart from its binding.
            ("native", ours_ins.get(kind), native_us, peer_ins.get(f"{kind}-core"), None),
            ("from Python, one call a pose", ours_python_ins.get(per_pose), ours_python_us[per_pose],
             peer_ins.get(per_pose), peer_us.get(per_pose)),
            ("from Python, one call for all poses", None, None, peer_ins.get(batch), peer_us.get(batch)),
        ]
        for k, (called, o_ins, o_us, p_ins, p_us) in enumerate(rows):
            print(f"{name if k == 0 else '':<19}{called:<38}{cell(o_ins, '11.0f')}{cell(o_us, '9.3f')}"
                  f"{cell(p_ins, '11.0f')}{cell(p_us, '9.3f')}"
                  f"{ratio(p_ins, o_ins):>17}{ratio(p_us, o_us):>14}")
    print()
    print("native: ours, the C function called from a C++ loop; the peer, its solver function alone "
          "(inverse or forward of its Rust kinematics), counted inside its per-pose calls")
    print("from Python, one call a pose: ours, the C function through ctypes with each pose's "
          "pointers made beforehand and the answers left in one caller-owned buffer; the peer, "
          "inverse or forward with the pose as a 4x4 nested list or a tuple, its answers returned "
          "as Python lists")
    print("from Python, one call for all poses: the peer's batch_inverse or batch_forward over an "
          "array of all poses; ours has no such call")
    print()
    verdict = (f"{ours_ins['ik']:.0f}: {'met' if ours_ins['ik'] <= IK_TARGET_INSTRUCTIONS else 'MISSED'}"
               if "ik" in ours_ins else "not counted")
    print(f"target: ikfast_compute_ik (native) <= {IK_TARGET_INSTRUCTIONS} instructions per call: "
          f"{verdict}")
    # Counted in this run, or not said.
    checks = (f"its IK solver spends {peer_ins['ik-core-fk']:.0f} of its {peer_ins['ik-core']:.0f} "
              "instructions a pose in its own FK, checking the solutions it found, which ours does not; "
              if peer_ins.get("ik-core-fk") else "")
    print(f"what the peer does differently: {checks}from Python, its calls convert their arguments "
          "and build their answers as Python objects where ours fill the caller's arrays; its batch "
          "IK keeps one solution per pose (the one nearest the previous answer) where the per-pose "
          "call and ours return every solution.")
    print(f"libm on this machine, per call (C++ loop): sin+cos {sincos_us * 1e3:.1f} ns, "
          f"atan2 {atan2_us * 1e3:.1f} ns")


if __name__ == "__main__":
    main()
