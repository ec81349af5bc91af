"""Joint motion on the simulated arm: how exactly the drive starts of a point-to-point move, of a
single start after a delay and of a played step plan land on their planned moments, and what planning one step costs, each
beside a pure-Python implementation of the same plan measured in the same run. The Python player
only sleeps to its deadlines: a thread of it that spun on the clock would hold the interpreter
lock, and the other start threads would wait for it up to the lock's switch interval.

Run after `python3 -m pip install .`:  python3 bench/bench_motion.py
"""
import contextlib
import io
import math
import statistics
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from velmora_servodeck import PCANBasic as pcan
from velmora_servodeck import servodeck
from machine_info import describe

MOVES = 40          # point-to-point moves per implementation
SINGLE_STARTS = 40  # single drive starts after SINGLE_DELAY, per implementation
SINGLE_DELAY = 0.05
STEPS = 300         # steps of the played path
PLANS = 20000       # step plans timed for the planning cost
STEP_TIME = 0.01    # each step of the played path: (motor_id, speed, delay)
STEP_ROWS = [(0, 30, 0.0), (1, 12, 0.002), (2, 20, 0.004), (4, 5, 0.006), (5, 1, 0.008)]
RATIOS = [25, 20, 25, 10, 4, 1]
CAPS = [90, 45, 200, 200, 200, 100]
ACC = 10


# ----------------------------------------------------------- the same plans in plain Python

def move_time(degree, acc_fake, v_rpm):
    if degree == 0:
        return 0
    a = 1 / ((256 - acc_fake) * 50 / 1000000)
    v_degree = v_rpm * 360 / 60
    if degree >= int(v_rpm / a * v_degree):
        return degree / v_degree + v_rpm / a
    return 2 * (degree / (6 * a)) ** 0.5


def plan_point_to_point(target, last):
    """(t_total, [(motor_id, speed, pulse_count, delay)]) of a point-to-point move."""
    acceleration = 1 / ((256 - ACC) * 50 / 1000000)
    angles = [abs(t - l) for t, l in zip(target, last)]
    t_total = max(move_time(d, ACC, c) for d, c in zip(angles, CAPS))
    starts = []
    for i, angle in enumerate(angles):
        if angle == 0:
            continue
        a_degree = acceleration * 6
        reach = 0.25 * acceleration * 6 * t_total ** 2
        if abs(angle - reach) <= 1e-6:
            speed = math.ceil((a_degree * t_total / 2) / 6)
        else:
            at = a_degree * t_total
            v2 = (at - math.sqrt(at ** 2 - 4 * a_degree * angle)) / 2
            speed = math.ceil(v2 / 6)
        speed = max(speed, 1)
        delay = round(abs(move_time(angle, ACC, speed) - t_total), 2)
        starts.append((i, speed, int(target[i] * 3200 / 360), delay))
    return t_total, starts


def plan_linear_step(degree_list, state):
    """The step plan of one straight-line step, as the controller's method returns it."""
    if any(d < 0 for d in degree_list):
        return -1
    target = [d * r for d, r in zip(degree_list, RATIOS)]
    caps = np.array([30.0] * 6)
    moves = [t - l for t, l in zip(target, state["last"])]
    state["last"] = target
    times = [abs(m) / (c * 360 / 60) if c > 0 else 0 for m, c in zip(moves, caps)]
    t_total = max(times)
    time_list = [t_total]
    for i, move in enumerate(moves):
        angle = abs(move)
        if angle == 0 or not t_total > 0:
            continue
        speed = int(np.round(max(min(angle / t_total * 60 / 360, caps[i]), 1)))
        error = abs(np.round(angle / (speed * 360 / 60) - t_total, 2))
        time_list.append([i, speed, int(target[i] * 3200 / 360), error])
    result = np.empty(len(time_list), dtype=object)
    for k, item in enumerate(time_list):
        result[k] = item
    return result


def sleep_until(deadline):
    left = deadline - time.perf_counter()
    if left > 0:
        time.sleep(left)


def python_start(mc, motor_id, speed, acc, pulse_count, due):
    sleep_until(due)
    mc.position_mode(mc.motor_address[motor_id], 1 if motor_id in (1, 5) else 0, speed, acc,
                     pulse_count, 1, 0)


def python_point_to_point(mc, target, last):
    t_total, starts = plan_point_to_point(target, last)
    begun = time.perf_counter()
    for i, speed, pulse_count, delay in starts:
        threading.Thread(target=python_start, args=(mc, i, speed, ACC, pulse_count, begun + delay)).start()
    return t_total


def python_play(mc, path):
    rows = max(1, sum(len(step) - 1 for step in path))
    next_start = None
    with ThreadPoolExecutor(max_workers=rows) as pool:
        for step in path:
            # As the controller's player does, a step that kept to its time hands its end on as
            # the next step's start, so the lateness of waking up does not add up along a path.
            start = time.perf_counter() if next_start is None else next_start
            futures = [pool.submit(python_start, mc, motor_id, speed, 0, pulse_count, start + delay)
                       for motor_id, speed, pulse_count, delay in step[1:]]
            for future in futures:
                future.result()
            end = start + step[0]
            next_start = end if time.perf_counter() < end else None
            sleep_until(end)
    return 1


# ----------------------------------------------------------- measurements

def start_times(arm):
    """Arm-side receive time of the first packet of every position command, by address."""
    return [(node, t) for t, node, data in arm.log() if data[0] == 0xFD and len(data) == 8]


def point_to_point_errors(mc, arm, execute):
    errors, last = [], [0] * 6
    targets = [[40, 30, 20, 60, 90, 120], [10, 60, 50, 20, 30, 200]]
    for k in range(MOVES):
        joint_target = targets[k % 2]
        motor_target = [d * r for d, r in zip(joint_target, RATIOS)]
        t_total, starts = plan_point_to_point(motor_target, last)
        arm.clear_log()
        begun = time.perf_counter()
        assert execute(joint_target, motor_target, last) == t_total
        # Every start is waited for, however late a loaded machine makes it.
        time.sleep(max(delay for *_, delay in starts))
        while len(seen := dict(start_times(arm))) < len(starts):
            time.sleep(0.005)
        for i, speed, pulse_count, delay in starts:
            errors.append(seen[0x100 * (i + 1)] - (begun + delay))
        last = motor_target
        time.sleep(0.02)
    return errors


def single_start_errors(arm, start):
    """How late each of SINGLE_STARTS single starts, asked for SINGLE_DELAY ahead, left for the
    arm; `start(pulse_count, due)` returns once its frames are out."""
    errors = []
    for k in range(SINGLE_STARTS):
        arm.clear_log()
        begun = time.perf_counter()
        start(100 + 10 * (k % 2), begun + SINGLE_DELAY)
        (sent,) = [t for node, t in start_times(arm)]
        errors.append(sent - (begun + SINGLE_DELAY))
    return errors


def step_plan_errors(arm, play):
    """Start errors within each step, how far the whole call ran over the path's planned
    time, and the CPU share."""
    path = [[STEP_TIME] + [[i, speed, 1000 * (k % 2) + 10 * i, delay]
                           for i, speed, delay in STEP_ROWS]
            for k in range(STEPS)]
    arm.clear_log()
    cpu = time.process_time()
    begun = time.perf_counter()
    assert play(path) == 1
    wall = time.perf_counter() - begun
    cpu = time.process_time() - cpu
    overrun = wall - STEPS * STEP_TIME
    seen = start_times(arm)
    assert len(seen) == STEPS * len(STEP_ROWS)
    # Each step's drives start from one moment, at their own offsets: the first row (no
    # offset) marks that moment, and the others are measured against it.
    errors = []
    for k in range(STEPS):
        received = dict(seen[k * len(STEP_ROWS):(k + 1) * len(STEP_ROWS)])
        first = received[0x100 * (STEP_ROWS[0][0] + 1)]
        errors += [received[0x100 * (i + 1)] - (first + delay) for i, _, delay in STEP_ROWS[1:]]
    return errors, overrun, cpu / wall


def idle_cpu_share(seconds):
    """The process's own CPU share while nothing is played (the simulated arm's threads)."""
    cpu, begun = time.process_time(), time.perf_counter()
    time.sleep(seconds)
    return (time.process_time() - cpu) / (time.perf_counter() - begun)


def planning_cost(plan):
    degrees = [[10 + 0.01 * (k % 100), 20, 30 + 0.02 * (k % 50), 40, 50, 60] for k in range(PLANS)]
    start = time.perf_counter()
    for degree_list in degrees:
        plan(degree_list)
    return (time.perf_counter() - start) / PLANS


def summary(errors):
    ms = sorted(e * 1e3 for e in errors)
    return statistics.median(ms), ms[max(0, math.ceil(0.99 * len(ms)) - 1)], ms[-1]


def main():
    with contextlib.redirect_stdout(io.StringIO()):
        arm = pcan.simulate(pcan.PCAN_USBBUS1)
        mc = servodeck.MotorControl()
    try:
        def ours(joint_target, motor_target, last):
            mc.last_degrees = list(last)
            return mc.execute_motors_degrees_normal(joint_target)

        def peer(joint_target, motor_target, last):
            return python_point_to_point(mc, motor_target, last)

        p2p = (summary(point_to_point_errors(mc, arm, ours)),
               summary(point_to_point_errors(mc, arm, peer)))
        single = (summary(single_start_errors(
                      arm, lambda pulses, due: mc.motor_start(0, 30, 0, pulses, due - time.perf_counter()))),
                  summary(single_start_errors(
                      arm, lambda pulses, due: python_start(mc, 0, 30, 0, pulses, due))))
        steps = (step_plan_errors(arm, mc.execute_motors_for_all_steps),
                 step_plan_errors(arm, lambda path: python_play(mc, path)))
        idle = idle_cpu_share(STEPS * STEP_TIME)
        overrun = [steps[0][1], steps[1][1]]
        cpu = [100 * max(0.0, steps[0][2] - idle), 100 * max(0.0, steps[1][2] - idle)]
        steps = summary(steps[0][0]), summary(steps[1][0])
        state = {"last": [0] * 6}
        mc.last_degrees = [0] * 6
        for k in range(50):     # the peer plans exactly what the controller plans
            degree_list = [10 + 0.3 * k, 20, 30 + 0.07 * k, 40, 50 + 0.01 * k, 60]
            ours_plan = mc.calcualte_motors_time_for_one_step_linear(degree_list)
            peer_plan = plan_linear_step(degree_list, state)
            assert [ours_plan[0]] + [list(r) for r in ours_plan[1:]] == \
                [peer_plan[0]] + [list(r) for r in peer_plan[1:]]
        cost = (planning_cost(mc.calcualte_motors_time_for_one_step_linear),
                planning_cost(lambda d: plan_linear_step(d, state)))
        move = (planning_cost(lambda d: mc.reCalculateTime(d[0] * 25, ACC, 90)),
                planning_cost(lambda d: move_time(d[0] * 25, ACC, 90)))
    finally:
        mc.closeCAN()
        arm.detach()

    print(f"machine: {describe()}")
    print(f"simulated arm on PCAN_USBBUS1 through the native wrapper; "
          f"{MOVES} point-to-point moves; {SINGLE_STARTS} single starts "
          f"{SINGLE_DELAY * 1e3:.0f} ms ahead; a path of {STEPS} steps of {STEP_TIME * 1e3:.0f} ms "
          f"with {len(STEP_ROWS)} starts each; "
          f"{PLANS} plans timed")
    print("start error = when the arm received a drive's first packet - when the plan wanted it "
          "(in a step plan: from the step's first start, which has no offset)")
    print(f"both sleep to absolute deadlines: the controller then watches the clock for a margin "
          f"learnt from recent wake-ups (no timer slack); the pure-Python peer only sleeps (a "
          f"spinning thread would keep the other start threads off the interpreter lock for up to "
          f"its {sys.getswitchinterval() * 1e3:g} ms switch interval) and takes the lock for every start")
    print(f"{'measure':<52} {'servodeck (C++)':>16} {'pure Python':>12}")
    rows = [
        ("point-to-point start error median, ms", p2p[0][0], p2p[1][0], ".3f"),
        ("point-to-point start error p99, ms", p2p[0][1], p2p[1][1], ".3f"),
        ("point-to-point start error max, ms", p2p[0][2], p2p[1][2], ".3f"),
        ("single start (motor_start) error median, ms", single[0][0], single[1][0], ".3f"),
        ("single start (motor_start) error p99, ms", single[0][1], single[1][1], ".3f"),
        ("single start (motor_start) error max, ms", single[0][2], single[1][2], ".3f"),
        ("step plan start error median, ms", steps[0][0], steps[1][0], ".3f"),
        ("step plan start error p99, ms", steps[0][1], steps[1][1], ".3f"),
        ("step plan start error max, ms", steps[0][2], steps[1][2], ".3f"),
        (f"path of {STEPS} steps: time beyond its plan, ms", overrun[0] * 1e3, overrun[1] * 1e3,
         ".3f"),
        ("path playing: CPU, % of one core (arm idle taken off)", cpu[0], cpu[1], ".1f"),
        ("planning one linear step, us per call", cost[0] * 1e6, cost[1] * 1e6, ".2f"),
        ("move-time model, us per call", move[0] * 1e6, move[1] * 1e6, ".2f"),
    ]
    for name, a, b, form in rows:
        print(f"{name:<52} {a:>16{form}} {b:>12{form}}")


if __name__ == "__main__":
    main()
