#!/usr/bin/env python3
"""Reproducible synthetic image library for benchmarks and manual testing.

    python3 bench/gen_library.py --out DIR --files N [--seed S] [--image-ratio 0.8]
                                 [--depth 3] [--size-bytes 64]

Creates nested folders with mixed ASCII/Chinese names, image and non-image files,
small contents and varied modification times. The same arguments give the same tree.
"""
import argparse
import os
import random
import sys
import time

IMAGE_EXTS = ["jpg", "jpeg", "png", "gif", "webp", "JPG", "PNG", "JPEG"]
OTHER_EXTS = ["txt", "mp4", "heic", "mov", "json"]
DIR_WORDS = ["旅行", "海边", "家庭", "2023", "2024", "Summer", "山景", "camera", "Screenshots",
             "猫咪", "work docs", "Backup", "北京", "old", "新建文件夹"]
FILE_STEMS = ["IMG_{n:04d}", "DSC{n:05d}", "Cat photo {n}", "旅行照片_{n}", "海边日落{n}",
              "screenshot-{n}", "微信图片_{n}", "holiday {n}", "scan{n}", "家人合影 {n}"]
FILES_PER_DIR = 200  # keeps directories realistic and listings short
MTIME_SPAN = 10 * 365 * 86400  # ten years back from a fixed epoch
MTIME_BASE = 1_700_000_000  # fixed so runs are reproducible


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", required=True)
    p.add_argument("--files", type=int, required=True)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--image-ratio", type=float, default=0.8)
    p.add_argument("--depth", type=int, default=3)
    p.add_argument("--size-bytes", type=int, default=64,
                   help="maximum content size; each file gets 0..size-bytes bytes")
    return p.parse_args()


def make_dirs(rng, root, n_dirs, depth):
    """Returns n_dirs directory paths spread over `depth` levels below root."""
    dirs = []
    fanout = max(2, round(n_dirs ** (1.0 / max(depth, 1))) + 1)
    frontier = [root]
    level = 0
    while len(dirs) < n_dirs:
        nxt = []
        for parent in frontier:
            for i in range(fanout):
                name = f"{rng.choice(DIR_WORDS)} {level}-{i}"
                path = os.path.join(parent, name)
                dirs.append(path)
                nxt.append(path)
                if len(dirs) >= n_dirs:
                    return dirs
        level += 1
        frontier = nxt if level < depth else [root] + dirs
    return dirs


def main():
    a = parse_args()
    rng = random.Random(a.seed)
    start = time.time()
    root = os.path.abspath(a.out)
    os.makedirs(root, exist_ok=True)
    n_dirs = max(1, a.files // FILES_PER_DIR)
    dirs = [root] + make_dirs(rng, root, n_dirs - 1, a.depth) if n_dirs > 1 else [root]
    for d in dirs:
        os.makedirs(d, exist_ok=True)
    payload = b"x" * max(a.size_bytes, 0)
    images = 0
    total_bytes = 0
    for n in range(a.files):
        d = dirs[n % len(dirs)]
        is_image = rng.random() < a.image_ratio
        ext = rng.choice(IMAGE_EXTS if is_image else OTHER_EXTS)
        stem = rng.choice(FILE_STEMS).format(n=n)
        path = os.path.join(d, f"{stem}.{ext}")
        size = rng.randint(0, a.size_bytes) if a.size_bytes > 0 else 0
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        if size:
            os.write(fd, payload[:size])
        os.close(fd)
        mtime = MTIME_BASE - rng.randint(0, MTIME_SPAN)
        os.utime(path, (mtime, mtime))
        images += is_image
        total_bytes += size
    print(f"generated {a.files} files ({images} images, {a.files - images} other) in {len(dirs)} "
          f"directories, {total_bytes} bytes, under {root} in {time.time() - start:.1f}s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
