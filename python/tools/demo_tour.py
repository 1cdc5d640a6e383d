"""The short tour of `make demo`: the sample mesh through the command line tool.

Raises it to order 2, splits it into hexahedra, extrudes its outlet face, opens it along its
internal surface and measures its quality, writing every result to the output folder and a
summary at the end. A step whose export is missing from the library is skipped with a notice.
"""
import argparse
import os
import sys
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default="demo-out", help="folder of the results")
    args = parser.parse_args()
    try:
        import celvane3d
        from celvane3d import cli
    except ImportError as error:
        print(f"demo: the celvane3d package cannot be imported ({error}); build it first "
              "with `make build`", file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    out = lambda name: os.path.join(args.out, name)
    steps = [
        ("raise to order 2", "convert_mixed", ["order", "-o", out("order2.vtu")],
         out("order2.vtu")),
        ("split into hexahedra", "split_into_H8",
         ["split-hex", "--drop-pyramids", "-o", out("split-hex.vtu")], out("split-hex.vtu")),
        ("extrude the outlet face", "extrude_translate",
         ["extrude", "--surface", "outlet", "--translate", "0.5", "0", "0", "--layers", "4",
          "-o", out("extruded.vtu")], out("extruded.vtu")),
        ("open along the crack", "duplicate_surface_nodes_TH4",
         ["open", "--surface", "crack", "--side", "both", "-o", out("opened.vtu")],
         out("opened.vtu")),
        ("quality histogram", "solid_angles",
         ["quality", "--json", out("quality.json"), "--histogram", out("quality.png")],
         out("quality.png")),
    ]
    print(f"celvane3d {celvane3d.version()}: a tour of the sample mesh "
          f"({cli.common.SAMPLE})\n")
    summary = []
    for title, export, command, result in steps:
        if not hasattr(celvane3d, export):
            print(f"-- {title}: skipped ({export} is not in this build of the library)\n")
            summary.append((title, "skipped", ""))
            continue
        print(f"-- {title}: celvane3d {' '.join(command)}")
        started = time.perf_counter()
        status = cli.main(command)
        elapsed = time.perf_counter() - started
        print()
        if status != 0:
            summary.append((title, "failed", ""))
            continue
        what = ""
        if result.endswith(".vtu"):
            mesh = celvane3d.read(result)
            what = cli.common.describe(mesh)
        summary.append((title, f"{result} ({elapsed:.2f} s)", what))
    print("Summary")
    for title, where, what in summary:
        print(f"  {title:<26} {where}")
        if what:
            print(f"  {'':<26} {what}")
    failed = [t for t, where, _ in summary if where == "failed"]
    if failed:
        print(f"demo: {len(failed)} step(s) failed: {', '.join(failed)}", file=sys.stderr)
        return 1
    print(f"\nOpen the .vtu files of {args.out}/ in a viewer; quality.png is the histogram.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
