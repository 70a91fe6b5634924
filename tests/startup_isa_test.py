#!/usr/bin/env python3
"""Everything that runs before the processor check uses base x86-64 only.

That is: the static initialisers of every program (and what they call inside
the program), and all of the driver and processor-check objects, which hold
main. Instructions are read back with objdump and matched against the
extensions that base x86-64 (SSE2) does not have.
"""
import glob
import os
import re
import subprocess
import unittest

import harness
from harness import BUILDS, OPTIONS, program

# The programs, with the sources each builds for base x86-64.
PROGRAMS = [(b, mpi, ["cpu_check.cpp.o", "options.cpp.o", "processes_%s.cpp.o" % ("mpi" if mpi else "single"),
                      "treewalk.cpp.o"])
            for mpi in (False, True) for b in BUILDS]


def programs():
    """The paths of the programs this build made (the MPI ones only where MPI
    was found), each with its sources for base x86-64."""
    return [(program(b, mpi), objs) for b, mpi, objs in PROGRAMS if os.path.exists(program(b, mpi))]

# Mnemonics of SSE3, SSSE3, SSE4.1, SSE4.2, POPCNT, LZCNT, BMI1, BMI2, MOVBE,
# ADX, RDRAND/RDSEED and F16C; every VEX or EVEX form begins with "v".
BEYOND_BASE = re.compile(
    r"^(v[a-z0-9]+"
    r"|addsubp[sd]|hadd[ps][sd]|hsubp[sd]|lddqu|movddup|movs[hl]dup|fisttp\w*|monitor|mwait"
    r"|pabs[bwd]|palignr|phadd\w+|phsub\w+|pmaddubsw|pmulhrsw|pshufb|psign[bwd]"
    r"|blendv?p[sd]|dpp[sd]|extractps|insertps|movntdqa|mpsadbw|packusdw|pblendvb|pblendw"
    r"|pcmpeqq|pextr[bdq]|phminposuw|pinsr[bdq]|pmax(sb|sd|ud|uw)|pmin(sb|sd|ud|uw)"
    r"|pmov[sz]x\w+|pmuldq|pmulld|ptest|round[ps][sd]"
    r"|crc32\w*|pcmp[ei]str[im]|pcmpgtq"
    r"|popcnt|lzcnt|tzcnt|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx"
    r"|movbe|adcx|adox|rdrand|rdseed)$")

# xgetbv is run only after CPUID has reported the OS's support for it.
ALLOWED = {"xgetbv"}

INSN = re.compile(r"^\s*([0-9a-f]+):\s+(?:[a-z]+\s+)*?([a-z][a-z0-9.]*)")
FUNC = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
CALL = re.compile(r"\b(?:call|jmp)\s+([0-9a-f]+) <([^>@+]+)>")


def disassemble(path):
    """Function name -> (start address, list of (mnemonic, text))."""
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", path],
                         capture_output=True, text=True, check=True).stdout
    funcs, name = {}, None
    for line in out.splitlines():
        f = FUNC.match(line)
        if f:
            name = f.group(2)
            funcs[name] = (int(f.group(1), 16), [])
            continue
        i = INSN.match(line)
        if i and name:
            funcs[name][1].append((i.group(2), line.strip()))
    return funcs


def init_array_entries(path):
    out = subprocess.run(["objdump", "-s", "-j", ".init_array", path],
                         capture_output=True, text=True, check=True).stdout
    data = b""
    for line in out.splitlines():
        m = re.match(r"^\s*[0-9a-f]+ ((?:[0-9a-f]{1,8} ){1,4})", line)
        if m:
            data += bytes.fromhex("".join(m.group(1).split()))
    return [int.from_bytes(data[i:i + 8], "little") for i in range(0, len(data), 8)]


def offending(insns):
    return [text for mnem, text in insns if BEYOND_BASE.match(mnem) and mnem not in ALLOWED]


class StartupIsa(unittest.TestCase):
    def test_static_initialisers_use_base_instructions(self):
        for binary, _ in programs():
            funcs = disassemble(binary)
            by_addr = {addr: name for name, (addr, _) in funcs.items()}
            todo = [by_addr[a] for a in init_array_entries(binary) if a in by_addr]
            self.assertGreater(len(todo), 1, binary)
            seen = set()
            while todo:
                name = todo.pop()
                if name in seen or name not in funcs:
                    continue
                seen.add(name)
                insns = funcs[name][1]
                self.assertEqual(offending(insns), [], f"{binary}: {name}")
                todo += [c.group(2) for _, text in insns for c in [CALL.search(text)] if c]

    def test_driver_and_processor_check_use_base_instructions(self):
        for binary, base_objects in programs():
            objects = glob.glob(os.path.join(OPTIONS.bin_dir, "CMakeFiles", os.path.basename(binary) + ".dir",
                                             "src", "*.o"))
            self.assertEqual(sorted(os.path.basename(o) for o in objects), base_objects)
            for obj in objects:
                funcs = disassemble(obj)
                expected = {"treewalk.cpp.o": "main", "cpu_check.cpp.o": "_Z17read_cpu_featuresv",
                            "options.cpp.o": "_Z12read_optionsiPKPKcR7optionsRSt6vectorIS0_SaIS0_EERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"}
                self.assertIn(expected.get(os.path.basename(obj), "_Z15start_processesPiPPPc"),
                              list(funcs))
                for name, (_, insns) in funcs.items():
                    self.assertEqual(offending(insns), [], f"{obj}: {name}")

    def test_target_code_does_use_the_target(self):
        # The pattern must be able to see target code at all.
        for build, wanted in ((177, "pshufb"), (100, "pshufb"), (80, "vpshufb")):
            binary = program(build)
            mnems = {m for _, insns in disassemble(binary).values() for m, _ in insns}
            self.assertIn(wanted, mnems, binary)


if __name__ == "__main__":
    harness.main()
