#!/usr/bin/env bash
# Makes the certificates of the TLS tests in FOLDER with the openssl command (P-256 keys):
#   ca.pem             the test CA, and other-ca.pem a second one nobody trusts
#   server.pem/.key    signed by the CA for IP 127.0.0.1 and DNS localhost
#   expired.pem/.key   the same names, valid only in 2020
#   otherhost.pem/.key signed by the CA for DNS other.example only
#   selfsigned.pem/.key  for 127.0.0.1 and localhost, signed by itself
#   client.pem/.key    a client certificate (CN=alice) signed by the CA
#   rogue.pem/.key     a client certificate (CN=mallory) signed by the second CA
# Usage: make_certs.sh FOLDER
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; chmod 600 "$1.key"; }

ca() {  # NAME SUBJECT
  key "$1"
  openssl req -x509 -new -key "$1.key" -subj "$2" -days 3650 -out "$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# A CA database for `openssl ca`, the only way the 3.0 command sets a start and an end date.
ca_config() {  # CA
  mkdir -p "$1.db"
  : > "$1.db/index.txt"
  [ -f "$1.db/serial" ] || echo 1000 > "$1.db/serial"
  cat > "$1.db/ca.cnf" <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
database = $1.db/index.txt
serial = $1.db/serial
new_certs_dir = $1.db
certificate = $1.pem
private_key = $1.key
default_md = sha256
policy = any
unique_subject = no
copy_extensions = copy
[ any ]
commonName = supplied
organizationName = optional
CNF
}

leaf() {  # NAME CA SUBJECT SAN USAGE [START END]
  local name=$1 ca=$2 subject=$3 san=$4 usage=$5 start=${6:-} end=${7:-}
  key "$name"
  local ext="subjectAltName=$san"
  [ "$san" = none ] && ext="basicConstraints=CA:FALSE"
  openssl req -new -key "$name.key" -subj "$subject" -addext "$ext" -addext "extendedKeyUsage=$usage" \
    -out "$name.csr" 2>/dev/null
  ca_config "$ca"
  local dates=(-days 825)
  [ -n "$start" ] && dates=(-startdate "$start" -enddate "$end")
  openssl ca -batch -notext -config "$ca.db/ca.cnf" "${dates[@]}" -in "$name.csr" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr"
}

ca ca "/CN=Kit Test CA"
ca other-ca "/CN=Untrusted Test CA"
leaf server ca "/CN=localhost" "IP:127.0.0.1,DNS:localhost" serverAuth
leaf expired ca "/CN=localhost" "IP:127.0.0.1,DNS:localhost" serverAuth 20200101000000Z 20200201000000Z
leaf otherhost ca "/CN=other.example" "DNS:other.example" serverAuth
leaf client ca "/CN=alice/O=Kit Tests" none clientAuth
leaf rogue other-ca "/CN=mallory" none clientAuth
key selfsigned
openssl req -x509 -new -key selfsigned.key -subj "/CN=localhost" -days 825 -out selfsigned.pem \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" 2>/dev/null
echo ok > done
