#!/usr/bin/env python3
"""The README's run command builds only what the sample needs, from the packages it installs.

Configures a tree the way scripts/setup.sh --for sample does (cmake/sample-build.cmake) and
checks that it would build the sample's programs and nothing else: no test, benchmark or
fuzzing binary, no window. Then checks that every library, header and program that tree and
the sample script use comes from the packages `setup.sh --for sample` installs (or what they
depend on), so a fresh machine set up for the sample alone can build and run it.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../.."))
SAMPLE_OUTPUTS = {"src/cli/quillon-cli", "server/varnokd", "align/quillon-align", "align/quillon-align-worker",
                  "varnok/libvarnok.so.1.0.0"}
# Programs scripts/run-sample.sh and scripts/make-speech-media.sh run.
SAMPLE_PROGRAMS = ["ffmpeg", "espeak-ng", "sox", "soxi", "python3", "cmake", "ninja", "c++"]
INCLUDE_ROOTS = ["/usr/include", "/usr/include/x86_64-linux-gnu"]


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def owners(paths):
    """The package owning each path, from one dpkg-query call; None where dpkg knows none."""
    wanted = {}
    for path in paths:
        wanted[path] = path
        wanted.setdefault(os.path.realpath(path), path)
    result = subprocess.run(["dpkg-query", "-S"] + sorted(wanted), capture_output=True, text=True)
    found = dict.fromkeys(paths)
    for line in result.stdout.splitlines():
        package, _, path = line.partition(": ")
        if path in wanted and found[wanted[path]] is None:
            found[wanted[path]] = package.split(",")[0].split(":")[0].strip()
    return found


def dependency_closure(packages, depth=3):
    """The packages and what they depend on, `depth` levels down (alternatives all count)."""
    seen = set(packages)
    frontier = set(packages)
    for _ in range(depth):
        if not frontier:
            break
        result = subprocess.run(["dpkg-query", "-W", "-f=${Depends}, ${Pre-Depends}, ${Provides}\n"] + sorted(frontier),
                                capture_output=True, text=True)
        names = set(re.findall(r"([a-z0-9][a-z0-9+.-]+)(?::any|:amd64)?\s*(?:\([^)]*\))?", result.stdout))
        frontier = names - seen
        seen |= names
    return seen


class SampleBuildTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = tempfile.mkdtemp(prefix="quillon-sample-tree-")
        run("cmake", "-G", "Ninja", "-C", os.path.join(SOURCE, "cmake/sample-build.cmake"), "-S", SOURCE, "-B",
            cls.tree)
        cls.packages = run("bash", os.path.join(SOURCE, "scripts/setup.sh"), "--for", "sample",
                           "--list-packages").split()
        cls.allowed = dependency_closure(cls.packages)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tree, ignore_errors=True)

    def test_builds_the_sample_programs_and_no_test_benchmark_or_window(self):
        targets = run("ninja", "-C", self.tree, "-t", "targets", "all")
        linked = {line.split(":")[0] for line in targets.splitlines() if "_LINKER__" in line}
        self.assertTrue(SAMPLE_OUTPUTS <= linked, f"missing: {SAMPLE_OUTPUTS - linked}")
        strays = [t for t in linked if t.startswith(("tests/", "bench/", "fuzz/", "src/gui/", "update/", "src/player/"))]
        self.assertEqual(strays, [], "the sample's tree builds what the sample never runs")
        commands = run("ninja", "-C", self.tree, "-t", "commands", "all")
        self.assertNotIn("gtest", commands)
        self.assertNotIn("Qt6", commands)
        cache = read(os.path.join(self.tree, "CMakeCache.txt"))
        for package in ("Qt6_DIR", "GTest_DIR", "benchmark_DIR"):
            self.assertNotIn(package + ":", cache, "looked for a package the sample does not install")

    def test_libraries_come_from_the_sample_packages(self):
        cache = read(os.path.join(self.tree, "CMakeCache.txt"))
        libraries = re.findall(r"^(?:pkgcfg_lib_\w+|OPENSSL_\w+_LIBRARY):FILEPATH=(/\S+)$", cache, re.M)
        self.assertGreater(len(libraries), 5)
        for path, package in owners(sorted(set(libraries))).items():
            self.assertTrue(package in self.allowed, f"{path} comes from {package}, not a sample package")

    def test_headers_come_from_the_sample_packages(self):
        compiled = json.loads(read(os.path.join(self.tree, "compile_commands.json")))
        folders = {os.path.dirname(entry["file"]) for entry in compiled}
        includes = set()
        for folder in folders:
            for root, _, files in os.walk(folder):
                for name in files:
                    if name.endswith((".h", ".hpp", ".cpp", ".c")):
                        text = read(os.path.join(root, name))
                        includes |= set(re.findall(r"^\s*#\s*include\s*<([^>]+)>", text, re.M))
        cache = read(os.path.join(self.tree, "CMakeCache.txt"))
        roots = INCLUDE_ROOTS + re.findall(r"^QUILLON_POCKETSPHINX_INCLUDES\S*=(\S+)$", cache, re.M)
        system = sorted({os.path.join(root, name) for name in includes for root in roots
                         if os.path.isfile(os.path.join(root, name))})
        self.assertTrue(any(path.endswith("asio.hpp") for path in system), "the scan found no header-only library")
        for path, package in owners(system).items():
            self.assertTrue(package in self.allowed, f"{path} comes from {package}, not a sample package")

    def test_programs_the_sample_runs_come_from_the_sample_packages(self):
        paths = [shutil.which(program, path="/usr/bin:/bin") for program in SAMPLE_PROGRAMS]
        self.assertNotIn(None, paths, dict(zip(SAMPLE_PROGRAMS, paths)))
        for path, package in owners(paths).items():
            self.assertTrue(package in self.allowed, f"{path} comes from {package}, not a sample package")


if __name__ == "__main__":
    unittest.main(verbosity=2)
