#!/usr/bin/env python3
"""Checks the lock rules written in the code: runs Clang's thread-safety analysis (clang-16,
-fsyntax-only -Wthread-safety -Werror=thread-safety, and the lock order of -Wthread-safety-beta)
over every source file under src/ that uses the annotations of common/thread_annotations.h,
directly or through a header of ours. GCC builds the product and has no such analysis; this is
where a member read without its mutex, a function called with a lock it must not hold, or two
locks taken in the wrong order fail the run.

usage: check-thread-safety.py <Linux build dir> [jobs]
The build directory's compile_commands.json gives each file's flags (configure it first).
Prints one line per failing file with Clang's diagnostics, then a summary; exits 1 on a failure.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

CLANG = "clang++-16"
ANNOTATIONS = "common/thread_annotations.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# What Clang 16 needs besides the build's own flags: its name for C++23, and libstdc++ 12's
# <expected>, which tests a concepts level Clang 16 does not announce.
# -Wthread-safety-beta adds the lock order (acquired_before) to what is checked.
EXTRA = ["-fsyntax-only", "-std=c++2b", "-D__cpp_concepts=202002L", "-Wno-everything",
         "-Wthread-safety", "-Wthread-safety-beta", "-Werror=thread-safety",
         "-Werror=thread-safety-beta"]


def includes_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def annotated_sources(src):
    """The .cpp files under src whose includes (ours, followed through headers) reach the
    annotations header."""
    files = {}
    for root, _, names in os.walk(src):
        for name in names:
            if name.endswith((".h", ".cpp")):
                full = os.path.join(root, name)
                files[os.path.relpath(full, src)] = includes_of(full)
    reaches = {ANNOTATIONS}
    changed = True
    while changed:
        changed = False
        for rel, incs in files.items():
            if rel not in reaches and any(i in reaches for i in incs):
                reaches.add(rel)
                changed = True
    return sorted(os.path.join(src, rel) for rel in reaches if rel.endswith(".cpp"))


def clang_command(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = [CLANG]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-c"):
            skip = arg == "-o"
            continue
        if arg.startswith("-std=") or arg == entry["file"]:
            continue
        out.append(arg)
    return out + EXTRA + [entry["file"]]


def check(entry):
    run = subprocess.run(clang_command(entry), cwd=entry["directory"], capture_output=True,
                         text=True)
    return entry["file"], run.returncode, run.stderr


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: check-thread-safety.py <Linux build dir> [jobs]", file=sys.stderr)
        return 2
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) == 3 else 2
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    src = os.path.realpath(src)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = {os.path.realpath(e["file"]): e for e in json.load(f)}
    wanted = annotated_sources(src)
    # A file the build does not compile (the other platform's half) has no flags here.
    todo = [entries[os.path.realpath(p)] for p in wanted if os.path.realpath(p) in entries]
    if not todo:
        print("thread-safety: no annotated file found in the build", file=sys.stderr)
        return 1
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, code, errors in pool.map(check, todo):
            if code != 0:
                failed += 1
                print(f"{os.path.relpath(path, src)}:\n{errors}")
    print(f"thread-safety: {len(todo)} files checked, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
