#!/usr/bin/python3
# Stands in for ffmpeg in the export tests. It records its arguments, drains
# standard input (slowly when asked), writes a small output file and ends
# with the exit code and error text of behaviour.json beside it.
import json
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "behaviour.json")) as f:
    cfg = json.load(f)
with open(os.path.join(here, "args.txt"), "w") as f:
    f.write("\n".join(sys.argv[1:]))
total = 0
if "-i" in sys.argv and sys.argv[sys.argv.index("-i") + 1] == "-":
    chunk = int(cfg.get("chunk", 1 << 20))
    delay = float(cfg.get("delay", 0))
    stop = int(cfg.get("stopAfter", 0))
    while True:
        block = sys.stdin.buffer.read1(chunk)
        if not block:
            break
        total += len(block)
        if delay:
            time.sleep(delay)
        if stop and total >= stop:
            break
with open(os.path.join(here, "read.txt"), "w") as f:
    f.write(str(total))
# An encoder still busy after its input ended.
time.sleep(float(cfg.get("linger", 0)))
with open(sys.argv[-1], "wb") as f:
    f.write(b"fake output")
sys.stderr.write(cfg.get("stderr", ""))
sys.exit(int(cfg.get("code", 0)))
