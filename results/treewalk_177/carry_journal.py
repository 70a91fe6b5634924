#!/usr/bin/env python3
"""Carries the journal of stage 81..88 over to a later build whose walk and
plans are the same, so that the cells in progress keep the tasks they have
done.

Used twice (see README.md): from the build of 5893b6a to that of 795323a, and
from 795323a to 5e7b4c3. A build refuses a journal of other sources; this
rewrites only what names the sources and, from the older format, the format:
each `source` line and, for a journal of format 2, the magic line and an empty
plan section (`planned 0`) in each open cell, whose plan the later build then
makes and checks against the plan digest the cell's identity holds (a journal
of format 4 keeps its plans, and the later build takes them). That the two
builds walk alike was checked before each carry: the same plans (85 1, 88 1,
70 1, 81 1), and the same statistics and result files for 70 4 and the grid
44..46 with k = 1..2.

Usage: carry_journal.py OLD_JOURNAL NEW_SOURCE_DIGEST > NEW_JOURNAL
"""
import sys

OLD_MAGIC, NEW_MAGIC = "treewalk grid journal 2", "treewalk grid journal 4"
IDENTITY_LINES = 8  # of each open cell's body


def checksum(text):
    h = 0xcbf29ce484222325
    for b in text.encode():
        h = ((h ^ b) * 0x100000001b3) % (1 << 64)
    return h


def main():
    old, source = open(sys.argv[1]).read(), sys.argv[2]
    body, _, tail = old.rpartition("checksum ")
    if int(tail) != checksum(body):
        sys.exit("the journal's checksum does not hold")
    lines = body.splitlines()
    if lines[0] not in (OLD_MAGIC, NEW_MAGIC):
        sys.exit("not a journal of those builds: " + lines[0])
    add_plans = lines[0] == OLD_MAGIC
    out, in_cell = [NEW_MAGIC], None
    for line in lines[1:]:
        if line.startswith("source "):
            line = "source " + source
        if line.startswith("cell "):
            in_cell = 0
        elif in_cell is not None:
            in_cell += 1
        out.append(line)
        if add_plans and in_cell == IDENTITY_LINES:
            if not line.startswith("profile "):
                sys.exit("a cell's identity is not as expected: " + line)
            out.append("planned 0")
        if line == "end":
            in_cell = None
    text = "\n".join(out) + "\n"
    sys.stdout.write(text + "checksum %d\n" % checksum(text))


if __name__ == "__main__":
    main()
