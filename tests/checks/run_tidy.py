#!/usr/bin/env python3
"""Runs clang-tidy (the checks of the repository's .clang-tidy) over every
source file of the build's compile_commands.json, several at once, and fails
when it finds anything, printing what it found. Exits 77 (skipped) when
clang-tidy is not installed.

A file that passed is not checked again while its compile command, its
text, every header it includes (as the build's Ninja dependency log lists
them), .clang-tidy and clang-tidy itself stay the same; the list of those
is kept in BUILD/layering/tidy-passed.json.

  run_tidy.py --root SRC --build BUILD [--jobs N] [FILE-REGEX]
"""
import argparse
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

SKIPPED = 77


def find_clang_tidy():
    for name in ("clang-tidy-14", "clang-tidy"):
        path = shutil.which(name)
        if path:
            return path
    return None


def header_deps(build):
    """object file -> the files it was compiled from, from Ninja's log."""
    try:
        out = subprocess.run(["ninja", "-C", build, "-t", "deps"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    deps, current = {}, None
    for line in out.splitlines():
        if line and not line[0].isspace():
            target = line.split(": #deps", 1)[0]
            current = deps.setdefault(target, []) if "(VALID)" in line else None
        elif current is not None and line.strip():
            current.append(line.strip())
    return deps


class Fingerprints:
    """A digest of everything one file's clang-tidy result depends on."""

    def __init__(self, root, build, tidy):
        self.build = build
        self.deps = header_deps(build)
        self.hashes = {}
        with open(os.path.join(root, ".clang-tidy"), "rb") as f:
            config = f.read()
        stat = os.stat(tidy)
        self.base = hashlib.sha256(config + f"{tidy} {stat.st_size} {stat.st_mtime_ns}".encode())

    def _hash(self, path):
        if path not in self.hashes:
            try:
                with open(path, "rb") as f:
                    self.hashes[path] = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                self.hashes[path] = "missing"
        return self.hashes[path]

    def of(self, entry):
        """None when the build has no dependency list for the file."""
        args = shlex.split(entry["command"])
        if "-o" not in args:
            return None
        files = self.deps.get(args[args.index("-o") + 1])
        if not files:
            return None
        digest = self.base.copy()
        digest.update(entry["command"].encode())
        for name in files:
            digest.update(os.path.join(entry["directory"], name).encode())
            digest.update(self._hash(os.path.join(entry["directory"], name)).encode())
        return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("filter", nargs="?", default="",
                        help="check only the files whose path matches this")
    args = parser.parse_args()

    tidy = find_clang_tidy()
    if tidy is None:
        print("tidy: clang-tidy is not installed; skipped")
        return SKIPPED
    root = os.path.realpath(args.root)
    build = os.path.realpath(args.build)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    # Our own sources; what the build generates (the resource bundle) is not ours to tidy.
    entry_of = {os.path.realpath(os.path.join(e["directory"], e["file"])): e for e in entries}
    files = sorted(f for f in entry_of
                   if f.startswith(root + os.sep) and not f.startswith(build + os.sep))
    pattern = re.compile(args.filter)
    files = [f for f in files if pattern.search(os.path.relpath(f, root))]

    cache_path = os.path.join(build, "layering", "tidy-passed.json")
    try:
        with open(cache_path, encoding="utf-8") as f:
            passed = dict(json.load(f))
    except (OSError, ValueError, TypeError):
        passed = {}  # file -> the fingerprint it passed with
    fingerprints = Fingerprints(root, build, tidy)
    print_of = {f: fingerprints.of(entry_of[f]) for f in files}
    unchanged = [f for f in files if print_of[f] is not None and passed.get(f) == print_of[f]]
    files = [f for f in files if f not in set(unchanged)]

    # Headers of the tree are checked where they are included; the build's are not.
    folders = sorted(d for d in os.listdir(root)
                     if os.path.isdir(os.path.join(root, d)) and not d.startswith((".", "build"))
                     and os.path.join(root, d) != build)
    header_filter = "^" + re.escape(root) + "/(" + "|".join(map(re.escape, folders)) + ")/"

    def run(path):
        result = subprocess.run(
            [tidy, "-p", build, "--quiet", "--warnings-as-errors=*",
             f"--header-filter={header_filter}", path],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return path, result.returncode, result.stdout

    start = time.monotonic()
    failed = 0
    seen = set()
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for path, code, output in pool.map(run, files):
            if code == 0:
                if print_of[path] is not None:
                    passed[path] = print_of[path]
                continue
            passed.pop(path, None)
            failed += 1
            # A header's finding repeats in every file that includes it; print it once.
            lines = [l for l in output.splitlines() if not l.endswith(" warnings generated.")
                     and not l.startswith(("Suppressed ", "Use -header-filter", "Error while"))]
            text = "\n".join(lines)
            if text not in seen:
                seen.add(text)
                print(f"== {os.path.relpath(path, root)}\n{text}", flush=True)
    seconds = time.monotonic() - start
    # Files the build no longer compiles are forgotten.
    current = {f: p for f, p in passed.items() if f in entry_of}
    os.makedirs(os.path.dirname(cache_path), exist_ok=True)
    with open(cache_path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(current, f, indent=0, sort_keys=True)
    os.replace(cache_path + ".tmp", cache_path)
    print(f"tidy: {len(files)} files in {seconds:.0f} s with {args.jobs} jobs, "
          f"{failed} with findings; {len(unchanged)} unchanged since they passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
