#!/usr/bin/env python3
"""Checks that every dependency between our folders points down the layer
graph of layers.txt: each #include "folder/..." of every source file in the
tree, and each link between the build's own targets (the list CMake writes at
configure time, see CMakeLists.txt beside this file). Prints one line for
every edge that points up or sideways and exits 1 if there is one.

  check_layers.py --root SRC [--links FILE]          the check
  check_layers.py --root SRC [--links FILE] --graph  the graph between units, as DOT
"""
import argparse
import os
import re
import sys
from collections import defaultdict

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class Layers:
    def __init__(self, path):
        self.uses = {}  # unit -> the units it names
        self.headers = defaultdict(set)  # unit -> the headers granted to it
        self.only = {}  # unit -> the headers others reach it through
        self.any = set()  # units that may use anything
        self.order = []
        problems = []
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                head, sep, tail = line.partition(":")
                if not sep:
                    problems.append(f"{path}:{number}: expected 'unit : units'")
                    continue
                words, names = head.split(), tail.split()
                if words[0] == "any":
                    self.any.update(names)
                elif words[0] == "only" and len(words) == 2:
                    self.only[words[1]] = set(names)
                else:
                    unit = words[0]
                    self.order.append(unit)
                    self.uses[unit] = set()
                    for name in names:
                        if "." in os.path.basename(name):
                            self.headers[unit].add(name)
                        else:
                            self.uses[unit].add(name)
        for unit, names in self.uses.items():
            for name in names:
                if name not in self.uses:
                    problems.append(f"{path}: {unit} uses {name}, which is not a unit")
        if problems:
            sys.exit("\n".join(problems))
        self.below = {}
        for unit in self.order:
            self.below[unit] = self._closure(unit, [], path)

    def _closure(self, unit, chain, path):
        if unit in chain:
            sys.exit(f"{path}: the layer graph has a cycle: {' -> '.join(chain + [unit])}")
        if unit in self.below:
            return self.below[unit]
        found = set()
        for name in sorted(self.uses[unit]):
            found.add(name)
            found |= self._closure(name, chain + [unit], path)
        return found

    def units(self):
        return set(self.order) | self.any

    def judge(self, user, used, header=None):
        """None when `user` may use `used` (through `header`), else why not."""
        if user == used or user in self.any:
            return None
        if header is not None and header in self.headers.get(user, ()):
            return None
        if used in self.any:
            return f"{used} is a test folder; nothing of the product uses it"
        if used not in self.below[user]:
            if user in self.below.get(used, ()):
                return f"{user} may not use {used}: the edge points up ({used} builds on {user})"
            return f"{user} may not use {used}: the edge points sideways"
        if header is not None and used in self.only and header not in self.only[used]:
            allowed = " or ".join(sorted(self.only[used]))
            return f"{used} is used through {allowed} alone"
        return None


def unit_of(path, units):
    """The unit a repository path belongs to, or None when it is not ours."""
    parts = path.split("/")
    if len(parts) > 2 and "/".join(parts[:2]) in units:
        return "/".join(parts[:2])
    if parts[0] in units:
        return parts[0]
    return None


def top_folders(units):
    return {u.split("/")[0] for u in units}


def source_files(root):
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = sorted(d for d in dirs
                         if not d.startswith(".") and not (rel == "." and d.startswith("build")))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(rel, name)).replace(os.sep, "/")


def include_edges(root, layers, problems):
    """(user, used, where, header) for every include of one of our folders."""
    units = layers.units()
    tops = top_folders(units)
    for path in source_files(root):
        user = unit_of(path, units)
        if user is None:
            problems.append(f"{path}: its folder is not a unit of the layer graph")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = match.group(1)
                where = f"{path}:{number}"
                if header.startswith("../") or "/../" in header:
                    problems.append(f'{where}: includes "{header}": name headers from the '
                                    "repository root, not by climbing out of the folder")
                    continue
                if header.split("/")[0] not in tops:
                    continue  # a header of the same folder, or of a library outside
                used = unit_of(header, units)
                if used is None:
                    problems.append(f'{where}: includes "{header}", which is in no unit')
                    continue
                yield user, used, where, header


def link_edges(root, links, layers, problems):
    """(user, used, where) for every link between two of our targets."""
    units = layers.units()
    folder_of = {}
    deps_of = {}
    with open(links, encoding="utf-8") as f:
        for line in f:
            target, folder, deps = line.rstrip("\n").split("|")
            folder_of[target] = os.path.relpath(folder, root).replace(os.sep, "/")
            deps_of[target] = [d for d in deps.split(",") if d]
    for target, deps in deps_of.items():
        user = unit_of(folder_of[target] + "/", units)
        if user is None:
            problems.append(f"{folder_of[target]}: target {target} is in no unit of the layer graph")
            continue
        for dep in deps:
            dep = re.sub(r"^\$<LINK_ONLY:(.*)>$", r"\1", dep)
            if dep not in folder_of:
                continue  # a system library
            used = unit_of(folder_of[dep] + "/", units)
            if used is not None:
                yield user, used, f"{folder_of[target]}/CMakeLists.txt: {target} links {dep}"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(here)))
    parser.add_argument("--layers", default=os.path.join(here, "layers.txt"))
    parser.add_argument("--links", help="the link list CMake wrote (build/layering/links.txt)")
    parser.add_argument("--graph", action="store_true",
                        help="print the graph between units as DOT (tests, bench and fuzz left out)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    layers = Layers(args.layers)

    problems = []
    edges = defaultdict(set)  # (user, used) -> "include" / "link"
    bad = []
    for user, used, where, header in include_edges(root, layers, problems):
        edges[(user, used)].add("include")
        why = layers.judge(user, used, header)
        if why:
            edges[(user, used)].add("bad")
            bad.append(f'{where}: includes "{header}": {why}')
    if args.links:
        for user, used, where in link_edges(root, args.links, layers, problems):
            edges[(user, used)].add("link")
            why = layers.judge(user, used)
            if why:
                edges[(user, used)].add("bad")
                bad.append(f"{where}: {why}")

    if args.graph:
        print_graph(layers, edges)
        return 1 if problems or bad else 0
    for line in problems + bad:
        print(line)
    if problems or bad:
        print(f"layering: {len(problems) + len(bad)} edge(s) against {args.layers}", file=sys.stderr)
        return 1
    count = sum(1 for user, used in edges if user != used and user not in layers.any)
    print(f"layering: {count} edges between the product's units, all pointing down")
    return 0


def print_graph(layers, edges):
    print("digraph layers {")
    print("  node [shape=box];")
    for unit in layers.order:
        print(f'  "{unit}";')
    for (user, used), kinds in sorted(edges.items()):
        if user == used or user in layers.any:
            continue
        style = "" if "link" in kinds else " [style=dashed]"  # dashed: headers alone
        if "bad" in kinds:
            style = " [color=red]"
        print(f'  "{user}" -> "{used}"{style};')
    print("}")


if __name__ == "__main__":
    sys.exit(main())
