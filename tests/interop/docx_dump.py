"""Dumps an OPC package through python-docx's OPC layer in the stable text form of
opc_interop_tool.

    python3 docx_dump.py PACKAGE

python-docx loads the parts that relationships reach from the package, so the compared
packages relate every part they hold.
"""

import sys
import zlib

from docx.opc.constants import RELATIONSHIP_TYPE as RT
from docx.opc.package import OpcPackage

CORE_PROPERTIES = "application/vnd.openxmlformats-package.core-properties+xml"


def normalise(content_type):
    pieces = content_type.replace(" ", "").split(";")
    parameters = []
    for piece in pieces[1:]:
        name, _, value = piece.partition("=")
        if len(value) >= 2 and value[0] == value[-1] == '"':
            value = value[1:-1]
        parameters.append(name.lower() + "=" + value)
    return ";".join([pieces[0].lower()] + sorted(parameters))


def relationship_lines(source, rels):
    lines = []
    for rel in rels.values():
        if rel.is_external:
            lines.append("rel %s %s %s External %s" % (source, rel.rId, rel.reltype, rel.target_ref))
        else:
            lines.append("rel %s %s %s Internal %s" % (source, rel.rId, rel.reltype, rel.target_part.partname))
    return lines


def time_text(value):
    return value.strftime("%Y-%m-%dT%H:%M:%SZ")


def core_lines(package):
    if not any(rel.reltype == RT.CORE_PROPERTIES for rel in package.rels.values()):
        return []
    props = package.core_properties
    values = [
        ("title", props.title), ("subject", props.subject), ("creator", props.author),
        ("keywords", props.keywords), ("description", props.comments),
        ("lastModifiedBy", props.last_modified_by),
        ("revision", str(props.revision) if props.revision else ""),
        ("lastPrinted", props.last_printed), ("created", props.created), ("modified", props.modified),
        ("category", props.category), ("identifier", props.identifier),
        ("contentStatus", props.content_status), ("language", props.language),
        ("version", props.version),
    ]
    lines = []
    for name, value in values:
        if value is None or value == "":
            continue
        lines.append("core %s %s" % (name, value if isinstance(value, str) else time_text(value)))
    return lines


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: docx_dump.py PACKAGE\n")
        return 2
    package = OpcPackage.open(sys.argv[1])
    lines = []
    for part in package.iter_parts():
        line = "part %s %s" % (part.partname, normalise(part.content_type))
        if part.content_type != CORE_PROPERTIES:
            blob = part.blob
            line += " size=%d crc=%08x" % (len(blob), zlib.crc32(blob) & 0xFFFFFFFF)
        lines.append(line)
        lines.extend(relationship_lines(str(part.partname), part.rels))
    lines.extend(relationship_lines("/", package.rels))
    lines.extend(core_lines(package))
    sys.stdout.buffer.write(("\n".join(sorted(lines)) + "\n").encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
