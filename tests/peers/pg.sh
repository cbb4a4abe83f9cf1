#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for the tests: port 5433, a private socket
# folder and no TCP, so it never collides with another cluster on this machine.
#   pg.sh start DIR   initdb + start; loads db/schema.sql into "mailtarvo" and "mailtarvo_template"
#   pg.sh stop DIR    fast shutdown
#   pg.sh crash DIR   immediate shutdown: what was not yet written out is lost, as in a crash
#   pg.sh resume DIR  starts a stopped cluster again (same settings, data kept)
# PG_SETTINGS (optional): more server settings, "name=value" separated by blanks, for start
# and resume alike.
# Prints nothing on success; the caller exports PGHOST=DIR/sock.
set -euo pipefail
cmd=$1
dir=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
pgbin=/usr/lib/postgresql/15/bin
. "$(dirname "$0")/timescale.sh"

as_pg() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

run_server() {
  local extra="" s
  for s in ${PG_SETTINGS:-}; do extra+=" -c $s"; done
  as_pg "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t "$(scaled 60)" \
    -o "-p 5433 -k $dir/sock -c listen_addresses='' -c max_connections=600 -c fsync=off -c synchronous_commit=off -c full_page_writes=off$extra" \
    start >/dev/null
}

case $cmd in
start)
  mkdir -p "$dir/sock"
  chmod 755 "$dir"
  [ "$(id -u)" = 0 ] && chown -R postgres:postgres "$dir"
  as_pg "$pgbin/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
  run_server
  export PGHOST=$dir/sock PGPORT=5433 PGUSER=postgres
  for db in mailtarvo mailtarvo_template; do
    psql -q -v ON_ERROR_STOP=1 -d postgres -c "CREATE DATABASE $db" >/dev/null
    psql -q -v ON_ERROR_STOP=1 -d $db -f "$here/db/schema.sql" >/dev/null
  done
  psql -q -d postgres -c "ALTER DATABASE mailtarvo_template WITH IS_TEMPLATE true" >/dev/null
  ;;
resume)
  run_server
  ;;
stop)
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_pg "$pgbin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  ;;
crash)
  as_pg "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null
  ;;
*)
  echo "usage: pg.sh start|stop|crash|resume DIR" >&2; exit 2 ;;
esac
