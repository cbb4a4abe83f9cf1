#!/usr/bin/env bash
# A throwaway CA and a server certificate for localhost / 127.0.0.1, made at test time.
# P-256 keys: an RSA key pair costs seconds of a loaded machine for every peer started.
#   test_ca.sh DIR [SAN]   writes DIR/ca.crt, DIR/ca.key, DIR/server.crt, DIR/server.key;
#                          SAN (e.g. IP:127.0.0.5) is one more name of the server
set -euo pipefail
d=$1
extra=${2:+,$2}
mkdir -p "$d"
cd "$d"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=MailTarvo Test CA $$" \
  -keyout ca.key -out ca.crt -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr >/dev/null 2>&1
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$extra" > server.ext
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.crt >/dev/null 2>&1
rm -f server.csr server.ext ca.srl
chmod 644 ca.crt server.crt
chmod 600 ca.key server.key
