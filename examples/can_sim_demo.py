"""Attach the simulated arm, move joint 1's drive by 90 motor degrees and read the position back."""
import time

from velmora_servodeck.PCANBasic import (
    PCAN_BAUD_500K, PCAN_ERROR_OK, PCAN_MESSAGE_EXTENDED, PCAN_NONEBUS, PCAN_USBBUS1,
    PCANBasic, TPCANMsg, simulate)

arm = simulate(PCAN_USBBUS1)            # the channel now leads to a simulated arm
pcan = PCANBasic()
status = pcan.Initialize(PCAN_USBBUS1, PCAN_BAUD_500K)
assert status == PCAN_ERROR_OK, str(status)


def send(address, data):
    msg = TPCANMsg()
    msg.ID, msg.LEN, msg.MSGTYPE, msg.DATA = address, len(data), PCAN_MESSAGE_EXTENDED.value, data
    return pcan.Write(PCAN_USBBUS1, msg)


# Position command: 30 rpm, acceleration code 10, absolute target 800 pulses (90 motor degrees),
# sent as its two packets to 0x100 and 0x101.
pulses = 800
send(0x100, (0xFD, 0, 0, 30, 10, pulses >> 24 & 0xFF, pulses >> 16 & 0xFF, pulses >> 8 & 0xFF))
send(0x101, (0xFD, pulses & 0xFF, 1, 0, 0x6B))
time.sleep(1.0)                          # the move takes about 0.87 s

send(0x100, (0x36, 0x6B))                # position query
deadline = time.perf_counter() + 0.1
while time.perf_counter() < deadline:
    status, msg, _ = pcan.Read(PCAN_USBBUS1)
    if status == PCAN_ERROR_OK and msg.ID == 0x100 and msg.DATA[0] == 0x36:
        count = int.from_bytes(bytes(msg.DATA[2:6]), "big")
        print(f"joint 1 drive at {count * 360 / 65536:.2f} motor degrees")
        break
print(arm.state(0x100))
pcan.Uninitialize(PCAN_NONEBUS)
