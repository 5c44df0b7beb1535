#!/bin/sh
# scanroad on a film folder whose second of three images is damaged, or is
# no image file at all, one kind at a time: the run ends with status 1, both
# passes name page 2 as failed, and one line names the file and its fault.
#   damaged_film_test.sh SCANROAD
scanroad=$1
d=$(mktemp -d) || exit 1
trap 'chmod -R u+rwx "$d" 2>/dev/null; rm -rf "$d"' EXIT
sound() { printf 'P5 100 100 255\n'; head -c 10000 /dev/zero | tr '\0' '\200'; }
failed=0
for kind in cut plain-cut header width-4294967295 width-20-digits 40000-by-40000 maxval-4294967295 empty \
            random random-tiff folder fifo dangling-link unreadable; do
  rm -rf "$d/film" && mkdir "$d/film" && sound >"$d/film/1.pgm" && sound >"$d/film/3.pgm" || exit 1
  f="$d/film/2.pgm"
  case $kind in
    cut) sound | head -c 5015 >"$f"; fault="has its pixel data cut short: 5000 of 10000 bytes" ;;
    plain-cut) printf 'P2 10 10 255\n0 128 255\n' >"$f"; fault="has its pixel data cut short" ;;
    header) printf 'P5 100' >"$f"; fault="has a header cut short or damaged" ;;
    width-4294967295) printf 'P5 4294967295 100 255\n' >"$f"; fault="is 4294967295 by 100 pixels, more than 20000 a side" ;;
    width-20-digits) printf 'P5 99999999999999999999 100 255\n' >"$f"; fault="is more than 4294967295 by 100 pixels" ;;
    40000-by-40000) printf 'P5 40000 40000 255\n' >"$f"; fault="is 40000 by 40000 pixels, more than 20000 a side" ;;
    maxval-4294967295) printf 'P2 2 2 4294967295\n0 1 2 3\n' >"$f"; fault="has a maximum grey value of 4294967295, not 1 to 65535" ;;
    empty) : >"$f"; fault="is empty" ;;
    random) { printf x; head -c 4095 /dev/urandom; } >"$f"; fault="is not a PBM or PGM image" ;;
    random-tiff) f="$d/film/2.tif"; { printf x; head -c 4095 /dev/urandom; } >"$f"; fault="is not a TIFF image" ;;
    folder) mkdir "$f"; fault="is a folder, not a file" ;;
    fifo) mkfifo "$f"; fault="is a FIFO, not a regular file" ;;
    dangling-link) ln -s "$d/film/gone.pgm" "$f"; fault="cannot be read: No such file or directory" ;;
    unreadable)
      # Root reads any file.
      [ "$(id -u)" -eq 0 ] && continue
      sound >"$f" && chmod 0 "$f"; fault="cannot be read: Permission denied" ;;
  esac
  QF_FILM_DIR="$d/film" "$scanroad" --frames 3 >"$d/stdout" 2>"$d/stderr"
  rc=$?
  named=$(grep -c "^film: " "$d/stderr")
  if [ $rc -eq 1 ] && [ "$named" -eq 1 ] && grep -qF "film: $f $fault" "$d/stderr" &&
     grep -q "scanroad: the driver alone failed: page 2 failed" "$d/stderr" &&
     grep -q "scanroad: the road, page 2: the transfer failed" "$d/stderr" &&
     grep -q "pages matching the frame *1 of 1" "$d/stdout"; then
    echo "$kind: status 1, page 2 failed in both passes, the file named once"
  else
    echo "$kind: FAILED (status $rc, $named lines naming a film file; \"$fault\" expected)"
    cat "$d/stdout" "$d/stderr"
    failed=1
  fi
done
exit $failed
