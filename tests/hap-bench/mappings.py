# Prints the mappings of a process that hold most of its resident set, added
# up per file (or per kind of anonymous memory): resident and anonymous kB.
#   mappings.py /proc/PID/smaps [COUNT]
import collections
import re
import sys

sums = collections.defaultdict(lambda: [0, 0])
name = None
with open(sys.argv[1]) as f:
    for line in f:
        m = re.match(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$", line)
        if m:
            name = m.group(1).strip().rsplit("/", 1)[-1] or "[anonymous]"
            continue
        key, _, value = line.partition(":")
        if key == "Rss":
            sums[name][0] += int(value.split()[0])
        elif key == "Anonymous":
            sums[name][1] += int(value.split()[0])
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10
for n, (rss, anon) in sorted(sums.items(), key=lambda kv: -kv[1][0])[:count]:
    print(f"   {rss:6d} kB resident {anon:6d} kB anonymous  {n}")
