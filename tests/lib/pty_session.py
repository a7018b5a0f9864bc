# A command on a pseudo-terminal, driven as a user at it would: what it
# shows is collected, a test waits for a text or for the echo to go off, and
# types lines. Used by terminal.py and by the scripts that answer a prompt
# with something they work out from what the command printed.
import os
import pty
import select
import sys
import termios
import time

LIMIT = 60  # seconds; only a broken run waits this long


class Session:
    def __init__(self, command, name):
        self.name = name
        self.seen = b""
        self.done = False
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvp(command[0], command)

    def read_some(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return
        try:
            chunk = os.read(self.fd, 4096)
        except OSError:  # EIO: the command has gone
            chunk = b""
        if not chunk:
            self.done = True
        self.seen += chunk

    def fail(self, why):
        sys.stdout.write(self.seen.decode(errors="replace"))
        sys.stdout.write("\n" + self.name + ": " + why + "\n")
        sys.exit(3)

    def wait_for(self, text, start, why):
        """Waits for text in what was shown from start on; gives where it ends."""
        want = text.encode()
        deadline = time.monotonic() + LIMIT
        while want not in self.seen[start:]:
            if self.done or time.monotonic() > deadline:
                self.fail(why)
            self.read_some(0.5)
        return self.seen.index(want, start) + len(want)

    def wait_echo_off(self, why):
        deadline = time.monotonic() + LIMIT
        while termios.tcgetattr(self.fd)[3] & termios.ECHO:
            if self.done or time.monotonic() > deadline:
                self.fail(why)
            self.read_some(0.01)

    def type_line(self, text):
        os.write(self.fd, text.encode() + b"\n")

    def finish(self):
        """Reads to the end, writes what was shown and exits with the command's status."""
        while not self.done:
            self.read_some(1)
        _, status = os.waitpid(self.pid, 0)
        sys.stdout.write(self.seen.decode(errors="replace"))
        sys.exit(os.waitstatus_to_exitcode(status))
