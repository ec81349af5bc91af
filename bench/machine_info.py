"""The one-line description of the machine that every benchmark prints above its table."""

import os
import platform


def describe():
    model = platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return (f"{model}, {os.cpu_count()} cores, {platform.system()} {platform.release()} "
            f"{platform.machine()}, Python {platform.python_version()}")
