#!/usr/bin/env bash
# The updater end to end: a throwaway program folder (old files, a fake client as Host
# that records its pid, its decoder), a local HTTPS server with a test CA serving a list
# and 7z packages made here, then Upkeep run as a user's script would run it. Then the
# faults, each on a fresh folder: every target file must be old or new, nothing half
# written, and the server log must show exactly the requests expected.
#   e2e.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../peers/timescale.sh"
src=$(cd "$here/../.." && pwd)
built=$build/MailTarvo
fake=$build/tests/fake_host
work=$(mktemp -d /tmp/upkeep-e2e.XXXXXX)
KEY=3F2A9C1B7E6D5A4B3C2D1E0F9A8B7C6D
failures=0
server_pid=
http_pid=
hold_pid=

cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$http_pid" ] && kill "$http_pid" 2>/dev/null
  [ -n "$hold_pid" ] && kill "$hold_pid" 2>/dev/null
  # The clients this test started (and the updater restarted), by their recorded pids.
  for f in "$work"/*/prog/host-pids.txt; do
    [ -f "$f" ] || continue
    while read -r pid _; do kill "$pid" 2>/dev/null; done < "$f"
  done
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }
md5() { md5sum "$1" | cut -d' ' -f1; }

"$src/tests/peers/test_ca.sh" "$work/ca"
"$src/tests/peers/test_ca.sh" "$work/other-ca"

# ---- the published version: new files, their packages and the list -------------------
pub=$work/pub
mkdir -p "$pub/files" "$pub/www"
printf 'sorter v2\n' > "$pub/files/libsorter.so"
printf 'same\n' > "$pub/files/unchanged.txt"
printf 'keep v2\n' > "$pub/files/keep.ini"
printf '[missing]\nv=2\n' > "$pub/files/missing.ini"
printf 'known servers v2\n' > "$pub/files/local.db"
{ cat "$fake"; printf 'decoder v2'; } > "$pub/files/LetterLens"; chmod 755 "$pub/files/LetterLens"
printf 'updater v2\n' > "$pub/files/Upkeep"
# name  list path  upMode
rows=(
  "libsorter.so \\plugins\\libsorter.so 0"
  "unchanged.txt \\unchanged.txt 0"
  "keep.ini \\keep.ini -1"
  "missing.ini \\missing.ini -1"
  "local.db \\local.db 0"
  "LetterLens \\LetterLens 0"
  "Upkeep \\Upkeep 0"
)
pack() { # pack DIR NAME -> package named by the file's MD5 in www; prints the file MD5
  local f=$1/$2 m
  m=$(md5 "$f")
  (cd "$1" && 7zz a -p"$KEY" -mhe=on "$pub/www/$m.7z" "$2" >/dev/null)
  echo "$m"
}
list=$pub/www/update/updatelist.xml
mkdir -p "$pub/www/update"
{
  printf '<?xml version="1.0" standalone="yes"?>\n<DATAPACKET Version="2.0"><METADATA><FIELDS>'
  for f in FType FilePath FileName FileMD5 MD5FileMD5 upMode; do
    printf '<FIELD attrname="%s" fieldtype="string" WIDTH="255"/>' "$f"
  done
  printf '</FIELDS><PARAMS/></METADATA><ROWDATA>\n'
  printf '<ROW RowState="4" FType="Folder" FilePath="\\plugins" FileName="plugins" upMode="0"/>\n'
  printf '<ROW FType="Folder" FilePath=".\\docs" FileName="docs" upMode="0"/>\n'
  for r in "${rows[@]}"; do
    set -- $r
    m=$(pack "$pub/files" "$1")
    printf '<ROW FType="File" FilePath="%s" FileName="%s" FileMD5="%s" MD5FileMD5="%s" upMode="%s"/>\n' \
      "$2" "$1" "$m" "$(md5 "$pub/www/$m.7z")" "$3"
  done
  printf '</ROWDATA></DATAPACKET>\n'
} > "$list"
pkg_of() { md5 "$pub/files/$1"; }

# ---- the server -------------------------------------------------------------------------
faults=$work/faults.json
echo '{}' > "$faults"
slog=$work/server.log
python3 "$here/update_server.py" --root "$pub/www" --log "$slog" --port-file "$work/port" \
  --cert "$work/ca/server.crt" --key "$work/ca/server.key" --faults "$faults" &
server_pid=$!; disown
for _ in $(seq "$(scaled 100)"); do [ -f "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
base=https://127.0.0.1:$port

# ---- a program folder at the old version ------------------------------------------------
make_prog() { # make_prog NAME [ini lines...] -> $work/NAME/prog
  local p=$work/$1/prog
  shift
  mkdir -p "$p/plugins" "$p/Option"
  cp "$built/Upkeep" "$built/libCommon.so" "$built/libCommonGui.so" "$p/"
  cp "$fake" "$p/Host"; cp "$fake" "$p/LetterLens"
  printf 'sorter v1\n' > "$p/plugins/libsorter.so"
  printf 'same\n' > "$p/unchanged.txt"
  printf 'keep v1 (local edits)\n' > "$p/keep.ini"
  printf 'known servers v1\n' > "$p/local.db"
  (umask 077; printf '%s\n' "$KEY" > "$p/package.key")
  {
    echo '[Update]'
    [ -n "${UPDATE_URL-$base}" ] && echo "UpdateUrl=${UPDATE_URL-$base}"
    [ -n "${DOWNLOAD_URL-$base}" ] && echo "DownloadUrl=${DOWNLOAD_URL-$base}"
    case " $* " in *" CaFile="*) ;; *) echo "CaFile=$work/ca/ca.crt" ;; esac
    for l in "$@"; do echo "$l"; done
  } > "$p/Option/Upkeep.ini"
  mkdir -p "$work/$(basename "$(dirname "$p")")/old"
  cp -a "$p/." "$work/$(basename "$(dirname "$p")")/old/"
}
start_host() { # start_host PROG: the client as the user left it running
  (cd "$1" && setsid ./Host </dev/null >/dev/null 2>&1 &)
  for _ in $(seq "$(scaled 100)"); do [ -s "$1/host-pids.txt" ] && break; sleep 0.05; done
}
run_upkeep() { # [LIST=/name.xml] run_upkeep PROG [more arguments] -> exit code in $rc
  local p=$1
  shift
  QT_QPA_PLATFORM=offscreen timeout "$(scaled 120)" "$p/Upkeep" "${LIST:-/updatelist.xml}" 1.0.0 --unattended "$@" </dev/null >"$p/../upkeep.out" 2>&1
  rc=$?
}
requests() { grep -c "$1" "$slog" || true; }
logfile() { cat "$1"/log/*.log 2>/dev/null; }
# Every file the list names is byte for byte the old one or the new one; no staging
# folder, no partial download is left.
old_or_new() {
  local p=$1 old=$work/$(basename "$(dirname "$1")")/old ok=0 f rel
  for rel in plugins/libsorter.so unchanged.txt keep.ini missing.ini local.db LetterLens Upkeep; do
    f=$p/$rel
    [ -e "$f" ] || { [ -e "$old/$rel" ] && { echo "  $rel vanished"; ok=1; }; continue; }
    if ! cmp -s "$f" "$old/$rel" && ! cmp -s "$f" "$pub/files/$(basename "$rel")"; then
      echo "  $rel is neither old nor new"; ok=1
    fi
  done
  if find "$p" -name '.upkeep-staging-*' -o -name '*.part' | grep -q .; then
    echo "  left over:"; find "$p" -name '.upkeep-staging-*' -o -name '*.part'; ok=1
  fi
  return $ok
}
all_old() {
  local p=$1 old=$work/$(basename "$(dirname "$1")")/old ok=0 rel
  for rel in plugins/libsorter.so unchanged.txt keep.ini missing.ini local.db LetterLens Upkeep; do
    if [ -e "$old/$rel" ]; then cmp -s "$p/$rel" "$old/$rel" || { echo "  $rel changed"; ok=1; }
    else [ ! -e "$p/$rel" ] || { echo "  $rel appeared"; ok=1; }; fi
  done
  [ ! -e "$p/Update/local.db" ] || { echo "  local.db staged"; ok=1; }
  return $ok
}
host_alive() { kill -0 "$1" 2>/dev/null && [ "$(readlink "/proc/$1/exe")" = "$2" ]; }

# ---- 1. the update ---------------------------------------------------------------------
make_prog main
P=$work/main/prog
start_host "$P"
old_host=$(head -1 "$P/host-pids.txt" | cut -d' ' -f1)
: > "$slog"
mkdir -p "$build/tests/artifacts"
shot=$build/tests/artifacts/upkeep_midrun.png
rm -f "$shot"
run_upkeep "$P" "--screenshot=$shot"
check "update exits 0 (got $rc)" [ "$rc" = 0 ]
check "a picture of the window mid-run" [ -s "$shot" ]
for f in libsorter.so missing.ini local.db LetterLens; do
  rel=$f; [ "$f" = libsorter.so ] && rel=plugins/$f
  check "$rel has the list's MD5" [ "$(md5 "$P/$rel")" = "$(pkg_of "$f")" ]
done
check "the updater's own new file waits in Update/" [ "$(md5 "$P/Update/Upkeep")" = "$(pkg_of Upkeep)" ]
check "the running updater was not replaced" cmp -s "$P/Upkeep" "$built/Upkeep"
check "unchanged.txt byte-identical" cmp -s "$P/unchanged.txt" "$work/main/old/unchanged.txt"
check "keep.ini (-1, present) byte-identical" cmp -s "$P/keep.ini" "$work/main/old/keep.ini"
check "missing.ini (-1, missing) installed" [ -f "$P/missing.ini" ]
check "local.db replaced, nothing left in Update/" [ ! -e "$P/Update/local.db" ]
check "LetterLens still executable" [ -x "$P/LetterLens" ]
check "folder rows created" [ -d "$P/docs" ]
check "one list request" [ "$(requests 'GET /update/updatelist.xml$')" = 1 ]
for f in libsorter.so missing.ini local.db LetterLens Upkeep; do
  check "one GET for the package of $f" [ "$(requests "GET /$(pkg_of "$f").7z?attname=$")" = 1 ]
done
for f in unchanged.txt keep.ini; do
  check "no GET for the package of $f" [ "$(requests "$(pkg_of "$f")")" = 0 ]
done
check "6 requests in all" [ "$(wc -l < "$slog")" = 6 ]
check "the old client was ended" bash -c "! kill -0 $old_host 2>/dev/null"
for _ in $(seq "$(scaled 100)"); do [ "$(wc -l < "$P/host-pids.txt")" -ge 2 ] && break; sleep 0.05; done
new_host=$(sed -n 2p "$P/host-pids.txt" | cut -d' ' -f1)
check "a new client runs from the program folder" host_alive "${new_host:-0}" "$P/Host"
check "the old decoder ended before its file was replaced" grep -q "replaced=0" "$P/decoder-exit.txt"
check "the monthly log says 升级成功" grep -q "升级成功" <(logfile "$P")
check "the log names the installed version" grep -q "本地版本: 1.0.0" <(logfile "$P")
check "the key is in no log" bash -c "! grep -rq $KEY '$P/log' '$work/main/upkeep.out'"
check "files old or new" old_or_new "$P"

# A second run has nothing to fetch but the list, and leaves the client alone.
: > "$slog"
run_upkeep "$P"
check "second run exits 0 (got $rc)" [ "$rc" = 0 ]
check "second run asks for the list only" [ "$(cat "$slog")" = "GET /update/updatelist.xml" ]
check "second run left the client running" host_alive "$new_host" "$P/Host"

# ---- 2. faults -------------------------------------------------------------------------
# A corrupt package: two runs, the texts of each, nothing installed.
make_prog corrupt; P=$work/corrupt/prog; start_host "$P"
bad=$(pkg_of missing.ini).7z
cp "$pub/www/$bad" "$work/good.7z"; printf 'garbage' >> "$pub/www/$bad"
: > "$slog"; run_upkeep "$P"
cp "$work/good.7z" "$pub/www/$bad"
L=$(logfile "$P")
check "corrupt package: exit 1 (got $rc)" [ "$rc" = 1 ]
check "corrupt package: fetched once per run" [ "$(requests "$bad")" = 2 ]
check "corrupt package: two failed downloads logged" [ "$(grep -c "下载文件失败:$P/Update/$bad  第\[" <<<"$L")" = 2 ]
check "corrupt package: run 1 text" grep -q "有文件下载失败，请关闭后重新打开，重新更新！" <<<"$L"
check "corrupt package: retry text" grep -q "升级失败重新  自动尝试升级" <<<"$L"
check "corrupt package: run 2 box text" grep -q "有文件下载失败，请关闭后请重新打开，重新更新！" <<<"$L"
check "corrupt package: final text" grep -q "更新失败 请关闭后请重新打开，重新更新！" <<<"$L"
check "corrupt package: missing.ini not installed" [ ! -e "$P/missing.ini" ]
check "corrupt package: no corrupt package kept" [ ! -e "$P/Update/$bad" ]
check "corrupt package: the client was left running" host_alive "$(head -1 "$P/host-pids.txt" | cut -d' ' -f1)" "$P/Host"
check "corrupt package: files old or new" old_or_new "$P"

# 404: three tries per run.
make_prog notfound; P=$work/notfound/prog
gone=$(pkg_of libsorter.so).7z
echo "{\"404\": [\"$gone\"]}" > "$faults"
: > "$slog"; run_upkeep "$P"; echo '{}' > "$faults"
check "404: exit 1 (got $rc)" [ "$rc" = 1 ]
check "404: three GETs per run, two runs" [ "$(requests "$gone")" = 6 ]
check "404: files old or new" old_or_new "$P"
check "404: sorter still old" cmp -s "$P/plugins/libsorter.so" "$work/notfound/old/plugins/libsorter.so"

# A truncated download: three tries per run, no partial file anywhere.
make_prog truncated; P=$work/truncated/prog
cut=$(pkg_of LetterLens).7z
echo "{\"truncate\": [\"$cut\"]}" > "$faults"
: > "$slog"; run_upkeep "$P"; echo '{}' > "$faults"
check "truncated: exit 1 (got $rc)" [ "$rc" = 1 ]
check "truncated: three GETs per run" [ "$(requests "$cut")" = 6 ]
check "truncated: no package kept" [ ! -e "$P/Update/$cut" ]
check "truncated: files old or new" old_or_new "$P"

# A wrong key: downloads are fine, extraction fails twice, nothing half-installed.
make_prog wrongkey; P=$work/wrongkey/prog; start_host "$P"
(umask 077; echo 00000000000000000000000000000000 > "$P/package.key")
: > "$slog"; run_upkeep "$P"
L=$(logfile "$P")
check "wrong key: exit 1 (got $rc)" [ "$rc" = 1 ]
check "wrong key: install failure text" grep -q "本地文件更新失败：$P/plugins/libsorter.so" <<<"$L"
check "wrong key: packages downloaded once" [ "$(requests "$(pkg_of libsorter.so).7z")" = 1 ]
check "wrong key: sorter still old" cmp -s "$P/plugins/libsorter.so" "$work/wrongkey/old/plugins/libsorter.so"
check "wrong key: files old or new" old_or_new "$P"
check "wrong key: the key is in no log" bash -c "! grep -rq $KEY '$P/log' '$work/wrongkey/upkeep.out'"

# Hostile packages: "../x", an absolute path, a link. Each refused before anything lands.
# The list's other packages are good: none of them may be installed either, and the client
# is never closed for an update that cannot be completed.
hostile() { # hostile NAME MAKE-CMD [FILE] : replaces FILE's package (the sorter's) with a hostile one
  make_prog "$1"; P=$work/$1/prog; start_host "$P"
  local m=$(pkg_of "${3:-libsorter.so}") d=$work/$1/pkg
  cp "$pub/www/$m.7z" "$work/good.7z"
  mkdir -p "$d/sub" && (cd "$d/sub" && eval "$2") >/dev/null
  # The list keeps its MD5s: the hostile package is served as the published one.
  sed -i "s/MD5FileMD5=\"$(md5 "$work/good.7z")\"/MD5FileMD5=\"$(md5 "$pub/www/$m.7z")\"/" "$list"
  : > "$slog"; run_upkeep "$P"
  sed -i "s/MD5FileMD5=\"$(md5 "$pub/www/$m.7z")\"/MD5FileMD5=\"$(md5 "$work/good.7z")\"/" "$list"
  cp "$work/good.7z" "$pub/www/$m.7z"
  check "$1: exit 1 (got $rc)" [ "$rc" = 1 ]
  check "$1: refused in the log" grep -q "TFUpdate.rarToFile 升级包含有" <(logfile "$P")
  check "$1: every file still old" all_old "$P"
  check "$1: the good packages were fetched" [ "$(requests "$(pkg_of missing.ini).7z")" -ge 1 ]
  check "$1: the client runs as before" host_alive "$(head -1 "$P/host-pids.txt" | cut -d' ' -f1)" "$P/Host"
  check "$1: no staging left" old_or_new "$P"
}
m=$(pkg_of libsorter.so)
hostile dotdot "printf evil > ../x && 7zz a -p$KEY -spf '$pub/www/$m.7z.new' ../x && mv '$pub/www/$m.7z.new' '$pub/www/$m.7z'"
check "dotdot: nothing written beside the plugins folder" [ ! -e "$work/dotdot/prog/x" ]
hostile absolute "printf evil > $work/abs-x && 7zz a -p$KEY -spf '$pub/www/$m.7z.new' $work/abs-x && mv '$pub/www/$m.7z.new' '$pub/www/$m.7z'"
hostile link "ln -s /etc/passwd libsorter.so && 7zz a -p$KEY -snl '$pub/www/$m.7z.new' libsorter.so && mv '$pub/www/$m.7z.new' '$pub/www/$m.7z'"
check "link: no link installed" [ ! -L "$work/link/prog/plugins/libsorter.so" ]
# The hostile package on a later row: the good ones before it are staged already, and
# must not go in either.
m=$(pkg_of LetterLens)
hostile later "ln -s /etc/passwd LetterLens && 7zz a -p$KEY -snl '$pub/www/$m.7z.new' LetterLens && mv '$pub/www/$m.7z.new' '$pub/www/$m.7z'" LetterLens

# Lists of their own, for the faults that need other packages: one ROW per
# "list path|file name|file MD5" (the package is www/<file MD5>.7z).
own_list() { # own_list NAME ROW...
  local name=$1 r path file fmd5
  shift
  {
    printf '<?xml version="1.0" standalone="yes"?>\n<DATAPACKET Version="2.0"><METADATA><FIELDS>'
    for f in FType FilePath FileName FileMD5 MD5FileMD5 upMode; do printf '<FIELD attrname="%s" fieldtype="string" WIDTH="255"/>' "$f"; done
    printf '</FIELDS><PARAMS/></METADATA><ROWDATA>\n'
    for r in "$@"; do
      IFS='|' read -r path file fmd5 <<<"$r"
      printf '<ROW FType="File" FilePath="%s" FileName="%s" FileMD5="%s" MD5FileMD5="%s" upMode="0"/>\n' \
        "$path" "$file" "$fmd5" "$(md5 "$pub/www/$fmd5.7z")"
    done
    printf '</ROWDATA></DATAPACKET>\n'
  } > "$pub/www/update/$name.xml"
}
pack_as() { # pack_as FILE-MD5 DIR ENTRY... : the entries of DIR as the package named FILE-MD5
  local m=$1 d=$2
  shift 2
  (cd "$d" && 7zz a -p"$KEY" -mhe=on "$pub/www/$m.7z" "$@" >/dev/null)
}

# A package whose file is not the one the list names (its own MD5 right): refused before
# anything is renamed into place, also the good package on the row before it.
d=$work/md5pkg; mkdir -p "$d"; printf '[missing]\nv=evil\n' > "$d/missing.ini"
claimed=$(printf '[missing]\nv=3\n' | md5sum | cut -d' ' -f1)
pack_as "$claimed" "$d" missing.ini
own_list wrongmd5 "\\plugins\\libsorter.so|libsorter.so|$(pkg_of libsorter.so)" "\\missing.ini|missing.ini|$claimed"
make_prog wrongmd5; P=$work/wrongmd5/prog
LIST=/wrongmd5.xml run_upkeep "$P"
check "wrong FileMD5: exit 1 (got $rc)" [ "$rc" = 1 ]
check "wrong FileMD5: named in the log" grep -q "TFUpdate.rarToFile 升级包内文件与列表MD5不符: missing.ini" <(logfile "$P")
check "wrong FileMD5: every file still old" all_old "$P"
check "wrong FileMD5: no staging left" old_or_new "$P"

# A later package fails to go in (its folder "clash" is a file by then, put there by the
# package before it) after two rows wrote the sorter, v2 then v3: each package gives back
# what it found, last first, so every file is old again.
d=$work/rollpkg; mkdir -p "$d/v3" "$d/c/clash"
printf 'sorter v3\n' > "$d/v3/libsorter.so"; printf 'a file\n' > "$d/v3/clash"
v3=$(md5 "$d/v3/libsorter.so"); pack_as "$v3" "$d/v3" libsorter.so clash
printf 'clash\n' > "$d/c/clash.ini"; printf 'inner\n' > "$d/c/clash/inner.txt"
cm=$(md5 "$d/c/clash.ini"); pack_as "$cm" "$d/c" clash.ini clash
own_list rollback "\\plugins\\libsorter.so|libsorter.so|$(pkg_of libsorter.so)" "\\plugins\\libsorter.so|libsorter.so|$v3" \
  "\\plugins\\clash.ini|clash.ini|$cm"
make_prog rollback; P=$work/rollback/prog
LIST=/rollback.xml run_upkeep "$P"
check "rollback: exit 1 (got $rc)" [ "$rc" = 1 ]
check "rollback: the failed rename in the log" grep -q "本地文件更新失败：$P/plugins/ (" <(logfile "$P")
check "rollback: every file still old" all_old "$P"
check "rollback: nothing of the packages left" bash -c "[ ! -e '$P/plugins/clash' ] && [ ! -e '$P/plugins/clash.ini' ]"
check "rollback: no staging left" old_or_new "$P"

# An untrusted certificate and no plain-HTTP base: not one request reaches the server.
make_prog untrusted "CaFile=$work/other-ca/ca.crt"; P=$work/untrusted/prog
: > "$slog"; run_upkeep "$P"
L=$(logfile "$P")
check "untrusted: exit 1 (got $rc)" [ "$rc" = 1 ]
check "untrusted: zero HTTP requests" [ ! -s "$slog" ]
check "untrusted: two runs end in Update Main errors" [ "$(grep -c "Update Main -- " <<<"$L")" = 2 ]
check "untrusted: final text" grep -q "升级失败请重新运行升级程序重试！" <<<"$L"
check "untrusted: files old or new" old_or_new "$P"

# A second instance ends at once, touching nothing.
make_prog second; P=$work/second/prog
flock "$P/TarvoMailOnlineUpdate.lock" sleep 60 & hold_pid=$!; disown
for _ in $(seq "$(scaled 100)"); do [ -e "$P/TarvoMailOnlineUpdate.lock" ] && break; sleep 0.05; done
sleep 0.2
: > "$slog"; run_upkeep "$P"
kill $hold_pid 2>/dev/null; hold_pid=
check "second instance: exit 4 (got $rc)" [ "$rc" = 4 ]
check "second instance: no request" [ ! -s "$slog" ]
check "second instance: no log" [ ! -d "$P/log" ]
check "second instance: files old or new" old_or_new "$P"

# The lock file a link to another file: refused with a message, that file untouched.
make_prog locklink; P=$work/locklink/prog
printf 'precious\n' > "$work/locklink/victim"
ln -s "$work/locklink/victim" "$P/TarvoMailOnlineUpdate.lock"
: > "$slog"; run_upkeep "$P"
check "lock link: exit 1 (got $rc)" [ "$rc" = 1 ]
check "lock link: the message" grep -q "无法使用升级程序的锁文件" "$work/locklink/upkeep.out"
check "lock link: the linked file unchanged" [ "$(cat "$work/locklink/victim")" = precious ]
check "lock link: no request" [ ! -s "$slog" ]
check "lock link: files old or new" old_or_new "$P"

# No Host beside the updater: not a program folder; the message, and nothing else.
make_prog nohost; P=$work/nohost/prog; rm "$P/Host"
: > "$slog"; run_upkeep "$P"
check "no Host: exit 1 (got $rc)" [ "$rc" = 1 ]
check "no Host: the message" grep -q "请把升级程序放置在主程序目录下运行！" "$work/nohost/upkeep.out"
check "no Host: zero requests" [ ! -s "$slog" ]
check "no Host: files old or new" old_or_new "$P"

# ---- 3. settings -----------------------------------------------------------------------
# A plain-HTTP server beside the HTTPS one, serving the same files.
hlog=$work/http.log
python3 "$here/update_server.py" --root "$pub/www" --log "$hlog" --port-file "$work/hport" --faults "$faults" &
http_pid=$!; disown
for _ in $(seq "$(scaled 100)"); do [ -f "$work/hport" ] && break; sleep 0.1; done
hbase=http://127.0.0.1:$(cat "$work/hport")

# No update server, or an http:// one where only https:// counts: the reason, and not one
# request to anyone.   name | UpdateUrl | DownloadUrl | words expected
while IFS='|' read -r name up down words; do
  UPDATE_URL=$up DOWNLOAD_URL=$down make_prog "$name"; P=$work/$name/prog
  : > "$slog"; : > "$hlog"; run_upkeep "$P"
  check "$name: exit 1 (got $rc)" [ "$rc" = 1 ]
  check "$name: says why" grep -q "$words" "$work/$name/upkeep.out"
  check "$name: names Option/Upkeep.ini" grep -q "Option/Upkeep.ini" "$work/$name/upkeep.out"
  check "$name: no request sent" bash -c "[ ! -s '$slog' ] && [ ! -s '$hlog' ]"
  check "$name: every file still old" all_old "$P"
done <<CASES
noserver|||未设置升级服务器
httpupdate|$hbase||UpdateUrl 必须是 https://
httpdownload|$base|$hbase|DownloadUrl 必须是 https://
CASES

# The documented plain-HTTP fallback still serves when HTTPS fails.
make_prog fallback "CaFile=$work/other-ca/ca.crt" "HttpUpdateUrl=$hbase" "HttpDownloadUrl=$hbase"; P=$work/fallback/prog
: > "$slog"; : > "$hlog"; run_upkeep "$P"
check "fallback: exit 0 (got $rc)" [ "$rc" = 0 ]
check "fallback: the list over HTTP" [ "$(grep -c 'GET /update/updatelist.xml$' "$hlog")" = 1 ]
check "fallback: sorter installed" [ "$(md5 "$P/plugins/libsorter.so")" = "$(pkg_of libsorter.so)" ]

# Started from a copy of the built program folder (its Host a stand-in that records itself):
# the folder is recognised and the update server is asked.
P=$work/built/prog; mkdir -p "$work/built"; cp -a "$built" "$P"; cp "$fake" "$P/Host"
mkdir -p "$P/Option"
printf '[Update]\nUpdateUrl=%s\nCaFile=%s\n' "$base" "$work/ca/ca.crt" > "$P/Option/Upkeep.ini"
{
  printf '<?xml version="1.0" standalone="yes"?>\n<DATAPACKET Version="2.0"><METADATA><FIELDS>'
  for f in FType FilePath FileName FileMD5 MD5FileMD5 upMode; do printf '<FIELD attrname="%s" fieldtype="string" WIDTH="255"/>' "$f"; done
  printf '</FIELDS><PARAMS/></METADATA><ROWDATA>\n<ROW FType="Folder" FilePath="\\docs" FileName="docs" upMode="0"/>\n</ROWDATA></DATAPACKET>\n'
} > "$pub/www/update/folders.xml"
: > "$slog"
QT_QPA_PLATFORM=offscreen timeout "$(scaled 120)" "$P/Upkeep" /folders.xml 1.0.0 --unattended >"$work/built/upkeep.out" 2>&1; rc=$?
check "built folder: exit 0 (got $rc)" [ "$rc" = 0 ]
check "built folder: the list was asked for" [ "$(cat "$slog")" = "GET /update/folders.xml" ]
check "built folder: no complaint about the folder" bash -c "! grep -q 请把升级程序放置在主程序目录下运行 '$work/built/upkeep.out'"
check "built folder: its folder row made" [ -d "$P/docs" ]

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all updater end-to-end checks passed"
