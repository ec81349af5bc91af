"""Straight lines that end or start exactly on a straight wrist (joint 5 at 110 degrees), where
joints 4 and 6 turn about one axis and the pose fixes only their sum: the plan keeps the split
the line arrives or leaves with, so the tool stays on the line between samples. Lines clear of
the straight wrist plan as they did before.

The tool's way between samples is worked out as the drives move it, every joint linearly from
one sample to the next, through the package's own forward kinematics.
"""

import math
import random
import re

import numpy as np
import pytest

from helpers import LIMITS, OFFSETS, euler, motor
from velmora_servodeck import servodeck

ZERO_POSE = [float(v) for v in OFFSETS]
POINTS_PER_STEP = 16


def fk(mc, joints):
    position, rotation = mc.ikfast_solver.velmora_ikfast_fk([float(v) for v in joints])
    return np.array(position), np.array(rotation)


def zyx_angles(rotation):
    """[a0, a1, a2] in degrees with rotation = Rx(a2) Ry(a1) Rz(a0), as ik_linear_move takes them."""
    return [math.degrees(math.atan2(-rotation[0, 1], rotation[0, 0])),
            math.degrees(math.asin(max(-1.0, min(1.0, rotation[0, 2])))),
            math.degrees(math.atan2(-rotation[1, 2], rotation[2, 2]))]


def target_of(mc, joints):
    """The pose of `joints` as a target of ik_linear_move: millimetres and z, y, x angles."""
    position, rotation = fk(mc, joints)
    return [float(v) * 1000.0 for v in position], zyx_angles(rotation)


def off_line_mm(mc, start, plan, xyz):
    """How far, in mm, the tool leaves the line from the arm's position to `xyz` while the joints
    go from `start` through the plan's samples, each step largest first."""
    p0, p1 = fk(mc, start)[0], np.divide(xyz, 1000.0)
    axis = p1 - p0
    steps = []
    for a, b in zip([start, *plan[:-1]], plan):
        worst = 0.0
        for s in np.linspace(0, 1, POINTS_PER_STEP + 1):
            p = fk(mc, np.add(a, s * np.subtract(b, a)))[0]
            u = min(1.0, max(0.0, float((p - p0) @ axis) / float(axis @ axis)))
            worst = max(worst, float(np.linalg.norm(p - (p0 + u * axis))) * 1000.0)
        steps.append(worst)
    return steps


def assert_on_the_line(mc, start, plan, xyz, angles):
    assert plan is not None
    # Both ends are the line's own poses, and the tool keeps to the line in between: before, the
    # step to or from the straight wrist swung joint 4 to the library's split (5 to 7 mm off the
    # line here), or the line was refused as a jump.
    for joints, (position, rotation) in ((plan[0], fk(mc, start)),
                                         (plan[-1], (np.divide(xyz, 1000.0), euler("zyx", angles).R))):
        reached, turned = fk(mc, joints)
        np.testing.assert_allclose(reached, position, atol=1e-7)
        np.testing.assert_allclose(turned, rotation, atol=1e-7)
    assert max(off_line_mm(mc, start, plan, xyz)) < 0.5
    for entry in plan:
        assert all(0 <= v <= limit for v, limit in zip(entry, LIMITS))


@pytest.mark.parametrize("start, end", [
    # Back to the zero pose, the arm's split a whole turn of the sum away from the library's:
    # refused before as a jump at joint 6.
    ([175, 95, 80, 120, 125, 300], ZERO_POSE),
    ([178, 92, 84, 200, 95, 220], ZERO_POSE),
    # Elsewhere: before, the last step swung joint 4 to the library's split, 6.9 mm off the line;
    # and a line refused as a jump.
    ([65.185, 144.511, 124.583, 114.79, 86.155, 280.218],
     ([-104.39011880012116, -248.29419049013572, 43.92544119738212],
      [12.0416269179059, -0.1642428240727857, 179.60934073842236])),
    ([220.397, 33.236, 69.152, 89.64, 119.302, 323.437],
     ([-75.62763690186556, -71.45905416094269, 514.0324371634201],
      [-169.6104493593057, 11.96508421072424, -11.550920037253444])),
])
def test_line_ending_on_a_straight_wrist(mc, start, end):
    xyz, angles = end if isinstance(end, tuple) else target_of(mc, end)
    mc.last_degrees = motor(start)
    plan = mc.ik_linear_move(xyz, angles, "zyx", 8)
    assert_on_the_line(mc, start, plan, xyz, angles)
    assert plan[-1][4] == pytest.approx(110.0, abs=1e-4)


def assert_first_sample_keeps_the_sum(plan, start):
    # The first sample is the start's own pose: only joints 4 and 6 turn, against each other, their
    # plain sum kept; the same sum a whole turn away is reached by spinning the tool a full turn.
    first = plan[0]
    np.testing.assert_allclose([first[i] for i in (0, 1, 2, 4)], [start[i] for i in (0, 1, 2, 4)],
                               atol=1e-4)
    assert first[3] + first[5] == pytest.approx(start[3] + start[5], abs=1e-6)


@pytest.mark.parametrize("start, xyz, angles", [
    # The zero pose with joints 4 and 6 split otherwise than the library's 30 and 30.
    ([180.0, 90.0, 83.0, 282.035, 110.0, 137.965],
     [261.4217888916794, -31.604702822110344, 406.85640641142976],
     [147.53766875049197, 83.49187041323036, 14.217798847993402]),
    ([48.27, 147.188, 24.477, 217.242, 110.0, 86.863],
     [-312.1937182519799, -308.84446559724495, 330.4064838309438],
     [-13.99134972056117, -42.3975971021204, 109.2690783503809]),
    ([269.887, 28.136, 154.112, 11.234, 110.0, 257.066],
     [-26.853487841826652, 152.91579624292044, 275.79776842148175],
     [126.25772296253787, 3.679585228984592, -92.2932656201268]),
])
def test_line_starting_on_a_straight_wrist(mc, start, xyz, angles):
    mc.last_degrees = motor(start)
    plan = mc.ik_linear_move(xyz, angles, "zyx", 8)
    assert_on_the_line(mc, start, plan, xyz, angles)
    assert_first_sample_keeps_the_sum(plan, start)


JUMP_TEXT = re.compile(r"Step [0-9.]+: the line would jump at joint [1-6]; it cannot be followed "
                       r"as a straight line$")


@pytest.mark.parametrize("start, xyz, angles, mode, step_size, followed", [
    # From the zero pose (joints 4 and 6 at 30, their sum 60): before, the first sample turned
    # joint 4 to 264.77 and joint 6 to 155.23, the tool a full turn in place. No split of the sum 60
    # can leave towards where the line bends the wrist.
    (ZERO_POSE, [285.0591336448349, -1.7613654882992091, 420.3908752723646],
     [-44.12118153826181, -68.84953537987842, -157.63152800413755], "xyz", 8, False),
    # From the zero pose where a split of the sum 60 leaves along the line: before, 232.94 and
    # 187.06, a full turn.
    (ZERO_POSE, [280.4730547137978, 0.14756431252475072, 396.54445020202303],
     [142.97764951174437, 79.88302528381293, 36.726152943438315], "zyx", 8, True),
    # From the zero pose where the line bends the wrist to joint 4 at 60.29, beyond any split of the
    # sum 60 (joint 6 would lie below 0): followed from the zero pose itself, whose first piece
    # turns joints 4 and 6 against each other. Before, the tool turned a full turn.
    (ZERO_POSE, [278.1057122393319, -43.31056964471425, 405.06634158246476],
     [0.6656722637918522, 71.05898782206653, -175.06042964269255], "zyx", 8, True),
    # Joint 4 at 296.31 and joint 6 at 243.74, their sum 540: before, joint 4 turned 135 degrees
    # and the tool a full turn; no split of the sum 540 leaves along the line.
    ([303.32, 19.18, 148.92, 296.31, 110, 243.74],
     [-77.52950658767688, 122.4563846097955, 298.21292984443755],
     [41.510391361759545, -43.99588468352981, -80.4824668132952], "zyx", 8, False),
    # Followable lines refused before as a jump at joint 4: the arm leaves with joint 4 at 154.78
    # and joint 6 at 149.47, their sum kept; and the other leaves with the sum 477.96 kept.
    ([165.1909801558353, 144.2134940598786, 125.7787387646875, 245.12292017186155, 110.0,
      59.12546136460224],
     [251.76502552425052, -69.08547490936694, 52.208641717053624],
     [-171.97427665744655, 4.042188102000231, 112.21688938052925], "xyz", 8, True),
    ([230.6181753278794, 61.36498119371404, 136.37352485463182, 192.8411764449465, 109.999999,
      285.1221783567626],
     [194.38210335731736, 68.49638727958452, 347.88240331494467],
     [-45.25692979172892, 38.65980630098871, -112.72942929561718], "zyx", 8, True),
    # The wrist may leave to either side, joint 4 half a turn apart: the side nearest the start
    # runs joint 6 into its range end at 0 two samples on, the other goes through. Both refused
    # before, the second as one sample.
    ([231.28504586892257, 51.58802924931059, 123.2843703511284, 232.33863204354446, 110.0,
      40.94639807701158],
     [114.96145909866652, 161.263394399828, 387.6887067770204],
     [108.2913154515848, 36.0081801532753, -90.71336711496356], "zyx", 8, True),
    ([229.92327256443758, 31.308997227641534, 155.07826373468163, 315.51237710203225, 110.0,
      5.941634419769783],
     [104.36328069011023, 82.06078590528328, 249.47769748763528],
     [-179.30472957898496, 39.710859704612744, -104.23228702723739], "zyx", 22.11, True),
])
def test_line_leaving_a_straight_wrist_keeps_the_plain_sum(mc, capsys, start, xyz, angles, mode,
                                                           step_size, followed):
    mc.set_language("en")
    mc.last_degrees = motor(start)
    plan = mc.ik_linear_move(xyz, angles, mode, step_size)
    out = capsys.readouterr().out.splitlines()
    if not followed:
        assert plan is None
        assert JUMP_TEXT.match(out[1])
        assert out[3:] == ["Insufficient planning points, cannot complete linear motion"]
        return
    assert plan is not None
    reached, turned = fk(mc, plan[-1])
    np.testing.assert_allclose(reached, np.divide(xyz, 1000.0), atol=1e-7)
    np.testing.assert_allclose(turned, euler(mode, angles).R, atol=1e-7)
    if len(plan) > 1:
        # A plan of one sample is the target alone: the arm turns joints 4 and 6 against each
        # other on its way there, with no sample to do so first.
        assert_first_sample_keeps_the_sum(plan, start)
        assert max(off_line_mm(mc, start, plan, xyz)) < 0.5


class ChoosingHost(servodeck.MotorControl):
    """A host that makes the nearest-solution choice its own (here: ours), and keeps each pick."""

    def _select_nearest_ik_solution(self, solutions, current_degrees):
        pick = super()._select_nearest_ik_solution(solutions, current_degrees)
        self.picks.append(pick)
        return pick


@pytest.mark.parametrize("start, end, stands", [
    # Leaving the zero pose, where the line leaves with joint 4 at 52.94 and joint 6 at 7.06: the
    # host's pick at the first sample is the zero pose itself.
    (ZERO_POSE, ([280.4730547137978, 0.14756431252475072, 396.54445020202303],
                 [142.97764951174437, 79.88302528381293, 36.726152943438315]), True),
    # Back to the zero pose, arriving with joint 4 at 46.02 and joint 6 at 13.98: the host's pick
    # at the last sample is the zero pose itself, the same sum.
    ([178, 92, 84, 50, 100, 20], ZERO_POSE, True),
    # Picks whose sum of joints 4 and 6 lies a whole turn from the one the arm leaves or arrives
    # with, which the tool would spin a full turn to reach: refused, not replaced.
    ([175, 95, 80, 120, 125, 300], ZERO_POSE, False),
    ([230.6181753278794, 61.36498119371404, 136.37352485463182, 192.8411764449465, 109.999999,
      285.1221783567626], ([194.38210335731736, 68.49638727958452, 347.88240331494467],
                           [-45.25692979172892, 38.65980630098871, -112.72942929561718]), False),
])
def test_host_choice_stands_at_a_straight_wrist(bus, capsys, start, end, stands):
    host = ChoosingHost()
    host.set_language("en")
    host.picks = []
    xyz, angles = end if isinstance(end, tuple) else target_of(host, end)
    host.last_degrees = motor(start)
    capsys.readouterr()
    plan = host.ik_linear_move(xyz, angles, "zyx", 8)
    if stands:
        assert plan is not None and len(plan) == len(host.picks)
        assert all(entry is pick for entry, pick in zip(plan, host.picks))
        assert any(np.allclose(entry, ZERO_POSE, atol=1e-9) for entry in (plan[0], plan[-1]))
    else:
        assert plan is None
        assert JUMP_TEXT.match(capsys.readouterr().out.splitlines()[1])


def clear_lines(mc):
    """Lines whose both ends keep joint 5 away from 110, half of them within 5 degrees of it:
    (start joints, target millimetres, target angles, step size). Python's own generator, whose
    numbers stay the same from version to version."""
    rng = random.Random(3232)
    lines = []
    while len(lines) < CLEAR_LINES:
        start = [rng.uniform(0, limit) for limit in LIMITS]
        side = 1 if rng.random() < 0.5 else -1
        start[4] = 110 + side * (rng.uniform(0.5, 5) if len(lines) % 2 else rng.uniform(5, 100))
        end = [v + rng.uniform(-20, 20) for v in start]
        end[4] = start[4] + side * rng.uniform(0, 6)
        if not 0 <= start[4] <= 220:
            continue
        xyz, angles = target_of(mc, end)
        lines.append((start, xyz, angles, 4 if len(lines) % 3 else 25))
    return lines


def fingerprint(plan):
    """Samples and a sum over them that changes with any joint of any sample."""
    if plan is None:
        return None
    return len(plan), sum((k + 1) * (j + 1) * v for k, entry in enumerate(plan)
                          for j, v in enumerate(entry))


CLEAR_LINES = 32
# What the planner gave these lines before straight-wrist splits were kept (recorded from that
# build with clear_lines and fingerprint above).
CLEAR_PLANS = [
    (4, 15193.75220661485), (8, 119653.86952140117), (23, 891528.6263789067),
    (1, 3654.0751541310374), None, (19, 567703.742874682),
    (4, 23992.2755327628), (19, 730732.7422066822), None,
    None, None, (29, 1355389.718440357),
    (2, 10239.459267412181), None, (17, 443357.0518416632),
    (2, 7517.007219051444), (23, 855682.7456026356), (11, 203324.00873314263),
    None, None, (22, 843605.7813143838),
    (1, 2177.3639497366844), (38, 1128415.3877967787), (17, 675315.4705008718),
    (1, 2200.6680921737698), (18, 598916.3915930353), (41, 2229267.331697374),
    (2, 4860.306591288868), (10, 139049.98519606405), (27, 1107850.566565149),
    (3, 22445.82345711087), (45, 2878971.844703342),
]


def test_lines_clear_of_the_straight_wrist_plan_as_before(mc):
    got = []
    for start, xyz, angles, step in clear_lines(mc):
        mc.last_degrees = motor(start)
        got.append(fingerprint(mc.ik_linear_move(xyz, angles, "zyx", step)))
    assert len(got) == len(CLEAR_PLANS)
    for plan, before in zip(got, CLEAR_PLANS):
        if before is None:
            assert plan is None
        else:
            assert plan[0] == before[0] and plan[1] == pytest.approx(before[1], rel=1e-9)
