#!/usr/bin/python3
"""Checks every document of a file of ulba's JSON output (one a line) against the schema.

    validate_json.py SCHEMA FILE
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1]) as handle:
        schema = json.load(handle)
    validator = jsonschema.Draft202012Validator(schema)
    with open(sys.argv[2]) as handle:
        lines = [line for line in handle.read().split("\n") if line]
    problems = 0
    for number, line in enumerate(lines, 1):
        try:
            document = json.loads(line)
        except ValueError as error:
            print(f"line {number}: not JSON: {error}")
            problems += 1
            continue
        for error in validator.iter_errors(document):
            print(f"line {number}: {'/'.join(str(p) for p in error.absolute_path)}: {error.message}")
            problems += 1
    if not lines:
        print("no document at all")
        problems += 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
