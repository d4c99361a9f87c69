#!/usr/bin/python3
"""Reads JSON Lines on standard input as strictly as a careful consumer would: every line must
be valid UTF-8 and hold one JSON object, without NaN or Infinity and without a key given twice.
For each object it prints one line: the kind of its name field ("file" or "directory", else
"-"), the name's bytes in hex (taken from the <name>_base64 field when there is one, which must
then be valid base64), and the other fields as sorted ASCII JSON. Exits 1 on the first fault."""
import base64
import binascii
import json
import sys


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("a key given twice: %r" % keys)
    return dict(pairs)


def refuse_constant(name):
    raise ValueError("not JSON: %s" % name)


def main():
    data = sys.stdin.buffer.read()
    if data and not data.endswith(b"\n"):
        print("the last line has no line end")
        return 1
    for number, raw in enumerate(data.split(b"\n")[:-1], 1):
        try:
            text = raw.decode("utf-8", errors="strict")
            value = json.loads(text, object_pairs_hook=no_duplicates,
                               parse_constant=refuse_constant)
            if not isinstance(value, dict):
                raise ValueError("not an object")
            kind = next((k for k in ("file", "directory") if k in value), None)
            name = b""
            if kind is not None:
                if kind + "_base64" in value:
                    name = base64.b64decode(value.pop(kind + "_base64"), validate=True)
                    value.pop(kind)
                else:
                    name = value.pop(kind).encode("utf-8")
            print(kind or "-", name.hex() or "-", json.dumps(value, sort_keys=True))
        except (UnicodeDecodeError, ValueError, binascii.Error) as fault:
            print("line %d: %s: %r" % (number, fault, raw))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
