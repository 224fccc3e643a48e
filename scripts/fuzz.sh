#!/usr/bin/env bash
# Fuzzes the check that every outbox row read back passes (storage/outbox_row.h) with libFuzzer and
# AddressSanitizer + UndefinedBehaviorSanitizer, built with Debian's clang. Not part of the test
# command: a bounded run by hand or in a nightly job.
#   bash scripts/fuzz.sh [seconds]      (default 600; output, corpus and findings in build/fuzz/)
# Installs clang and its fuzzer runtime when missing (as root, as scripts/bootstrap.sh does for its
# packages). Runs one job at the lowest priority: the machine may be shared. A finding leaves a
# crash-* file in build/fuzz/ and makes the script fail; rerun it with
#   build/fuzz/outbox_row_fuzzer build/fuzz/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
PACKAGES=(clang libclang-rt-14-dev nlohmann-json3-dev)

log() { printf 'fuzz: %s\n' "$*" >&2; }
source scripts/install-packages.sh

install_packages "${PACKAGES[@]}"

out=build/fuzz
mkdir -p "$out/corpus"
cp -n tests/fuzz/outbox_row_corpus/* "$out/corpus/"
log "building outbox_row_fuzzer"
# The row check and the kinds' checks of their kept messages (wire/record_kind.h) with what they use.
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. \
  tests/fuzz/outbox_row_fuzzer.cpp storage/outbox_row.cpp wire/record_kind.cpp wire/kept_check.cpp \
  wire/keycheck.cpp wire/new_session.cpp wire/info_report.cpp wire/stop_record.cpp wire/end_record.cpp \
  wire/reply.cpp core/number_text.cpp -o "$out/outbox_row_fuzzer"

log "running for $seconds s, one process"
nice -n 19 "$out/outbox_row_fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" 2>&1 | tee "$out/fuzz.log"
