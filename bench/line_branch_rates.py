"""How often the straight-line planner refuses a line the arm can follow (false refusal) and
accepts a plan that jumps between neighbouring samples (false accept): today's rule beside the
rule it replaced, on the same random lines in the same run.

Lines: random start configurations inside the joint ranges, to targets a random 1 to 150 mm
away with the tool turned by a random 0 to 30 degrees; four in five at the default step of
8 mm, one in five coarse (one to two steps over the whole line). Lines that have a sample
without a solution are drawn again: both rules refuse them alike.

The truth is judged apart from either rule, by following the line densely: from a
configuration, the pose a little further along is solved and its nearest solution taken;
where the joints move more than a degree the piece is halved, and a jump that no halving
(down to a ten-millionth of the line) makes small is a discontinuity. A pair of neighbouring
samples (the start and the first sample among them) is sound when following the line from the
one reaches the other exactly. A plan is a flip when one of its pairs is not sound; a line is
followable when following it from the start reaches the target without a discontinuity.

- false accept: the rule accepts a plan that is a flip;
- false refusal: the rule refuses a line that is followable. Part of these are lines whose
  nearest-solution plan is itself a flip (the nearest solution of a coarse sample lies on
  another branch than the line's): no rule can accept those plans; they are shown apart.

The new rule's verdict is the installed controller's own ik_linear_move; the old rule (no
look at the start, no joint more than 90 degrees between neighbours, no step beyond ten times
the plan's mean) is applied here to the same plan, which this script also computes and checks
against the controller's wherever the controller gives one.

With --rates it prints instead the largest joint rates away from singularities that the
planner's bound on a joint step rests on: over random configurations whose wrist centre lies
50 mm or more from joint 1's axis and whose elbow and wrist are 10 degrees or more from
straight, the largest row of the inverse Jacobian per joint, in degrees per millimetre the
tool travels and degrees per degree it turns.

Run after `python3 -m pip install .`:
    python3 bench/line_branch_rates.py [--lines N] [--seed S] [--rates]
"""
import argparse
import contextlib
import io
import math
import time

import numpy as np
from spatialmath import SE3

from machine_info import describe
from velmora_servodeck import servodeck

RATIOS = [25, 20, 25, 10, 4, 1]
LIMITS = [340, 180, 163, 335, 220, 335]
OFFSETS = [180, 90, 83, 30, 110, 30]
FINE_STEP_MM = 8.0
COARSE_SHARE = 0.2
LENGTH_MM = (1.0, 150.0)
TURN_DEG = 30.0
# Following the line: the joint move that counts as continuous, and the finest piece.
FOLLOW_DEG = 1.0
FINEST_FRACTION = 1e-7
SAME_DEG = 1e-3
# The rule this one replaced.
OLD_MAX_JOINT_DEG = 90.0
OLD_MAX_STEP_OVER_MEAN = 10.0


class Lines:
    def __init__(self, mc):
        self.mc = mc
        self.solver = mc.ikfast_solver

    def fk(self, q):
        position, rotation = self.solver.velmora_ikfast_fk([float(v) for v in q])
        return SE3.Rt(rotation, position)

    def ik(self, pose):
        return self.solver.velmora_ikfast_ik_from_R(xyz=[float(v) for v in pose.t],
                                                    rotation_matrix=pose.R)

    @staticmethod
    def nearest(solutions, reference):
        if not solutions:
            return None
        if len(solutions) == 1:
            return solutions[0]
        distances = [np.linalg.norm(np.array(s) - reference) for s in solutions]
        return solutions[int(np.argmin(distances))]

    def plan(self, q0, start, target, step_mm):
        """The nearest-solution plan as the controller makes it: fractions, then poses."""
        distance_mm = np.linalg.norm(target.t - start.t) * 1000.0
        count = max(1, int(distance_mm / step_mm))
        fractions = list(np.linspace(0, 1, count)) if count > 1 else [1.0]
        reference, plan = np.array(q0, float), []
        for t in fractions:
            chosen = self.nearest(self.ik(start.interp(target, t)), reference)
            if chosen is None:
                return fractions, None
            plan.append(chosen)
            reference = np.array(chosen)
        return fractions, plan

    def follow(self, q, start, target, t0, t1, pieces):
        """Joints reached by following the line from `q` at t0 to t1, or None at a jump."""
        q, t = np.array(q, float), t0
        ends = [t0 + (t1 - t0) * k / pieces for k in range(pieces, 0, -1)]
        while ends:
            end = ends[-1]
            chosen = self.nearest(self.ik(start.interp(target, end)), q)
            if chosen is not None and np.max(np.abs(np.array(chosen) - q)) <= FOLLOW_DEG:
                q, t = np.array(chosen), end
                ends.pop()
                continue
            if abs(end - t) < FINEST_FRACTION:
                return None
            ends.append((t + end) / 2)
        return q

    def controller_plan(self, q0, target, step_mm):
        """The controller's verdict on the line: its plan or None, and what it printed."""
        self.mc.last_degrees = [d * r for d, r in zip(q0, RATIOS)]
        angles = zyx_angles(target.R)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            plan = self.mc.ik_linear_move([v * 1000.0 for v in target.t], angles, "zyx",
                                          step_mm)
        return plan, printed.getvalue()


def zyx_angles(R):
    """[a0, a1, a2] with R = Rx(a2) Ry(a1) Rz(a0), in degrees."""
    a1 = math.asin(max(-1.0, min(1.0, R[0, 2])))
    a0 = math.atan2(-R[0, 1], R[0, 0])
    a2 = math.atan2(-R[1, 2], R[2, 2])
    return [math.degrees(a0), math.degrees(a1), math.degrees(a2)]


def old_rule(plan):
    if len(plan) < 2:
        return True
    steps = []
    for a, b in zip(plan, plan[1:]):
        turns = np.abs(np.array(b) - np.array(a))
        if np.any(turns > OLD_MAX_JOINT_DEG):
            return False
        steps.append(np.linalg.norm(turns))
    mean = np.mean(steps)
    return not any(s > OLD_MAX_STEP_OVER_MEAN * mean for s in steps)


def random_turn(rng):
    axis = rng.normal(size=3)
    axis /= np.linalg.norm(axis)
    return SE3.AngVec(math.radians(rng.uniform(0, TURN_DEG)), axis)


def draw(lines, rng, count):
    drawn = []
    while len(drawn) < count:
        q0 = [rng.uniform(0, limit) for limit in LIMITS]
        start = lines.fk(q0)
        direction = rng.normal(size=3)
        direction /= np.linalg.norm(direction)
        length = rng.uniform(*LENGTH_MM)
        coarse = rng.uniform() < COARSE_SHARE
        step = length / rng.uniform(1.2, 3.0) if coarse else FINE_STEP_MM
        turned = SE3.Rt(start.R @ random_turn(rng).R, start.t + direction * length / 1000.0)
        # The target as the controller composes it from millimetres and Euler angles.
        a = zyx_angles(turned.R)
        target = (SE3.Tx(turned.t[0]) * SE3.Ty(turned.t[1]) * SE3.Tz(turned.t[2])
                  * SE3.Rx(a[2], unit="deg") * SE3.Ry(a[1], unit="deg") * SE3.Rz(a[0], unit="deg"))
        fractions, plan = lines.plan(q0, start, target, step)
        if plan is None:
            continue
        drawn.append((q0, start, target, step, coarse, length, fractions, plan))
    return drawn


def judge(lines, line):
    q0, start, target, step, coarse, length, fractions, plan = line
    at = [0.0] + fractions
    joints = [q0] + plan
    sound = []
    for k in range(len(plan)):
        pieces = max(1, int((at[k + 1] - at[k]) * length / 2))
        reached = lines.follow(joints[k], start, target, at[k], at[k + 1], pieces)
        sound.append(reached is not None
                     and np.max(np.abs(reached - np.array(joints[k + 1]))) < SAME_DEG)
    followable = lines.follow(q0, start, target, 0.0, 1.0, max(1, int(length / 2))) is not None
    return all(sound), followable


def away_from_singularities(q):
    """Wrist centre 50 mm from joint 1's axis or more, elbow and wrist 10 degrees from straight."""
    t = [math.radians(v - o) for v, o in zip(q, OFFSETS)]
    reach = (0.055 + 0.2 * math.sin(t[1]) + 0.19199959 * math.cos(t[1] + t[2])
             + 0.056 * math.sin(t[1] + t[2]))
    bend = (0.19199959 * math.cos(t[2]) + 0.056 * math.sin(t[2])) / math.hypot(0.19199959, 0.056)
    floor = math.sin(math.radians(10))
    return abs(reach) >= 0.05 and abs(bend) >= floor and abs(math.sin(t[4])) >= floor


def largest_rates(lines, rng, configurations=20000):
    step = 1e-6
    travel, turn = np.zeros(6), np.zeros(6)
    for _ in range(configurations):
        q = [rng.uniform(0, limit) for limit in LIMITS]
        if not away_from_singularities(q):
            continue
        pose, jacobian = lines.fk(q), np.zeros((6, 6))
        for j in range(6):
            moved = list(q)
            moved[j] += math.degrees(step)
            turned = lines.fk(moved)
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
    parser.add_argument("--lines", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=20240)
    parser.add_argument("--rates", action="store_true")
    args = parser.parse_args()
    with contextlib.redirect_stdout(io.StringIO()):
        mc = servodeck.MotorControl()
    mc.set_language("en")
    lines = Lines(mc)
    rng = np.random.default_rng(args.seed)
    if args.rates:
        travel, turn = largest_rates(lines, rng)
        print(f"Largest joint rates away from singularities, {describe()}")
        print("joint            " + " ".join(f"{j:>6d}" for j in range(1, 7)))
        print("deg per mm       " + " ".join(f"{v:6.2f}" for v in travel))
        print("deg per deg      " + " ".join(f"{v:6.2f}" for v in turn))
        return
    began = time.perf_counter()
    drawn = draw(lines, rng, args.lines)

    counts = {name: {"fa": 0, "fr": 0, "fr_flip_plan": 0, "refused": 0} for name in ("old", "new")}
    flips = followable_lines = jump_texts = mismatched = 0
    for line in drawn:
        q0, start, target, step, coarse, length, fractions, plan = line
        is_flip_free, followable = judge(lines, line)
        flips += not is_flip_free
        followable_lines += followable
        controller, printed = lines.controller_plan(q0, target, step)
        if controller is not None and not np.allclose(controller, plan, atol=1e-6):
            mismatched += 1
        jump_texts += "would jump" in printed
        for name, accepted in (("old", old_rule(plan)), ("new", controller is not None)):
            c = counts[name]
            c["refused"] += not accepted
            c["fa"] += accepted and not is_flip_free
            c["fr"] += (not accepted) and followable
            c["fr_flip_plan"] += (not accepted) and followable and not is_flip_free
    took = time.perf_counter() - began

    n = len(drawn)
    print(f"Straight-line jump rules on {n} random lines (seed {args.seed}), {describe()}")
    print(f"{sum(line[4] for line in drawn)} coarse lines; {flips} plans are flips, "
          f"{followable_lines} lines are followable")
    print()
    print(f"{'rule':6s} {'refused':>8s} {'false refusals':>15s} {'of them flip plans':>19s} "
          f"{'false accepts':>14s}")
    for name, label in (("old", "old"), ("new", "new")):
        c = counts[name]
        print(f"{label:6s} {c['refused']:8d} {c['fr']:8d} ({c['fr'] / n:5.1%}) "
              f"{c['fr_flip_plan']:10d} ({c['fr_flip_plan'] / n:4.1%}) "
              f"{c['fa']:6d} ({c['fa'] / n:5.1%})")
    print()
    print(f"the controller's refusals said as a jump: {jump_texts}; "
          f"controller plans unlike this script's: {mismatched}; {took:.0f} s")


if __name__ == "__main__":
    main()
