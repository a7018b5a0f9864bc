# Runs a command on a pseudo-terminal as a user would type at it: for each
# PROMPT ANSWER pair, waits for PROMPT in what the command writes, then for
# the terminal's echo to be off (a secret is being read), then types ANSWER
# and Enter. Writes everything the terminal showed to standard output and
# ends with the command's exit status; 3 when a prompt never came or the
# echo stayed on.
#
#   /usr/bin/python3 terminal.py PROMPT ANSWER [PROMPT ANSWER...] -- COMMAND [ARG...]
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_session import Session  # noqa: E402

args = sys.argv[1:]
cut = args.index("--")
pairs = list(zip(args[:cut:2], args[1:cut:2]))
s = Session(args[cut + 1:], "terminal.py")
start = 0
for prompt, answer in pairs:
    start = s.wait_for(prompt, start, "no prompt " + repr(prompt))
    s.wait_echo_off("the echo stayed on at " + repr(prompt))
    s.type_line(answer)
s.finish()
