"""Generated libraries, kept under the data directory and made once by
bench/gen_library.py (a file marks one as complete)."""
import os
import subprocess
import sys

from .builds import BENCH

SCALE_LIBRARIES = ["/work/scale/lib1m", "/work/scale/lib5m"]  # made by bench/gen_scale_library.py


def library(data, files, image_ratio=1.0, seed=1):
    """A library of FILES small files (all of them images at the default ratio)."""
    path = os.path.join(data, f"lib-{files}" + ("" if image_ratio == 1.0 else f"-{image_ratio}"))
    if not os.path.exists(path + ".done"):
        print(f"   generating {path}", flush=True)
        subprocess.run([sys.executable, os.path.join(BENCH, "gen_library.py"), "--out", path, "--files", str(files),
                        "--image-ratio", str(image_ratio), "--seed", str(seed)], check=True,
                       stdout=subprocess.DEVNULL)
        open(path + ".done", "w").close()
    return path


def empty(work):
    path = os.path.join(work, "empty")
    os.makedirs(path, exist_ok=True)
    return path
