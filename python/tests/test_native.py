import ctypes
import os
import re
import shutil
import subprocess

import pytest

from ulb import _native as n

HEADER_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "include")

# The structs the mirror lays out, and their C names.
STRUCTS = {"ulb_fault": n.Fault, "ulb_date_time": n.DateTime, "ulb_entry": n.Entry,
           "ulb_extracted": n.Extracted, "ulb_written": n.Written, "ulb_io": n.Io,
           "ulb_io_out": n.IoOut}


def _constants():
    """Every ULB_ number the mirror has, by its C name."""
    names = {}
    with open(os.path.join(HEADER_DIR, "ulb.h")) as header:
        for name in re.findall(r"^#define (ULB_\w+) ", header.read(), re.M):
            short = name[len("ULB_"):]
            if hasattr(n, short) and isinstance(getattr(n, short), int):
                names[name] = getattr(n, short)
    return names


def test_the_mirror_matches_the_header(tmp_path):
    # The layouts ctypes computed against the compiler's, field by field, and the numbers.
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler")
    lines = ["#include <stdio.h>", "#include <stddef.h>", '#include "ulb.h"', "int main(void) {"]
    expected = []
    for c_name, structure in STRUCTS.items():
        lines.append(f'printf("%zu\\n", sizeof({c_name}));')
        expected.append(ctypes.sizeof(structure))
        for field, _ in structure._fields_:
            lines.append(f'printf("%zu\\n", offsetof({c_name}, {field}));')
            expected.append(getattr(structure, field).offset)
    constants = _constants()
    assert {"ULB_E_CANCELED", "ULB_E_APPENDS", "ULB_WRITE_REPLACE", "ULB_EXTRACT_REPLACE"} <= \
        set(constants)
    for c_name, value in constants.items():
        lines.append(f'printf("%lld\\n", (long long)({c_name}));')
        expected.append(value)
    lines += ["return 0;", "}"]
    (tmp_path / "mirror.c").write_text("\n".join(lines) + "\n")
    subprocess.run([compiler, "-std=c99", "-I", HEADER_DIR, "-o", str(tmp_path / "mirror"),
                    str(tmp_path / "mirror.c")], check=True)
    printed = subprocess.run([str(tmp_path / "mirror")], capture_output=True, text=True,
                             check=True).stdout.split()
    assert [int(value) for value in printed] == expected
