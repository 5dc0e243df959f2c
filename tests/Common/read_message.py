"""Reads a message file with python's own XML parser and compares it with the expected values.

Usage: read_message.py MESSAGE.xml EXPECTED.json
EXPECTED holds {"options": [[name, value], ...], "texts": [text, ...]} in document order.
Exit status 0 when every value matches, 1 with a report otherwise.
"""
import json
import sys
import xml.etree.ElementTree as ET


def main():
    root = ET.parse(sys.argv[1]).getroot()
    with open(sys.argv[2], encoding="utf-8") as f:
        expected = json.load(f)
    operation = root.find("operation")
    options = [[o.get("name"), o.get("value")] for o in operation.findall("option")]
    texts = [(e.text or "") for e in operation.findall("text")]
    bad = 0
    for got, want in zip(options, expected["options"]):
        if got != want:
            print("option differs: got %r want %r" % (got, want))
            bad += 1
    for got, want in zip(texts, expected["texts"]):
        if got != want:
            print("text differs: got %r want %r" % (got, want))
            bad += 1
    if len(options) != len(expected["options"]) or len(texts) != len(expected["texts"]):
        print("counts differ")
        bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
