#!/usr/bin/env bash
# leak_reports.sh PROBE SUPPRESSIONS: runs the leak probe under the leak
# suppressions. Passes when the leak check reports each of the probe's leaks,
# a direct leak whose stack names the probe's function, and nothing else: what
# Qt itself leaks in the probe stays suppressed.
set -uo pipefail
probe="$1"
suppressions="$2"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-14}"
export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0"
report="$("$probe" 2>&1)"
status=$?
if ((status == 0)) || ! grep -q 'ERROR: LeakSanitizer: detected memory leaks' <<<"$report"; then
  echo "The probe ended with $status and no leak report:"
  echo "$report"
  exit 1
fi
# A report is a block from its "Direct leak" or "Indirect leak" line to the next.
awk -v names="LeakProbeItem::geometryChange LeakProbeItem::updatePaintNode LeakProbeImages::requestImage LeakProbeAsyncImages::requestImage" '
  function endBlock() {
    if (!open)
      return
    if (owner == "") {
      print "Reported, and not a leak of the probe:\n" block
      stray = 1
    } else if (kind == "Direct") {
      seen[owner] = 1
    }
    open = 0
  }
  BEGIN { split(names, wanted, " ") }
  /^(Direct|Indirect) leak/ { endBlock(); open = 1; kind = $1; owner = ""; block = $0; next }
  /^SUMMARY/ { endBlock() }
  open {
    block = block "\n" $0
    for (i in wanted)
      if (index($0, wanted[i]))
        owner = wanted[i]
  }
  END {
    endBlock()
    for (i in wanted)
      if (!(wanted[i] in seen)) {
        print "No direct leak reported in " wanted[i]
        missing = 1
      }
    if (!missing && !stray)
      print "Every leak of the probe is reported, and nothing else"
    exit missing || stray
  }' <<<"$report"
