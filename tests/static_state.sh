#!/usr/bin/env bash
# Usage: static_state.sh ARCHIVE...
# A program that links the libraries may call them from its own program-wide
# objects, before the libraries' initialisers have run or after their
# destructors, and may fork while another thread makes a first call. So no
# state that a call reaches may be built by a dynamic initialiser (the
# compiler's _GLOBAL__sub_I_ functions) or behind a function-local static's
# guard. The only objects allowed an initialiser are those whose initialiser
# registers something at load and holds nothing a call depends on: the fork
# hook, libsodium's initialisation, and the front end's command table.
set -euo pipefail

allowed=" process.cpp.o random.cpp.o commands.cpp.o "
found=0
checked=0
for archive in "$@"; do
  checked=$((checked + 1))
  listing=$(nm -A --defined-only "$archive") || { echo "cannot read $archive"; exit 1; }
  # nm -A: "archive:object:address type symbol"; only initialisers and guards
  # are read further, demangled.
  symbols=$(grep -E ' (_GLOBAL__sub_I_|_ZGV)' <<< "$listing" | c++filt || true)
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    object=${line#"$archive":}
    object=${object%%:*}
    symbol=${line#* * }
    case $symbol in
      _GLOBAL__sub_I_*) [[ $allowed == *" $object "* ]] && continue ;;
      "guard variable for kiv_"*) ;;
      *) continue ;;
    esac
    echo "$(basename "$archive") $object: $symbol"
    found=$((found + 1))
  done <<< "$symbols"
done
if [ "$found" -ne 0 ]; then
  echo "library state built before main or behind a guard: $found"
  exit 1
fi
echo "no library state built before main or behind a guard in $checked archives"
