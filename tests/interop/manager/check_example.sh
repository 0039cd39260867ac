#!/usr/bin/env bash
# Runs the example, then opens the package it wrote in Apache POI and validates its
# file-system manifest with xmllint against the library's schema.
#   check_example.sh <qxservices_example> <print_manifest_schema> <work folder>
set -euo pipefail
example=$1 print_schema=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
"$example" "$work/run"
package=$work/run/sample.opc

"$print_schema" > "$work/filesystemManifest.xsd"
unzip -p "$package" metadata/filesystemManifest.xml > "$work/filesystemManifest.xml"
xmllint --noout --schema "$work/filesystemManifest.xsd" "$work/filesystemManifest.xml"

classpath=$(ls /usr/share/java/poi-4*.jar /usr/share/java/poi-ooxml-4*.jar /usr/share/java/poi-ooxml-schemas-4*.jar \
  /usr/share/java/xmlbeans.jar /usr/share/java/commons-collections4.jar /usr/share/java/commons-compress.jar \
  /usr/share/java/commons-codec.jar /usr/share/java/commons-math3.jar 2>/dev/null | paste -sd:)
java -cp "$classpath" "$here/OpenWithPoi.java" "$package" \
  "http://schemas.quillex.com/package/2013/relationships/filesystemManifest" \
  "application/vnd.quillex.package.filesystemManifest+xml"
