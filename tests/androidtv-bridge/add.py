"""`androidtv add` at a terminal, answered as a user would: once it asks for
the code on the TV, the code the fake TV printed (its log's "code" line) is
typed at the prompt.

  add.py SERVER STATE TV_LOG

Prints what the command showed and exits with its status.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from pty_session import LIMIT, Session  # noqa: E402

server, state, tv_log = sys.argv[1:4]
s = Session([server, "androidtv", "add", "-dir", state], "androidtv add")
s.wait_for("code on Living Room: ", 0, "no prompt for the code")
deadline = time.monotonic() + LIMIT
code = None
while code is None:
    for line in open(tv_log):
        if line.startswith("code "):
            code = line.split()[1]
    if code is None:
        if time.monotonic() > deadline:
            s.fail("the fake TV showed no code")
        time.sleep(0.1)
s.type_line(code)
s.finish()
