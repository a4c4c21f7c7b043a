"""The delay line through dsp-probe: an impulse comes out exactly the delay later."""

import sys

import numpy as np

from dsp_probe import check, finish, probe

binary = sys.argv[1]

impulse = np.zeros(12000, dtype="<f4")
impulse[0] = 1.0
for ms, at in [(60, 2880), (250, 9600), (0, 0), (-5, 0)]:
    out, _, _ = probe(binary, ["delay", "--ms", ms], impulse)
    nonzero = np.flatnonzero(out)
    check(len(out) == len(impulse) and list(nonzero) == [at] and out[at] == 1.0,
          f"delay --ms {ms}: Impuls bei {list(nonzero)} statt {at}")

for args in (["--ms", "viel"], [], ["--ms"]):
    _, message, code = probe(binary, ["delay", *args], impulse, expect_ok=False)
    check(code != 0 and message.strip() != "", f"delay {args} nicht abgelehnt")

finish()
