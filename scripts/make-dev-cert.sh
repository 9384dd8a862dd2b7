#!/usr/bin/env bash
# Makes the build's development signing identity in OUTDIR: a development CA
# (ca.key.pem, ca.cert.pem) and a code-signing certificate whose subject is
# the vendor's, "Melverin, Inc" (codesign.key.pem, codesign.cert.pem).
# Idempotent: an identity that chains to its CA and stays valid for 30 more
# days is kept as it is; otherwise a new one replaces it.
#
# usage: make-dev-cert.sh OUTDIR
set -euo pipefail

out=${1:?usage: make-dev-cert.sh OUTDIR}
mkdir -p "$out"
ca_key=$out/ca.key.pem
ca_cert=$out/ca.cert.pem
key=$out/codesign.key.pem
cert=$out/codesign.cert.pem

if [ -s "$ca_key" ] && [ -s "$ca_cert" ] && [ -s "$key" ] && [ -s "$cert" ] &&
   openssl x509 -checkend 2592000 -noout -in "$cert" >/dev/null 2>&1 &&
   openssl x509 -checkend 2592000 -noout -in "$ca_cert" >/dev/null 2>&1 &&
   openssl verify -CAfile "$ca_cert" -purpose any "$cert" >/dev/null 2>&1; then
  exit 0
fi

umask 077
tmp=$(mktemp -d "$out/.make-dev-cert.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 3650 \
  -subj "/C=US/O=Melverin, Inc/CN=Melverin Development CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$tmp/ca.key.pem" -out "$tmp/ca.cert.pem" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -subj "/C=US/O=Melverin, Inc/CN=Melverin, Inc" \
  -keyout "$tmp/codesign.key.pem" -out "$tmp/codesign.csr" 2>/dev/null
cat > "$tmp/ext.cnf" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT
openssl x509 -req -sha256 -days 1825 -in "$tmp/codesign.csr" \
  -CA "$tmp/ca.cert.pem" -CAkey "$tmp/ca.key.pem" -set_serial "0x$(openssl rand -hex 8)" \
  -extfile "$tmp/ext.cnf" -out "$tmp/codesign.cert.pem" 2>/dev/null

chmod 600 "$tmp/ca.key.pem" "$tmp/codesign.key.pem"
chmod 644 "$tmp/ca.cert.pem" "$tmp/codesign.cert.pem"
for f in ca.key.pem ca.cert.pem codesign.key.pem codesign.cert.pem; do
  mv -f "$tmp/$f" "$out/$f"
done
