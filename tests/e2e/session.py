"""A desktop's session manager for the scenarios: the e2e_session_manager helper, which speaks
XSMP through libSM to the program as GNOME's, KDE's or Xfce's session manager does."""

import re
import subprocess

from harness import Child, check, wait_for


class SessionManager:
    def __init__(self, scenario, program):
        self.child = Child([program], scenario.logs / "session-manager.log",
                           env=scenario.base_env, stdin=subprocess.PIPE)
        scenario.callback(self.close)

        def listening():
            match = re.search(r"^SESSION_MANAGER=(\S+)$", self.child.output(), re.M)
            check(match or self.child.running(),
                  "the session manager did not start:\n" + self.child.output())
            return match
        self.address = wait_for(listening, "the session manager to listen").group(1)

    def events(self):
        return self.child.output().splitlines()[1:]

    def wait_for(self, event, count=1, timeout=10.0):
        """Waits until event has been told count times in all."""
        wait_for(lambda: self.events().count(event) >= count,
                 f'the session manager to tell "{event}" {count} time(s)', timeout)

    def send(self, command):
        """One of logout, cancel, die (see SessionManager.cpp)."""
        self.child.process.stdin.write((command + "\n").encode())
        self.child.process.stdin.flush()

    def close(self):
        if self.child.running():
            self.child.process.stdin.close()
        self.child.stop()
