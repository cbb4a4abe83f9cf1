# Sourced by the peers' scripts: scaled N prints N stretched by MT_TEST_TIME_SCALE (the
# factor the test support code reads; default 1, below 1 or not a number counts as 1).
scaled() {
  awk -v s="${MT_TEST_TIME_SCALE:-1}" -v n="$1" 'BEGIN {
    if (s !~ /^[0-9]+(\.[0-9]*)?$/ || s + 0 < 1) s = 1
    v = n * s; printf "%d\n", (v == int(v)) ? v : int(v) + 1 }'
}
