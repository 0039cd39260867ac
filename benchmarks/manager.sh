#!/usr/bin/env bash
# FileSystemManager packing and extraction against Info-ZIP (zip -r / unzip, same deflate
# level) and libzip alone, on a tree of many small files and a tree of a few large ones, with
# peak memory, and the listing of a package of many entries at two sizes (linear: the ratio
# of the times follows the ratio of the entries).
#
#   benchmarks/manager.sh <build dir> [--files N] [--file-kib N] [--folders N]
#                                     [--large N] [--large-mib N] [--list N] [--work DIR]
#
# The build dir must hold benchmarks/manager_bench_tool and manager_libzip_yardstick
# (configure with -DQXSERVICES_BUILD_BENCHMARKS=ON). Defaults: 10000 files of 4 KiB in 100
# folders, 8 files of 128 MiB, 100000 entries listed.
set -euo pipefail

build=${1:?usage: manager.sh <build dir> [flags]}
shift
files=10000 file_kib=4 folders=100 large=8 large_mib=128 list=100000 work=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --file-kib) file_kib=$2; shift 2 ;;
    --folders) folders=$2; shift 2 ;;
    --large) large=$2; shift 2 ;;
    --large-mib) large_mib=$2; shift 2 ;;
    --list) list=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown flag $1" >&2; exit 2 ;;
  esac
done

tool=$build/benchmarks/manager_bench_tool
yardstick=$build/benchmarks/manager_libzip_yardstick
for program in "$tool" "$yardstick"; do
  [[ -x $program ]] || { echo "missing $program: build with -DQXSERVICES_BUILD_BENCHMARKS=ON" >&2; exit 2; }
done
for program in zip unzip; do
  command -v "$program" >/dev/null || { echo "missing $program (Info-ZIP)" >&2; exit 2; }
done

if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/qxservices-manager-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

# Compressible content: base64 text of random bytes, about 3/4 of the size after deflate.
make_small_tree() {
  /usr/bin/python3 - "$1" "$files" "$file_kib" "$folders" <<'PY'
import base64, os, sys
root, files, kib, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
per_folder = -(-files // folders)
for n in range(files):
    folder = os.path.join(root, "folder%d" % (n // per_folder))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%d.dat" % (n % per_folder)), "wb") as out:
        out.write(base64.b64encode(os.urandom(kib * 768))[: kib * 1024])
PY
}

make_large_tree() {
  local root=$1
  mkdir -p "$root"
  for ((i = 0; i < large; i++)); do
    head -c $(( large_mib * 1024 * 1024 * 3 / 4 )) /dev/urandom | base64 -w 0 | head -c $(( large_mib * 1024 * 1024 )) \
      > "$root/large$i.dat"
  done
}

# "<seconds> <peak KiB>" of a command that prints nothing of its own.
measure() {
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1
  else
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$(echo "$end - $start" | bc) ?"
  fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

row() {  # name, seconds, KiB, yardstick seconds
  printf "  %-34s %9.2f s %9s MiB   %sx libzip\n" "$1" "$2" "$(awk -v k="$3" 'BEGIN { if (k ~ /^[0-9]+$/) printf "%.1f", k / 1024; else print "?" }')" \
    "$(ratio "$2" "$4")"
}

run_tree() {
  local label=$1 tree=$2
  local pkg=$work/$label.opc zipfile=$work/$label.zip yard=$work/$label-libzip.zip
  echo "$label:"
  read -r ours_pack ours_pack_kib _ < <("$tool" pack "$tree" "$pkg")
  read -r lz_pack lz_pack_kib _ < <("$yardstick" pack "$tree" "$yard")
  read -r zip_pack zip_pack_kib < <(cd "$tree" && measure zip -q -r -6 "$zipfile" .)
  row "pack, FileSystemManager" "$ours_pack" "$ours_pack_kib" "$lz_pack"
  row "pack, libzip alone" "$lz_pack" "$lz_pack_kib" "$lz_pack"
  row "pack, zip -r -6" "$zip_pack" "$zip_pack_kib" "$lz_pack"
  rm -rf "$work/out-ours" "$work/out-libzip" "$work/out-unzip"
  read -r ours_ext ours_ext_kib _ < <("$tool" extract "$pkg" "$work/out-ours")
  read -r lz_ext lz_ext_kib _ < <("$yardstick" extract "$yard" "$work/out-libzip")
  read -r unzip_ext unzip_ext_kib < <(measure unzip -q "$zipfile" -d "$work/out-unzip")
  row "extract, FileSystemManager" "$ours_ext" "$ours_ext_kib" "$lz_ext"
  row "extract, libzip alone" "$lz_ext" "$lz_ext_kib" "$lz_ext"
  row "extract, unzip" "$unzip_ext" "$unzip_ext_kib" "$lz_ext"
  printf "  packing: %sx libzip (target 1.2), %sx zip -r (target 1.0); extraction: %sx unzip (target 1.0)\n" \
    "$(ratio "$ours_pack" "$lz_pack")" "$(ratio "$ours_pack" "$zip_pack")" "$(ratio "$ours_ext" "$unzip_ext")"
  printf "  sizes: package %s MiB, libzip %s MiB, zip %s MiB\n" \
    "$(du -m "$pkg" | cut -f1)" "$(du -m "$yard" | cut -f1)" "$(du -m "$zipfile" | cut -f1)"
  rm -rf "$work/out-ours" "$work/out-libzip" "$work/out-unzip" "$pkg" "$yard" "$zipfile"
}

echo "Generating $files files of $file_kib KiB in $folders folders and $large files of $large_mib MiB in $work"
make_small_tree "$work/small"
run_tree "small-files" "$work/small"
rm -rf "$work/small"
if ((large > 0)); then
  make_large_tree "$work/large"
  run_tree "large-files" "$work/large"
  echo "  (target: peak memory under 64 MiB for the large files)"
  rm -rf "$work/large"
fi

echo "listing:"
tenth=$(( list / 10 ))
"$tool" make-listing "$work/list-small.opc" "$tenth" >/dev/null
"$tool" make-listing "$work/list.opc" "$list" >/dev/null
read -r small_list _ small_count < <("$tool" list "$work/list-small.opc")
read -r big_list big_kib big_count < <("$tool" list "$work/list.opc")
printf "  %-34s %9.2f s\n" "list $small_count entries" "$small_list"
printf "  %-34s %9.2f s %9.1f MiB\n" "list $big_count entries" "$big_list" "$(awk -v k="$big_kib" 'BEGIN { printf "%.1f", k / 1024 }')"
printf "  time ratio %s for 10x the entries (linear: about 10)\n" "$(ratio "$big_list" "$small_list")"
