"""Running a call on a thread with a small stack: the interpreters may call the
module on threads of a few hundred kilobytes (or less), and the module starts
no threads of its own, so deep inputs must be refused there, never crash."""
import threading


def on_thread_with_stack(size, fn):
    """fn() on a thread whose stack holds `size` bytes; its error is raised here."""
    result = {}

    def target():
        try:
            result["value"] = fn()
        except BaseException as e:  # reported in the calling thread
            result["error"] = e

    old = threading.stack_size(size)
    try:
        thread = threading.Thread(target=target)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    if "error" in result:
        raise result["error"]
    return result["value"]
