#!/bin/sh
# Makes the test material of updater_test in the folder given: a test
# authority (ca.pem), a certificate for 127.0.0.1 it signed (server.pem,
# server.key), the update signing key pair (sign.key, sign.pub.pem) and a
# second signing key (other.key). Never used outside the tests.
set -eu
out="$1"
mkdir -p "$out"
cd "$out"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 3650 \
  -subj "/CN=Halvern Update Test Authority" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
  -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 3650 \
  -extfile server.ext 2>/dev/null
openssl genpkey -algorithm ed25519 -out sign.key
openssl pkey -in sign.key -pubout -out sign.pub.pem
openssl genpkey -algorithm ed25519 -out other.key
rm -f server.csr server.ext ca.srl
