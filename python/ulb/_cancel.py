"""Stopping a long library call: KeyboardInterrupt (or whatever a signal handler raises) goes
through the library's progress function.

A signal only sets a flag while the library works, since Python runs its handlers between its
own instructions, not inside a foreign call. The library calls the progress function on the
caller's thread at least ten times a second; there the pending handlers are run, and what one
raises makes the function answer nonzero: the library stops the call cleanly (ULB_E_CANCELED,
nothing half-made left) and the exception is raised once the call has returned. The library
installs no signal handler, and neither does this: whatever handler the program has is the one
that runs.
"""

import ctypes

from . import _native as n

_check_signals = ctypes.pythonapi.PyErr_CheckSignals
_check_signals.restype = ctypes.c_int
_check_signals.argtypes = ()


class Cancel:
    """One handle's progress function, and the exception that stopped its call."""

    def __init__(self):
        self.raised = None
        self.function = n.PROGRESS_FN(self._progress)

    def _progress(self, _user, _done, _total):
        if self.raised is None:
            try:
                # ctypes raises what the handler raised (pythonapi calls check for it)
                _check_signals()
            except BaseException as error:  # never let an exception unwind through the library
                self.raised = error
        return 0 if self.raised is None else 1

    def keep(self, error):
        """An exception that another callback of the handle caught (a KeyboardInterrupt that
        landed in a filter), to be raised when the call returns; the next progress call
        stops it."""
        if self.raised is None:
            self.raised = error

    def take(self):
        raised, self.raised = self.raised, None
        return raised
