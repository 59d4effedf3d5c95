"""Fails where a Windows executable moves a 256- or 512-bit vector to or from memory with an
instruction that needs the address aligned to the vector's size. Windows keeps the stack aligned
to 16 bytes only, so such a move faults on a stack slot that is not aligned further, and a stack
address may be in any register: every memory operand counts but one relative to the instruction
pointer, which names constant data. The build has the assembler write every aligned vector move
in its unaligned form (cmake/build_options.cmake), so none should be left.
  aligned_wide_moves.py OBJDUMP EXECUTABLE...
"""
import re
import subprocess
import sys

# objdump -d --no-show-raw-insn: "  140001530:\tvmovaps %ymm0,(%rcx)", where the mnemonic may
# follow pseudo-prefixes such as "{evex}".
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+(?:\{\w+\}\s+)*(\S+)\s+(.*)$")
ALIGNED = re.compile(r"^(vmovdqa(32|64)?|vmovap[sd]|vmovntdqa?|vmovntp[sd])$")
WIDE = re.compile(r"%[yz]mm\d")
SHOWN = 10


def wide_memory_moves(objdump, executable):
    """Each 256- or 512-bit move between a register and memory: its mnemonic and its text."""
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", executable], check=True,
                             capture_output=True, text=True, timeout=120).stdout
    for line in listing.splitlines():
        match = INSTRUCTION.match(line)
        if not match or not match.group(1).startswith("vmov"):
            continue
        operands = match.group(2)
        if WIDE.search(operands) and "(" in operands and "(%rip)" not in operands:
            yield match.group(1), line.strip()


def main(objdump, executables):
    failed = False
    for executable in executables:
        moves = list(wide_memory_moves(objdump, executable))
        aligned = [text for mnemonic, text in moves if ALIGNED.match(mnemonic)]
        if not moves:
            # The kernels move such vectors through memory: a listing without any is not theirs.
            print(f"FAIL {executable}: no 256- or 512-bit move to or from memory at all")
            failed = True
        elif aligned:
            print(f"FAIL {executable}: {len(aligned)} aligned 256- or 512-bit moves to or from "
                  f"memory, of {len(moves)}:")
            print("\n".join(aligned[:SHOWN]))
            failed = True
        else:
            print(f"ok   {executable}: {len(moves)} 256- or 512-bit moves to or from memory, "
                  "none aligned")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
