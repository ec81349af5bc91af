"""The controller module's load, its message catalogue, and message lookup."""

import json
import string
import subprocess
import sys

import pytest

from velmora_servodeck import servodeck

# key, Chinese text, English text, in catalogue order.
CATALOGUE = [
    ('can_init_ok',
     'CAN通信初始化成功！',
     'CAN communication initialized successfully!'),
    ('can_init_fail',
     'CAN通信初始化失败！检查驱动或者硬件是否连接正常！不要启动多个窗口！错误码：{code}',
     'CAN communication initialization failed! Check driver or hardware connection! Do not start multiple windows! Error code: {code}'),
    ('can_init_exception',
     'CAN通信初始化异常：{err}',
     'CAN communication initialization exception: {err}'),
    ('emergency_on',
     '紧急停止已激活！',
     'Emergency stop activated!'),
    ('emergency_off',
     '紧急停止解除，恢复运动。',
     'Emergency stop released, resuming motion.'),
    ('emergency_block',
     '紧急停止状态，无法执行新的运动命令！',
     'Emergency stop active, cannot execute new motion command!'),
    ('emergency_ignore',
     '紧急停止状态下，忽略新命令：{data}',
     'Emergency stop active, ignoring new command: {data}'),
    ('ik_no_solution',
     'Step {step}: 无法找到逆解',
     'Step {step}: No IK solution found'),
    ('ik_time',
     'IK计算时间: {time}',
     'IK calculation time: {time}'),
    ('ik_points_insufficient',
     '规划数据点不足，无法完成直线运动',
     'Insufficient planning points, cannot complete linear motion'),
    ('ik_points_sufficient',
     '规划数据点充足，执行直线运动...',
     'Sufficient planning points, executing linear motion...'),
    ('zero_mode',
     '回零模式：{val}',
     'Zero mode: {val}'),
    ('zero_dir',
     '回零方向：{val}',
     'Zero direction: {val}'),
    ('zero_speed',
     '回零转速：{val}',
     'Zero speed: {val}'),
    ('zero_timeout',
     '回零超时时间：{val}, 对应的值：{ival}',
     'Zero timeout: {val}, value: {ival}'),
    ('zero_inf_speed',
     '无限位碰撞回零检测转速：{val}, 对应的值：{ival}',
     'Infinite zero speed: {val}, value: {ival}'),
    ('zero_inf_current',
     '无限位碰撞回零检测电流：{val}, 对应的值：{ival} （重点!!! ）',
     'Infinite zero current: {val}, value: {ival} (important!)'),
    ('zero_inf_time',
     '无限位碰撞回零检测时间：{val}, 对应的值：{ival}',
     'Infinite zero time: {val}, value: {ival}'),
    ('zero_auto',
     '是否使能上电自动触发回零功能：{val}',
     'Auto zero on power: {val}'),
    ('home_check_current',
     '检查电机 0x400 回零设置电流是否大于400...',
     'Checking if motor 0x400 zero current > 400...'),
    ('home_current_high',
     '电机 0x400 回零设置电流>400，保护关节，终止回零！',
     'Motor 0x400 zero current > 400, protecting joint, aborting zero!'),
    ('home_current_ok',
     '电机 0x400 回零设置电流<=400，继续回零...',
     'Motor 0x400 zero current <= 400, continuing zero...'),
    ('degree_negative',
     'degree_list中有负数，请检查',
     'degree_list contains negative value, please check'),
    ('degree1_range',
     '电机1角度超出范围',
     'Motor 1 angle out of range'),
    ('degree2_range',
     '电机2角度超出范围',
     'Motor 2 angle out of range'),
    ('degree3_range',
     '电机3角度超出范围',
     'Motor 3 angle out of range'),
    ('degree4_range',
     '电机4角度超出范围',
     'Motor 4 angle out of range'),
    ('degree5_range',
     '电机5角度超出范围',
     'Motor 5 angle out of range'),
    ('degree6_range',
     '电机6角度超出范围',
     'Motor 6 angle out of range'),
    ('last_none',
     'last_degrees 包含 None 值，无法继续: {val}',
     'last_degrees contains None, cannot continue: {val}'),
    ('last_none_raise',
     'last_degrees 包含 None 值',
     'last_degrees contains None'),
    ('motors_no_move',
     '所有电机都不需要转动',
     'No motors need to move'),
    ('motor_no_solution',
     'Motor {idx}: 无解，需要调整加速度或者时间',
     'Motor {idx}: No solution, adjust acceleration or time'),
    ('can_angle_lost',
     '因CAN总线阻塞，部分电机角度数据丢失，: {angles}，请稍后再试',
     'Some motor angle data lost due to CAN bus block: {angles}, please try again later'),
    ('robodk_started',
     'ROBO模拟已经启动过...',
     'ROBO simulation already started...'),
    ('robodk_start',
     'ROBO模拟已经启动',
     'ROBO simulation started'),
    ('robodk_not_running',
     'Robodk模拟未在运行中...',
     'Robodk simulation not running...'),
    ('robodk_stopped',
     'ROBODK模拟已停止',
     'ROBODK simulation stopped'),
    ('robodk_fail',
     'Failed: {err}',
     'Failed: {err}'),
    ('robodk_degrees',
     '{degrees}',
     '{degrees}'),
    ('emergency_motor_ignore',
     '紧急停止状态下，电机{idx}启动命令被忽略',
     'Emergency stop active, motor {idx} start command ignored'),
    ('home_start',
     '开始触发电机 {addr} 回零...',
     'Start homing motor {addr}...'),
]


def placeholders(template):
    return {name for _, name, _, _ in string.Formatter().parse(template) if name}


def test_import_greets_once_and_binds_the_adapter_names():
    code = ("import velmora_servodeck.servodeck as s, velmora_servodeck.servodeck; "
            "import velmora_servodeck.PCANBasic as p; "
            "print(all(getattr(s, n) is getattr(p, n) for n in "
            "('PCANBasic', 'TPCANMsg', 'PCAN_USBBUS1', 'PCAN_ERROR_OK', 'PCAN_NONEBUS')))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.splitlines() == ["servodeck loaded", "True"]


# A module the load needs, and how a finder makes its import fail.
IMPORT_FAILURES = [
    ("numpy", "missing"),
    ("spatialmath", "missing"),
    ("spatialmath", "raising"),
    ("velmora_servodeck.ik_solver.kinlink", "missing"),     # last: numpy and spatialmath load here
]

IMPORT_FAILURE_SCRIPT = """
import importlib.abc, importlib.util, json, sys

class Failing(importlib.abc.MetaPathFinder, importlib.abc.Loader):
    def __init__(self, name, how):
        self.name, self.how = name, how
    def find_spec(self, name, path, target=None):
        if name != self.name:
            return None
        if self.how == "missing":
            raise ModuleNotFoundError(f"No module named {name!r}", name=name)
        return importlib.util.spec_from_loader(name, self)
    def exec_module(self, module):
        raise ValueError("broken while loading")

results = []
for name, how in json.loads(sys.argv[1]):
    sys.meta_path.insert(0, Failing(name, how))
    try:
        import velmora_servodeck.servodeck
        results.append(None)
    except BaseException as e:
        results.append([type(e).__name__, getattr(e, "name", None), str(e), e.__cause__ is None,
                        "velmora_servodeck.servodeck" in sys.modules])
    del sys.meta_path[0]
import velmora_servodeck.servodeck                 # nothing half-built stands in the way
results.append(hasattr(velmora_servodeck.servodeck, "MotorControl"))
print(json.dumps(results))
"""


def test_a_failing_import_step_raises_its_own_exception():
    run = subprocess.run([sys.executable, "-c", IMPORT_FAILURE_SCRIPT, json.dumps(IMPORT_FAILURES)],
                         capture_output=True, text=True, check=True)
    *failures, loaded = json.loads(run.stdout.splitlines()[-1])
    assert loaded is True
    assert run.stdout.count("servodeck loaded") == 1     # only the last import got that far
    for (name, how), failure in zip(IMPORT_FAILURES, failures):
        if how == "missing":
            expected = ["ModuleNotFoundError", name, f"No module named {name!r}", True, False]
        else:
            expected = ["ValueError", None, "broken while loading", True, False]
        assert failure == expected, name


def test_catalogue_holds_42_keys_in_both_languages_exactly():
    assert list(servodeck._core_translations) == ["zh", "en"]
    assert list(servodeck._core_translations["zh"].items()) == [(k, zh) for k, zh, _ in CATALOGUE]
    assert list(servodeck._core_translations["en"].items()) == [(k, en) for k, _, en in CATALOGUE]
    for key, zh, en in CATALOGUE:
        assert placeholders(zh) == placeholders(en), key


def test_class_shape():
    cls = servodeck.MotorControl
    assert (cls.__module__, cls.__qualname__) == ("velmora_servodeck.servodeck", "MotorControl")
    assert cls.__doc__ == "\n    电机控制类\n    "
    assert cls.lang == "zh"
    assert cls.read_motor_angles_old.__doc__ == (
        "读取6个电机的当前角度，并按减速比计算实际角度\n:return: list，包含6个电机的实际角度信息")
    assert cls.sequential_home_all.__doc__ == "依次回零电机，等待每个电机回零完成后再触发下一个电机"


def test_language_is_per_object_and_only_catalogue_codes_are_taken(bus):
    first, second = servodeck.MotorControl(), servodeck.MotorControl()
    assert first._t("can_init_ok") == "CAN通信初始化成功！"
    for rejected in ("fr", "EN", "zh-CN", None):
        assert first.set_language(rejected) is None
        assert first.lang == "zh"
    assert first.set_language("en") is None
    assert first._t("can_init_ok") == "CAN communication initialized successfully!"
    assert second._t("can_init_ok") == "CAN通信初始化成功！"
    with pytest.raises(TypeError):
        first.set_language(["en"])


def test_lookup_fills_templates_by_name(mc):
    assert mc._t("zero_timeout", val="1", ival=2) == "回零超时时间：1, 对应的值：2"
    assert mc._t("can_angle_lost", angles=[2.71, None, 18.0]) == (
        "因CAN总线阻塞，部分电机角度数据丢失，: [2.71, None, 18.0]，请稍后再试")
    mc.set_language("en")
    assert mc._t("can_init_fail", code=5).endswith("Error code: 5")
    assert mc._t(key="emergency_ignore", data=(254, 1), unused=3).endswith("(254, 1)")
    assert mc._t("no such key") == "no such key"
    assert mc._t("no {such} key", such="x") == "no x key"
    with pytest.raises(KeyError, match="code"):
        mc._t("can_init_fail")
    mc.lang = "de"
    with pytest.raises(KeyError, match="de"):
        mc._t("can_init_ok")
