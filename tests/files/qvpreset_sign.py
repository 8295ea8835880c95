#!/usr/bin/env python3
"""Signs a Quarvel preset with an Ed25519 private key (PEM, kept outside
this repository), through the openssl command.

    qvpreset_sign.py KEY.pem PRESET.qvp      replace or add the signature line
    qvpreset_sign.py --public KEY.pem        print the base64 public key, the
                                             value of the presets/verifyKey
                                             setting and of the built-in key

The signed bytes are the preset's canonical form: the text split at line
feeds, trailing white space removed from each line, every line starting
(after trimming) with "preset.signature" dropped, empty lines at the end
dropped, joined by line feeds with one final line feed, in UTF-8.
"""
import base64
import os
import subprocess
import sys
import tempfile


def canonical_bytes(text: str) -> bytes:
    lines = [line.rstrip() for line in text.split("\n")
             if not line.strip().startswith("preset.signature")]
    while lines and lines[-1] == "":
        lines.pop()
    return ("\n".join(lines) + "\n").encode("utf-8")


def sign(key: str, message: bytes) -> bytes:
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(message)
        name = f.name
    try:
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", name],
                              check=True, capture_output=True).stdout
    finally:
        os.unlink(name)


def public_key(key: str) -> bytes:
    der = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    return der[-32:]


def main(argv):
    if len(argv) == 3 and argv[1] == "--public":
        print(base64.b64encode(public_key(argv[2])).decode())
        return 0
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    key, path = argv[1], argv[2]
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    signature = sign(key, canonical_bytes(text))
    assert len(signature) == 64
    kept = [line for line in text.split("\n") if not line.strip().startswith("preset.signature")]
    while kept and kept[-1].strip() == "":
        kept.pop()
    out = "\n".join(kept) + "\npreset.signature=" + base64.b64encode(signature).decode() + "\n"
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
