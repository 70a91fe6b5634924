#!/usr/bin/env python3
"""Gathers the complete (m, k) of every stage of the 177 grid: grid.csv, the
rows of the stages' statistics files (grid_*.csv) in m, k order, and
lines.txt, the lines of their result files (output3/wilf_m_k), each preceded
by its m and k. A (m, k) in two stages must count the same lines in both;
each row's count of lines must be its file's.

Usage, from results/treewalk_177: gather_stages.py  (writes grid.csv and lines.txt)
"""
import csv
import glob
import sys


def main():
    rows, header, at = {}, None, None
    for path in sorted(glob.glob("grid_*.csv")):
        with open(path, newline="") as f:
            reader = csv.reader(f)
            h = next(reader)
            if header is None:
                header, at = h, h.index("lines")
            elif h != header:
                sys.exit("%s: other columns than the stages before" % path)
            for r in reader:
                key = (int(r[0]), int(r[1]))
                if key in rows and rows[key][at] != r[at]:
                    sys.exit("%s: %d %d has other lines than in another stage" % ((path,) + key))
                rows.setdefault(key, r)
    lines = []
    for (m, k) in sorted(rows):
        with open("output3/wilf_%d_%d" % (m, k)) as f:
            mine = f.read().splitlines()
        if len(mine) != int(rows[(m, k)][at]):
            sys.exit("output3/wilf_%d_%d: %d lines, its row says %s" % (m, k, len(mine), rows[(m, k)][at]))
        lines += ["%d %d: %s\n" % (m, k, l) for l in mine]
    with open("grid.csv", "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        for key in sorted(rows):
            w.writerow(rows[key])
    with open("lines.txt", "w") as f:
        f.writelines(lines)
    print("%d (m, k), %d lines" % (len(rows), len(lines)))


if __name__ == "__main__":
    main()
