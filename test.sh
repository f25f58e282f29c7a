#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through ctest.
#   ./test.sh           all tests
#   ./test.sh tsan      the threaded tests under ThreadSanitizer (build-tsan/)
#   ./test.sh bench     build, then run every benchmark and print its figures
#   ./test.sh -R regex  extra arguments go to ctest
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
cd "$ZOR_ROOT"

zor_install_packages
zor_install_npm

mode="${1:-}"
case "$mode" in
  tsan)
    shift
    zor_build build-tsan -DZOR_TSAN=ON
    # ignore_noninstrumented_modules: memory touched by intercepted calls made
    # from inside the uninstrumented Qt libraries (a free() when the last
    # reference to an implicitly shared text is dropped in QtCore) is not
    # checked; their synchronisation calls are still seen.
    # Where Qt's own locks order a hand-over between threads (invisible to
    # the tool: Debian's Qt is not built with it), our code states that order
    # itself (ZorMessage's copies, ZorQueuedCall, atomics); tests/tsan.supp
    # says so, and would name with its reason a hand-over our code cannot
    # state. The tool reports a race with both sides' stacks, which it can
    # restore only while its per-thread history still holds them: on a
    # loaded machine a queued call may wait long enough for the default
    # history (128K accesses) to be overwritten, so the history is the
    # largest (4M accesses a thread).
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 history_size=7 suppressions=$ZOR_ROOT/tests/tsan.supp"
    ctest --test-dir build-tsan --output-on-failure -j "${ZOR_JOBS:-$(nproc)}" -L threads "$@"
    ;;
  bench)
    shift
    zor_build build
    for b in build/bench_*; do
      [ -x "$b" ] || continue
      echo "# $(basename "$b")"
      QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="*.debug=false" "$b" "$@"
    done
    ;;
  *)
    zor_build build
    # Most test programs spend most of their time waiting (on the simulated
    # gateway's process, the bus's bit rate, the product's own time-outs and
    # waits): a third to a half of one core each. So twice as many run at
    # once as there are cores; the few that keep cores busy count as two
    # (their PROCESSORS in tests/CMakeLists.txt).
    ctest --test-dir build --output-on-failure -j "${ZOR_JOBS:-$((2 * $(nproc)))}" "$@"
    ;;
esac
