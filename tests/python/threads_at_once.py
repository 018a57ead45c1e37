"""Running one function on several threads at once, each with its own
arguments: the module's kept memory must serve concurrent calls."""
import threading


def run_at_once(target, orders):
    """target(order) for each order, on threads of their own started together;
    returns when every thread has ended."""
    threads = [threading.Thread(target=target, args=(order,)) for order in orders]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
