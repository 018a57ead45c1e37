"""The resident set of this process, for the memory benchmarks (Linux)."""


def status_kib(field):
    """A field of /proc/self/status in KiB (VmRSS, VmHWM)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise LookupError(field)


def reset_peak():
    """Starts the peak resident set afresh at the current one; False where the
    system does not allow it."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        return False
    return status_kib("VmHWM") == status_kib("VmRSS") or status_kib("VmHWM") < status_kib("VmRSS") + 64
