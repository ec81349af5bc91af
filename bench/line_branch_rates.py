"""How often the straight-line planner refuses a line the arm can follow (false refusal) and
accepts a plan the arm cannot follow (false accept), by kind of line: the installed controller
beside an earlier build's, on the same lines in the same run.

Lines (own generator): a start configuration inside the joint ranges, a target a random
distance and turn away, four in five at the default step of 8 mm and one in five coarse (one to
three samples over the whole line). The kinds:
- workspace: anywhere, 1 to 300 mm, the tool turned by up to 30 degrees;
- short: 0.1 to 2 mm, up to 5 degrees;
- rotation: the tool turned on the spot by up to 180 degrees;
- wrist, shoulder, elbow: starting within a few degrees (the wrist, the elbow from straight) or
  30 mm (the wrist centre from joint 1's axis) of a singular value, 1 to 60 mm;
- limits: one or two joints starting within 3 degrees of a range end, 1 to 60 mm;
- reach: from near full stretch, 5 to 150 mm, half outward, half across with the tool turned by
  up to 90 degrees, so that the end or the middle of many of them lies out of reach.

The truth is judged apart from the planner, by following the line densely on the kinematics
library's own solutions (every solution, before any range is applied): from the start
configuration, the pose a little further along (spatialmath's interpolation) is solved and the
solution that turns the joints least is taken, joints counted on from where they were (no wrap
at a full turn); a piece where no solution turns them 0.5 degrees or less is halved, and one that
no halving down to a billionth of the line makes small is a place where the line cannot be
followed. Pieces move the tool 0.2 mm and 0.2 degrees at most; a joint within 2 degrees of a
range end moves 0.02 degrees at most. A line is followable when it can be followed to its
target with every joint inside its range the whole way (joint 6 may not pass its stop). A plan is
sound when the line is followable and every sample's joints are where following the line puts
them.

- false accept: the controller returns a plan that is not sound;
- false refusal: the controller refuses a followable line.

With --before PYTHON, the same lines are planned by the controller that PYTHON imports (an
interpreter whose environment has an earlier build installed) and shown beside this one's.

The lines are drawn in one process, in order, so that a seed gives the same lines whatever
the number of processes; they are judged and planned by --jobs worker processes (each with its
own controller, and its own earlier one with --before), one per core by default.

With --rates it prints instead the largest joint rates away from singularities that the
planner's bound on a joint step rests on: over random configurations whose wrist centre lies
50 mm or more from joint 1's axis and whose elbow and wrist are 10 degrees or more from
straight, the largest row of the inverse Jacobian per joint, in degrees per millimetre the
tool travels and degrees per degree it turns.

Run after `python3 -m pip install .`:
    python3 bench/line_branch_rates.py [--lines N] [--seed S] [--jobs J] [--before PYTHON] [--rates]
"""
import argparse
import contextlib
import ctypes
import io
import json
import math
import multiprocessing
import os
import subprocess
import sys
import time

import numpy as np
from spatialmath import SE3

from machine_info import describe

# A worker process imports this file again: the controller module's greeting would repeat once
# per worker.
with contextlib.redirect_stdout(io.StringIO()) \
        if multiprocessing.current_process().name != "MainProcess" else contextlib.nullcontext():
    from velmora_servodeck import servodeck

RATIOS = [25, 20, 25, 10, 4, 1]
LIMITS = np.array([340.0, 180, 163, 335, 220, 335])
OFFSETS = np.array([180.0, 90, 83, 30, 110, 30])
FINE_STEP_MM = 8.0
COARSE_SHARE = 0.2
# Share of the lines of each kind, out of --lines.
KINDS = {"workspace": 0.25, "short": 0.125, "rotation": 0.125, "wrist": 0.1, "shoulder": 0.1,
         "elbow": 0.1, "limits": 0.1, "reach": 0.1}
# Following the line: the largest piece, the joint move that counts as continuous, the finest
# piece, and the finer pieces near a range end.
PIECE_MM = 0.2
PIECE_DEG = 0.2
FOLLOW_DEG = 0.5
FINEST_FRACTION = 1e-9
NEAR_LIMIT_DEG = 2.0
NEAR_LIMIT_FOLLOW_DEG = 0.02
SAME_DEG = 1e-6
# Joint 3 (joint degrees) where the forearm lines up with the upper arm.
ELBOW_STRAIGHT_J3 = math.degrees(-math.pi / 2 + 0.283794683209457) + 83


class Library:
    """The kinematics library itself: FK and every IK solution, in joint degrees unwrapped."""

    def __init__(self):
        path = os.path.join(os.path.dirname(servodeck.__file__), "ik_solver", "libkinlink.so")
        self.lib = ctypes.CDLL(path)
        self.rows = (ctypes.c_double * 48)()
        self.count = ctypes.c_int()

    def fk(self, q):
        joints = (ctypes.c_double * 6)(*np.radians(np.asarray(q, float) - OFFSETS))
        t, r = (ctypes.c_double * 3)(), (ctypes.c_double * 9)()
        self.lib.ikfast_compute_fk(joints, t, r)
        return SE3.Rt(np.array(r[:]).reshape(3, 3), np.array(t[:]), check=False)

    def ik(self, pose):
        t = (ctypes.c_double * 3)(*pose.t)
        r = (ctypes.c_double * 9)(*pose.R.reshape(9))
        if not self.lib.ikfast_compute_ik(t, r, self.rows, ctypes.byref(self.count)):
            return np.zeros((0, 6))
        n = self.count.value
        return np.degrees(np.array(self.rows[:6 * n]).reshape(n, 6)) + OFFSETS


def turns(q, solutions):
    """Each solution counted on from q (no wrap at a full turn) and its largest joint turn;
    with the wrist straight at either end joints 4 and 6 count by their sum."""
    moved = q + (solutions - q + 180.0) % 360.0 - 180.0
    step = np.abs(moved - q)
    straight = (np.abs(np.sin(np.radians(moved[:, 4] - OFFSETS[4]))) < 1e-6) | (
        abs(math.sin(math.radians(q[4] - OFFSETS[4]))) < 1e-6)
    roll = np.abs(moved[:, 3] - q[3] + moved[:, 5] - q[5])
    step[straight, 3] = step[straight, 5] = roll[straight]
    return moved, step.max(axis=1)


def follow(lib, start, target, q0, length_mm, turn_deg, fractions):
    """Follows the line from q0; the joints at each of `fractions`, or None where it cannot be
    followed (no continuation, or a joint outside its range)."""
    pieces = max(4, math.ceil(length_mm / PIECE_MM), math.ceil(turn_deg / PIECE_DEG))
    largest = 1.0 / pieces
    q, t, piece = np.array(q0, float), 0.0, largest
    at, wanted = [], list(fractions)
    while True:
        while wanted and wanted[0] <= t:
            at.append(q.copy())
            wanted.pop(0)
        if t >= 1.0:
            return at
        end = min(1.0, t + piece)
        if wanted and end > wanted[0]:
            end = wanted[0]            # land on every sample exactly
        solutions = lib.ik(start.interp(target, end))
        ok = False
        if len(solutions):
            moved, step = turns(q, solutions)
            k = int(np.argmin(step))
            near = np.minimum(q, LIMITS - q).min() < NEAR_LIMIT_DEG
            ok = step[k] <= (NEAR_LIMIT_FOLLOW_DEG if near else FOLLOW_DEG)
        if ok:
            q, t = moved[k], end
            if np.any(q < 0) or np.any(q > LIMITS):
                return None
            piece = min(largest, piece * 2)
            continue
        if end - t < FINEST_FRACTION:
            return None
        piece = (end - t) / 2


class Verdicts:
    """The installed controller's plans for lines given as dictionaries."""

    def __init__(self):
        with contextlib.redirect_stdout(io.StringIO()):
            self.mc = servodeck.MotorControl()
        self.mc.set_language("en")

    def plan(self, line):
        self.mc.last_degrees = [d * r for d, r in zip(line["q0"], RATIOS)]
        with contextlib.redirect_stdout(io.StringIO()):
            plan = self.mc.ik_linear_move(line["xyz"], line["angles"], "zyx", line["step"])
        return plan


def serve_verdicts():
    """--verdicts: one line of JSON in, one plan (or null) out, until the input ends."""
    verdicts = Verdicts()
    print("ready", flush=True)
    for text in sys.stdin:
        print(json.dumps(verdicts.plan(json.loads(text))), flush=True)


def zyx_angles(R):
    """[a0, a1, a2] with R = Rx(a2) Ry(a1) Rz(a0), in degrees."""
    a1 = math.asin(max(-1.0, min(1.0, R[0, 2])))
    a0 = math.atan2(-R[0, 1], R[0, 0])
    a2 = math.atan2(-R[1, 2], R[2, 2])
    return [math.degrees(a0), math.degrees(a1), math.degrees(a2)]


def random_turn(rng, largest_deg):
    axis = rng.normal(size=3)
    axis /= np.linalg.norm(axis)
    return SE3.AngVec(math.radians(rng.uniform(0, largest_deg)), axis)


def reach_of(q):
    t = np.radians(np.asarray(q) - OFFSETS)
    return (0.055 + 0.2 * math.sin(t[1]) + 0.19199959 * math.cos(t[1] + t[2])
            + 0.056 * math.sin(t[1] + t[2]))


def start_of(kind, rng):
    while True:
        q = rng.uniform(0, LIMITS)
        if kind == "wrist":
            q[4] = OFFSETS[4] + rng.choice([-1, 1]) * rng.uniform(0, 5)
        elif kind == "elbow" or kind == "reach":
            q[2] = min(LIMITS[2], max(0.0, ELBOW_STRAIGHT_J3 + rng.uniform(-8, 8)))
        elif kind == "limits":
            for j in rng.choice(6, size=rng.integers(1, 3), replace=False):
                q[j] = rng.uniform(0, 3) if rng.uniform() < 0.5 else LIMITS[j] - rng.uniform(0, 3)
        if kind == "shoulder" and abs(reach_of(q)) > 0.03:
            continue
        return q


def draw(lib, rng, kind):
    """One line of a kind: its start joints, target, step and the controller's sample fractions."""
    q0 = start_of(kind, rng)
    start = lib.fk(q0)
    direction = rng.normal(size=3)
    direction /= np.linalg.norm(direction)
    length, largest_turn = {"workspace": ((1, 300), 30), "short": ((0.1, 2), 5),
                            "rotation": ((0, 0), 180), "reach": ((5, 150), 20)}.get(
        kind, ((1, 60), 20))
    length_mm = rng.uniform(*length)
    if kind == "reach":
        # From near full stretch: half outward from the shoulder, with some spread (the end
        # out of reach); half across, turning the tool by up to 90 degrees, which swings the
        # wrist centre out on the way (the middle out of reach, the end maybe not).
        wrist = start.t - 0.055 * start.R[:, 2] - np.array([0, 0, 0.166])
        outward = wrist / np.linalg.norm(wrist)
        if rng.uniform() < 0.5:
            direction = outward + 0.5 * direction
        else:
            direction = direction - outward * np.dot(direction, outward)
            largest_turn = 90
        direction /= np.linalg.norm(direction)
    turned = SE3.Rt(start.R @ random_turn(rng, largest_turn).R,
                    start.t + direction * length_mm / 1000.0)
    return asked(rng, kind, q0, start, turned)


def asked(rng, kind, q0, start, turned):
    """A line from start joints q0 (pose `start`) to the pose `turned`, as the controller is asked
    it: the target in millimetres and z, y, x angles, a step, and the controller's fractions."""
    # The target as the controller composes it from millimetres and Euler angles.
    xyz = [float(v) * 1000.0 for v in turned.t]
    angles = zyx_angles(turned.R)
    target = (SE3.Tx(xyz[0] / 1000.0) * SE3.Ty(xyz[1] / 1000.0) * SE3.Tz(xyz[2] / 1000.0)
              * SE3.Rx(angles[2], unit="deg") * SE3.Ry(angles[1], unit="deg")
              * SE3.Rz(angles[0], unit="deg"))
    distance_mm = float(np.linalg.norm(target.t - start.t) * 1000.0)
    # Coarse lines take one to three samples; the step lies between two counts, so that the
    # controller counts as this does.
    coarse = rng.uniform() < COARSE_SHARE and distance_mm >= 1.0
    step = distance_mm / (rng.integers(1, 4) + 0.5) if coarse else FINE_STEP_MM
    count = max(1, int(distance_mm / step))
    fractions = [float(f) for f in np.linspace(0, 1, count)] if count > 1 else [1.0]
    turn_deg = math.degrees(math.acos(max(-1.0, min(1.0, (np.trace(start.R.T @ target.R) - 1) / 2))))
    return {"kind": kind, "q0": [float(v) for v in q0], "xyz": xyz, "angles": angles,
            "step": step, "fractions": fractions, "start": start, "target": target,
            "length_mm": distance_mm, "turn_deg": turn_deg}


def judge(lib, line):
    """Whether the line is followable, and the joints following puts at each sample."""
    at = follow(lib, line["start"], line["target"], line["q0"], line["length_mm"],
                line["turn_deg"], line["fractions"])
    return at is not None, at


def sound(plan, truth):
    return truth is not None and len(plan) == len(truth) and all(
        np.max(np.abs(np.array(p) - q)) < 1e-6 * 1000 for p, q in zip(plan, truth))


class Before:
    """The controller of another interpreter, asked line by line."""

    def __init__(self, python):
        self.process = subprocess.Popen([python, os.path.abspath(__file__), "--verdicts"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        # The controller module greets on import; its verdicts follow "ready".
        while self.process.stdout.readline().strip() != "ready":
            pass

    def plan(self, line):
        asked = {key: line[key] for key in ("q0", "xyz", "angles", "step")}
        self.process.stdin.write(json.dumps(asked) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


_worker = {}


def start_worker(before):
    """A worker's library, controller and (with --before) earlier controller."""
    _worker["lib"] = Library()
    _worker["sides"] = {"after": Verdicts()}
    if before:
        _worker["sides"] = {"before": Before(before), **_worker["sides"]}


def verdict(kind_and_line):
    """(kind, followable, {side: (false accept, false refusal)}) of one line."""
    kind, line = kind_and_line
    followable, truth = judge(_worker["lib"], line)
    verdicts = {}
    for side, planner in _worker["sides"].items():
        plan = planner.plan(line)
        verdicts[side] = (plan is not None and not sound(plan, truth), plan is None and followable)
    return kind, followable, verdicts


def away_from_singularities(q):
    """Wrist centre 50 mm from joint 1's axis or more, elbow and wrist 10 degrees from straight."""
    t = [math.radians(v - o) for v, o in zip(q, OFFSETS)]
    bend = (0.19199959 * math.cos(t[2]) + 0.056 * math.sin(t[2])) / math.hypot(0.19199959, 0.056)
    floor = math.sin(math.radians(10))
    return abs(reach_of(q)) >= 0.05 and abs(bend) >= floor and abs(math.sin(t[4])) >= floor


def largest_rates(lib, rng, configurations=20000):
    step = 1e-6
    travel, turn = np.zeros(6), np.zeros(6)
    for _ in range(configurations):
        q = rng.uniform(0, LIMITS)
        if not away_from_singularities(q):
            continue
        pose, jacobian = lib.fk(q), np.zeros((6, 6))
        for j in range(6):
            moved = np.array(q)
            moved[j] += math.degrees(step)
            turned = lib.fk(moved)
            jacobian[:3, j] = (turned.t - pose.t) / step
            d = turned.R @ pose.R.T
            axis = [d[2, 1] - d[1, 2], d[0, 2] - d[2, 0], d[1, 0] - d[0, 1]]
            jacobian[3:, j] = np.array(axis) / 2 / step
        inverse = np.linalg.inv(jacobian)
        travel = np.maximum(travel, np.degrees(np.linalg.norm(inverse[:, :3], axis=1)) / 1000.0)
        turn = np.maximum(turn, np.linalg.norm(inverse[:, 3:], axis=1))
    return travel, turn


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=4000)
    parser.add_argument("--seed", type=int, default=20251)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="worker processes (default: one per core)")
    parser.add_argument("--before", metavar="PYTHON",
                        help="an interpreter whose environment has the earlier build installed")
    parser.add_argument("--rates", action="store_true")
    parser.add_argument("--verdicts", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.verdicts:
        serve_verdicts()
        return
    lib = Library()
    rng = np.random.default_rng(args.seed)
    if args.rates:
        travel, turn = largest_rates(lib, rng)
        print(f"Largest joint rates away from singularities, {describe()}")
        print("joint            " + " ".join(f"{j:>6d}" for j in range(1, 7)))
        print("deg per mm       " + " ".join(f"{v:6.2f}" for v in travel))
        print("deg per deg      " + " ".join(f"{v:6.2f}" for v in turn))
        return

    began = time.perf_counter()
    sides = ["before", "after"] if args.before else ["after"]
    lines = [(kind, line) for kind, share in KINDS.items()
             for line in (draw(lib, rng, kind) for _ in range(max(1, round(args.lines * share))))]
    rows = {kind: {"lines": 0, "followable": 0,
                   **{(side, what): 0 for side in sides for what in ("fa", "fr")}}
            for kind in KINDS}
    # Spawned, not forked: a worker starts its own controller rather than inheriting the
    # threads and channels of this one's import.
    with multiprocessing.get_context("spawn").Pool(args.jobs, start_worker, (args.before,)) as pool:
        for kind, followable, verdicts in pool.imap(verdict, lines, chunksize=4):
            counts = rows[kind]
            counts["lines"] += 1
            counts["followable"] += followable
            for side, (false_accept, false_refusal) in verdicts.items():
                counts[side, "fa"] += false_accept
                counts[side, "fr"] += false_refusal
    took = time.perf_counter() - began

    total = {key: sum(row[key] for row in rows.values()) for key in rows["workspace"]}
    n = total["lines"]
    print(f"Straight lines falsely accepted (FA) and falsely refused (FR) by kind, {n} lines "
          f"(seed {args.seed}), {describe()}")
    header = f"{'kind':10s} {'lines':>6s} {'followable':>10s}"
    for side in sides:
        header += f" | {side + ' FA':>10s} {side + ' FR':>10s}"
    print(header)
    for kind, row in [*rows.items(), ("all", total)]:
        text = f"{kind:10s} {row['lines']:6d} {row['followable']:10d}"
        for side in sides:
            text += f" | {row[side, 'fa']:10d} {row[side, 'fr']:10d}"
        print(text)
    for side in sides:
        print(f"{side}: false accepts {total[side, 'fa']} ({total[side, 'fa'] / n:.2%}), "
              f"false refusals {total[side, 'fr']} ({total[side, 'fr'] / n:.2%} of all lines, "
              f"{total[side, 'fr'] / max(1, total['followable']):.2%} of the followable)")
    print(f"{took:.0f} s on {args.jobs} processes")


if __name__ == "__main__":
    main()
