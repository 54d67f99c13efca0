#!/bin/sh
# Test certificates for the HTTPS peers, made with openssl alone.
#
#   tests/peers/make_certs.sh <dir>
#
# Writes into <dir> (created if missing), each NAME as NAME.crt and NAME.key
# (PEM, EC P-256):
#   ca         a test CA ("Vazivod Ovida Test CA")
#   good       localhost and 127.0.0.1, from ca, valid now (30 days)
#   otherhost  other.example.test only, from ca, valid now
#   expired    localhost and 127.0.0.1, from ca, valid in January 2020 only
#   otherca    a second CA that nobody trusts
#   unknownca  localhost and 127.0.0.1, from otherca, valid now
set -eu

die() {
    echo "make_certs.sh: $*" >&2
    exit 1
}

[ $# -eq 1 ] || die "usage: make_certs.sh <dir>"
dir=$1
mkdir -p "$dir" || die "cannot create $dir"
cd "$dir"

cat >openssl.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[leaf_localhost]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf_other]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.example.test
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
# "openssl ca" for the certificate with dates in the past
[ca]
default_ca = test_ca
[test_ca]
dir = .
database = ./index.txt
new_certs_dir = ./issued
serial = ./serial
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
[any_name]
commonName = supplied
CNF

key() {
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null ||
        die "openssl genpkey failed"
}

make_ca() {  # name, common name
    key "$1"
    openssl req -config openssl.cnf -new -x509 -key "$1.key" -out "$1.crt" -days 30 \
        -subj "/CN=$2" -extensions ca_ext || die "CA $1 failed"
}

csr() {  # name, common name
    key "$1"
    openssl req -config openssl.cnf -new -key "$1.key" -out "$1.csr" -subj "/CN=$2" ||
        die "request $1 failed"
}

sign() {  # name, CA, extensions, serial
    openssl x509 -req -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -set_serial "$4" -days 30 \
        -sha256 -extfile openssl.cnf -extensions "$3" -out "$1.crt" 2>/dev/null ||
        die "signing $1 failed"
}

make_ca ca "Vazivod Ovida Test CA"
make_ca otherca "Unknown Test CA"
csr good localhost
sign good ca leaf_localhost 1001
csr otherhost other.example.test
sign otherhost ca leaf_other 1002
csr unknownca localhost
sign unknownca otherca leaf_localhost 1003

# openssl ca takes explicit start and end dates.
csr expired localhost
mkdir -p issued
: >index.txt
echo 1004 >serial
openssl ca -config openssl.cnf -batch -notext -startdate 20200101000000Z \
    -enddate 20200201000000Z -cert ca.crt -keyfile ca.key -extensions leaf_localhost \
    -in expired.csr -out expired.crt 2>/dev/null || die "the expired certificate failed"

chmod 644 ./*.crt ./*.key
rm -f ./*.csr
