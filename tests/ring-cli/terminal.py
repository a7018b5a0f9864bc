# Runs a command on a pseudo-terminal as a user would type at it: for each
# PROMPT ANSWER pair, waits for PROMPT in what the command writes, then for
# the terminal's echo to be off (a secret is being read), then types ANSWER
# and Enter. Writes everything the terminal showed to standard output and
# ends with the command's exit status; 3 when a prompt never came or the
# echo stayed on.
#
#   /usr/bin/python3 terminal.py PROMPT ANSWER [PROMPT ANSWER...] -- COMMAND [ARG...]
import os
import pty
import select
import sys
import termios
import time

LIMIT = 60  # seconds; only a broken run waits this long

args = sys.argv[1:]
cut = args.index("--")
pairs = list(zip(args[:cut:2], args[1:cut:2]))
command = args[cut + 1:]

pid, fd = pty.fork()
if pid == 0:
    os.execvp(command[0], command)

seen = b""
done = False


def read_some(timeout):
    global seen, done
    r, _, _ = select.select([fd], [], [], timeout)
    if not r:
        return
    try:
        chunk = os.read(fd, 4096)
    except OSError:  # EIO: the command has gone
        chunk = b""
    if not chunk:
        done = True
    seen += chunk


def fail(why):
    sys.stdout.write(seen.decode(errors="replace"))
    sys.stdout.write("\nterminal.py: " + why + "\n")
    sys.exit(3)


start = 0
for prompt, answer in pairs:
    want = prompt.encode()
    deadline = time.monotonic() + LIMIT
    while want not in seen[start:]:
        if done or time.monotonic() > deadline:
            fail("no prompt " + repr(prompt))
        read_some(0.5)
    start = seen.index(want, start) + len(want)
    while termios.tcgetattr(fd)[3] & termios.ECHO:
        if done or time.monotonic() > deadline:
            fail("the echo stayed on at " + repr(prompt))
        read_some(0.01)
    os.write(fd, answer.encode() + b"\n")

while not done:
    read_some(1)
_, status = os.waitpid(pid, 0)
sys.stdout.write(seen.decode(errors="replace"))
sys.exit(os.waitstatus_to_exitcode(status))
