"""What inspect.signature and help() tell a host about the methods of MotorControl and IKFastSolver."""

import inspect
import os
import pydoc

import pytest

import velmora_servodeck.ik_solver as ik_solver_package
from velmora_servodeck import servodeck
from velmora_servodeck.ik_solver.kinlink import IKFastSolver

MotorControl = servodeck.MotorControl

# Every method of MotorControl in class order, with its parameters after `self`.
MOTOR_CONTROL = [
    ("set_language", "lang_code"),
    ("_t", "key, **kwargs"),
    ("__init__", "usb_id=1, use_robodk=False"),
    ("set_emergency_stop", "active=True"),
    ("closeCAN", ""),
    ("convert_motor_angles", "q_list"),
    ("calculate_T_based_on_degrees", "q_list"),
    ("_select_nearest_ik_solution", "solutions, current_degrees"),
    ("calculate_T_based_on_position", "xyz, rotation_zyx"),
    ("ik_normal_move", "xyz=[0, 0, 0], rotation_degrees=[90, 0, 180], rotation_mode='zyx'"),
    ("ik_linear_move", "xyz, rotation_degrees=[90, 0, 180], rotation_mode='zyx', step_size=8"),
    ("WriteMessages", "address, data, low_priority=False"),
    ("ReadMessages", ""),
    ("speed_mode", "address, direction, speed, acceleration, sync_flag=0"),
    ("position_mode", "address, direction, speed, acceleration, pulse_count, position_mode_flag, sync_flag=0"),
    ("read_zero_parameters", "address=256, output=True"),
    ("trigger_home", "address, home_mode, sync_flag=0"),
    ("read_system_params", "address"),
    ("emergency_stop", "sync_flag=0"),
    ("sync_motion", "address"),
    ("reCalculateTime", "degree, acc_fake, v_rpm"),
    ("execute_motors_degrees_normal", "degree_list, speed_ratio=1"),
    ("calcualte_motors_time_for_one_step_linear", "degree_list"),
    ("execute_motors_for_all_steps", "time_list_group"),
    ("delayed_motor_start", "motor_id, speed, acc, pulse_count, delay, start_time"),
    ("motor_start", "motor_id, speed, acc, pulse_count, delay"),
    ("ros2_linear_move_execute", "position, rotation, rotation_mode='zyx', step_size=8.0"),
    ("gripper_on", ""),
    ("gripper_off", ""),
    ("servo_gripper", "degree"),
    ("enable_motors", "enable=True"),
    ("read_motor_angles", "timeout=0.05"),
    ("dynamic_move", "goal_pos, current_joint_pulses, motors_max_speed"),
    ("dynamic_move_with_velocity", "trajectory_point=None"),
    ("read_motor_angles_old", ""),
    ("set_free_mode", "enable=1"),
    ("_robodk_simulation", ""),
    ("robodk_MoveJ", "degrees"),
    ("robodk_simulation", "enable=True"),
    ("check_home_status", "address"),
    ("sequential_home_all", ""),
    ("__del__", ""),
]


def test_class_namespace_holds_lang_and_the_methods_in_class_order():
    # What the class needs for its objects' attributes may follow them.
    listed = ["__module__", "__doc__", "lang"] + [name for name, _ in MOTOR_CONTROL]
    assert list(vars(MotorControl))[:len(listed)] == listed


# IKFastSolver's methods carry their annotations as texts, as a Python-written class shows them.
IK_FAST_SOLVER = [
    ("__init__", "library_path: 'Optional[str]' = None", ""),
    ("compute_fk", "joint_angles: 'np.ndarray'", " -> 'Tuple[np.ndarray, np.ndarray]'"),
    ("compute_ik", "position: 'np.ndarray', rotation: 'np.ndarray'", " -> 'List[np.ndarray]'"),
    ("rot_to_quat", "rotation_matrix: 'np.ndarray'", " -> 'np.ndarray'"),
    ("quat_to_rot", "quaternion: 'np.ndarray'", " -> 'np.ndarray'"),
    ("velmora_ikfast_fk", "degrees_list: 'List[float]'", " -> 'Tuple[np.ndarray, np.ndarray]'"),
    ("velmora_ikfast_ik_from_R", "xyz: 'List[float]', rotation_matrix: 'np.ndarray'",
     " -> 'List[List[float]]'"),
]

# The documentation texts that belong to the program itself.
FIXED_DOCS = {
    "convert_motor_angles": "DH模型逆解角度转为电机运动角度",
    "trigger_home": "触发回零",
    "check_home_status": "检查回零状态标志位",
    "read_motor_angles_old": "读取6个电机的当前角度，并按减速比计算实际角度\n:return: list，包含6个电机的实际角度信息",
    "sequential_home_all": "依次回零电机，等待每个电机回零完成后再触发下一个电机",
}


@pytest.fixture(scope="module")
def controller():
    """An object whose methods are bound; its channel does not have to open."""
    mc = MotorControl(usb_id=6)
    yield mc
    mc.closeCAN()


@pytest.fixture(scope="module")
def solver():
    return IKFastSolver(os.path.join(os.path.dirname(ik_solver_package.__file__), "libkinlink.so"))


@pytest.mark.parametrize("name, parameters", MOTOR_CONTROL, ids=[name for name, _ in MOTOR_CONTROL])
def test_motor_control_signature(controller, name, parameters):
    self_first = "self, " + parameters if parameters else "self"
    assert str(inspect.signature(getattr(MotorControl, name))) == "(" + self_first + ")"
    assert str(inspect.signature(getattr(controller, name))) == "(" + parameters + ")"
    doc = getattr(MotorControl, name).__doc__
    assert doc == FIXED_DOCS.get(name, doc) and "--" not in doc and doc.strip()


@pytest.mark.parametrize("name, parameters, returns", IK_FAST_SOLVER, ids=[name for name, *_ in IK_FAST_SOLVER])
def test_ik_fast_solver_signature(solver, name, parameters, returns):
    method = getattr(IKFastSolver, name)
    signature = inspect.signature(method)
    assert str(signature) == "(self, " + parameters + ")" + returns
    assert str(inspect.signature(getattr(solver, name))) == "(" + parameters + ")" + returns
    # What the signature shows is what the function object holds, as for a function written in
    # Python: the defaults (None when there are none) and the annotations, texts never evaluated.
    defaults = tuple(p.default for p in signature.parameters.values() if p.default is not p.empty)
    assert method.__defaults__ == (defaults or None)
    shown = {p.name: p.annotation for p in signature.parameters.values() if p.annotation is not p.empty}
    if signature.return_annotation is not signature.empty:
        shown["return"] = signature.return_annotation
    assert method.__annotations__ == shown and all(type(text) is str for text in shown.values())
    assert method.__qualname__ == "IKFastSolver." + name


@pytest.mark.parametrize("name, call", [
    ("ik_normal_move", lambda mc, solver: mc.ik_normal_move([0, 0, 0], [0, 0, 0], "zyx", 1)),
    ("ik_normal_move", lambda mc, solver: MotorControl.ik_normal_move(object(), [0, 0, 0])),
    ("ik_linear_move", lambda mc, solver: mc.ik_linear_move()),
    ("ik_linear_move", lambda mc, solver: mc.ik_linear_move([0, 0, 0], step=8)),
    ("compute_fk", lambda mc, solver: solver.compute_fk()),
    ("__init__", lambda mc, solver: IKFastSolver(None, None)),
])
def test_a_refused_call_names_the_method(controller, solver, name, call):
    with pytest.raises(TypeError, match=rf"^{name}\(\): incompatible (function|constructor) arguments"):
        call(controller, solver)


def test_help_shows_every_method_with_its_signature():
    text = pydoc.render_doc(MotorControl, renderer=pydoc.plaintext)
    assert "电机控制类" in text
    # Newer pydoc breaks a long signature over lines.
    def packed(text):
        return "".join(text.replace("|", " ").split())
    shown = [(name, parameters) for name, parameters in MOTOR_CONTROL if pydoc.visiblename(name)]
    missing = [name for name, parameters in shown
               if packed(f"{name}(self{', ' if parameters else ''}{parameters})") not in packed(text)]
    assert missing == []


def test_the_shown_default_lists_are_those_the_calls_receive():
    for name in ("ik_normal_move", "ik_linear_move"):
        method = getattr(MotorControl, name)
        shown = [p.default for p in inspect.signature(method).parameters.values()
                 if p.default is not inspect.Parameter.empty]
        assert all(a is b for a, b in zip(shown, method.__defaults__)) and len(shown) == len(method.__defaults__)
