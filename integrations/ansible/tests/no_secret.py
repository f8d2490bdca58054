"""Fails when a secret shows in any of the files or trees given, in any
form a log or a result could carry it: as it is, escaped for JSON or
Python, percent-encoded, base64 at each alignment, or hex.

    no_secret.py SECRET_FILE... -- PATH...
"""
import base64
import binascii
import json
import os
import shlex
import sys
import urllib.parse


def forms(secret):
    """Each form by its name."""
    raw = secret.encode("utf-8")
    out = {"as it is": raw, "escaped": secret.encode("unicode_escape")}
    for name, text in (("JSON", json.dumps(secret)[1:-1]),
                       ("JSON, not ASCII", json.dumps(secret, ensure_ascii=False)[1:-1]),
                       ("Python", repr(secret)[1:-1]),
                       ("percent-encoded", urllib.parse.quote(secret, safe="")),
                       ("form-encoded", urllib.parse.quote_plus(secret)),
                       ("shell-quoted", shlex.quote(secret))):
        out[name] = text.encode("utf-8")
    for name, encode in (("base64", base64.b64encode), ("url-safe base64", base64.urlsafe_b64encode)):
        # The secret inside longer data: the characters its own bytes fill
        # wholly, whichever of three offsets it starts at.
        for pad in range(3):
            enc = encode(b"\0" * pad + raw)
            end = len(enc) - 4 if (pad + len(raw)) % 3 else len(enc)
            out["%s at offset %d" % (name, pad)] = enc[(4 * pad + 2) // 3:end]
    out["hex"] = binascii.hexlify(raw)
    out["upper-case hex"] = binascii.hexlify(raw).upper()
    return dict((name, f) for name, f in out.items() if len(f) >= 6)


def main(argv):
    cut = argv.index("--")
    secrets = []
    for name in argv[:cut]:
        with open(name, encoding="utf-8") as f:
            secrets.append(f.read().rstrip())
    skip = {os.path.realpath(name) for name in argv[:cut]}
    texts = {}
    for top in argv[cut + 1:]:
        for root, _, files in os.walk(top) if os.path.isdir(top) else [("", None, [top])]:
            for name in files:
                path = os.path.join(root, name)
                if os.path.realpath(path) in skip or os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    texts[path] = f.read()
    found = 0
    for i, secret in enumerate(secrets):
        for name, form in forms(secret).items():
            for path, data in texts.items():
                if form in data:
                    print("secret %d found in %s, %s" % (i + 1, path, name))
                    found += 1
    print("scanned %d files" % len(texts))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
