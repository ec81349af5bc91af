"""The controller solves through the kinematics library only while its ikfast_solver is the
IKFastSolver its constructor made, with that class's own velmora_ikfast_ik_from_R; every other
solver is asked through Python, and both ways plan the same."""

import ctypes
import math
import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pytest

from velmora_servodeck import servodeck
from velmora_servodeck.ik_solver.kinlink import IKFastSolver

from helpers import OFFSETS, joints_at_start, motor

FIXTURES = pathlib.Path(__file__).parent / "fixtures" / "kinlink"
TARGET = [300, 20, 400]


class Forwarding:
    """A host's solver object that hands every call to the real one and counts the IK calls."""

    def __init__(self, real):
        self.real = real
        self.ik_calls = 0

    def velmora_ikfast_fk(self, degrees_list):
        return self.real.velmora_ikfast_fk(degrees_list)

    def velmora_ikfast_ik_from_R(self, xyz, rotation_matrix):
        self.ik_calls += 1
        return self.real.velmora_ikfast_ik_from_R(xyz, rotation_matrix)


def plans(mc):
    mc.last_degrees = motor(joints_at_start(mc))
    normal = mc.ik_normal_move(TARGET)
    mc.last_degrees = motor(joints_at_start(mc))
    return normal, mc.ik_linear_move(TARGET, step_size=20)


def patched_class(mc, monkeypatch):
    calls = []
    own = IKFastSolver.velmora_ikfast_ik_from_R

    def counted(self, xyz, rotation_matrix):
        calls.append(1)
        return own(self, xyz, rotation_matrix)

    monkeypatch.setattr(IKFastSolver, "velmora_ikfast_ik_from_R", counted)
    return lambda: len(calls)


def subclass_object(mc, monkeypatch):
    class Sub(IKFastSolver):
        calls = 0

        def velmora_ikfast_ik_from_R(self, xyz, rotation_matrix):
            Sub.calls += 1
            return super().velmora_ikfast_ik_from_R(xyz, rotation_matrix)

    mc.ikfast_solver = Sub(_library_path())
    return lambda: Sub.calls


def host_object(mc, monkeypatch):
    mc.ikfast_solver = Forwarding(mc.ikfast_solver)
    return lambda: mc.ikfast_solver.ik_calls


def _library_path():
    return str(pathlib.Path(servodeck.__file__).parent / "ik_solver" / "libkinlink.so")


@pytest.mark.parametrize("depart", [patched_class, subclass_object, host_object])
def test_any_other_solver_is_asked_through_python_and_plans_the_same(mc, monkeypatch, depart):
    own_normal, own_line = plans(mc)
    ik_calls = depart(mc, monkeypatch)
    normal, line = plans(mc)
    assert ik_calls() == 1 + len(line)
    assert normal == own_normal and line == own_line
    assert all(type(value) is float for entry in line for value in entry)


@pytest.fixture(scope="module")
def scripted_path(tmp_path_factory):
    compiler = shutil.which("cc")
    if compiler is None:
        pytest.skip("no C compiler to build the stand-in kinematics library")
    target = tmp_path_factory.mktemp("scripted") / "libscripted.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", str(target),
                    str(FIXTURES / "scripted_kinematics.c")], check=True)
    return target


def test_another_ikfast_solver_object_is_not_the_constructors(mc, scripted_path):
    # Of the very same class, but loaded from another library: its answers are the ones used.
    answer = [100.0, 50.0, 60.0, 70.0, 80.0, 90.0]
    rows = np.array([math.radians(d - o) for d, o in zip(answer, OFFSETS)], dtype=np.float64)
    ctypes.CDLL(str(scripted_path)).scripted_set_ik(
        rows.ctypes.data_as(ctypes.POINTER(ctypes.c_double)), ctypes.c_int32(1), ctypes.c_int32(1))
    real = mc.ik_normal_move(TARGET)
    mc.ikfast_solver = IKFastSolver(str(scripted_path))
    assert mc.ik_normal_move(TARGET) == pytest.approx(answer) and real != pytest.approx(answer)


def _mappings_from_the_start(path):
    """The process's mappings of the file at its first byte: one for each time it is mapped."""
    real = os.path.realpath(path)
    with open("/proc/self/maps") as maps:
        fields = [line.split(maxsplit=5) for line in maps]
    return [f for f in fields if len(f) == 6 and f[5].rstrip("\n") == real and int(f[2], 16) == 0]


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads the process's mappings")
def test_the_solver_and_the_controller_share_one_mapping_of_the_library(mc, tmp_path):
    # The binding and the controller each load the library by its path; the loader hands out the
    # one it holds, to another spelling of the same file too.
    os.symlink(_library_path(), tmp_path / "libkinlink.so")
    another = IKFastSolver(str(tmp_path / "libkinlink.so"))
    assert another.num_joints == 6 and mc.ik_normal_move(TARGET) is not None
    assert len(_mappings_from_the_start(_library_path())) == 1
