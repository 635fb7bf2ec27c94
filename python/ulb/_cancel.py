"""Stopping a long library call: Ctrl-C (SIGINT) goes through the library's progress function.

Python runs a signal's handler between its own instructions, never inside a foreign call; and
were it to run inside a callback (the progress function is one), the KeyboardInterrupt it
raises would come before any line of the callback could catch it, and ctypes would drop it.
So while a long call runs, SIGINT gets a handler of ours that only notes it; the progress
function, which the library calls on the caller's thread at least ten times a second, then
answers nonzero, the library stops the call cleanly (ULB_E_CANCELED, nothing half-made left),
and once the call has returned the program's own handler is run: KeyboardInterrupt for
Python's default one, nothing for SIG_IGN, whatever a handler of the program's does. The
handler of ours is there only for the length of the call, and only on the main thread, which
is the one that handles signals.
"""

import functools
import os
import signal
import sys
import threading

from . import _native as n

_depth = 0        # guarded calls in progress on the main thread
_previous = None  # the program's handler, while ours stands in
_caught = False   # a SIGINT came during a guarded call, not yet handed on


def _note(_signum, _frame):
    global _caught
    _caught = True


def _enter():
    global _depth, _previous
    if threading.current_thread() is not threading.main_thread():
        return False
    if _depth == 0:
        try:
            _previous = signal.signal(signal.SIGINT, _note)
        except (ValueError, OSError, TypeError):
            return False
    _depth += 1
    return True


def _leave():
    global _depth, _previous
    _depth -= 1
    if _depth == 0:
        previous, _previous = _previous, None
        signal.signal(signal.SIGINT, previous if previous is not None else signal.SIG_DFL)
        deliver(previous)


def deliver(handler=None):
    """Runs the program's handler for a SIGINT that came during a guarded call (raising
    KeyboardInterrupt, for Python's default one)."""
    global _caught
    if not _caught:
        return
    _caught = False
    if handler is None:
        handler = _previous if _depth else signal.getsignal(signal.SIGINT)
    if handler is None or handler is signal.SIG_IGN:
        return
    if handler is signal.SIG_DFL:
        # as the signal would have done: the process ends by it
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        return
    handler(signal.SIGINT, sys._getframe(1))


def interruptible(method):
    """A method whose library calls Ctrl-C stops cleanly."""
    @functools.wraps(method)
    def guarded(*args, **kwargs):
        if not _enter():
            return method(*args, **kwargs)
        try:
            return method(*args, **kwargs)
        finally:
            _leave()
    return guarded


class Cancel:
    """One handle's progress function, and an exception that another callback of the handle
    caught (a KeyboardInterrupt that landed in a filter outside a guarded call), to be raised
    when the call returns."""

    def __init__(self):
        self.raised = None
        self.function = n.PROGRESS_FN(self._progress)

    def _progress(self, _user, _done, _total):
        return 1 if _caught or self.raised is not None else 0

    def keep(self, error):
        if self.raised is None:
            self.raised = error

    def take(self):
        """What stopped the call from inside, raised: the program's SIGINT handler is run
        first."""
        deliver()
        raised, self.raised = self.raised, None
        return raised
