#!/bin/sh
# Makes the ZIP vectors of this folder: cd into it, then sh make-vectors.sh.
# Info-ZIP zip 3.0, Python 3 zipfile, and cipherzip.py (an independent writer of
# encrypted entries); every encrypted vector is checked with `unzip -t -P`.
set -e
here=$(pwd)
tmp=$(mktemp -d)
printf 'hello, archive\n' > "$tmp/hello.txt"
printf 'abcdefghijklmnopqrstuvwxy' > "$tmp/25.txt"
seq 1 3000 > "$tmp/numbers.txt"

# A 2,000-byte archive comment: the end record lies more than one window from the end.
rm -f comment2000.zip
(cd "$tmp" && zip -q -X "$here/comment2000.zip" hello.txt)
python3 -c "import sys; sys.stdout.write('C' * 2000)" | zip -q -z comment2000.zip

# Streaming to a pipe without Zip64: flag bit 3, zero sizes in the local header and a
# data descriptor; one entry named "-".
seq 1 500 | zip -q -X -fz- - - | cat > stream.zip

# Stored (no compression), two entries.
rm -f stored.zip
(cd "$tmp" && zip -q -X -0 "$here/stored.zip" hello.txt 25.txt)

# Encrypted by Info-ZIP (check byte from the CRC), password "secret".
rm -f password.zip
(cd "$tmp" && zip -q -X -P secret "$here/password.zip" numbers.txt hello.txt)
unzip -q -t -P secret password.zip

# Encrypted by cipherzip.py: CRC check byte, and DOS-time check byte (bit 3).
python3 cipherzip.py cipher-crc.zip Pw0rd123 numbers.txt="$tmp/numbers.txt"
python3 cipherzip.py cipher-descriptor.zip Pw0rd123 --descriptor numbers.txt="$tmp/numbers.txt"
unzip -q -t -P Pw0rd123 cipher-crc.zip
unzip -q -t -P Pw0rd123 cipher-descriptor.zip

# A 25-byte deflated entry, for reading into a 10-byte buffer.
rm -f twentyfive.zip
(cd "$tmp" && zip -q -X "$here/twentyfive.zip" 25.txt)

# A folder entry and a file in it.
rm -f folder.zip
mkdir -p "$tmp/tree/sub" && printf 'x' > "$tmp/tree/sub/f.txt"
(cd "$tmp" && zip -q -X -r "$here/folder.zip" tree)

# Names that try to climb out of the target folder.
python3 - <<'PY'
import zipfile
names = ['..\\..\\Windows\\x.dll', 'C:\\temp\\a.txt', '..\\x1', '../x2', '/etc/x3',
         'a/../../x4', 'ok/inner.txt']
with zipfile.ZipFile('traversal.zip', 'w') as z:
    for n in names:
        z.writestr(zipfile.ZipInfo(n, (2024, 5, 17, 13, 37, 20)), 'data of ' + n)
PY
rm -rf "$tmp"
