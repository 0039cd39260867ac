"""Writes a package with each writer and checks that every reader dumps it the same.

    python3 run_interop.py --writer ours|poi --work DIR --cpp TOOL --java JAVA --classpath CP
                           --python PYTHON --docx-dump SCRIPT

The C++ tool's dump is the reference; the POI and python-docx dumps must equal it line for
line.
"""

import argparse
import os
import subprocess
import sys


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.stderr.write("command failed (%d): %s\n%s" % (result.returncode, " ".join(command),
                                                          result.stderr.decode("utf-8", "replace")))
        sys.exit(1)
    return result.stdout.decode("utf-8")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--writer", "--work", "--cpp", "--java", "--classpath", "--python", "--docx-dump"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    package = os.path.join(args.work, "%s-written.zip" % args.writer)
    if os.path.exists(package):
        os.remove(package)
    java = [args.java, "-cp", args.classpath, "OpcInterop"]
    if args.writer == "ours":
        run([args.cpp, "write", package])
    else:
        run(java + ["write", package])

    dumps = {
        "ours": run([args.cpp, "dump", package]),
        "POI": run(java + ["dump", package]),
        "python-docx": run([args.python, args.docx_dump, package]),
    }

    reference = dumps["ours"]
    print("package written by %s: %s\n%s" % (args.writer, package, reference))
    if sum(1 for l in reference.splitlines() if l.startswith("part ")) < 3 or \
            sum(1 for l in reference.splitlines() if l.startswith("rel ")) < 4:
        sys.stderr.write("the dump misses parts or relationships\n")
        return 1
    failed = False
    for reader, text in dumps.items():
        if text != reference:
            failed = True
            sys.stderr.write("%s reads the package differently:\n--- ours\n%s--- %s\n%s" % (reader, reference, reader, text))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
