"""Fixtures shared by the CAN adapter layer's tests."""
import pytest

from velmora_servodeck.PCANBasic import (
    PCAN_BAUD_500K, PCAN_ERROR_OK, PCAN_NONEBUS, PCAN_USBBUS1, PCANBasic, simulate)


@pytest.fixture
def pcan():
    """A PCANBasic object; every channel of the process is released before and after."""
    pcan = PCANBasic()
    pcan.Uninitialize(PCAN_NONEBUS)
    yield pcan
    pcan.Uninitialize(PCAN_NONEBUS)


@pytest.fixture
def arm(pcan):
    """A fresh simulated arm on PCAN_USBBUS1, whose channel `pcan` has opened."""
    arm = simulate(PCAN_USBBUS1)
    assert pcan.Initialize(PCAN_USBBUS1, PCAN_BAUD_500K) == PCAN_ERROR_OK
    return arm
