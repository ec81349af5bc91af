"""Per-call cost of the kinematics library's IK and FK.

The library is timed from C++ (a small driver linked against the installed libkinlink.so), so
Python overhead does not count; the same calls through ctypes and a numpy FK of the same arm are
measured in the same run as peers.

    python bench/bench_kinsolve.py [poses]
"""

import ctypes
import importlib.resources
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from machine_info import describe

HERE = os.path.dirname(os.path.abspath(__file__))
PEER_CALLS = 20000


def library_path():
    return str(importlib.resources.files("velmora_servodeck.ik_solver") / "libkinlink.so")


def native_timings(lib, poses):
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "bench_kinsolve_timing")
        subprocess.run(
            ["g++", "-O2", "-std=c++20", "-fno-math-errno", os.path.join(HERE, "bench_kinsolve_timing.cpp"), lib,
             f"-Wl,-rpath,{os.path.dirname(lib)}", "-o", exe],
            check=True,
        )
        # One core: the figures are per call on a single thread.
        cmd = [exe, str(poses)]
        if sys.platform.startswith("linux"):
            cmd = ["taskset", "-c", "0"] + cmd
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()
    return [float(v) for v in out]


def ctypes_timings(lib_path, rng):
    lib = ctypes.CDLL(lib_path)
    lib.ikfast_compute_ik.restype = ctypes.c_int
    dp = ctypes.POINTER(ctypes.c_double)
    joints = rng.uniform(-np.pi, np.pi, (PEER_CALLS, 6))
    trans, rot = np.zeros((PEER_CALLS, 3)), np.zeros((PEER_CALLS, 9))
    jp = [j.ctypes.data_as(dp) for j in joints]
    tp = [t.ctypes.data_as(dp) for t in trans]
    rp = [r.ctypes.data_as(dp) for r in rot]
    fk = lib.ikfast_compute_fk
    t0 = time.perf_counter()
    for a, b, c in zip(jp, tp, rp):
        fk(a, b, c)
    fk_us = (time.perf_counter() - t0) / PEER_CALLS * 1e6
    buf = np.zeros(48)
    bp = buf.ctypes.data_as(dp)
    n = ctypes.c_int()
    nref = ctypes.byref(n)
    ik = lib.ikfast_compute_ik
    t0 = time.perf_counter()
    for b, c in zip(tp, rp):
        ik(b, c, bp, nref)
    ik_us = (time.perf_counter() - t0) / PEER_CALLS * 1e6
    return ik_us, fk_us


def numpy_fk_us(rng, poses):
    """Vectorised FK of the same chain (position and rotation), per pose."""
    j = rng.uniform(-np.pi, np.pi, (poses, 6))
    t0 = time.perf_counter()
    c, s = np.cos(j), np.sin(j)
    c23, s23 = np.cos(j[:, 1] + j[:, 2]), np.sin(j[:, 1] + j[:, 2])
    c4, s4, c5, s5, c6, s6 = c[:, 3], s[:, 3], c[:, 4], s[:, 4], c[:, 5], s[:, 5]
    w = np.empty((poses, 3, 3))
    w[:, 0] = np.stack([c5, s5 * s6, s5 * c6], 1)
    w[:, 1] = np.stack([s4 * s5, c4 * c6 - s4 * c5 * s6, -c4 * s6 - s4 * c5 * c6], 1)
    w[:, 2] = np.stack([-c4 * s5, s4 * c6 + c4 * c5 * s6, -s4 * s6 + c4 * c5 * c6], 1)
    ry = np.zeros((poses, 3, 3))
    ry[:, 0, 0], ry[:, 0, 2], ry[:, 1, 1], ry[:, 2, 0], ry[:, 2, 2] = c23, s23, 1, -s23, c23
    rz = np.zeros((poses, 3, 3))
    rz[:, 0, 0], rz[:, 0, 1], rz[:, 1, 0], rz[:, 1, 1], rz[:, 2, 2] = c[:, 0], -s[:, 0], s[:, 0], c[:, 0], 1
    a = rz @ ry @ w
    rot = np.stack([a[:, :, 2], -a[:, :, 1], a[:, :, 0]], 2)
    reach, rise = 0.19199959 + 0.055 * c5, 0.056 - 0.055 * c4 * s5
    arm = 0.055 + 0.2 * s[:, 1] + c23 * reach + s23 * rise
    side = 0.055 * s4 * s5
    pos = np.stack([c[:, 0] * arm - s[:, 0] * side, s[:, 0] * arm + c[:, 0] * side,
                    0.166 + 0.2 * c[:, 1] + c23 * rise - s23 * reach], 1)
    elapsed = time.perf_counter() - t0
    assert pos.shape == (poses, 3) and rot.shape == (poses, 3, 3)
    return elapsed / poses * 1e6


def main():
    poses = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    lib = library_path()
    rng = np.random.default_rng(1)
    ik_us, fk_us, per_pose, sincos_us, atan2_us = native_timings(lib, poses)
    peer_ik, peer_fk = ctypes_timings(lib, rng)
    np_fk = numpy_fk_us(rng, poses)

    print(f"machine: {describe()}")
    print(f"library: {lib}")
    print(f"poses: {poses} random joint vectors -> FK -> IK ({per_pose:.2f} solutions per pose); "
          f"ctypes peer over {PEER_CALLS} calls")
    print()
    rows = [
        ("ikfast_compute_ik", ik_us, 3.0, f"{peer_ik:.3f}", "-"),
        ("ikfast_compute_fk", fk_us, 0.3, f"{peer_fk:.3f}", f"{np_fk:.3f}"),
    ]
    head = ("function", "C++ loop us/call", "target us", "ctypes us/call", "numpy FK us/pose")
    print(f"{head[0]:<20}{head[1]:>18}{head[2]:>11}{head[3]:>16}{head[4]:>18}")
    for name, us, target, peer, numpy_peer in rows:
        flag = "" if us <= target else "  (over target)"
        print(f"{name:<20}{us:>18.3f}{target:>11.1f}{peer:>16}{numpy_peer:>18}{flag}")
    print()
    print("libm on this machine, per call (C++ loop): "
          f"sin+cos {sincos_us * 1e3:.1f} ns, atan2 {atan2_us * 1e3:.1f} ns")


if __name__ == "__main__":
    main()
