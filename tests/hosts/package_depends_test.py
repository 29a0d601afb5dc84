#!/usr/bin/env python3
"""The Debian package's Depends cover what its files need.

Every ELF file the package ships is read with `objdump -p`; each NEEDED
library that the package does not ship itself is looked up in the system's
library cache and then in dpkg's file lists, and the package holding it must
be named in Depends, or be pulled in by a package that is. A Python extension needs python3 as well.

    package_depends_test.py BUILD_DIR             packages BUILD_DIR and checks it
    package_depends_test.py --deb FILE            checks a package already built
"""
import os
import re
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "package.sh")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def depends_names(deb):
    field = run("dpkg-deb", "-f", deb, "Depends")
    return {re.match(r"\s*([^\s(:]+)", alternative).group(1)
            for item in field.split(",") for alternative in item.split("|") if alternative.strip()}


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def needed(path):
    return re.findall(r"^\s*NEEDED\s+(\S+)", run("objdump", "-p", path), re.M)


def library_cache():
    cache = {}
    for line in run("ldconfig", "-p").splitlines()[1:]:
        match = re.match(r"\s*(\S+) \(([^)]*)\) => (\S+)", line)
        if match:
            cache.setdefault(match.group(1), []).append(match.group(3))
    return cache


def owner(paths):
    """The package whose file list holds one of the paths (usr-merged or not)."""
    for path in paths:
        real = os.path.realpath(path)
        for candidate in {path, real, real.replace("/usr/lib/", "/lib/", 1), real.replace("/lib/", "/usr/lib/", 1)}:
            result = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
            if result.returncode == 0:
                return result.stdout.split(":")[0].split(",")[0].strip()
    return None


def with_what_they_pull_in(depends):
    """The packages of Depends and those their own Depends name: a library
    package may be a thin one over the package that holds the file
    (libtag1v5 over libtag1v5-vanilla)."""
    names = set(depends)
    for name in depends:
        result = subprocess.run(["dpkg-query", "-W", "-f=${Depends}", name], capture_output=True, text=True)
        if result.returncode == 0:
            names |= {re.match(r"\s*([^\s(:]+)", alternative).group(1)
                      for item in result.stdout.split(",") for alternative in item.split("|")
                      if alternative.strip()}
    return names


def problems(deb):
    found = []
    depends = with_what_they_pull_in(depends_names(deb))
    cache = library_cache()
    with tempfile.TemporaryDirectory() as root:
        run("dpkg-deb", "-x", deb, root)
        files = [os.path.join(folder, name) for folder, _, names in os.walk(root) for name in names]
        elves = [f for f in files if os.path.isfile(f) and not os.path.islink(f) and is_elf(f)]
        shipped = {os.path.basename(f) for f in files}
        for elf in elves:
            shown = os.path.relpath(elf, root)
            for library in needed(elf):
                if library in shipped:
                    continue
                package = owner(cache.get(library, []))
                if package is None:
                    found.append(f"{shown}: {library} belongs to no installed package")
                elif package not in depends:
                    found.append(f"{shown}: needs {library} of {package}, not in Depends")
            if "/dist-packages/" in elf and "python3" not in depends:
                found.append(f"{shown}: a Python extension, and python3 is not in Depends")
    if not elves:
        found.append("the package ships no ELF file")
    return found


def main():
    if sys.argv[1:2] == ["--deb"]:
        deb = sys.argv[2]
    else:
        out = tempfile.mkdtemp(prefix="kv_deb_")
        deb = run("bash", SCRIPT, "--build-dir", sys.argv[1], "--out", out).split()[-1]
    found = problems(deb)
    for problem in found:
        print(problem)
    print(f"{len(found)} problem(s) in the Depends of {os.path.basename(deb)}: {run('dpkg-deb', '-f', deb, 'Depends').strip()}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
