#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target name ...]
# Each target starts from its committed seed corpus fuzz/corpus/<target>/ and grows a working
# corpus in build/fuzz/corpus/<target>/ (not committed). A crash, leak or timeout stops with a
# non-zero status and prints the input that caused it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
cd "$ROOT"
seconds=${1:-60}
shift || true
build_preset fuzz

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

# One target per processor at a time (libFuzzer runs one process each); the reports follow in
# the targets' order once all have run.
run_target() {
    local target=$1 binary="build/fuzz/bin/${1}_fuzzer" work="build/fuzz/corpus/$1"
    local artifacts="build/fuzz/artifacts/$1"
    rm -rf "$artifacts"
    mkdir -p "$work" "$artifacts"
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$target" 2>"$work.log"
}
echo "== fuzzing ${targets[*]} for $seconds s each, $(nproc) at a time"
pids=()
for target in "${targets[@]}"; do
    while [[ $(jobs -rp | wc -l) -ge $(nproc) ]]; do wait -n || true; done
    run_target "$target" &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    work="build/fuzz/corpus/$target"
    artifacts="build/fuzz/artifacts/$target"
    echo "== $target"
    if ! wait "${pids[$i]}"; then
        status=1
        # What the target or the sanitizer said, without libFuzzer's progress lines.
        grep -vE '^#[0-9]+|^INFO:|^\s+#[0-9]+ 0x' "$work.log" | head -40 || true
        for input in "$artifacts"/*; do
            [[ -f "$input" ]] || continue
            echo "-- failing input $input:"
            od -A d -c "$input" | head -40
        done
    fi
    grep -E "stat::number_of_executed_units|cov:" "$work.log" | tail -2 || true
done
exit $status
