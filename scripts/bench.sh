#!/usr/bin/env bash
# Builds the benchmarks in a Release build (build-bench) and runs them: the core (Google
# Benchmark, medians of repetitions), the whole program through a pseudo-terminal against a
# trivial reader and at paced rates (10, 100 and 1,000 lines a second, and 100 with the window
# hidden: its CPU then), the start-up with and without a large node.dat, and "Connect" among 5,000
# other processes. Prints one table with every figure beside its target, as Markdown.
#   bench.sh [--quick]   --quick: fewer repetitions, rounds and runs
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir="$here/build-bench"
repetitions=5 rounds=5 runs=41 paced_seconds=30 paced_rounds=3
if [ "${1:-}" = "--quick" ]; then  # a median of one is the figure
  repetitions=1 rounds=1 runs=5 paced_seconds=10 paced_rounds=1
fi
paced_rates="10 100 1000"  # lines a second

bash "$here/scripts/setup.sh" test
cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DNODETERM_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target nodes_bench window_throughput window_startup \
  connect_holders >/dev/null

out="$dir/results"  # the programs' own output, kept for a closer look
mkdir -p "$out"
load=$(cut -d' ' -f1-3 /proc/loadavg)

# The core benchmarks run on one of the cores this script may use: a single thread moved from core
# to core leaves its caches behind, and its figures scatter.
core_cpu=$(awk '/^Cpus_allowed_list/ { n = split($2, r, /[,-]/); print r[n] }' /proc/self/status)
echo "== core (Google Benchmark, median of $repetitions, on core $core_cpu)" >&2
taskset -c "$core_cpu" "$dir/bench/nodes_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true --benchmark_format=csv >"$out/core.csv" 2>/dev/null
echo "== whole program through a pseudo-terminal ($rounds rounds)" >&2
QT_QPA_PLATFORM=offscreen "$dir/bench/window_throughput" --rounds "$rounds" >"$out/window.txt" 2>/dev/null
QT_QPA_PLATFORM=offscreen "$dir/bench/window_throughput" --rounds "$rounds" --expanded 1 \
  >"$out/window-expanded.txt" 2>/dev/null
QT_QPA_PLATFORM=offscreen "$dir/bench/window_throughput" --rounds "$rounds" --stream hostile \
  >"$out/window-hostile.txt" 2>/dev/null
echo "== the window at paced rates ($paced_rounds rounds of $paced_seconds s each)" >&2
for rate in $paced_rates; do
  QT_QPA_PLATFORM=offscreen "$dir/bench/window_throughput" --rate "$rate" \
    --lines $((rate * paced_seconds)) --rounds "$paced_rounds" >"$out/window-paced-$rate.txt" 2>/dev/null
done
QT_QPA_PLATFORM=offscreen "$dir/bench/window_throughput" --rate 100 --hidden 1 \
  --lines $((100 * paced_seconds)) --rounds "$paced_rounds" >"$out/window-paced-hidden.txt" 2>/dev/null
echo "== start-up ($runs runs each)" >&2
"$dir/bench/window_startup" --runs "$runs" >"$out/startup.txt"
echo "== Connect among 5,000 processes of 200 descriptors each" >&2
QT_QPA_PLATFORM=offscreen "$dir/bench/connect_holders" --processes 5000 --descriptors 200 \
  >"$out/connect.txt" 2>/dev/null

# core NAME COLUMN: a column of a benchmark's median row (real_time, time_unit, items_per_second).
core() {
  awk -F, -v name="\"BM_$1\"" -v median="\"BM_$1_median\"" -v column="$2" '
    NR == 1 { for (i = 1; i <= NF; i++) at[$i] = i; next }
    $1 == name || $1 == median { print $at[column] }' "$out/core.csv"
}
# result FILE KEY: a "result KEY VALUE" line of a whole-program benchmark.
result() { awk -v key="$2" '$1 == "result" && $2 == key { print $3 }' "$out/$1"; }
# check VALUE OP LIMIT: "met" or "MISSED".
check() { awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
  ok = (op == ">=" && v >= l) || (op == "<=" && v <= l) || (op == "<" && v < l)
  print ok ? "met" : "MISSED" }'; }

mlines() { awk -v v="$1" 'BEGIN { printf "%.2f M lines/s", v / 1e6 }'; }
per_line() { awk -v v="$(core "$1" real_time)" -v u="$(core "$1" time_unit)" 'BEGIN {
  printf "%.0f %s a line", v, u }'; }
duration() { awk -v v="$(core "$1" real_time)" -v u="$(core "$1" time_unit)" 'BEGIN {
  if (u == "ns" && v >= 1000) { v /= 1000; u = "us" }
  printf "%.2f %s", v, u }'; }

parse_update=$(core ParseAndUpdateLineMix items_per_second)
reader=$(result window.txt reader_lines_per_s)
window=$(result window.txt window_lines_per_s)
ratio=$(result window.txt window_ratio_percent)
block=$(result window.txt longest_block_ms)
rss10=$(result window.txt rss_at_10_percent_mib)
rss50=$(result window.txt rss_at_50_percent_mib)
rss100=$(result window.txt rss_at_100_percent_mib)
peak=$(result window.txt peak_rss_mib)
whole_road=$(core ReceiveLineMix items_per_second)
hostile_ratio=$(result window-hostile.txt window_ratio_percent)
hostile_block=$(result window-hostile.txt longest_block_ms)
hostile_rss10=$(result window-hostile.txt rss_at_10_percent_mib)
hostile_rss100=$(result window-hostile.txt rss_at_100_percent_mib)
hostile_peak=$(result window-hostile.txt peak_rss_mib)
hostile_growth=$(awk -v a="$hostile_rss10" -v b="$hostile_rss100" 'BEGIN { printf "%.1f", b - a }')
mbs() { awk -v v="$1" 'BEGIN { printf "%.1f MB/s", v }'; }
growth=$(awk -v a="$rss10" -v b="$rss100" 'BEGIN { printf "%.1f", b - a }')
# paced RATE: the window's CPU and context switches at a paced rate.
paced() { awk -v cpu="$(result "window-paced-$1.txt" cpu_percent)" \
  -v switches="$(result "window-paced-$1.txt" switches_per_line)" 'BEGIN {
  printf "%.2f %% of a core, %.2f context switches a line", cpu, switches }'; }
without=$(result startup.txt startup_without_ms)
with=$(result startup.txt startup_with_ms)
startup_ratio=$(result startup.txt startup_ratio_percent)
connect=$(result connect.txt click_to_connected_ms)

cat <<EOF

Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), load average $load at the start.
Network: 250 nodes x 20 children with values, 10,250 items; lines of about 20 bytes.

| figure | measured | target | |
|---|---|---|---|
| core: parse, realistic line mix | $(per_line ParseLineMix), $(mlines "$(core ParseLineMix items_per_second)") | | |
| core: parse + UpdateNodeTree, 10,250-item tree | $(per_line ParseAndUpdateLineMix), $(mlines "$parse_update") | >= 5 M lines/s | $(check "$parse_update" ">=" 5000000) |
| core: UpdateNodeTree alone (set lines) | $(per_line UpdateNodeTree) | | |
| core: receive path + parse + tree (a line's whole road) | $(mlines "$whole_road") | >= 10 M lines/s | $(check "$whole_road" ">=" 10000000) |
| core: free id search, ids 1 to 250 taken | $(duration FindFreeNodeID) | | |
| core: save node.dat (10,250 items, synced) | $(duration SaveNodeFile) | | |
| core: load node.dat (10,250 items) | $(duration LoadNodeFile) | | |
| pty: trivial reader (read and discard) | $(mlines "$reader") | | |
| pty: the window, until the last line is in the log and the tree | $(mlines "$window") | | |
| pty: window / trivial reader | $ratio % | >= 50 % | $(check "$ratio" ">=" 50) |
| pty: the same with every node and child of the tree open | $(mlines "$(result window-expanded.txt window_lines_per_s)"), $(result window-expanded.txt window_ratio_percent) %, longest block $(result window-expanded.txt longest_block_ms) ms | | |
| hostile pty: trivial reader (read and discard) | $(mlines "$(result window-hostile.txt reader_lines_per_s)"), $(mbs "$(result window-hostile.txt reader_mb_per_s)") | | |
| hostile pty: the window | $(mlines "$(result window-hostile.txt window_lines_per_s)"), $(mbs "$(result window-hostile.txt window_mb_per_s)") | | |
| hostile pty: window / trivial reader (bytes) | $hostile_ratio % | >= 40 % | $(check "$hostile_ratio" ">=" 40) |
| window: longest event-loop block while the stream runs | $block ms | <= 30 ms | $(check "$block" "<=" 30) |
| window: the same, hostile stream | $hostile_block ms | <= 30 ms | $(check "$hostile_block" "<=" 30) |
| window: resident memory at 10 / 50 / 100 % of the stream | $rss10 / $rss50 / $rss100 MiB | flat (< 2 MiB growth) | $(check "$growth" "<" 2) |
| window: the same, hostile stream | $hostile_rss10 / $(result window-hostile.txt rss_at_50_percent_mib) / $hostile_rss100 MiB | flat (< 2 MiB growth) | $(check "$hostile_growth" "<" 2) |
| window: CPU at 10 lines/s, paced, a line at a time | $(paced 10) | | |
| window: CPU at 100 lines/s | $(paced 100) | | |
| window: CPU at 1,000 lines/s | $(paced 1000) | | |
| window: CPU at 100 lines/s, the window hidden (nothing drawn) | $(paced hidden) | <= 0.5 % | $(check "$(result window-paced-hidden.txt cpu_percent)" "<=" 0.5) |
| window: peak resident memory (VmHWM) | $peak MiB | < 40 MiB | $(check "$peak" "<" 40) |
| window: the same, hostile stream | $hostile_peak MiB | < 40 MiB | $(check "$hostile_peak" "<" 40) |
| start-up to the first frame, no node.dat | $without ms | | |
| start-up to the first frame, 10,250-item node.dat | $with ms ($startup_ratio % of without) | <= 120 % | $(check "$startup_ratio" "<=" 120) |
| Connect: click to connected, 5,000 other processes of 200 descriptors | $connect ms (longest $(result connect.txt longest_click_ms) ms) | <= 300 ms | $(check "$connect" "<=" 300) |

Medians: core of $repetitions repetitions on one core, pty of $rounds rounds of 1,000,000 lines of each stream (the longest block is the longest of all rounds), paced rates of $paced_rounds rounds of $paced_seconds s each (the window's own threads, offscreen: no display server's share; peer-bench measures beside other programs under Xvfb), start-up of $runs runs each, Connect of 11 clicks. The programs' own output: build-bench/results/.
EOF
