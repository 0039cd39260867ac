"""Checks core properties between CorePropertiesManager and Apache POI's OPCPackage.

    python3 run_coreprops_interop.py --tool TOOL --java JAVA --classpath CP --work DIR

1. The manager writes a package; POI reads back the same standard properties, and finds the
   two extended parts with their content types and package relationships.
2. POI writes a package; the manager loads the same standard properties and no extended ones.
3. The manager adds the extended properties to that package and saves; POI still reads the
   same standard properties, and the manager loads all of them back.

TOOL prints "core" lines (standard properties) and "ext" lines (extended ones); POI's dump
(OpcInterop) prints "core", "part" and "rel" lines.
"""

import argparse
import os
import subprocess
import sys

SCHEMA_BASE = "http://schemas.quillex.com"
OWN_PARTS = [
    ("/metadata/qxcoreProperties.xml", "application/vnd.quillex.package.coreproperties+xml",
     SCHEMA_BASE + "/package/2012/relationships/coreProperties"),
    ("/metadata/qxcorePropertiesExtension.xml", "application/vnd.quillex.package.corepropertiesextension+xml",
     SCHEMA_BASE + "/package/2014/relationships/corePropertiesExtension"),
]


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.stderr.write("command failed (%d): %s\n%s" % (result.returncode, " ".join(command),
                                                          result.stderr.decode("utf-8", "replace")))
        sys.exit(1)
    return result.stdout.decode("utf-8").splitlines()


def kind(lines, prefix):
    return [l for l in lines if l.startswith(prefix + " ")]


class Check:
    def __init__(self):
        self.failed = False

    def equal(self, what, expected, actual):
        if expected != actual:
            self.failed = True
            sys.stderr.write("%s differ:\n--- expected\n%s\n--- actual\n%s\n" % (what, "\n".join(expected),
                                                                                 "\n".join(actual)))

    def true(self, what, condition):
        if not condition:
            self.failed = True
            sys.stderr.write("%s\n" % what)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--tool", "--java", "--classpath", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    poi = [args.java, "-cp", args.classpath, "OpcInterop"]
    check = Check()

    ours = os.path.join(args.work, "manager-written.zip")
    theirs = os.path.join(args.work, "poi-written.zip")
    for path in (ours, theirs):
        if os.path.exists(path):
            os.remove(path)

    # 1. Written by the manager, read by POI.
    written = run([args.tool, "write", ours])
    check.true("the manager wrote too few standard properties: %s" % written, len(kind(written, "core")) == 15)
    check.true("the first save filled in no created time", any(l.startswith("core created ") for l in written))
    read_by_poi = run(poi + ["dump", ours])
    check.equal("standard properties written here and read by POI", kind(written, "core"), kind(read_by_poi, "core"))
    for name, content_type, relationship_type in OWN_PARTS:
        check.true("POI does not find the part %s %s" % (name, content_type),
                   any(l.startswith("part %s %s " % (name, content_type)) for l in read_by_poi))
        check.true("POI does not find the package relationship %s to %s" % (relationship_type, name),
                   any(l.startswith("rel / ") and (l.endswith(" %s Internal %s" % (relationship_type, name)) or
                                                   l.endswith(" %s Internal %s" % (relationship_type, name[1:])))
                       for l in read_by_poi))
    check.equal("properties written and loaded again here", written, run([args.tool, "dump", ours]))

    # 2. Written by POI, loaded here.
    run(poi + ["write", theirs])
    poi_standard = kind(run(poi + ["dump", theirs]), "core")
    check.true("POI wrote too few standard properties: %s" % poi_standard, len(poi_standard) == 15)
    loaded = run([args.tool, "dump", theirs])
    check.equal("standard properties written by POI and loaded here", poi_standard, kind(loaded, "core"))
    check.equal("extended properties of a package POI wrote", [], kind(loaded, "ext"))

    # 3. Extended properties added here to POI's package.
    updated = run([args.tool, "update", theirs])
    check.equal("standard properties of POI's package after a save here", poi_standard, kind(updated, "core"))
    check.equal("standard properties read by POI after a save here", poi_standard,
                kind(run(poi + ["dump", theirs]), "core"))
    check.equal("properties loaded again after a save here", updated, run([args.tool, "dump", theirs]))
    check.true("the save here added too few extended properties: %s" % updated, len(kind(updated, "ext")) == 4)

    print("written here:\n%s\nwritten by POI, updated here:\n%s" % ("\n".join(written), "\n".join(updated)))
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
