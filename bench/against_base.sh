#!/bin/sh
# bench_directory built from this tree and from an older revision (main unless given), with the
# benchmark source of this tree in both, run one after the other; prints both reports and the
# ratios of their times for names that resolve at once (older / this: >= 1 is no slower).
#
# Usage: bench/against_base.sh [REVISION=main] [DELAY_MS=200 [N=50 [ROUNDS=5]]]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
revision=${1:-main}
[ $# -gt 0 ] && shift
base=$(mktemp -d "${TMPDIR:-/tmp}/kv-bench-base.XXXXXX")
trap 'rm -rf "$base"' EXIT INT TERM

git -C "$root" archive "$revision" | tar -x -C "$base"
cp "$root/bench/directory_bench.cpp" "$base/bench/"
mkdir -p "$base/tests/support"
cp "$root/tests/support/slow_names.hpp" "$root/tests/support/slow_names.cpp" "$base/tests/support/"
# An older tree builds the benchmark without the slow resolver: give it the same target as here.
sed -i 's|^add_executable(bench_directory directory_bench.cpp)$|add_executable(bench_directory directory_bench.cpp ${CMAKE_SOURCE_DIR}/tests/support/slow_names.cpp)\ntarget_include_directories(bench_directory PRIVATE ${CMAKE_SOURCE_DIR}/tests)|' \
    "$base/bench/CMakeLists.txt"

# The older tree sits in a new folder each time: ccache hashes paths relative to it, so that a
# second run reuses the first one's objects.
for tree in "$base" "$root"; do
    (
        cd "$tree"
        export CCACHE_BASEDIR="$tree" CCACHE_NOHASHDIR=1
        [ -d build/release ] || CMAKE_CXX_COMPILER_LAUNCHER=ccache cmake --preset release >/dev/null
        cmake --build --preset release -j3 --target bench_directory >/dev/null
    )
done

echo "== $revision"
old=$("$base/build/release/bench/bench_directory" "$@")
echo "$old"
echo "== this tree"
new=$("$root/build/release/bench/bench_directory" "$@")
echo "$new"
figure() { echo "$2" | sed -n "s/.*get_servers best \([0-9.]*\) s, median \([0-9.]*\) s.*/\\$1/p"; }
awk -v revision="$revision" -v ob="$(figure 1 "$old")" -v nb="$(figure 1 "$new")" \
    -v om="$(figure 2 "$old")" -v nm="$(figure 2 "$new")" 'BEGIN {
    printf "names resolved at once, %s / this tree: best %.4f s / %.4f s = %.2f; median %.4f s / %.4f s = %.2f\n",
           revision, ob, nb, ob / nb, om, nm, om / nm }'
