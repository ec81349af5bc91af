"""Results of the package's arithmetic on one platform, to be set beside another platform's.

    python .ci/platform_results.py OUT.json           writes this interpreter's results
    python .ci/platform_results.py --compare A B      says which results differ, and by how much

The inputs are the same on every platform (Python's own seeded generator); every result is kept
to the last bit. The kinematics library through its C functions, the kinematics binding, and the
controller's move-time model, step timing, poses and Cartesian targets on the simulated arm.
"""

import argparse
import contextlib
import ctypes
import io
import json
import math
import os
import platform
import random
import struct
import sys

CASES = 400
SEED = 20261215
JOINT_MAX_DEG = (340, 180, 163, 335, 220, 335)
JOINT_OFFSETS_DEG = (180, 90, 83, 30, 110, 30)


def flat(value):
    """Every number of a result, nested lists, tuples, numpy arrays and poses alike, as floats."""
    if hasattr(value, "A"):  # a pose: its matrix
        value = value.A
    if hasattr(value, "tolist"):
        value = value.tolist()
    if isinstance(value, (list, tuple)):
        return [x for item in value for x in flat(item)]
    if value is None:
        return [math.nan]
    return [float(value)]


def joint_degrees(rng):
    return [rng.uniform(0.0, top) for top in JOINT_MAX_DEG]


def library_results(rng):
    from velmora_servodeck import ik_solver
    lib = ctypes.CDLL(os.path.join(os.path.dirname(ik_solver.__file__), "libkinlink.so"))
    doubles = ctypes.c_double * 48
    fk, ik = {}, {}
    for case in range(CASES):
        joints = (ctypes.c_double * 6)(*(math.radians(d - o) for d, o in
                                         zip(joint_degrees(rng), JOINT_OFFSETS_DEG)))
        position, rotation = (ctypes.c_double * 3)(), (ctypes.c_double * 9)()
        lib.ikfast_compute_fk(joints, position, rotation)
        fk[case] = list(position) + list(rotation)
        rows, count = doubles(), ctypes.c_int()
        lib.ikfast_compute_ik(position, rotation, rows, ctypes.byref(count))
        ik[case] = list(rows)[:6 * count.value]
    return {"library fk": fk, "library ik": ik}


def binding_results(rng):
    from velmora_servodeck.ik_solver.kinlink import IKFastSolver
    from velmora_servodeck import ik_solver
    solver = IKFastSolver(os.path.join(os.path.dirname(ik_solver.__file__), "libkinlink.so"))
    fk, ik = {}, {}
    for case in range(CASES):
        position, rotation = solver.velmora_ikfast_fk(joint_degrees(rng))
        fk[case] = flat(position) + flat(rotation)
        ik[case] = flat(solver.velmora_ikfast_ik_from_R(position.tolist(), rotation))
    return {"binding fk": fk, "binding ik": ik}


def controller_results(rng):
    from velmora_servodeck.PCANBasic import PCAN_USBBUS1, simulate
    from velmora_servodeck import servodeck
    arm = simulate(PCAN_USBBUS1)
    with contextlib.redirect_stdout(io.StringIO()):
        mc = servodeck.MotorControl()
    results = {name: {} for name in ("move time", "step timing", "pose of degrees",
                                     "pose of position", "ik_normal_move", "ik_linear_move")}
    try:
        for case in range(CASES):
            results["move time"][case] = flat(mc.reCalculateTime(
                rng.uniform(0.0, 9000.0), rng.randrange(256), rng.uniform(1.0, 3000.0)))
            results["step timing"][case] = flat(
                mc.calcualte_motors_time_for_one_step_linear(joint_degrees(rng)))
            results["pose of degrees"][case] = flat(mc.calculate_T_based_on_degrees(joint_degrees(rng)))
            results["pose of position"][case] = flat(mc.calculate_T_based_on_position(
                [rng.uniform(-400, 400) for _ in range(3)], [rng.uniform(-180, 180) for _ in range(3)]))
        mc.last_degrees = [0.0] * 6
        for case in range(CASES // 4):
            target = [rng.uniform(150, 350), rng.uniform(-150, 150), rng.uniform(250, 450)]
            rotation = [rng.uniform(60, 120), rng.uniform(-30, 30), rng.uniform(150, 210)]
            results["ik_normal_move"][case] = flat(mc.ik_normal_move(target, rotation, "zyx"))
        start = mc.ik_normal_move([300, 0, 400], [90, 0, 180], "zyx")
        for case in range(CASES // 40):
            mc.last_degrees = [d * r for d, r in zip(start, mc.motor_ratios)]
            target = [rng.uniform(220, 320), rng.uniform(-80, 80), rng.uniform(330, 430)]
            with contextlib.redirect_stdout(io.StringIO()):
                plan = mc.ik_linear_move(target, [90, 0, 180], "zyx", 8.0)
            results["ik_linear_move"][case] = flat(plan)
    finally:
        mc.closeCAN()
        arm.detach()
    return results


def bits(x):
    return struct.unpack("<q", struct.pack("<d", x))[0]


def ulps(a, b):
    """Units in the last place between two doubles of one sign; 0 for equal bits."""
    if bits(a) == bits(b):
        return 0
    if math.isnan(a) or math.isnan(b) or (a < 0) != (b < 0):
        return math.inf
    return abs(bits(a) - bits(b))


def compare(first, second):
    a, b = (json.load(open(path)) for path in (first, second))
    print(f"results of {a['platform']} beside {b['platform']} ({CASES} cases a kind at most):")
    differing_kinds = 0
    for kind, cases in a["results"].items():
        other = b["results"][kind]
        differing, worst, largest, sizes = 0, 0, 0.0, 0
        for case, values in cases.items():
            x = [float.fromhex(v) for v in values]
            y = [float.fromhex(v) for v in other[case]]
            if len(x) != len(y):
                differing, sizes = differing + 1, sizes + 1
                continue
            pairs = [(p, q) for p, q in zip(x, y) if bits(p) != bits(q)]
            if pairs:
                differing += 1
                # Units in the last place of a value near zero say little: those of values of
                # magnitude 1e-3 and more are counted, every value's difference is.
                worst = max([worst] + [ulps(p, q) for p, q in pairs if abs(p) >= 1e-3])
                largest = max([largest] + [abs(p - q) for p, q in pairs])
        if differing:
            differing_kinds += 1
        what = ("the same to the last bit" if not differing else
                f"{differing} of {len(cases)} differ: by up to {largest:.1e}, "
                f"{worst} units in the last place"
                + (f"; {sizes} in their number of values" if sizes else ""))
        print(f"  {kind:<18} {what}")
    return differing_kinds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="?", help="where to write this interpreter's results")
    parser.add_argument("--compare", nargs=2, metavar=("A", "B"))
    args = parser.parse_args()
    if args.compare:
        differing = compare(*args.compare)
        if differing:
            print(f"{differing} kinds of result differ between the platforms: look for fused "
                  "multiply-adds (-ffp-contract) and for maths that the C libraries do differently")
        return 1 if differing else 0
    if not args.out:
        parser.error("name the file to write, or --compare two of them")
    rng = random.Random(SEED)
    results = {}
    for part in (library_results, binding_results, controller_results):
        results.update(part(rng))
    encoded = {kind: {str(case): [float(v).hex() for v in values] for case, values in cases.items()}
               for kind, cases in results.items()}
    with open(args.out, "w") as out:
        json.dump({"platform": f"{platform.machine()} Python {platform.python_version()}",
                   "results": encoded}, out)


if __name__ == "__main__":
    sys.exit(main())
