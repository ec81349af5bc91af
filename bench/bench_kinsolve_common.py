"""What the kinematics benchmarks share: the poses, the peer's model of this arm, instruction counts.

Poses come from random joint degrees inside the joint ranges, through the library's own FK.
The peer is py-opw-kinematics (a closed-form solver of the ortho-parallel 6R class with a
spherical wrist, written in Rust), given this arm's parameters and no tool transform; its FK is
checked against ours before any figure is taken, and a benchmark stops with an error when it or
any other claim it prints does not hold. Instruction counts are callgrind's, on the calling
thread only: the total of a run making N calls minus the same run making none, divided by N.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

JOINT_OFFSETS_DEG = np.array([180, 90, 83, 30, 110, 30])
JOINT_MAX_DEG = np.array([340, 180, 163, 335, 220, 335])

# This arm in the OPW parameters (metres): J2 0.055 in front of and 0.166 above the base, upper
# arm 0.2, forearm 0.19199959 with the wrist centre 0.056 above the J3 axis (a2 < 0 with the
# forearm turned a quarter down at J3's zero), flange 0.055 beyond the wrist centre. The flange
# frame is the OPW tool frame turned half a turn about its z axis, which is joint 6's axis: half a
# turn more on joint 6's offset gives the same flange without a tool transform, which would cost
# the peer a matrix product on every call.
OPW_PARAMETERS = dict(a1=0.055, a2=-0.056, b=0.0, c1=0.166, c2=0.2, c3=0.19199959, c4=0.055)
OPW_OFFSETS_RAD = np.array([0.0, 0.0, -np.pi / 2, 0.0, 0.0, np.pi])
# Largest difference allowed between the peer's FK and ours before its figures mean nothing.
FK_AGREEMENT = 1e-12

# The peer's solver functions inside its binding, as callgrind names them: what its Python calls
# cost less the binding around them.
PEER_CORE = ("<rs_opw_kinematics::kinematics_impl::OPWKinematics as "
             "rs_opw_kinematics::kinematic_traits::Kinematics>::{}")
PEER_CORE_IK = PEER_CORE.format("inverse")
PEER_CORE_FK = PEER_CORE.format("forward")


def in_range_joints(rng, count):
    """Solver radians of random joint degrees inside the joint ranges."""
    return np.deg2rad(rng.uniform(0.0, JOINT_MAX_DEG, size=(count, 6)) - JOINT_OFFSETS_DEG)


def homogeneous(position, rotation):
    matrix = np.eye(4)
    matrix[:3, :3] = rotation
    matrix[:3, 3] = position
    return matrix


def opw_robot(joint_degrees=False):
    """The peer's solver for this arm, or None when py-opw-kinematics is missing: in the library's
    solver radians, or in the robot's joint degrees with the joint offsets folded into its own."""
    try:
        from py_opw_kinematics._internal import KinematicModel, Robot
    except ImportError:
        return None
    if joint_degrees:
        offsets = np.rad2deg(OPW_OFFSETS_RAD) + JOINT_OFFSETS_DEG
        return Robot(KinematicModel(**OPW_PARAMETERS, offsets=tuple(offsets.tolist())), degrees=True)
    return Robot(KinematicModel(**OPW_PARAMETERS, offsets=tuple(OPW_OFFSETS_RAD.tolist())),
                 degrees=False)


def opw_pose(position, rotation):
    """A pose as the peer's per-pose call takes it most cheaply: a 4x4 nested list (an array costs
    its binding about 10,000 instructions more to read)."""
    return homogeneous(position, rotation).tolist()


def opw_fk_error(robot, fk, joints):
    """Largest difference between the peer's FK and ours (position in m, rotation entries)."""
    worst = 0.0
    for q in joints:
        position, rotation = fk(q)
        peer = np.asarray(robot.forward(tuple(q), None))
        worst = max(worst, np.abs(peer[:3, 3] - position).max(), np.abs(peer[:3, :3] - rotation).max())
    return worst


def require(holds, claim):
    """Stops the benchmark when a claim it is about to print does not hold."""
    if not holds:
        raise SystemExit(f"benchmark stopped, this does not hold: {claim}")


def same_solution_sets(ours, peer, tolerance=1e-6):
    """Whether two lists of joint vectors (radians) hold as many rows and the same angles modulo a
    full turn."""
    ours, peer = np.asarray(ours).reshape(-1, 6), np.asarray(peer).reshape(-1, 6)
    if len(ours) != len(peer):
        return False
    if len(ours) == 0:
        return True
    distance = np.abs((ours[:, None, :] - peer[None, :, :] + np.pi) % (2 * np.pi) - np.pi).max(axis=2)
    return bool((distance < tolerance).any(axis=1).all() and (distance < tolerance).any(axis=0).all())


def parse_arguments(parser, count_mode):
    """Adds the counting options; in the hidden count mode, runs count_mode(name, n) and returns
    None. `count_mode` is what python_per_call_instructions runs under callgrind."""
    parser.add_argument("--no-callgrind", action="store_true", help="times only")
    parser.add_argument("--count", nargs=2, metavar=("NAME", "N"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.count:
        count_mode(args.count[0], int(args.count[1]))
        return None
    return args


def have_callgrind():
    return shutil.which("valgrind") is not None


def callgrind_instructions(command, toggle=None):
    """Instructions that callgrind counts on the first (calling) thread of `command`."""
    with_toggle = [f"--toggle-collect={toggle}"] if toggle else []
    env = dict(os.environ, PYTHONHASHSEED="0")
    out_dir = tempfile.mkdtemp(prefix="kin-callgrind-")     # its own, so counts may run at once
    out = os.path.join(out_dir, "cg.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--separate-threads=yes", *with_toggle,
                    f"--callgrind-out-file={out}", *command],
                   check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with open(out + "-01") as profile:
            for line in profile:
                match = re.match(r"(summary|totals):\s+(\d+)", line)
                if match:
                    return int(match.group(2))
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)
    raise RuntimeError("callgrind wrote no total")


def python_per_call_instructions(script, mode, calls, toggle=None):
    """Per-call instructions of `script --count MODE N`, less the same run with N = 0; inside the
    function `toggle` alone when it is given."""
    def run(n):
        return callgrind_instructions([sys.executable, script, "--count", mode, str(n)], toggle)
    return (run(calls) - run(0)) / calls
