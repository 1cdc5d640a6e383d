"""Summary of repeated launches of mpi_bench (make bench-mpi-launches).

Reads from standard input the lines of mpi_memory_bench ("memory", ranks, megabytes, rates)
and lines "mode<TAB>" + mpi_bench's own line, and prints the median over the launches of each
memory rate on one rank and on the most, with its gain; then, per operation, the median over
the launches of each launch's time, with the range, for the distributed call and the ceiling
on the most ranks and on one rank, and the speed-ups between them.
"""
import collections
import statistics
import sys

times = collections.defaultdict(list)
plain = collections.defaultdict(list)
rates = collections.defaultdict(list)
operations = []
for line in sys.stdin:
    fields = line.rstrip("\n").split("\t")
    if fields[0] == "memory" and len(fields) >= 7:
        rates[int(fields[1])].append([float(f) for f in fields[3:7]])
        continue
    if len(fields) < 6:
        continue
    mode, op, ranks, seconds, plain_seconds = fields[0], fields[1], int(fields[2]), fields[4], fields[5]
    if op not in operations:
        operations.append(op)
    times[(op, mode, ranks)].append(float(seconds))
    if plain_seconds != "-":
        plain[op].append(float(plain_seconds))

median = statistics.median


def shown(values):
    return f"{median(values) * 1e3:.0f} ms ({min(values) * 1e3:.0f}-{max(values) * 1e3:.0f})"


if rates:
    few, many = min(rates), max(rates)
    print(f"| memory pass | 1 rank, GB/s (median, min-max) | {many} ranks, GB/s | gain |")
    print("|---|---|---|---|")
    names = ["write", "copy (read + written)", "fresh", "fresh, huge pages"]
    for i, name in enumerate(names):
        one = [r[i] for r in rates[few]]
        wide = [r[i] for r in rates[many]]
        print(f"| {name} | {median(one):.1f} ({min(one):.1f}-{max(one):.1f}) "
              f"| {median(wide):.1f} ({min(wide):.1f}-{max(wide):.1f}) | {median(wide) / median(one):.1f}x |")
    print()

if operations:
    most = max(r for (_, _, r) in times)
    print(f"| operation | 1 rank, distributed | 1 rank, plain | distributed / plain | {most} ranks, distributed "
          f"| speed-up | {most} ranks, ceiling | ceiling speed-up | ceiling over the 1-rank distributed call |")
    print("|---|---|---|---|---|---|---|---|---|")
    for op in operations:
        one, wide = times[(op, "strong", 1)], times[(op, "strong", most)]
        ceiling_one, ceiling_wide = times[(op, "ceiling", 1)], times[(op, "ceiling", most)]
        print(f"| {op} | {shown(one)} | {shown(plain[op])} | {median(one) / median(plain[op]):.2f} "
              f"| {shown(wide)} | {median(one) / median(wide):.1f}x | {shown(ceiling_wide)} "
              f"| {median(ceiling_one) / median(ceiling_wide):.1f}x | {median(one) / median(ceiling_wide):.1f}x |")
