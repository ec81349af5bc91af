"""The kinlink binding against a scripted stand-in library: loading, search, argument checks and
the robot joint convention, independent of the real solver's numbers."""

import ctypes
import inspect
import math
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pytest

from velmora_servodeck.ik_solver import kinlink
from velmora_servodeck.ik_solver.kinlink import IKFastSolver

from helpers import LIMITS, OFFSETS

FIXTURES = pathlib.Path(__file__).parent / "fixtures" / "kinlink"
NOT_FOUND_LINUX = "Could not find libkinlink.so. Please specify library_path explicitly."
NOT_FOUND_WINDOWS = "Could not find kinsolve.dll, libkinsolve.dll. Please specify library_path explicitly."


def _compile(out_dir, name, *defines):
    compiler = shutil.which("cc")
    if compiler is None:
        pytest.skip("no C compiler to build the stand-in kinematics library")
    target = out_dir / name
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", *defines, "-o", str(target),
                    str(FIXTURES / "scripted_kinematics.c")], check=True)
    return target


@pytest.fixture(scope="session")
def scripted_path(tmp_path_factory):
    return _compile(tmp_path_factory.mktemp("scripted"), "libscripted.so")


@pytest.fixture(scope="session")
def lacking_path(tmp_path_factory):
    return _compile(tmp_path_factory.mktemp("lacking"), "liblacking.so", "-DLEAVE_OUT_QUAT_TO_ROT")


@pytest.fixture
def solver(scripted_path):
    return IKFastSolver(str(scripted_path))


@pytest.fixture
def script_ik(scripted_path):
    """Sets what the stand-in's inverse kinematics answers (same loaded image as the solver's)."""
    lib = ctypes.CDLL(str(scripted_path))

    def script(rows, count=None, result=1):
        rows = np.ascontiguousarray(rows, dtype=np.float64).reshape(-1, 6)
        count = len(rows) if count is None else count
        lib.scripted_set_ik(rows.ctypes.data_as(ctypes.POINTER(ctypes.c_double)),
                            ctypes.c_int32(count), ctypes.c_int32(result))

    def last_rotation():
        out = np.zeros(9)
        lib.scripted_last_ik_rotation(out.ctypes.data_as(ctypes.POINTER(ctypes.c_double)))
        return out

    script.last_rotation = last_rotation
    return script


def _joint_degrees_reference(row):
    """The conversion written with numpy, as the robot's joint convention defines it."""
    degrees = np.rad2deg(np.asarray(row)) + OFFSETS
    for i in range(6):
        while degrees[i] < 0:
            degrees[i] += 360.0
        while degrees[i] >= 360:
            degrees[i] -= 360.0
    return degrees.tolist()


# --- module and class surface ---------------------------------------------------------------

def test_import_prints_nothing_and_loads_no_library(tmp_path):
    run = subprocess.run([sys.executable, "-c", "import velmora_servodeck.ik_solver.kinlink"],
                         cwd=tmp_path, capture_output=True, text=True, check=True)
    assert run.stdout == "" and run.stderr == ""


def test_module_and_class_texts():
    assert kinlink.__doc__.startswith("\n") and kinlink.__doc__.endswith(
        "\nProvides easy-to-use Python interface for forward and inverse kinematics\n")
    assert IKFastSolver.__doc__ == "Python wrapper for IKFast kinematics solver"
    assert IKFastSolver.__module__ == "velmora_servodeck.ik_solver.kinlink"
    assert kinlink.main.__doc__ == "Example usage"
    assert (kinlink.main.__qualname__, kinlink.main.__annotations__) == ("main", {})
    assert kinlink.np is np
    summaries = {
        "__init__": "Initialize the IKFast solver",
        "compute_fk": "Compute forward kinematics",
        "compute_ik": "Compute inverse kinematics",
        "rot_to_quat": "Convert rotation matrix to quaternion",
        "quat_to_rot": "Convert quaternion to rotation matrix",
        "velmora_ikfast_fk": "Compute forward kinematics with joint offsets and return rotation matrix",
        "velmora_ikfast_ik_from_R": "Compute inverse kinematics with joint offsets from rotation matrix",
    }
    for name, summary in summaries.items():
        assert getattr(IKFastSolver, name).__doc__.splitlines()[0] == summary
    assert "    xyz: End-effector position [x, y, z] in meters" in IKFastSolver.velmora_ikfast_ik_from_R.__doc__
    init = inspect.signature(IKFastSolver.__init__).parameters["library_path"]
    assert init.default is None and init.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert list(inspect.signature(IKFastSolver.velmora_ikfast_ik_from_R).parameters) == [
        "self", "xyz", "rotation_matrix"]
    assert list(inspect.signature(kinlink.main).parameters) == []


# --- construction: explicit path, loader errors, search -------------------------------------

def test_explicit_path_loads_without_search(scripted_path, monkeypatch, tmp_path):
    def no_system_query():
        raise AssertionError("an explicit path must not ask for the system's name")

    monkeypatch.setattr("platform.system", no_system_query)
    monkeypatch.chdir(tmp_path)
    solver = IKFastSolver(str(scripted_path))
    assert solver.num_joints == 6 and isinstance(solver.num_joints, int)
    assert IKFastSolver(library_path=str(scripted_path)).num_joints == 6


def test_missing_file_raises_loader_error(tmp_path):
    missing = tmp_path / "libkinlink.so"
    with pytest.raises(OSError) as caught:
        IKFastSolver(str(missing))
    assert type(caught.value) is OSError
    assert str(missing) in str(caught.value) and "No such file" in str(caught.value)


def test_library_lacking_a_function(lacking_path):
    with pytest.raises(AttributeError, match="ikfast_quat_to_rot"):
        IKFastSolver(str(lacking_path))


class _StrSubclass(str):
    pass


@pytest.mark.parametrize("value, type_name", [
    (b"libkinlink.so", "bytes"),
    (pathlib.Path("libkinlink.so"), "PosixPath"),
    (3, "int"),
    (_StrSubclass("libkinlink.so"), "_StrSubclass"),
])
def test_library_path_type_error(value, type_name):
    with pytest.raises(TypeError) as caught:
        IKFastSolver(value)
    text = f"Argument 'library_path' has incorrect type (expected str, got {type_name})"
    message = str(caught.value)
    if isinstance(value, str):
        # The refusal of subclasses is explained, in the text or (Python 3.12+) as a note.
        notes = getattr(caught.value, "__notes__", [])
        assert message.startswith(text) and "ubclasses" in message + " ".join(notes)
    else:
        assert message == text


def test_bad_calls_of_the_constructor(scripted_path):
    for call in (lambda: IKFastSolver(str(scripted_path), None), lambda: IKFastSolver(path=str(scripted_path))):
        with pytest.raises(TypeError):
            call()


@pytest.mark.parametrize("system, text", [("Linux", NOT_FOUND_LINUX), ("Darwin", NOT_FOUND_LINUX),
                                          ("Windows", NOT_FOUND_WINDOWS)])
def test_search_finds_nothing(system, text, tmp_path, monkeypatch):
    monkeypatch.setattr("platform.system", lambda: system)
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    with pytest.raises(FileNotFoundError) as caught:
        IKFastSolver()
    assert caught.value.args == (text,)


@pytest.mark.parametrize("layout, outcome", [
    # The first existing candidate is loaded, later ones are never looked at.
    ({"libkinlink.so": "good", "../lib/libkinlink.so": "lacking"}, "loaded"),
    ({"../lib/libkinlink.so": "lacking", "build/libkinlink.so": "good"}, AttributeError),
    ({"build/libkinlink.so": "good"}, "loaded"),
    # A directory counts as found; its load fails and no later candidate is tried.
    ({"libkinlink.so": "dir", "build/libkinlink.so": "good"}, OSError),
    ({"../lib/libkinlink.so": "dir", "build/libkinlink.so": "good"}, OSError),
])
def test_search_order(layout, outcome, tmp_path, monkeypatch, scripted_path, lacking_path):
    monkeypatch.setattr("platform.system", lambda: "Linux")
    work = tmp_path / "work"
    work.mkdir()
    sources = {"good": scripted_path, "lacking": lacking_path}
    for relative, kind in layout.items():
        target = work / relative
        if kind == "dir":
            target.mkdir(parents=True)
        else:
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(sources[kind], target)
    monkeypatch.chdir(work)
    if outcome == "loaded":
        assert IKFastSolver().num_joints == 6
    else:
        with pytest.raises(outcome):
            IKFastSolver()


def test_empty_path_goes_to_the_loader_unsearched(tmp_path, monkeypatch, scripted_path):
    shutil.copy(scripted_path, tmp_path / "libkinlink.so")
    monkeypatch.chdir(tmp_path)
    with pytest.raises((OSError, AttributeError)):
        IKFastSolver("")


# --- typed calls: argument refusals ---------------------------------------------------------

class _ListSubclass(list):
    pass


@pytest.mark.parametrize("value, type_name", [
    ((180, 90, 83, 30, 110, 30), "tuple"),
    (np.array([180, 90, 83, 30, 110, 30]), "numpy.ndarray"),
    (None, "NoneType"),
])
def test_exact_list_rule(solver, value, type_name):
    with pytest.raises(TypeError) as caught:
        solver.velmora_ikfast_fk(value)
    assert str(caught.value) == f"Argument 'degrees_list' has incorrect type (expected list, got {type_name})"
    xyz = None if value is None else value[:3]
    with pytest.raises(TypeError) as caught:
        solver.velmora_ikfast_ik_from_R(xyz, np.eye(3))
    assert str(caught.value) == f"Argument 'xyz' has incorrect type (expected list, got {type_name})"


def test_exact_list_rule_refuses_subclasses(solver):
    for call in (lambda: solver.velmora_ikfast_fk(_ListSubclass([180, 90, 83, 30, 110, 30])),
                 lambda: solver.velmora_ikfast_ik_from_R(xyz=_ListSubclass([0.3, 0, 0.4]), rotation_matrix=np.eye(3))):
        with pytest.raises(TypeError, match=r"expected list, got _ListSubclass"):
            call()


@pytest.mark.parametrize("angles, count", [([0.0] * 5, 5), ([0.0] * 7, 7), ([], 0)])
def test_compute_fk_joint_count(solver, angles, count):
    with pytest.raises(ValueError) as caught:
        solver.compute_fk(angles)
    assert str(caught.value) == f"Expected 6 joint angles, got {count}"


@pytest.mark.parametrize("degrees", [[180], [180, 90, 83, 30, 110]])
def test_velmora_fk_refuses_all_but_six_joints(solver, degrees):
    with pytest.raises(ValueError, match=f"Expected 6 joint angles, got {len(degrees)}"):
        solver.velmora_ikfast_fk(degrees)


@pytest.mark.parametrize("call, error", [
    (lambda s: s.compute_fk([[0.0]] * 6), TypeError),             # two dimensions
    (lambda s: s.velmora_ikfast_fk(["180", 90, 83, 30, 110, 30]), TypeError),
    (lambda s: s.rot_to_quat(np.eye(3)[:, :2]), ValueError),      # 6 values, the library reads 9
    (lambda s: s.rot_to_quat(np.zeros(10)), ValueError),
    (lambda s: s.quat_to_rot([1.0, 0.0, 0.0]), ValueError),       # 3 values, the library reads 4
    (lambda s: s.quat_to_rot([1.0, 0.0, 0.0, 0.0, 0.0]), ValueError),
    (lambda s: s.quat_to_rot(np.zeros((4, 1))), TypeError),       # not flattened: two dimensions
])
def test_argument_refusals(solver, call, error):
    with pytest.raises(error):
        call(solver)


@pytest.mark.parametrize("position", [[0.1, 0.2], [0.1, 0.2, 0.3, 0.4]])
@pytest.mark.parametrize("rotation", [np.eye(3), np.zeros(9)])
def test_compute_ik_position_checked_first(solver, position, rotation):
    with pytest.raises(ValueError) as caught:
        solver.compute_ik(position, rotation)
    assert str(caught.value) == "Position must be [x, y, z]"


@pytest.mark.parametrize("shape", [(9,), (1, 4), (4, 1), (3, 4), ()])
def test_compute_ik_rotation_shape(solver, shape):
    with pytest.raises(ValueError) as caught:
        solver.compute_ik([0.3, 0.0, 0.4], np.zeros(shape))
    assert str(caught.value) == "Rotation must be 3x3 matrix or quaternion [w, x, y, z]"


def test_compute_ik_needs_a_shaped_rotation(solver):
    with pytest.raises(AttributeError):
        solver.compute_ik([0.3, 0.0, 0.4], np.eye(3).tolist())


# --- the loaded library's own functions -----------------------------------------------------

def test_lib_exposes_the_five_functions(solver, script_ik):
    lib = solver.lib
    assert lib.ikfast_get_num_joints() == 6
    eetrans, eerot = np.zeros(3), np.zeros(9)
    assert lib.ikfast_compute_fk(np.arange(6.0), eetrans, eerot) is None
    assert eetrans.tolist() == [0.0, 1.0, 2.0] and eerot[:3].tolist() == [3.0, 4.0, 5.0]
    script_ik(np.ones((2, 6)))
    rows, count = np.zeros(48), ctypes.c_int32(0)
    assert lib.ikfast_compute_ik(np.zeros(3), np.eye(3).ravel(), rows, ctypes.byref(count)) == 1
    assert count.value == 2 and rows[:12].tolist() == [1.0] * 12 and not rows[12:].any()
    quat, rot = np.zeros(4), np.zeros(9)
    lib.ikfast_rot_to_quat(np.arange(9.0), quat)
    lib.ikfast_quat_to_rot(np.arange(4.0), rot)
    assert quat.tolist() == [0.0, 1.0, 2.0, 3.0] and rot[:4].tolist() == [0.0, 1.0, 2.0, 3.0]


@pytest.mark.parametrize("joints", [
    [0.0] * 6,
    np.zeros(6, dtype=np.float32),
    np.zeros(6, dtype=np.int64),
    np.zeros((2, 3)),
    np.zeros(12)[::2],
    np.zeros(5),                # the library would read a sixth value past the end
    None,
])
def test_lib_refuses_arrays_before_the_library_runs(solver, joints):
    eetrans = np.full(3, 7.0)
    with pytest.raises((TypeError, ValueError), match="argument 1"):
        solver.lib.ikfast_compute_fk(joints, eetrans, np.zeros(9))
    assert eetrans.tolist() == [7.0] * 3


def test_lib_refuses_short_or_read_only_outputs(solver):
    read_only = np.zeros(9)
    read_only.flags.writeable = False
    for call in (lambda: solver.lib.ikfast_compute_ik(np.zeros(3), np.zeros(9), np.zeros(47), ctypes.c_int32()),
                 lambda: solver.lib.ikfast_quat_to_rot(np.zeros(4), read_only),
                 lambda: solver.lib.ikfast_compute_ik(np.zeros(3), np.zeros(9), np.zeros(48), ctypes.c_int16())):
        with pytest.raises((TypeError, ValueError)):
            call()


# --- typed calls: what crosses the boundary -------------------------------------------------

def test_compute_fk_copies_in_and_returns_new_arrays(solver):
    angles = np.array([0.1, 0.2, 0.3, 0.4, 0.5, 0.6])
    before = angles.copy()
    first = solver.compute_fk(angles)
    second = solver.compute_fk([1, 2, 3, 4, 5, 6])
    np.testing.assert_array_equal(angles, before)
    np.testing.assert_array_equal(first[0], [0.1, 0.2, 0.3])
    np.testing.assert_array_equal(first[1][0], [0.4, 0.5, 0.6])
    np.testing.assert_array_equal(second[0], [1.0, 2.0, 3.0])
    assert first[0].dtype == np.float64 and first[1].shape == (3, 3)
    assert not np.shares_memory(first[0], second[0])


def test_compute_ik_hands_rotation_row_major_and_quaternions_through_the_library(solver, script_ik):
    script_ik(np.zeros((1, 6)))
    rotation = np.arange(9.0).reshape(3, 3)
    solver.compute_ik([0.3, 0.0, 0.4], rotation)
    np.testing.assert_array_equal(script_ik.last_rotation(), rotation.ravel())
    solver.compute_ik([0.3, 0.0, 0.4], np.array([0.5, 0.6, 0.7, 0.8]))
    # The stand-in's quat_to_rot puts the quaternion in the first four elements.
    np.testing.assert_array_equal(script_ik.last_rotation(), [0.5, 0.6, 0.7, 0.8, 0, 0, 0, 0, 0])


def test_compute_ik_returns_independent_rows(solver, script_ik):
    rows = np.arange(12.0).reshape(2, 6)
    script_ik(rows)
    solutions = solver.compute_ik([0.3, 0.0, 0.4], np.eye(3))
    assert len(solutions) == 2 and all(s.shape == (6,) for s in solutions)
    np.testing.assert_array_equal(solutions, rows)
    solutions[0][:] = -1.0
    np.testing.assert_array_equal(solutions[1], rows[1])
    np.testing.assert_array_equal(solver.compute_ik([0.3, 0.0, 0.4], np.eye(3))[0], rows[0])


def _unaligned(values):
    raw = np.zeros(np.asarray(values).size * 8 + 1, dtype=np.uint8)
    array = raw[1:].view(np.float64).reshape(np.shape(values))
    array[...] = values
    return array


def _every_other_column(values):
    values = np.asarray(values, dtype=np.float64)
    wide = np.zeros(values.shape[:-1] + (2 * values.shape[-1],))
    wide[..., ::2] = values
    return wide[..., ::2]


_ROTATION = np.arange(1.0, 10.0).reshape(3, 3)


@pytest.mark.parametrize("rotation", [
    _ROTATION,
    np.asfortranarray(_ROTATION),
    _ROTATION.T.copy().T,                       # a transposed view of a copy
    _every_other_column(_ROTATION),
    _ROTATION.astype(np.float32),
    _ROTATION.astype(">f8"),
    _ROTATION.astype(np.int64),
    _unaligned(_ROTATION),
    _ROTATION.view(type("NdarraySubclass", (np.ndarray,), {})),
], ids=["c", "fortran", "view", "strided", "float32", "big-endian", "int", "unaligned", "subclass"])
def test_rotation_reaches_the_library_row_major_whatever_its_layout(solver, script_ik, rotation):
    script_ik([_solver_row()])
    expected = [_joint_degrees_reference(_solver_row())]
    assert solver.velmora_ikfast_ik_from_R([0.3, 0.0, 0.4], rotation) == expected
    np.testing.assert_array_equal(script_ik.last_rotation(), _ROTATION.ravel())


@pytest.mark.parametrize("quaternion", [
    np.array([0.5, 0.6, 0.7, 0.8]),
    _every_other_column([0.5, 0.6, 0.7, 0.8]),
    _unaligned([0.5, 0.6, 0.7, 0.8]),
    np.array([0.5, 0.6, 0.7, 0.8], dtype=">f8"),
], ids=["c", "strided", "unaligned", "big-endian"])
def test_quaternion_reaches_the_library_as_its_matrix(solver, script_ik, quaternion):
    script_ik([_solver_row()])
    assert len(solver.velmora_ikfast_ik_from_R([0.3, 0.0, 0.4], quaternion)) == 1
    # The stand-in's quat_to_rot puts the quaternion in the first four elements, the rest stays 0.
    np.testing.assert_array_equal(script_ik.last_rotation(), [0.5, 0.6, 0.7, 0.8, 0, 0, 0, 0, 0])


@pytest.mark.parametrize("xyz", [
    [0.3, 0.0, 0.4], [0.3, 0, 0.4], [np.float64(0.3), False, 0.4], [np.int64(0), 0, 1], ["0.3", 0, 0.4],
    [0.3, None, 0.4],
])
def test_position_numbers_of_any_kind_numpy_takes(solver, script_ik, xyz):
    script_ik([_solver_row()])
    assert solver.velmora_ikfast_ik_from_R(xyz, np.eye(3)) == [_joint_degrees_reference(_solver_row())]


@pytest.mark.parametrize("xyz, error", [
    ([0.3, [0.0], 0.4], ValueError), ([0.3, "x", 0.4], ValueError), ([10 ** 400, 0, 0], OverflowError),
    ([0.3, 0.4], ValueError), ([0.3, 0.0, 0.4, 0.0], ValueError),
])
def test_position_refusals_pass_through(solver, script_ik, xyz, error):
    script_ik([_solver_row()])
    with pytest.raises(error):
        solver.velmora_ikfast_ik_from_R(xyz, np.eye(3))


@pytest.mark.parametrize("count, result", [(2, 0), (0, 1)])
def test_compute_ik_failure_discards_rows(solver, script_ik, count, result):
    script_ik(np.ones((2, 6)), count=count, result=result)
    assert solver.compute_ik([0.3, 0.0, 0.4], np.eye(3)) == []
    assert solver.velmora_ikfast_ik_from_R([0.3, 0.0, 0.4], np.eye(3)) == []


def test_more_solutions_than_the_buffer_holds_is_refused(solver, script_ik):
    script_ik(np.zeros((9, 6)))
    with pytest.raises(RuntimeError, match="9 solutions"):
        solver.compute_ik([0.3, 0.0, 0.4], np.eye(3))
    script_ik(np.zeros((8, 6)))
    assert len(solver.compute_ik([0.3, 0.0, 0.4], np.eye(3))) == 8


# --- robot joint convention -----------------------------------------------------------------

@pytest.mark.parametrize("degrees", [
    [180, 90, 83, 30, 110, 30],
    [180.0, 90.5, 83, 30.25, 110, 30],
    [400, 0, 0, 0, 0, 0],           # out of range converts silently
    [True, -720, 1e6, 0.1, 359.999, 12],
])
def test_velmora_fk_converts_like_numpy(solver, degrees):
    position, rotation = solver.velmora_ikfast_fk(degrees)
    expected = np.deg2rad(np.array(degrees) - OFFSETS)
    np.testing.assert_array_equal(np.concatenate([position, rotation[0]]), expected)


def _solver_row(joint=None, degrees=None, radians=None):
    """Solver radians of the zero pose, one joint changed."""
    row = np.zeros(6)
    if joint is not None:
        row[joint] = np.deg2rad(degrees) if radians is None else radians
    return row


@pytest.mark.parametrize("row, kept", [
    (_solver_row(), True),
    (_solver_row(0, radians=-np.pi / 2), True),                          # joint 1: 90.0
    (_solver_row(0, radians=np.pi), True),                               # 360.0 wraps to 0.0
    (_solver_row(0, radians=-np.pi), True),                              # 0.0 on the lower limit
    (_solver_row(0, 160.0), True),                                       # 340.0 exactly: inclusive
    (_solver_row(0, 160.0000001), False),                                 # 340.0000001
    (_solver_row(1, radians=np.pi / 2), True),                           # joint 2 at 180.0
    (_solver_row(1, radians=np.nextafter(-np.pi / 2, -np.inf)), True),   # -1.4e-14 ends as 0.0
    (_solver_row(3, -40.0), False),                                      # joint 4: 350 > 335
    (_solver_row(2, 81.0), False),                                       # joint 3: 164 > 163
    (_solver_row(3, radians=4 * np.pi + 0.1), True),                     # whole turns off
])
def test_ik_solutions_wrapped_and_limited(solver, script_ik, row, kept):
    script_ik([row])
    result = solver.velmora_ikfast_ik_from_R([0.3, 0.0, 0.4], np.eye(3))
    if not kept:
        assert result == []
        return
    (solution,) = result
    assert solution == _joint_degrees_reference(row)
    assert all(type(v) is float for v in solution)
    assert all(0.0 <= v <= limit for v, limit in zip(solution, LIMITS))


def test_hair_below_zero_ends_at_zero(solver, script_ik):
    script_ik([_solver_row(1, radians=np.nextafter(-np.pi / 2, -np.inf))])
    (solution,) = solver.velmora_ikfast_ik_from_R([0.3, 0.0, 0.4], np.eye(3))
    assert solution[1] == 0.0


def test_ik_keeps_library_order_and_duplicates(solver, script_ik):
    rows = [_solver_row(0, 10.0), _solver_row(3, -40.0), _solver_row(0, 10.0), _solver_row(0, -20.0)]
    script_ik(rows)
    result = solver.velmora_ikfast_ik_from_R(xyz=[0.3, 0.0, 0.4], rotation_matrix=np.eye(3))
    assert result == [_joint_degrees_reference(rows[i]) for i in (0, 2, 3)]
    assert result[0] == result[1] and result[0] is not result[1]


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_ik_drops_solutions_that_are_not_numbers(solver, script_ik, bad):
    script_ik([_solver_row(2, radians=bad), _solver_row()])
    assert solver.velmora_ikfast_ik_from_R([0.3, 0.0, 0.4], np.eye(3)) == [_joint_degrees_reference(_solver_row())]
