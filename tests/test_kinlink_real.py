"""The kinlink binding over the kinematics library that the package ships."""

import ctypes
import os
import pathlib
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from velmora_servodeck.ik_solver import kinlink
from velmora_servodeck.ik_solver.kinlink import IKFastSolver

from helpers import LIMITS
from helpers import OFFSETS as REFERENCE_POSE

LIBRARY = pathlib.Path(kinlink.__file__).with_name("libkinlink.so")
QUARTER_TURN_Z = np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])


@pytest.fixture(scope="module")
def solver():
    return IKFastSolver(str(LIBRARY))


@pytest.fixture
def restore_print_options():
    saved = np.get_printoptions()
    yield
    np.set_printoptions(**saved)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="asks the dynamic loader by name")
def test_the_loaded_file_answers_to_the_library_name(solver):
    # Loaded from libkinlink.so, the library is libkinsolve.so to the loader: the name that a
    # program linked against it asks for. The file name alone names nothing loaded.
    by_library_name = ctypes.CDLL("libkinsolve.so", mode=os.RTLD_NOLOAD)
    assert by_library_name._handle == ctypes.CDLL(str(LIBRARY))._handle
    with pytest.raises(OSError):
        ctypes.CDLL("libkinlink.so", mode=os.RTLD_NOLOAD)


def test_fk_of_the_reference_pose(solver):
    position, rotation = solver.velmora_ikfast_fk(REFERENCE_POSE)
    np.testing.assert_allclose(position, [0.30199959, 0.0, 0.422], atol=1e-12)
    np.testing.assert_allclose(rotation, [[0, 0, 1], [0, -1, 0], [1, 0, 0]], atol=1e-12)
    float_position, _ = solver.velmora_ikfast_fk([float(d) for d in REFERENCE_POSE])
    np.testing.assert_array_equal(position, float_position)


def _random_joint_degrees(rng, count):
    # Away from the wrist singularity (joint 5 at its offset, 110), where J4 and J6 trade angle.
    degrees = rng.uniform(0.0, LIMITS, size=(count, 6))
    return degrees[np.abs(degrees[:, 4] - 110.0) > 2.0]


def test_ik_round_trip_through_the_joint_convention(solver):
    rng = np.random.default_rng(20261214)
    for degrees in _random_joint_degrees(rng, 300):
        position, rotation = solver.velmora_ikfast_fk(degrees.tolist())
        solutions = solver.velmora_ikfast_ik_from_R(xyz=position.tolist(), rotation_matrix=rotation)
        assert solutions, f"no solution for {degrees}"
        found = np.array(solutions)
        assert np.all((found >= 0.0) & (found < 360.0) & (found <= LIMITS))
        for solution in solutions:
            back_position, back_rotation = solver.velmora_ikfast_fk(solution)
            np.testing.assert_allclose(back_position, position, atol=1e-9)
            np.testing.assert_allclose(back_rotation, rotation, atol=1e-9)
        turn_error = np.abs((found - degrees + 180.0) % 360.0 - 180.0).max(axis=1)
        assert turn_error.min() < 1e-6, f"{degrees} not among {solutions}"


def test_concurrent_calls_agree_with_serial_ones(solver):
    rng = np.random.default_rng(7)
    poses = [solver.velmora_ikfast_fk(d.tolist()) for d in _random_joint_degrees(rng, 400)]

    def solve(pose):
        return solver.velmora_ikfast_ik_from_R(pose[0].tolist(), pose[1])

    serial = [solve(p) for p in poses]
    with ThreadPoolExecutor(max_workers=4) as pool:
        assert list(pool.map(solve, poses)) == serial


def test_ik_from_quaternion_matches_matrix(solver):
    position, rotation = solver.compute_fk([0.1, 0.2, 0.3, 0.4, 0.5, 0.6])
    quaternion = solver.rot_to_quat(rotation)
    by_matrix = solver.compute_ik(position, solver.quat_to_rot(quaternion))
    by_quaternion = solver.compute_ik(position, quaternion)
    assert len(by_matrix) >= 1
    np.testing.assert_array_equal(by_quaternion, by_matrix)
    assert any(np.allclose(s, [0.1, 0.2, 0.3, 0.4, 0.5, 0.6], atol=1e-9) for s in by_quaternion)


def test_unreachable_pose_gives_no_solution(solver, capfd):
    assert solver.compute_ik([2.0, 0.0, 0.4], np.eye(3)) == []
    assert solver.velmora_ikfast_ik_from_R([2.0, 0.0, 0.4], np.eye(3)) == []
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("quaternion, matrix", [
    ([1.0, 0.0, 0.0, 0.0], np.eye(3)),
    ([1 / np.sqrt(2), 0.0, 0.0, 1 / np.sqrt(2)], QUARTER_TURN_Z),
])
def test_quaternion_conversions(solver, quaternion, matrix):
    np.testing.assert_allclose(solver.quat_to_rot(quaternion), matrix, atol=1e-15)
    np.testing.assert_allclose(solver.rot_to_quat(matrix), quaternion, atol=1e-15)
    np.testing.assert_array_equal(solver.rot_to_quat(matrix.ravel().tolist()), solver.rot_to_quat(matrix))


def test_main_prints_the_reference_pose(tmp_path, monkeypatch, capsys, restore_print_options):
    os.symlink(LIBRARY, tmp_path / "libkinlink.so")
    monkeypatch.chdir(tmp_path)
    assert kinlink.main() is None
    lines = capsys.readouterr().out.splitlines()
    assert lines[:5] == [
        "Input Velmora joints (deg): [180, 90, 83, 30, 110, 30]",
        "",
        "FK Result:",
        "  Position [x,y,z]: [0.3020, 0.0000, 0.4220]",
        "  Rotation matrix:",
    ]
    assert len(lines) == 8
    assert [line.replace("-", "").split() for line in lines[5:]] == [
        ["[[", "0.", "0.", "1.]"], ["[", "0.", "1.", "0.]"], ["[", "1.", "0.", "0.]]"]]
    options = np.get_printoptions()
    assert options["precision"] == 2 and options["suppress"] is True


def test_main_without_a_library(tmp_path, monkeypatch, capsys, restore_print_options):
    monkeypatch.chdir(tmp_path)
    before = np.get_printoptions()
    with pytest.raises(FileNotFoundError):
        kinlink.main()
    assert capsys.readouterr().out == ""
    assert np.get_printoptions() == before
