"""Kinematics library through its five C functions, loaded from the installed package."""

import ctypes
import os
import threading

import numpy as np
import pytest

from velmora_servodeck import ik_solver

PI = np.pi
MAX_ROWS = 8
JOINTS = 6
SENTINEL = -12345.0
EXAMPLE_JOINTS = (1.68, -0.12, 0.7, -1.75, 0.67, 1.84)

_DOUBLE_P = ctypes.POINTER(ctypes.c_double)


class Kinsolve:
    def __init__(self):
        path = os.path.join(os.path.dirname(ik_solver.__file__), "libkinlink.so")
        self.lib = ctypes.CDLL(path)
        self.lib.ikfast_get_num_joints.restype = ctypes.c_int
        self.lib.ikfast_compute_ik.restype = ctypes.c_int

    @staticmethod
    def _p(a):
        return a.ctypes.data_as(_DOUBLE_P)

    def fk(self, joints):
        j = np.ascontiguousarray(joints, dtype=np.float64)
        t, r = np.zeros(3), np.zeros(9)
        self.lib.ikfast_compute_fk(self._p(j), self._p(t), self._p(r))
        return t, r

    def ik_raw(self, trans, rot, guard_rows=0):
        """Returns (result, count, buffer) with `guard_rows` extra sentinel rows after the 8."""
        t = np.ascontiguousarray(trans, dtype=np.float64)
        r = np.ascontiguousarray(rot, dtype=np.float64)
        buf = np.full((MAX_ROWS + guard_rows) * JOINTS, SENTINEL)
        n = ctypes.c_int(-1)
        ok = self.lib.ikfast_compute_ik(self._p(t), self._p(r), self._p(buf), ctypes.byref(n))
        return ok, n.value, buf

    def ik(self, trans, rot):
        ok, n, buf = self.ik_raw(trans, rot)
        assert ok == (1 if n > 0 else 0)
        return buf[: n * JOINTS].reshape(n, JOINTS)

    def rot_to_quat(self, rot):
        r = np.ascontiguousarray(rot, dtype=np.float64).ravel()
        q = np.zeros(4)
        self.lib.ikfast_rot_to_quat(self._p(r), self._p(q))
        return q

    def quat_to_rot(self, quat):
        q = np.ascontiguousarray(quat, dtype=np.float64)
        r = np.zeros(9)
        self.lib.ikfast_quat_to_rot(self._p(q), self._p(r))
        return r


@pytest.fixture(scope="module")
def kin():
    return Kinsolve()


def turn_distance(a, b):
    """Elementwise distance of angles modulo a full turn."""
    d = np.mod(np.asarray(a) - np.asarray(b) + PI, 2 * PI) - PI
    return np.abs(d)


def test_num_joints(kin):
    assert kin.lib.ikfast_get_num_joints() == 6


FLANGE_ZERO = [0, 0, 1, 0, -1, 0, 1, 0, 0]
FLANGE_DOWN = [1, 0, 0, 0, -1, 0, 0, 0, -1]


@pytest.mark.parametrize(
    "joints, trans, rot, tol",
    [
        ((0, 0, 0, 0, 0, 0), (0.30199959, 0, 0.422), FLANGE_ZERO, 1e-15),
        ((PI / 2, 0, 0, 0, 0, 0), (0, 0.30199959, 0.422), [0, 1, 0, 0, 0, 1, 1, 0, 0], 1e-15),
        ((0, PI / 2, 0, 0, 0, 0), (0.311, 0, -0.08099959), FLANGE_DOWN, 1e-15),
        ((0, 0, PI / 2, 0, 0, 0), (0.111, 0, 0.11900041), FLANGE_DOWN, 1e-15),
        ((0, 0, 0, 0, PI / 2, 0), (0.24699959, 0, 0.367), FLANGE_DOWN, 1e-15),
        (
            (0.1, 0.2, 0.3, 0.4, 0.5, 0.6),
            (0.318163991, 0.042242777, 0.274654212),
            [0.638940, -0.550788, 0.537018, -0.742045, -0.625331, 0.241516,
             0.202790, -0.552806, -0.808259],
            1e-6,
        ),
        (
            EXAMPLE_JOINTS,
            (0.004880490, 0.263847335, 0.287650112),
            [-0.010712, 0.848345, 0.529335, 0.403274, -0.480740, 0.778626,
             0.915016, 0.221808, -0.336966],
            1e-6,
        ),
    ],
)
def test_fk_examples(kin, joints, trans, rot, tol):
    t, r = kin.fk(joints)
    np.testing.assert_allclose(t, trans, rtol=0, atol=tol)
    np.testing.assert_allclose(r, rot, rtol=0, atol=tol)


@pytest.mark.parametrize("joint", [3, 5])
def test_fk_wrist_roll_keeps_flange_origin(kin, joint):
    joints = np.zeros(6)
    joints[joint] = 0.9
    t, r = kin.fk(joints)
    np.testing.assert_allclose(t, (0.30199959, 0, 0.422), rtol=0, atol=1e-15)
    assert not np.allclose(r, FLANGE_ZERO)


def test_fk_nan_propagates_into_written_outputs(kin):
    t, r = kin.fk([0, 0, np.nan, 0, 0, 0])
    assert np.isnan(t).any() and np.isnan(r).any()


def test_eight_solutions_in_solver_order(kin):
    expected = [
        (1.68, 1.866999, 3.009182, -0.676114, 1.788161, -0.129232),
        (1.68, 1.866999, 3.009182, 2.465479, -1.788161, 3.012361),
        (1.68, -0.12, 0.7, -1.75, 0.67, 1.84),
        (1.68, -0.12, 0.7, 1.391593, -0.67, -1.301593),
        (-1.461593, -0.421744, -2.649123, 2.135073, 0.808348, 0.871101),
        (-1.461593, -0.421744, -2.649123, -1.00652, -0.808348, -2.270492),
        (-1.461593, -1.783864, 0.07512, 2.461727, 1.808289, -0.14587),
        (-1.461593, -1.783864, 0.07512, -0.679865, -1.808289, 2.995723),
    ]
    sols = kin.ik(*kin.fk(EXAMPLE_JOINTS))
    np.testing.assert_allclose(sols, expected, rtol=0, atol=6e-7)


def test_zero_pose_seven_solutions_with_free_j6(kin):
    c = 1.287003
    expected = [
        (0, 1.287, -2.574003, 0, c, 0),
        (0, 1.287, -2.574003, PI, -c, PI),
        (0, 0, 0, 0, 0, 0),  # recorded with J6 free, read at 0
        (PI, -0.72442, -1.573459, PI, 0.843713, 0),
        (PI, -0.72442, -1.573459, 0, -0.843713, PI),
        (PI, -1.010878, -1.000544, PI, 1.130171, 0),
        (PI, -1.010878, -1.000544, 0, -1.130171, PI),
    ]
    sols = kin.ik(*kin.fk(np.zeros(6)))
    assert sols.shape == (7, 6)
    assert turn_distance(sols, expected).max() < 6e-7
    assert sols[2, 5] == 0.0 and abs(sols[2, 4]) < 1e-7


@pytest.mark.parametrize(
    "joints, count, index, expected",
    [
        # J5 = 0: only J4 + J6 = 0.5 is fixed, reported with J6 = 0.
        ((0.3, 0.5, -0.4, 0.7, 0, -0.2), 3, 2, (0.3, 0.5, -0.4, 0.5, 0, 0)),
        # J5 = pi: only J4 - J6 = 0.9 is fixed.
        ((0.3, 0.5, -0.4, 0.7, 3.14159265358979, -0.2), None, None, (0.3, 0.5, -0.4, 0.9, PI, 0)),
        # The branch over the back is out of reach: four solutions, the start third.
        ((0.3, 0.5, -0.4, 0.7, 1.1, -0.2), 4, 2, (0.3, 0.5, -0.4, 0.7, 1.1, -0.2)),
    ],
)
def test_singular_and_partly_reachable_poses(kin, joints, count, index, expected):
    t, r = kin.fk(joints)
    sols = kin.ik(t, r)
    if count is not None:
        assert len(sols) == count
        assert turn_distance(sols[index], expected).max() < 1e-7
    else:
        assert turn_distance(sols, expected).max(axis=1).min() < 1e-7
    # The reported J5 is acos of an entry rounded just below 1 (about 1e-8, not 0).
    for row in sols:
        t2, r2 = kin.fk(row)
        np.testing.assert_allclose(t2, t, rtol=0, atol=1e-7)
        np.testing.assert_allclose(r2, r, rtol=0, atol=1e-7)


# J3 with the arm at full stretch: its two candidates coincide and the second is dropped.
STRETCHED_J3 = -1.5707963267949 + 0.283794683209457


@pytest.mark.parametrize(
    "joints, other_way_rows",
    [
        ((0.3, 0.4, STRETCHED_J3, 0.7, 1.1, -0.2), 0),  # the other way round is out of reach
        ((0.3, -0.9, STRETCHED_J3, 0.7, 1.1, -0.2), 4),  # the other way round comes first
        ((1.0, -1.2, STRETCHED_J3, 0.4, -0.8, 2.0), 4),
        ((2.5, -0.6, STRETCHED_J3, -1.0, 0.0, 0.3), 4),  # and the wrist singular, J6 free
    ],
)
def test_arm_at_full_stretch_keeps_one_elbow(kin, joints, other_way_rows):
    t, r = kin.fk(joints)
    sols = kin.ik(t, r)
    other, stretched = sols[:other_way_rows], sols[other_way_rows:]
    assert len(stretched) == (1 if joints[4] == 0 else 2)
    assert turn_distance(stretched[:, :3], joints[:3]).max() < 1e-7
    if other_way_rows:
        assert turn_distance(other[:, 0], joints[0] + PI).max() < 1e-12
        assert len(np.unique(np.round(other[:, 2], 6))) == 2  # both elbow configurations
    for row in sols:
        t2, r2 = kin.fk(row)
        np.testing.assert_allclose(t2, t, rtol=0, atol=1e-7)
        np.testing.assert_allclose(r2, r, rtol=0, atol=1e-7)


@pytest.mark.parametrize("push, rows", [(0.0, 2), (1e-9, 2), (1e-5, 0), (1e-2, 0)])
def test_just_beyond_full_stretch(kin, push, rows):
    # The wrist centre of a stretched arm pushed out from the J2 axis by a fraction of its
    # distance: within the arcsine's tolerance the stretched arm still reaches it (the other way
    # round is out of reach), beyond it no branch does.
    t, r = kin.fk((0.3, 0.4, STRETCHED_J3, 0.7, 1.1, -0.2))
    r = np.asarray(r).reshape(3, 3)
    wrist = np.asarray(t) - 0.055 * r[:, 2]
    direction = np.arctan2(wrist[1], wrist[0])
    axis = np.array([0.055 * np.cos(direction), 0.055 * np.sin(direction), 0.166])
    pushed = axis + (wrist - axis) * (1 + push) + 0.055 * r[:, 2]
    sols = kin.ik(pushed, r.reshape(9))
    assert len(sols) == rows
    for row in sols:
        np.testing.assert_allclose(kin.fk(row)[0], pushed, rtol=0, atol=1e-7)


def _general_position_joints(rng, count):
    """Random joint vectors with J5 away from 0 and pi and the wrist centre away from the J1
    axis and from the J2 axis (where the arm folds onto itself)."""
    out = []
    while len(out) < count:
        j = rng.uniform(-PI, PI, 6)
        if abs(np.sin(j[4])) < 0.05:
            continue
        # Wrist centre in the arm's plane relative to the base: (reach, height).
        reach = 0.055 + 0.2 * np.sin(j[1]) + 0.19199959 * np.cos(j[1] + j[2]) + 0.056 * np.sin(j[1] + j[2])
        height = 0.2 * np.cos(j[1]) + 0.056 * np.cos(j[1] + j[2]) - 0.19199959 * np.sin(j[1] + j[2])
        if abs(reach) < 0.01 or np.hypot(reach - 0.055, height) < 0.01:
            continue
        out.append(j)
    return np.array(out)


def test_round_trip_fk_ik_fk(kin):
    rng = np.random.default_rng(20261214)
    for joints in _general_position_joints(rng, 3000):
        t, r = kin.fk(joints)
        sols = kin.ik(t, r)
        assert 1 <= len(sols) <= MAX_ROWS
        for row in sols:
            t2, r2 = kin.fk(row)
            assert np.abs(t2 - t).max() < 1e-9 and np.abs(r2 - r).max() < 1e-9, (joints, row)
        assert turn_distance(sols, joints).max(axis=1).min() < 1e-8, joints


@pytest.mark.parametrize(
    "trans, rot",
    [
        ((10.0, 0.0, 0.0), FLANGE_ZERO),  # far out of reach
        ((0.055, 0.0, 0.5), [0, 0, 1, 0, -1, 0, 1, 0, 0]),  # wrist centre on the J1 axis
        ((np.nan, 0.1, 0.3), FLANGE_ZERO),
        ((0.2, 0.1, 0.3), [np.nan] + FLANGE_ZERO[1:]),
        ((0.2, 0.1, 0.3), [0, 0, 1, 0, -1, np.nan, 1, 0, 0]),
        ((np.inf, 0.0, 0.3), FLANGE_ZERO),
        ((0.2, -np.inf, 0.3), FLANGE_ZERO),
        ((1e300, 1e300, 1e300), FLANGE_ZERO),
        ((0.2, 0.1, 0.3), [np.inf] * 9),
        ((np.nan,) * 3, [np.nan] * 9),
    ],
)
def test_no_solution_leaves_buffer_untouched(kin, trans, rot):
    ok, n, buf = kin.ik_raw(trans, rot)
    assert (ok, n) == (0, 0)
    assert (buf == SENTINEL).all()


@pytest.mark.parametrize("scale, shear", [(1.01, 0.0), (0.99, 0.0), (1.0, 1e-3)])
def test_matrix_that_is_no_rotation_fails_the_wrist_checks(kin, scale, shear):
    """Close to a rotation but not one: the wrist's residual checks drop every candidate."""
    t, r = kin.fk(EXAMPLE_JOINTS)
    m = r.reshape(3, 3) * scale
    m[0, 1] += shear
    ok, n, buf = kin.ik_raw(t, m.ravel())
    assert (ok, n) == (0, 0)
    assert (buf == SENTINEL).all()


def _rz(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1.0]])


def _rx(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[1.0, 0, 0], [0, c, -s], [0, s, c]])


def wrist_target(kin, joints, w):
    """Target whose wrist rotation on the position branch of `joints` is w (3x3)."""
    c1, s1 = np.cos(joints[0]), np.sin(joints[0])
    c23, s23 = np.cos(joints[1] + joints[2]), np.sin(joints[1] + joints[2])
    m = np.array([[s1, -c1, 0], [-c1 * s23, -s1 * s23, -c23], [c1 * c23, s1 * c23, -s23]])
    solver_frame = m.T @ w
    rot = np.stack([-solver_frame[:, 1], solver_frame[:, 0], solver_frame[:, 2]], 1).ravel()
    t, r = kin.fk(joints)
    return t + 0.055 * (rot[[2, 5, 8]] - r[[2, 5, 8]]), rot


def test_wrist_target_helper_matches_fk(kin):
    joints = np.array(EXAMPLE_JOINTS)
    w = _rz(joints[3]) @ _rx(-joints[4]) @ _rz(joints[5])
    t, r = wrist_target(kin, joints, w)
    t_fk, r_fk = kin.fk(joints)
    np.testing.assert_allclose(t, t_fk, rtol=0, atol=1e-15)
    np.testing.assert_allclose(r, r_fk, rtol=0, atol=1e-15)


def _hostile_wrist(rng):
    """Matrices with the entry patterns of the solver's degenerate wrist branches."""
    choices = np.array([0.0, 1.0, -1.0, 2e-6, -2e-6])
    w = np.where(rng.random(9) < 0.5, rng.choice(choices, 9), rng.uniform(-1.2, 1.2, 9))
    zeroed = [[2, 5, 6, 7], [6, 7], [2, 5], []][rng.integers(4)]
    w[zeroed] = 0.0
    return w.reshape(3, 3)


def test_rotation_not_orthonormal_never_overruns_buffer(kin):
    rng = np.random.default_rng(7)
    guard = 40
    for _ in range(4000):
        joints = rng.uniform(-PI, PI, 6)
        t, r = kin.fk(joints)
        kind = rng.integers(3)
        if kind == 0:
            r = kin.quat_to_rot(rng.normal(size=4) * rng.uniform(0.2, 2.0))
        elif kind == 1:
            r = r + rng.normal(scale=1e-3, size=9)
        else:
            t, r = wrist_target(kin, joints, _hostile_wrist(rng))
        ok, n, buf = kin.ik_raw(t, r, guard_rows=guard)
        assert 0 <= n <= MAX_ROWS and ok == (n > 0)
        assert (buf[MAX_ROWS * JOINTS:] == SENTINEL).all()
        assert np.isfinite(buf[: n * JOINTS]).all()


def test_concurrent_queries_agree(kin):
    poses = [kin.fk(j) for j in _general_position_joints(np.random.default_rng(3), 200)]
    expected = [kin.ik(t, r) for t, r in poses]
    errors = []

    def worker():
        for (t, r), want in zip(poses, expected):
            got = kin.ik(t, r)
            if got.shape != want.shape or not (got == want).all():
                errors.append((t, r))

    threads = [threading.Thread(target=worker) for _ in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not errors


S = 0.7071067811865475


@pytest.mark.parametrize(
    "rot, quat",
    [
        (np.eye(3), (1, 0, 0, 0)),
        (np.diag([1.0, -1, -1]), (0, 1, 0, 0)),
        (np.diag([-1.0, 1, -1]), (0, 0, 1, 0)),
        (np.diag([-1.0, -1, 1]), (0, 0, 0, 1)),
        # trace -1, r00 = r22: falls through to the last branch
        (np.array(FLANGE_ZERO, float).reshape(3, 3), (0, S, 0, 0.7071067811865476)),
        # trace exactly 0 with a tie on the diagonal
        (np.array([[0, 0, 1], [1, 0, 0], [0, 1, 0]], float), (0.5, 0.5, 0.5, 0.5)),
    ],
)
def test_rot_to_quat_branches(kin, rot, quat):
    assert tuple(kin.rot_to_quat(rot)) == pytest.approx(quat, abs=1e-16)


@pytest.mark.parametrize(
    "quat, rows",
    [
        ((2, 0, 0, 0), np.eye(3)),
        ((0, 0, 0, 0), np.eye(3)),
        ((1, 1, 0, 0), [[1, 0, 0], [0, -1, -2], [0, 2, -1]]),
    ],
)
def test_quat_to_rot_without_normalising(kin, quat, rows):
    np.testing.assert_array_equal(kin.quat_to_rot(quat), np.asarray(rows, float).ravel())


def test_rotation_quaternion_round_trip(kin):
    rng = np.random.default_rng(11)
    for joints in rng.uniform(-PI, PI, (500, 6)):
        _, r = kin.fk(joints)
        q = kin.rot_to_quat(r)
        assert abs(np.linalg.norm(q) - 1) < 1e-14
        np.testing.assert_allclose(kin.quat_to_rot(q), r, rtol=0, atol=2e-15)
