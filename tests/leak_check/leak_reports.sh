#!/usr/bin/env bash
# leak_reports.sh PROBE SUPPRESSIONS PDF_SUPPRESSIONS: runs each case of the
# leak probe under the leak suppressions and reads the report. Passes when the
# leak check reports every leak of the probe, a leak whose stack names the
# probe's function, and when what Qt loses on its own stays suppressed: in the
# scene, texture and event cases nothing but the probe's leaks is reported, and a
# document that Qt fails to load, deleted as it should be, leaves no report
# under the suppressions of the tests that load such documents (SUPPRESSIONS
# and PDF_SUPPRESSIONS together, as scripts/sanitize gives them), but what the
# app's own slot on its statusChanged leaks meanwhile.
set -uo pipefail
probe="$1"
suppressions="$2"
pdf_suppressions="$3"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-14}"
export ASAN_OPTIONS="detect_leaks=1"
with_pdf="$(mktemp)"
trap 'rm -f "$with_pdf"' EXIT
cat "$suppressions" "$pdf_suppressions" >"$with_pdf"

# reported CASE SUPPRESSIONS ONLY NAME...: every NAME is named by a reported
# leak; with ONLY (1), every reported leak names one of them.
reported() {
  local case="$1" file="$2" only="$3"
  shift 3
  local report status
  report="$(LSAN_OPTIONS="suppressions=$file:print_suppressions=0" "$probe" "$case" 2>&1)"
  status=$?
  if ((status == 0)) || ! grep -q 'ERROR: LeakSanitizer: detected memory leaks' <<<"$report"; then
    echo "$case: the probe ended with $status and no leak report:"
    echo "$report"
    return 1
  fi
  # A report is a block from its "Direct leak" or "Indirect leak" line to the next.
  # An object that only a cycle of its own keeps (a QObject and its private
  # part) is reported as an indirect leak.
  awk -v probe="$case" -v names="$*" -v only="$only" '
    function endBlock() {
      if (!open)
        return
      if (owner != "")
        seen[owner] = 1
      else if (only) {
        print probe ": reported, and not a leak of the probe:\n" block
        stray = 1
      }
      open = 0
    }
    BEGIN { split(names, wanted, " ") }
    /^(Direct|Indirect) leak/ { endBlock(); open = 1; owner = ""; block = $0; next }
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
          print probe ": no leak reported in " wanted[i]
          missing = 1
        }
      exit missing || stray
    }' <<<"$report"
}

failed=0
reported scene "$suppressions" 1 LeakProbeItem::geometryChange LeakProbeItem::updatePaintNode \
  LeakProbeImages::requestImage LeakProbeAsyncImages::requestImage || failed=1
reported texture "$suppressions" 1 LeakProbeTextureItem::updatePaintNode LeakProbeImages::requestImage \
  LeakProbeAsyncImages::requestImage || failed=1
reported event "$suppressions" 1 leakOnATimer || failed=1
# What a dropped document holds of Qt PDF's own is reported with it, from stacks that end inside Qt.
reported pdf "$suppressions" 0 dropLoadedPdf dropUnreadablePdf || failed=1
# The app's slot on such a document's statusChanged, which PdfFile forwards,
# runs while Qt PDF loads it, once from inside its loader: what the slot leaks is
# reported under those suppressions each time, and nothing of Qt's own with it.
reported pdf-slot "$with_pdf" 1 leakOnLoading leakOnError || failed=1
report="$(LSAN_OPTIONS="suppressions=$with_pdf:print_suppressions=0" "$probe" qt-pdf 2>&1)"
status=$?
if ((status != 0)); then
  echo "qt-pdf: the probe ended with $status:"
  echo "$report"
  failed=1
fi
if ((failed == 0)); then
  echo "Every leak of the probe is reported, and nothing of Qt's own"
fi
exit "$failed"
