#!/usr/bin/env python3
"""The include graph of a source folder, file by file and unit by unit.

A unit is a header and its source file taken together (the same path without the
extension). Prints the number of files and lines (and of lines that are neither blank nor
a comment), the levels of the file graph
(a file that includes nothing of the folder is level 1, any other one above the
highest it includes), the levels of the unit graph
(a unit that includes nothing of the folder is level 1; any other is one above
the highest it includes; units in an include loop share a level), every
include that points back: from a unit to one on its own or a higher level,
which only happens inside a loop, and every include between folders that
include each other (directly or round a longer loop of folders).

    python bench/include_graph.py src/python [src/core ...]
"""
import argparse
import re
import sys
from pathlib import Path

SOURCES = Path("src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def graph(folder, root):
    files = sorted(p for p in folder.rglob("*") if p.suffix in {".hpp", ".cpp", ".h"})
    unit_of = {p.relative_to(root).as_posix(): p.relative_to(root).with_suffix("").as_posix()
               for p in files}
    edges, file_edges = {}, {}
    for p in files:
        source = unit_of[p.relative_to(root).as_posix()]
        for target in INCLUDE.findall(p.read_text()):
            local = (p.parent / target).relative_to(root).as_posix() if (p.parent / target).exists() else None
            target = local or target
            target_unit = unit_of.get(target)
            if target_unit and target_unit != source:
                edges.setdefault(source, set()).add((target_unit, p.name, target))
            if target_unit:
                file_edges.setdefault(p.relative_to(root).as_posix(), set()).add(target)
    return files, set(unit_of.values()), edges, file_edges


def components(units, edges):
    index, low, stack, on, comp, counter = {}, {}, [], set(), {}, [0]

    def visit(u):
        index[u] = low[u] = counter[0]
        counter[0] += 1
        stack.append(u)
        on.add(u)
        for v, _, _ in edges.get(u, ()):
            if v not in index:
                visit(v)
                low[u] = min(low[u], low[v])
            elif v in on:
                low[u] = min(low[u], index[v])
        if low[u] == index[u]:
            while True:
                w = stack.pop()
                on.discard(w)
                comp[w] = u
                if w == u:
                    break

    sys.setrecursionlimit(10000)
    for u in sorted(units):
        if u not in index:
            visit(u)
    return comp


def main(folders):
    root = SOURCES
    for name in folders:
        folder = root / Path(name).resolve().relative_to(root.resolve())
        files, units, edges, file_edges = graph(folder, root)
        file_level = {}

        def file_level_of(f, seen=()):
            if f not in file_level:
                if f in seen:
                    return 0
                file_level[f] = 1 + max((file_level_of(t, seen + (f,)) for t in file_edges.get(f, ())),
                                        default=0)
            return file_level[f]

        file_depth = max((file_level_of(p.relative_to(root).as_posix()) for p in files), default=0)
        comp = components(units, edges)
        level = {}

        def level_of(c):
            if c not in level:
                level[c] = 0
                below = [comp[v] for u in units if comp[u] == c for v, _, _ in edges.get(u, ())
                         if comp[v] != c]
                level[c] = 1 + max((level_of(b) for b in below), default=0)
            return level[c]

        lines = sum(len(p.read_text().splitlines()) for p in files)
        code = sum(1 for p in files for line in p.read_text().splitlines()
                   if line.strip() and not line.strip().startswith("//"))
        depth = max((level_of(comp[u]) for u in units), default=0)
        back = sorted((s, f, t) for u in units for (v, f, t) in edges.get(u, ())
                      for s in [u] if comp[v] == comp[u])
        print(f"{name}: {len(files)} files on {file_depth} levels, {lines} lines ({code} of code); "
              f"{len(units)} units on {depth} levels, "
              f"{len(back)} includes pointing back")
        for source, in_file, target in back:
            print(f"  {in_file} -> {target}")
        loops = folder_loops(edges)
        print(f"{name}: {len(loops)} includes between folders that include each other")
        for source, in_file, target in loops:
            print(f"  {source.rsplit('/', 1)[0]}/{in_file} -> {target}")


def folder_loops(edges):
    """(unit, file, target) of every include from one folder to another in the same loop of
    folders: a folder holds the units directly in it, its subfolders are folders of their own."""
    folder_of = lambda unit: unit.rsplit("/", 1)[0]
    folder_edges = {}
    for u, targets in edges.items():
        for v, _, _ in targets:
            if folder_of(u) != folder_of(v):
                folder_edges.setdefault(folder_of(u), set()).add((folder_of(v), None, None))
    folders = set(folder_edges) | {v for targets in folder_edges.values() for v, _, _ in targets}
    comp = components(folders, folder_edges)
    return sorted((u, f, t) for u, targets in edges.items() for v, f, t in targets
                  if folder_of(u) != folder_of(v) and comp[folder_of(u)] == comp[folder_of(v)])


def parse_folders(argv):
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog="Run from the repository's root: include paths are taken from src/.")
    parser.add_argument("folders", nargs="*", default=["src/python"], metavar="FOLDER",
                        help=f"a folder under {SOURCES}/ (default: src/python)")
    args = parser.parse_args(argv)
    for name in args.folders:
        if not Path(name).is_dir():
            # A missing folder would otherwise be reported as one with no files at all.
            parser.error(f"{name} is not a folder")
        try:
            Path(name).resolve().relative_to(SOURCES.resolve())
        except ValueError:
            parser.error(f"{name} is not under {SOURCES}/ (run from the repository's root)")
    return args.folders


if __name__ == "__main__":
    main(parse_folders(sys.argv[1:]))
