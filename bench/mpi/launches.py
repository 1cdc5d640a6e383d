"""Summary of repeated launches of mpi_bench (make bench-mpi-launches).

Reads lines "mode<TAB>" + mpi_bench's own line from standard input and prints, per operation,
the median over the launches of each launch's time, with the range, for the distributed call
and the ceiling on the most ranks and on one rank, and the speed-ups between them.
"""
import collections
import statistics
import sys

times = collections.defaultdict(list)
plain = collections.defaultdict(list)
operations = []
for line in sys.stdin:
    fields = line.rstrip("\n").split("\t")
    if len(fields) < 6:
        continue
    mode, op, ranks, seconds, plain_seconds = fields[0], fields[1], int(fields[2]), fields[4], fields[5]
    if op not in operations:
        operations.append(op)
    times[(op, mode, ranks)].append(float(seconds))
    if plain_seconds != "-":
        plain[op].append(float(plain_seconds))


def shown(values):
    return f"{statistics.median(values) * 1e3:.0f} ms ({min(values) * 1e3:.0f}-{max(values) * 1e3:.0f})"


most = max(r for (_, _, r) in times)
print(f"| operation | 1 rank, distributed | 1 rank, plain | distributed / plain | {most} ranks, distributed "
      f"| speed-up | {most} ranks, ceiling | ceiling speed-up |")
print("|---|---|---|---|---|---|---|---|")
median = statistics.median
for op in operations:
    one, wide = times[(op, "strong", 1)], times[(op, "strong", most)]
    ceiling_one, ceiling_wide = times[(op, "ceiling", 1)], times[(op, "ceiling", most)]
    print(f"| {op} | {shown(one)} | {shown(plain[op])} | {median(one) / median(plain[op]):.2f} "
          f"| {shown(wide)} | {median(one) / median(wide):.1f}x | {shown(ceiling_wide)} "
          f"| {median(ceiling_one) / median(ceiling_wide):.1f}x |")
