"""The simulated arm: replies and their layouts, motion in real time, homing, faults."""
import time

import pytest

from helpers import message, wait_until
from velmora_servodeck.PCANBasic import (
    PCAN_BAUD_500K, PCAN_ERROR_ILLHW, PCAN_ERROR_OK, PCAN_ERROR_XMTFULL, PCAN_USBBUS1)

DEFAULT_ZERO_PARAMETERS = bytes.fromhex("02 00 00 1E 00 00 27 10 00 64 01 90 00 C8 01") + bytes(6)
COUNTS_PER_DEGREE = 65536 / 360
PULSES_PER_DEGREE = 3200 / 360


def send(pcan, address, data):
    return pcan.Write(PCAN_USBBUS1, message(address, data))


# A query that no test sends: the arm answers it behind every frame sent before it.
MARKER = (0x600, (0x43, 0x7A, 0x6B))


def replies(pcan, expect=0):
    """Frames as (ID, DATA[:LEN]) that the arm sent in answer to everything sent so far, and at
    least `expect` of them: all that came before its answer to a query sent behind them (waiting
    up to a second), and any late ones after it until there are `expect`."""
    assert send(pcan, *MARKER) == PCAN_ERROR_OK
    out, marked, deadline = [], False, time.perf_counter() + 1.0
    while not marked or len(out) < expect:
        status, msg, _ = pcan.Read(PCAN_USBBUS1)
        if status != PCAN_ERROR_OK:
            assert time.perf_counter() < deadline, f"only {out} came, marked: {marked}"
            time.sleep(0.0005)
        elif not marked and (msg.ID, msg.DATA[:2]) == (MARKER[0], MARKER[1][:2]):
            marked = True
        else:
            out.append((msg.ID, msg.DATA[:msg.LEN]))
    return out


def position_reply(pcan, timeout=0.5):
    """DATA of the next position reply, skipping acknowledgements."""
    deadline = time.perf_counter() + timeout
    while time.perf_counter() < deadline:
        status, msg, _ = pcan.Read(PCAN_USBBUS1)
        if status == PCAN_ERROR_OK and msg.DATA[0] == 0x36:
            return msg.DATA
        time.sleep(0.0005)
    raise AssertionError("no position reply")


def position_command(pcan, address, pulses, rpm, code, negative=False, sync=0):
    p = pulses.to_bytes(4, "big")
    send(pcan, address, (0xFD, int(negative), rpm >> 8, rpm & 0xFF, code, p[0], p[1], p[2]))
    send(pcan, address + 1, (0xFD, p[3], 1, sync, 0x6B))


def settle(pcan, sim, address, acks, timeout=3.0):
    """Waits for the `acks` acknowledgements of the commands just sent, then for the drive to rest."""
    assert len(replies(pcan, acks)) == acks
    wait_until(lambda: not sim.state(address).moving, timeout, "the drive never came to rest")


def place_by_hand(pcan, sim, address, degrees):
    send(pcan, address, (0xF3, 0xAB, 0, 0, 0x6B))
    replies(pcan, 1)
    sim.move_by_hand(address, degrees)
    send(pcan, address, (0xF3, 0xAB, 1, 0, 0x6B))
    replies(pcan, 1)


@pytest.mark.parametrize("start, pulses, rpm, code, model_seconds", [
    (3.125, 2250, 59, 10, 1.4317821063276355),    # 250 degrees, never reaches 59 rpm
    (3.125, 2250, 59, 0, 250 / (59 * 6)),         # code 0: at speed from start to end
    (0.0, 800, 30, 10, 90 / 180 + 30 / 81.30081300813008),  # ramps and a cruise
])
def test_position_move_ends_when_the_move_time_model_says(pcan, sim, start, pulses, rpm, code,
                                                          model_seconds):
    place_by_hand(pcan, sim, 0x100, start)
    target_count = round(pulses / PULSES_PER_DEGREE * COUNTS_PER_DEGREE)
    position_command(pcan, 0x100, pulses, rpm, code)
    # Poll the position through the protocol; a query is answered with the position at the
    # moment it arrived, so the move ended between the last two queries' log times.
    while True:
        send(pcan, 0x100, (0x36, 0x6B))
        data = position_reply(pcan)
        if int.from_bytes(bytes(data[2:6]), "big") == target_count:
            break
    log = sim.log()
    commanded_at = next(t for t, address, _ in log if address == 0x101)
    before, reached = log[-2][0] - commanded_at, log[-1][0] - commanded_at
    assert before < model_seconds + 0.02 and reached > model_seconds - 0.02, (before, reached)


@pytest.mark.parametrize("address, payload, expected", [
    (0x100, (0x3B, 0x6B), [(0x100, (0x3B, 0x03, 0x6B))]),
    (0x300, (0x43, 0x7A, 0x6B), [(0x300, (0x43, 0x7A, 0x01, 0x6B))]),
    (0x200, (0xF3, 0xAB, 0x01, 0x00, 0x6B), [(0x200, (0xF3, 0x02, 0x6B))]),
    (0x600, (0xFE, 0x98, 0x00, 0x6B), [(0x600, (0xFE, 0x02, 0x6B))]),
    (0x100, (0xFF, 0x66, 0x6B), [(0x100, (0xFF, 0x02, 0x6B))]),
    (0x700, (0xAD, 0x01, 0x00, 0x6B), [(0x700, (0xAD, 0x02, 0x6B))]),
    (0x700, (0xAE, 0x01, 0x2C, 0x6B), [(0x700, (0xAE, 0x02, 0x6B))]),
    (0x400, (0x22, 0x6B), [(0x400, (0x22,) + tuple(DEFAULT_ZERO_PARAMETERS[i:i + 7]))
                           for i in (0, 7, 14)]),
    (0x100, (0x36, 0x6C), []),           # wrong check byte: ignored
    (0x800, (0x36, 0x6B), []),           # nobody there
    (0x101, (0xFD, 0, 1, 0, 0x6B), []),  # a second packet without its first
])
def test_replies_and_their_layouts(pcan, sim, address, payload, expected):
    send(pcan, address, payload)
    assert replies(pcan, len(expected)) == expected


def test_position_reply_carries_sign_and_magnitude(pcan, sim):
    place_by_hand(pcan, sim, 0x200, -67.8131103515625)  # 12345 counts below zero
    send(pcan, 0x200, (0x36, 0x6B))
    assert replies(pcan, 1) == [(0x200, (0x36, 1, 0x00, 0x00, 0x30, 0x39, 0x6B))]
    position_command(pcan, 0x200, 800, 600, 0, negative=True)
    settle(pcan, sim, 0x200, acks=1)
    send(pcan, 0x200, (0x36, 0x6B))
    assert replies(pcan, 1)[-1] == (0x200, (0x36, 1, 0x00, 0x00, 0x40, 0x00, 0x6B))
    assert sim.state(0x200).target == -90.0


def test_gripper_records_switch_and_degree(pcan, sim):
    send(pcan, 0x700, (0xAD, 0x01, 0x00, 0x6B))
    send(pcan, 0x700, (0xAE, 0x01, 0x2C, 0x6B))
    replies(pcan, 2)
    assert (sim.gripper().on, sim.gripper().degree) == (True, 0x2C)
    send(pcan, 0x700, (0xAD, 0x00, 0x00, 0x6B))
    replies(pcan, 1)
    assert sim.gripper().on is False


def test_acknowledgements_can_be_switched_off(pcan, sim):
    sim.acknowledge = False
    send(pcan, 0x100, (0xF3, 0xAB, 0x01, 0x00, 0x6B))
    position_command(pcan, 0x100, 32, 60, 0)
    send(pcan, 0x100, (0x3B, 0x6B))
    assert replies(pcan, 1) == [(0x100, (0x3B, 0x03, 0x6B))]  # queries are still answered


def test_homing_drives_to_zero_and_reports_when_done(pcan, sim):
    sim.homing_duration = 1.0        # long enough to be seen under way on a loaded machine
    place_by_hand(pcan, sim, 0x300, 500.0)
    send(pcan, 0x300, (0x9A, 0x02, 0x00, 0x6B))
    wait_until(lambda: 0 < sim.state(0x300).position < 500)
    state = sim.state(0x300)
    assert state.homing and state.moving
    send(pcan, 0x300, (0x3B, 0x6B))
    assert replies(pcan, 2)[-1][1][:2] == (0x3B, 0x07)
    wait_until(lambda: not sim.state(0x300).homing)
    send(pcan, 0x300, (0x3B, 0x6B))
    assert replies(pcan, 1)[-1] == (0x300, (0x3B, 0x03, 0x6B))
    assert not sim.state(0x300).homing and sim.state(0x300).position == 0.0


def test_disabled_drive_refuses_motion_and_turns_by_hand(pcan, sim):
    with pytest.raises(RuntimeError):
        sim.move_by_hand(0x400, 10.0)
    send(pcan, 0x400, (0xF3, 0xAB, 0x00, 0x00, 0x6B))
    replies(pcan, 1)
    sim.move_by_hand(0x400, 45.0)
    position_command(pcan, 0x400, 3200, 60, 0)
    send(pcan, 0x400, (0xF6, 0, 0, 60, 0, 0, 0x6B))
    assert replies(pcan, 2) == [(0x400, (0xFD, 0xE2, 0x6B)), (0x400, (0xF6, 0xE2, 0x6B))]
    state = sim.state(0x400)
    assert (state.enabled, state.moving, state.position) == (False, False, 45.0)


def test_sync_flag_holds_the_command_until_the_sync_command(pcan, sim):
    position_command(pcan, 0x500, 320, 600, 0, sync=1)
    assert len(replies(pcan, 1)) == 1             # the drive has taken the command
    state = sim.state(0x500)
    assert state.position == 0.0 and not state.moving
    send(pcan, 0x500, (0xFF, 0x66, 0x6B))
    settle(pcan, sim, 0x500, acks=1)
    assert sim.state(0x500).position == 36.0


def test_speed_mode_runs_until_the_immediate_stop(pcan, sim):
    started = time.perf_counter()
    send(pcan, 0x600, (0xF6, 0x01, 0x00, 60, 0, 0, 0x6B))  # 60 rpm backwards, no ramp
    wait_until(lambda: sim.state(0x600).position < -20)
    running = sim.state(0x600)
    # 360 degrees a second from the command on, no faster.
    assert running.speed == -60.0 and running.position >= -360 * (time.perf_counter() - started)
    send(pcan, 0x600, (0xFE, 0x98, 0x00, 0x6B))
    wait_until(lambda: not sim.state(0x600).moving)
    stopped = sim.state(0x600).position
    time.sleep(0.05)
    assert sim.state(0x600).position == stopped and not sim.state(0x600).moving


def test_reply_waits_for_the_reply_delay(pcan, sim):
    sim.reply_delay = 0.05
    send(pcan, 0x100, (0x36, 0x6B))
    sent_at = sim.log()[-1][0]
    while (read := pcan.Read(PCAN_USBBUS1))[0] != PCAN_ERROR_OK:
        assert time.perf_counter() < sent_at + 1, "no reply"
        time.sleep(0.0005)
    assert time.perf_counter() >= sent_at + 0.05      # not to be read before its delay is over
    assert read[2] / 1e6 == pytest.approx(sent_at + 0.05, abs=1e-5)


@pytest.mark.parametrize("fault, at_first, afterwards", [
    ("silent", [0x300], []),
    ("lost", [0x300], [0x200]),
    ("late", [0x300], [0x200, 0x200]),
])
def test_reply_faults(pcan, sim, fault, at_first, afterwards):
    """A query each to 0x200 and 0x300, then one more to 0x200 once the first answers are in."""
    if fault == "silent":
        sim.set_silent(0x200)
    elif fault == "lost":
        sim.drop_replies(1, 0x200)
    else:
        sim.delay_replies(0.5, 1, 0x200)    # well after the first answers are in
    send(pcan, 0x200, (0x36, 0x6B))
    send(pcan, 0x300, (0x36, 0x6B))
    assert [address for address, _ in replies(pcan, len(at_first))] == at_first
    send(pcan, 0x200, (0x36, 0x6B))
    assert [address for address, _ in replies(pcan, len(afterwards))] == afterwards


def test_write_and_initialize_statuses_can_be_forced(pcan, sim):
    sim.write_status = PCAN_ERROR_XMTFULL
    assert send(pcan, 0x100, (0x36, 0x6B)) == PCAN_ERROR_XMTFULL
    assert sim.log() == []
    sim.write_status = PCAN_ERROR_OK
    assert replies(pcan) == []
    pcan.Uninitialize(PCAN_USBBUS1)
    sim.initialize_status = PCAN_ERROR_ILLHW
    status = pcan.Initialize(PCAN_USBBUS1, PCAN_BAUD_500K)
    assert status == PCAN_ERROR_ILLHW and "simulated" in str(status)
    assert send(pcan, 0x100, (0x36, 0x6B)) != PCAN_ERROR_OK


def test_log_is_in_time_order_on_the_perf_counter_clock(pcan, sim):
    before = time.perf_counter()
    for n in range(50):
        send(pcan, 0x100 * (1 + n % 6), (0x36, 0x6B))
    after = time.perf_counter()
    times = [t for t, _, _ in sim.log()]
    assert len(times) == 50 and before <= times[0] and times[-1] <= after
    assert times == sorted(times)
    assert sim.log()[0][1:] == (0x100, (0x36, 0x6B))


def test_zero_parameters_can_be_set(pcan, sim):
    sim.zero_parameters = bytes(range(21))
    send(pcan, 0x100, (0x22, 0x6B))
    tails = b"".join(bytes(data[1:]) for _, data in replies(pcan, 3))
    assert tails == bytes(range(21))
    with pytest.raises(ValueError):
        sim.zero_parameters = bytes(20)


def test_replies_nobody_reads_do_not_pile_up(pcan, sim):
    """A host that clears its stops by assigning emergency_stop_active reads none of the drives'
    acknowledgements of the stop frames: the adapter keeps the newest of them, not all."""

    def unread_stops(rounds):
        for _ in range(rounds):
            for drive in (0x100, 0x200, 0x300, 0x400, 0x500, 0x600):
                send(pcan, drive, (0xFE, 0x98, 0x00, 0x6B))
        send(pcan, 0x100, (0xF3, 0xAB, 0x00, 0x00, 0x6B))    # the drives answer in order
        wait_until(lambda: not sim.state(0x100).enabled, 10)
        sim.clear_log()
        kept = []
        wait_until(lambda: kept.extend(replies(pcan)) or (0x100, (0xF3, 0x02, 0x6B)) in kept, 10)
        send(pcan, 0x100, (0xF3, 0xAB, 0x01, 0x00, 0x6B))
        replies(pcan, 1)
        return kept

    fewer, more = unread_stops(200), unread_stops(400)
    assert len(fewer) == len(more) < 6 * 200
    assert fewer[-1] == more[-1] == (0x100, (0xF3, 0x02, 0x6B))
