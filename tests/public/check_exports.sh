#!/bin/sh
# Compares the library's export table with the expected list, and on
# Windows its import table with the three DLLs it may use.
#   check_exports.sh dll|so <library> <expected-exports-file> [objdump]
set -eu
kind=$1 library=$2 expected=$3 objdump=${4:-objdump}
actual=$(mktemp) want=$(mktemp)
trap 'rm -f "$actual" "$want"' EXIT
sort -u "$expected" | sed '/^$/d' >"$want"
status=0
if [ "$kind" = dll ]; then
  # The export name table lists "[ordinal] name" rows after its heading.
  "$objdump" -p "$library" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
    | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\([A-Za-z_][A-Za-z0-9_@]*\)$/\1/p' | sort -u >"$actual"
  imports=$("$objdump" -p "$library" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u | tr '\n' ' ')
  allowed="KERNEL32.dll WS2_32.dll msvcrt.dll "
  for dll in $imports; do
    case " $allowed" in *" $dll "*) ;; *) echo "unexpected import: $dll"; status=1 ;; esac
  done
  echo "imports: $imports"
else
  nm -D --defined-only "$library" | awk '$2 ~ /^[TWiV]$/ {print $3}' | sort -u >"$actual"
fi
if ! diff -u "$want" "$actual"; then
  echo "export table differs from $expected (- expected, + found)"
  status=1
fi
echo "exports: $(wc -l <"$actual")"
exit $status
