"""Straight lines that end or start exactly on a straight wrist (joint 5 at 110 degrees, where
joints 4 and 6 turn about one axis and only their sum is fixed by the pose): how far the tool
leaves the line between samples, how many plans spin the tool a whole turn at their first sample,
how many followable lines are refused and how many plans are accepted unsound, for the installed
controller beside an earlier build's, on the same lines in the same run. Also: whether lines clear
of the straight wrist plan exactly alike in both builds.

Lines (own generator):
- ending: from a start 3 to 25 degrees of joint 5, up to 65 of joints 4 and 6 and 5 of the
  others away, to the pose of a configuration with joint 5 at 110; one in four back to the zero
  pose itself, joints 4 and 6 up to 175 degrees away;
- starting: from a configuration with joint 5 at 110 and joints 4 and 6 anywhere in their
  ranges (the kinematics library's own split keeps joint 6 at 30), 1 to 60 mm away, the tool
  turned by up to 20 degrees;
- zero: the same from the zero pose itself (joints 4 and 6 at 30, their sum 60);
- clear: lines of line_branch_rates.py's kinds, whose start keeps joint 5 away from 110.
Four in five at the default step of 8 mm, one in five coarse (one to three samples).

Reference (own): the line followed densely (0.2 mm, 0.2 degrees a piece, halved down to a
billionth of the line where no solution continues within 0.5 degrees), every solution of the
kinematics library counted on from where the joints were; a solution at a straight wrist takes
joint 4 where the joints were (the side the wrist bends to), joint 6 the rest of the sum; from a
straight wrist the arm may turn joints 4 and 6 against each other first, so there only their sum
counts, and it counts as a plain number: the same pose with the sum a whole turn away is reached
only by spinning the tool a full turn. A line is followable when it reaches its target with every
joint inside its range. The split it arrives with at the end is the reference's last sample.

Measured, by kind: plans of two or more samples whose first sample (the start's own pose) holds
joints 4 and 6 with a sum a whole turn from the start's (the tool spins a full turn before the line
starts); false refusals (a followable line refused) and false accepts (a plan for a line that is
not followable, or one whose first sample spins the tool). And the tool's distance from the line
(the segment from the start's position to the target's) while the joints move linearly between
neighbouring samples, 16 points a step, through the library's forward kinematics. For ending
lines: the last step's distance, of every accepted plan, beside the same step ending at the
reference's split instead of the plan's. For starting lines, and those from the zero pose: the
largest distance over every step of accepted plans, apart for plans of one sample (where the arm
turns joints 4 and 6 against each other on the way: no sample lets it do so first).

Run after `python3 -m pip install .`:
    python3 bench/straight_wrist_lines.py [--lines N] [--seed S] [--before PYTHON]
"""
import argparse
import math
import time

import numpy as np
from spatialmath import SE3

from line_branch_rates import (KINDS, LIMITS, OFFSETS, Before, Library, Verdicts, asked, draw,
                               random_turn)
from machine_info import describe

PIECE_MM = 0.2
PIECE_DEG = 0.2
FOLLOW_DEG = 0.5
NEAR_LIMIT_DEG = 2.0
NEAR_LIMIT_FOLLOW_DEG = 0.02
FINEST_FRACTION = 1e-9
STRAIGHT_SINE = 1e-6
POINTS_PER_STEP = 16
FAR_MM = 5.0
# Lines clear of the straight wrist keep joint 5 at least this far from 110 at their start.
CLEAR_DEG = 1.0


def straight(q):
    return abs(math.sin(math.radians(q[4] - OFFSETS[4]))) <= STRAIGHT_SINE


def wrap(d):
    return (d + 180.0) % 360.0 - 180.0


def split_like(q, like, turns_of_sum=(-1, 0, 1)):
    """q (straight) with joint 4 nearest like's, joint 6 the rest of the sum (up to the whole turns
    given), both in range."""
    best, key = np.array(q, float), None
    for turns in turns_of_sum:
        whole = q[3] + q[5] + 360.0 * turns
        low, high = max(0.0, whole - LIMITS[5]), min(LIMITS[3], whole)
        if low > high:
            continue
        j4 = min(max(like[3], low), high)
        k = (round(abs(j4 - like[3]), 9), abs(whole - j4 - like[5]))
        if key is None or k < key:
            key, best[3], best[5] = k, j4, whole - j4
    return best


def candidates(q, solutions):
    """Each solution counted on from q, with its largest joint turn: at a straight wrist the
    solution takes q's split; from a straight wrist joints 4 and 6 count by their plain sum."""
    out = []
    for s in solutions:
        moved = q + np.array([wrap(v) for v in s - q])
        if straight(q):
            step = np.abs(moved - q)
            roll = wrap(s[3] + s[5] - q[3] - q[5])
            step[3] = step[5] = abs(roll)
            # The arm splits anew at q, the plain sum kept: joint 4 as the solution has it (the
            # side the wrist bends to), joint 6 the rest of the sum.
            moved[3] = s[3] % 360.0
            moved[5] = q[3] + q[5] + roll - moved[3]
            if straight(moved):
                moved = split_like(moved, q, (0,))
            elif np.any(moved < 0) or np.any(moved > LIMITS):
                continue  # that side cannot be left to with this sum; the other side may
        elif straight(moved):
            moved = split_like(moved, q)
            step = np.abs(moved - q)
        else:
            step = np.abs(moved - q)
        out.append((moved, step.max()))
    return out


def follow(lib, start, target, q0, length_mm, turn_deg):
    """The joints where following the line from q0 ends at its target, or None."""
    pieces = max(4, math.ceil(length_mm / PIECE_MM), math.ceil(turn_deg / PIECE_DEG))
    largest = 1.0 / pieces

    def onward(q, t, piece):
        while t < 1.0:
            end = min(1.0, t + piece)
            options = candidates(q, lib.ik(start.interp(target, end)))
            near = np.minimum(q, LIMITS - q).min() < NEAR_LIMIT_DEG
            limit = NEAR_LIMIT_FOLLOW_DEG if near else FOLLOW_DEG
            ahead = sorted((o for o in options if o[1] <= limit), key=lambda o: o[1])
            if ahead and straight(q):
                # From a straight wrist the arm may leave to either side (joint 4 half a turn
                # apart, joint 5 mirrored), and the two may go on differently: each is followed.
                for moved, _ in ahead:
                    if np.all(moved >= 0) and np.all(moved <= LIMITS):
                        reached = onward(moved, end, min(largest, piece * 2))
                        if reached is not None:
                            return reached
                return None
            if ahead:
                moved = ahead[0][0]
                if np.any(moved < 0) or np.any(moved > LIMITS):
                    return None
                q, t = moved, end
                piece = min(largest, piece * 2)
                continue
            if end - t < FINEST_FRACTION:
                return None
            piece = (end - t) / 2
        return q

    return onward(np.array(q0, float), 0.0, largest)


def draw_ending(lib, rng, zero):
    while True:
        end = np.array(OFFSETS, float) if zero else rng.uniform(0, LIMITS)
        end[4] = OFFSETS[4]
        q0 = end + rng.uniform(-5, 5, size=6)
        # Back to the zero pose from joints 4 and 6 anywhere, so that most arrive with another split.
        turn = 170 if zero else 60
        q0[3] += rng.uniform(-turn, turn)
        q0[5] += rng.uniform(-turn, turn)
        q0[4] = OFFSETS[4] + rng.choice([-1, 1]) * rng.uniform(3, 25)
        if np.all(q0 >= 0) and np.all(q0 <= LIMITS):
            break
    return asked(rng, "ending", q0, lib.fk(q0), lib.fk(end))


def draw_starting(lib, rng, zero=False):
    q0 = np.array(OFFSETS, float) if zero else rng.uniform(0, LIMITS)
    q0[4] = OFFSETS[4]
    start = lib.fk(q0)
    direction = rng.normal(size=3)
    direction /= np.linalg.norm(direction)
    turned = SE3.Rt(start.R @ random_turn(rng, 20).R,
                    start.t + direction * rng.uniform(1, 60) / 1000.0)
    return asked(rng, "zero" if zero else "starting", q0, start, turned)


def whole_turn_first(line, plan):
    """Whether a plan of two or more samples holds joints 4 and 6 at its first sample, the start's
    own pose, with a sum a whole turn (or more) from the start's."""
    q0 = line["q0"]
    return len(plan) > 1 and abs(plan[0][3] + plan[0][5] - q0[3] - q0[5]) > 180.0


def leaves_line(lib, line, a, b):
    """Largest distance in mm of the tool from the line while the joints go linearly a to b."""
    p0, p1 = line["start"].t, line["target"].t
    axis = p1 - p0
    length2 = float(axis @ axis)
    worst = 0.0
    for s in np.linspace(0, 1, POINTS_PER_STEP + 1):
        p = lib.fk(np.asarray(a) + s * (np.asarray(b) - np.asarray(a))).t
        u = 0.0 if length2 == 0 else min(1.0, max(0.0, float((p - p0) @ axis) / length2))
        worst = max(worst, float(np.linalg.norm(p - (p0 + u * axis))) * 1000.0)
    return worst


def stats(values):
    if not values:
        return "n/a"
    v = np.array(values)
    return (f"median {np.median(v):6.2f}  90th {np.percentile(v, 90):6.2f}  worst {v.max():6.2f}  "
            f"over {FAR_MM:g} mm {int((v > FAR_MM).sum()):4d}  (of {len(v)})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=300, help="lines of each kind")
    parser.add_argument("--seed", type=int, default=3204)
    parser.add_argument("--before", metavar="PYTHON",
                        help="an interpreter whose environment has the earlier build installed")
    args = parser.parse_args()
    lib = Library()
    rng = np.random.default_rng(args.seed)
    # Lines from the zero pose have a generator of their own: the other kinds' lines stay the ones
    # a seed gave before there were such lines.
    zero_rng = np.random.default_rng([args.seed, 1])
    began = time.perf_counter()
    sides = {"after": Verdicts()}
    if args.before:
        sides = {"before": Before(args.before), **sides}

    kinds = ("ending", "starting", "zero")
    counts = {kind: {"lines": 0, "followable": 0,
                     **{(side, what): 0 for side in sides
                        for what in ("several", "whole turn", "fa", "fr")}} for kind in kinds}

    def judge(line, reached):
        """Counts one line's verdicts by kind and side; the plans by side."""
        row = counts[line["kind"]]
        row["lines"] += 1
        row["followable"] += reached is not None
        plans = {}
        for side, verdicts in sides.items():
            plan = plans[side] = verdicts.plan(line)
            if plan is None:
                row[side, "fr"] += reached is not None
                continue
            spins = whole_turn_first(line, plan)
            row[side, "several"] += len(plan) > 1
            row[side, "whole turn"] += spins
            row[side, "fa"] += reached is None or spins
        return plans

    ending = {side: {"last": [], "arrived": [], "zero refused": 0} for side in sides}
    zero_lines = zero_followable = 0
    for k in range(args.lines):
        zero = k % 4 == 0
        line = draw_ending(lib, rng, zero)
        arrived = follow(lib, line["start"], line["target"], line["q0"], line["length_mm"],
                         line["turn_deg"])
        zero_lines += zero
        zero_followable += zero and arrived is not None
        for side, plan in judge(line, arrived).items():
            row = ending[side]
            if plan is None:
                row["zero refused"] += zero and arrived is not None
                continue
            before_last = plan[-2] if len(plan) > 1 else line["q0"]
            row["last"].append(leaves_line(lib, line, before_last, plan[-1]))
            if arrived is not None:
                row["arrived"].append(leaves_line(lib, line, before_last, arrived))

    starting = {kind: {side: {"several": [], "one": []} for side in sides}
                for kind in ("starting", "zero")}
    for line in [*(draw_starting(lib, rng) for _ in range(args.lines)),
                 *(draw_starting(lib, zero_rng, zero=True) for _ in range(args.lines))]:
        reached = follow(lib, line["start"], line["target"], line["q0"], line["length_mm"],
                         line["turn_deg"])
        for side, plan in judge(line, reached).items():
            if plan is not None:
                steps = zip([line["q0"], *plan[:-1]], plan)
                starting[line["kind"]][side]["one" if len(plan) == 1 else "several"].append(
                    max(leaves_line(lib, line, a, b) for a, b in steps))

    clear = {"lines": 0, "planned": 0, "different": 0}
    if args.before:
        for kind, share in KINDS.items():
            for _ in range(max(1, round(args.lines * 4 * share))):
                line = draw(lib, rng, kind)
                if abs(line["q0"][4] - OFFSETS[4]) < CLEAR_DEG:
                    continue
                plans = [verdicts.plan(line) for verdicts in sides.values()]
                clear["lines"] += 1
                clear["planned"] += plans[-1] is not None
                clear["different"] += plans[0] != plans[-1]
        sides["before"].close()
    took = time.perf_counter() - began

    print(f"Straight lines ending and starting on a straight wrist, {args.lines} lines of each "
          f"kind (seed {args.seed}), {describe()}")
    print("Whole turn: plans of two or more samples whose first sample turns the sum of joints 4 "
          "and 6 a whole turn from the start's; FA: plans of lines not followable, or spinning the "
          "tool so; FR: followable lines refused")
    header = f"{'kind':9s} {'lines':>5s} {'followable':>10s}"
    for side in sides:
        header += f" | {side + ' whole turn':>18s} {side + ' FA':>9s} {side + ' FR':>9s}"
    print(header)
    for kind, row in counts.items():
        text = f"{kind:9s} {row['lines']:5d} {row['followable']:10d}"
        for side in sides:
            whole = f"{row[side, 'whole turn']} of {row[side, 'several']}"
            text += f" | {whole:>18s} {row[side, 'fa']:9d} {row[side, 'fr']:9d}"
        print(text)
    print(f"ENDING there ({zero_lines} back to the zero pose, {zero_followable} followable): "
          "distance of the tool from the line on the last step, mm")
    for side, row in ending.items():
        print(f"  {side:6s} plan's last sample    {stats(row['last'])}")
        print(f"  {side:6s} at the arrived split  {stats(row['arrived'])}")
        print(f"  {side:6s} followable refused back to the zero pose: {row['zero refused']}")
    for kind, by_side in starting.items():
        print(f"{'STARTING there' if kind == 'starting' else 'From the ZERO pose'}: largest "
              "distance of the tool from the line over all steps, mm")
        for side, row in by_side.items():
            print(f"  {side:6s} plans of several samples {stats(row['several'])}")
            print(f"  {side:6s} plans of one sample      {stats(row['one'])}")
    if args.before:
        print(f"CLEAR of the straight wrist (joint 5 {CLEAR_DEG:g} degrees or more from 110 at the "
              f"start): {clear['lines']} lines, {clear['planned']} planned; plans that differ "
              f"between before and after: {clear['different']}")
    print(f"{took:.0f} s")


if __name__ == "__main__":
    main()
