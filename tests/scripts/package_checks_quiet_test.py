#!/usr/bin/env python3
"""Configuring says nothing alarming about a package the build can do without.

Every find_package and pkg_check_modules call in the project's CMake files
is either REQUIRED (a missing package stops the configure, as it should) or
QUIET: an optional one that is not installed must not print CMake's own
"Package '...' not found" right after scripts/run said everything is
installed. A file that finds an optional package says itself, in its own
words, that it is optional.

Usage: package_checks_quiet_test.py <source-dir>
"""
import os
import pathlib
import re
import sys

CALL = re.compile(r"\b(find_package|pkg_check_modules)\s*\(([^)]*)\)", re.S | re.I)


def cmake_files(root):
    # Build folders are left out before they are entered: the tests running
    # beside this one make and remove folders there all the time.
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build"))
                         and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                yield pathlib.Path(folder) / name


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    bad = 0
    calls = 0
    for path in cmake_files(root):
        text = re.sub(r"#[^\n]*", "", path.read_text(encoding="utf-8"))
        for m in CALL.finditer(text):
            calls += 1
            words = m.group(2).split()
            if "REQUIRED" not in words and "QUIET" not in words:
                line = text.count("\n", 0, m.start()) + 1
                print(f"{path}:{line}: {m.group(1)}({' '.join(words)}) is neither REQUIRED nor QUIET")
                bad += 1
    if calls == 0:
        print("no package checks found: wrong folder?")
        return 1
    if bad:
        print(f"{bad} optional package check(s) would print CMake's not-found words")
        return 1
    print(f"{calls} package checks: each required or quiet")
    return 0


if __name__ == "__main__":
    sys.exit(main())
