"""Drive the simulated arm through MotorControl: construct, home, read the joint angles, move a
joint, work the gripper, and raise and release the emergency stop.

Run after `python3 -m pip install .`:  python3 examples/demo.py
"""
import time

from velmora_servodeck.PCANBasic import PCAN_USBBUS1, simulate

# The channel leads to the simulated arm only once it is attached; nothing falls back silently.
arm = simulate(PCAN_USBBUS1)
arm.homing_duration = 0.5

from velmora_servodeck.servodeck import MotorControl  # noqa: E402  (prints "servodeck loaded")

mc = MotorControl(usb_id=1)
mc.set_language("en")

print("\n-- homing, joint by joint")
assert mc.sequential_home_all() is True
print("joint degrees:", mc.read_motor_angles())

print("\n-- joint 1 to 10 degrees (250 motor degrees at gear ratio 25)")
pulses = int(10 * mc.motor_ratios[0] * 3200 / 360)
mc.position_mode(mc.motor_address[0], 0, 90, mc.acc_fake, pulses, 1)
time.sleep(0.1)
while arm.state(0x100).moving:
    time.sleep(0.05)
print("joint degrees:", mc.read_motor_angles())

print("\n-- gripper")
mc.gripper_on()
mc.servo_gripper(120)
time.sleep(0.05)
print(arm.gripper())
mc.gripper_off()

print("\n-- emergency stop")
mc.set_emergency_stop(True)
mc.gripper_on()                      # refused while the stop is in force
print("joint degrees still readable:", mc.read_motor_angles())
mc.set_emergency_stop(False)

mc.closeCAN()
print("\ndone")
