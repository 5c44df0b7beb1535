# Tells a slow fuzz input from a hang and a crash; scripts/fuzz and
# fuzz/judge_test source it. An input that runs past the time limit while
# fuzzing or replaying is run again alone with only a limit on its CPU time
# (cpu_limit seconds, set by the caller):
#   - it passes: slow (the machine was busy), with its CPU time;
#   - a sanitizer report, a crash signal or any other failure: a crash;
#   - it is stopped by the CPU limit: on the sanitizer build it runs again on
#     the fast build, since the sanitizers slow some inputs down 30 to 50 times;
#     when the fast build passes it, it is slow; when the fast build is stopped
#     too, it makes no progress worth the name: a hang.

# run_alone <binary> <input> <log>: runs the input once by itself under the
# CPU limit and sets alone_cpu (seconds of CPU) and alone_verdict: passed,
# over (stopped by the limit) or crashed. The output goes to the log.
run_alone() {
  local binary=$1 input=$2 log=$3 times status=0
  times=$(mktemp)
  # A soft limit, so that the kernel stops it with SIGXCPU, which neither
  # libFuzzer nor the sanitizers catch; the wall-clock limit is only a
  # backstop for a process that waits on nothing.
  (
    s=0
    (ulimit -c 0 && ulimit -S -t "$cpu_limit" &&
      exec "$binary" -runs=1 -timeout=$((cpu_limit * 20)) "$input" >"$log" 2>&1) || s=$?
    times >"$times"
    exit $s
  ) 2>/dev/null || status=$?
  # times prints the shell's own time, then its children's: user and system.
  alone_cpu=$(awk 'NR == 2 {
      t = 0
      for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
      printf "%.1f", t
    }' "$times")
  rm -f "$times"
  if [ "$status" = 0 ]; then
    alone_verdict=passed
  elif grep -qE "^==[0-9]+==ERROR|runtime error:|ERROR: libFuzzer: (deadly|out-of|fuzz target|malloc)" "$log"; then
    alone_verdict=crashed
  elif [ "$status" = $((128 + 24)) ] || grep -q "ERROR: libFuzzer: timeout" "$log"; then
    alone_verdict=over
  else
    alone_verdict=crashed
  fi
}

# judge <binary> <fast-binary> <input> <log>: the input ran past the time
# limit on the binary (the sanitizer or the fast build; the fast one's path
# may be empty when there is none). Sets verdict (slow, hang or crash) and
# detail, which says what the input cost.
judge() {
  local binary=$1 fast=$2 input=$3 log=$4
  run_alone "$binary" "$input" "$log"
  case $alone_verdict in
    passed)
      verdict=slow detail="$alone_cpu s of CPU alone"
      return ;;
    crashed)
      verdict=crash detail="fails when run alone after $alone_cpu s of CPU"
      return ;;
  esac
  if [ -z "$fast" ] || [ "$fast" = "$binary" ]; then
    verdict=hang detail="more than $cpu_limit s of CPU alone"
    return
  fi
  run_alone "$fast" "$input" "$log.fast"
  case $alone_verdict in
    passed)
      verdict=slow detail="more than $cpu_limit s of CPU alone on the sanitizer build, $alone_cpu s on the fast build" ;;
    crashed)
      verdict=crash detail="more than $cpu_limit s of CPU on the sanitizer build; fails on the fast build"
      cat "$log.fast" >>"$log" ;;
    over)
      verdict=hang detail="more than $cpu_limit s of CPU alone on both builds" ;;
  esac
  rm -f "$log.fast"
}
