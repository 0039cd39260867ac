#!/usr/bin/env bash
# Runs the example program, then reads the package it wrote with Apache POI (the OpcInterop
# dump must equal the package model's own dump, and name the manifest part and its package
# relationship) and validates its file-system manifest with xmllint against the library's
# schema.
#   check_example.sh EXAMPLE PRINT_SCHEMA OPC_INTEROP_TOOL JAVA CLASSPATH WORK
set -euo pipefail
example=$1 print_schema=$2 cpp_dump=$3 java=$4 classpath=$5 work=$6
rm -rf "$work"
mkdir -p "$work"
"$example" "$work/run"
package=$work/run/sample.opc

"$print_schema" > "$work/filesystemManifest.xsd"
unzip -p "$package" metadata/filesystemManifest.xml > "$work/filesystemManifest.xml"
xmllint --noout --schema "$work/filesystemManifest.xsd" "$work/filesystemManifest.xml"

"$java" -cp "$classpath" OpcInterop dump "$package" > "$work/poi.txt"
"$cpp_dump" dump "$package" > "$work/ours.txt"
diff -u "$work/ours.txt" "$work/poi.txt"
grep -qi '^part /metadata/filesystemManifest.xml application/vnd.quillex.package.filesystemManifest+xml ' "$work/poi.txt"
grep -q '^rel / .* http://schemas.quillex.com/package/2013/relationships/filesystemManifest Internal /metadata/filesystemManifest.xml$' \
  "$work/poi.txt"
for part in /fsroot/docs/readme.txt /fsroot/docs/notes.txt /fsroot/data/blob.bin; do
  grep -q "^part $part " "$work/poi.txt" || { echo "POI does not list $part" >&2; exit 1; }
done
echo "POI reads the example's package: $(grep -c '^part ' "$work/poi.txt") parts, the same as the package model"
