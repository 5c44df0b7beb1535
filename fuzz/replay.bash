# The replay of the fast build's new inputs on the sanitizer build, for
# scripts/fuzz (which gives binary_of, keep_slow, slow_log, workers and the
# limits) and fuzz/replay_test.

# replay_batch <name> <list> <prefix> <deadline> <done> <crashed> <cut>: runs
# the inputs named in the list once each on the sanitizer build, a few per
# process, until the deadline (epoch seconds). Inputs that ran clean or slow
# are appended to <done>, those that crashed or hung to <crashed>, the one
# the deadline cut short to <cut>. An input that crashes is kept in the
# artifacts and the batch goes on after it; the batch then fails. One past
# the time limit is judged (fuzz/judge.bash): a slow one is set apart.
replay_batch() {
  local name=$1 list=$2 prefix=$3 deadline=$4 done=$5 crashed=$6 cut=$7 binary fast
  binary=$(binary_of sanitizers "$name")
  fast=$(binary_of fast "$name")
  local log="$list.log" chunk=() failed=0 status last f kind left
  local -a inputs
  mapfile -t inputs <"$list"
  local i=0 n=${#inputs[@]}
  while [ "$i" -lt "$n" ] && [ "$(date +%s)" -lt "$deadline" ]; do
    chunk=("${inputs[@]:i:16}")
    status=0
    # Given files, libFuzzer runs each once and names it first ("Running:").
    # The deadline interrupts it (a limit of 0 would be none).
    left=$((deadline - $(date +%s)))
    timeout --signal=INT --kill-after=30 $((left > 1 ? left : 1)) \
      "$binary" -timeout="$wall_limit" -rss_limit_mb=4096 -max_len=65536 -artifact_prefix="$prefix" \
      "${chunk[@]}" >"$log" 2>&1 || status=$?
    if [ "$status" = 0 ]; then
      printf '%s\n' "${chunk[@]##*/}" >>"$done"
      i=$((i + ${#chunk[@]}))
      continue
    fi
    last=$(sed -n 's/^Running: //p' "$log" | tail -n 1)
    if [ "$status" = 124 ]; then
      # The inputs before the one it was running ran clean; that one and the
      # rest wait for the next run.
      if [ -n "$last" ]; then
        for f in "${chunk[@]}"; do
          [ "$f" = "$last" ] && break
          printf '%s\n' "${f##*/}" >>"$done"
        done
        printf '%s\n' "${last##*/}" >>"$cut"
      fi
      break
    fi
    if [ -z "$last" ]; then
      tail -n 60 "$log" >&2
      return 1
    fi
    # The inputs before the one that stopped the process ran clean.
    for f in "${chunk[@]}"; do
      [ "$f" = "$last" ] && break
      printf '%s\n' "${f##*/}" >>"$done"
      i=$((i + 1))
    done
    i=$((i + 1))
    kind=crash
    if grep -q "ERROR: libFuzzer: timeout" "$log"; then
      echo "fuzz: $last ran past $wall_limit s on the sanitizer build; it runs again alone" >&2
      judge "$binary" "$fast" "$last" "$log.alone"
      rm -f "${prefix}timeout-${last##*/}"
      if [ "$verdict" = slow ]; then
        keep_slow "$name" sanitizers "$last" "$detail"
        printf '%s\n' "${last##*/}" >>"$done"
        continue
      fi
      kind=$verdict
      cp "$log.alone" "$log"
      echo "fuzz: ${name}_fuzz on the sanitizer build: ${last##*/} is a $verdict: $detail" >&2
    fi
    cp "$last" "${prefix}$kind-${last##*/}"
    printf '%s\n' "${last##*/}" >>"$crashed"
    echo "fuzz: ${name}_fuzz on the sanitizer build stops at ${last##*/} (kept as ${prefix}$kind-${last##*/}):" >&2
    grep -E "^(==[0-9]+==ERROR|SUMMARY|    #[0-9] )|runtime error" "$log" | head -n 20 >&2 || true
    failed=1
  done
  return "$failed"
}

# replay_order <fresh> <started>: the names of the file <fresh> in the order
# the replay takes them: those never started first, by name, then the others
# from the least recently started. <started> lists the names started and not
# run through (cut short by the deadline, or crashed), the latest last.
replay_order() {
  awk 'FILENAME == ARGV[1] { last[$0] = FNR; next } { print ($0 in last ? last[$0] : 0), $0 }' "$2" "$1" |
    LC_ALL=C sort -k1,1n -k2,2 | cut -d' ' -f2-
}

# replay <name> <seconds>: runs each input of the fast corpus that the
# sanitizer build has not run yet once on it, in one batch per worker side by
# side, for at most the seconds given; the names it ran are kept beside the
# corpus, and what it had no time for waits for the next run. An input the
# deadline cut short, or that crashed, goes after the others the next time
# (the order is kept in <corpus>.started), so that one which outlasts the
# time keeps none of the others from their turn.
replay() {
  local name=$1 corpus="build/fuzz/corpus/$1-fast" list="build/fuzz/corpus/$1-fast.replayed"
  local started="build/fuzz/corpus/$1-fast.started"
  local prefix="build/fuzz/artifacts/${1}-replay-" fresh count start deadline
  [ -d "$corpus" ] || return 0
  touch "$list" "$started"
  fresh=$(comm -23 <(ls "$corpus" | LC_ALL=C sort) <(LC_ALL=C sort -u "$list"))
  if [ -z "$fresh" ]; then
    echo "fuzz: ${name}_fuzz: no new input of the fast corpus to replay" >&2
    return 0
  fi
  count=$(wc -l <<<"$fresh")
  start=$(date +%s)
  deadline=$((start + $2))
  echo "fuzz: ${name}_fuzz: $count new inputs of the fast corpus on the sanitizer build, for at most $2 s" >&2
  # The inputs are dealt into one batch per worker.
  local dir i=0 status=0 pids=() w slow_before
  slow_before=$(wc -l <"$slow_log")
  dir=$(mktemp -d build/fuzz/replay.XXXXXX)
  printf '%s\n' "$fresh" >"$dir/fresh"
  while IFS= read -r f; do
    printf '%s\n' "$corpus/$f" >>"$dir/$((i % workers))"
    i=$((i + 1))
  done < <(replay_order "$dir/fresh" "$started")
  for ((w = 0; w < workers && w < count; ++w)); do
    replay_batch "$name" "$dir/$w" "$prefix" "$deadline" "$dir/done.$w" "$dir/crashed.$w" "$dir/cut.$w" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  # A crashing input is not marked as run: it runs again next time.
  local ran crashed slow
  cat "$dir"/done.* >>"$list" 2>/dev/null || true
  # The names still to run that were started, this run's last.
  cat "$dir"/done.* "$dir"/crashed.* "$dir"/cut.* >"$dir/now" 2>/dev/null || true
  {
    awk 'FILENAME == ARGV[1] { now[$0] = 1; next } FILENAME == ARGV[2] { fresh[$0] = 1; next }
      ($0 in fresh) && !($0 in now)' "$dir/now" "$dir/fresh" "$started"
    cat "$dir"/crashed.* "$dir"/cut.* 2>/dev/null || true
  } >"$dir/started"
  mv -f "$dir/started" "$started"
  ran=$(cat "$dir"/done.* 2>/dev/null | wc -l)
  crashed=$(cat "$dir"/crashed.* 2>/dev/null | wc -l)
  slow=$(($(wc -l <"$slow_log") - slow_before))
  rm -rf "$dir"
  echo "fuzz: ${name}_fuzz: replayed $((ran + crashed)) of $count new inputs in $(($(date +%s) - start)) s," \
    "$workers side by side: $crashed crashed or hung, $slow slow, $((count - ran - crashed)) left for the next run" >&2
  if [ "$status" != 0 ]; then
    echo "fuzz: ${name}_fuzz fails on inputs of the fast corpus on the sanitizer build; see ${prefix}crash-* and ${prefix}hang-*" >&2
    return 1
  fi
}

