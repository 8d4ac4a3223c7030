#!/usr/bin/env python3
"""A library of millions of files laid out as people keep them, for the scale figures.

    python3 bench/gen_scale_library.py --out DIR --files N [--seed S] [--jobs J]

The files are sparse: each has a realistic size and modification time but holds no
blocks, so five million of them fit on any disk that has the inodes. Folders follow
the shapes of real libraries (about 105 files each): Photos/<year>/<year-month>/<date
event>/ from cameras and phones, phone backups (DCIM, WeChat, screenshots), camera
dumps (DCIM/100CANON), with videos, sidecars and raw files beside the pictures
(about one file in five is not admitted: not an image format, or over 50 MB). One
file carries the word "kingfisher", so that a rare word has exactly one hit. The
same arguments give the same tree, whatever --jobs is.
"""
import argparse
import datetime
import multiprocessing
import os
import random
import sys

FILES_PER_FOLDER = 105
EPOCH = datetime.datetime(2012, 1, 1)
YEARS = list(range(2012, 2025))
RARE_WORD = "kingfisher"
EVENTS = ["旅行", "海边", "家庭聚会", "生日", "Hiking", "Wedding", "Beach day", "Christmas",
          "Tokyo trip", "Dolomites", "北京", "春节", "毕业典礼", "Concert", "Garden", "Kids",
          "猫咪", "Road trip", "New Year", "Birthday party", "Museum", "山景", "Ski week",
          "Zoo", "运动会", "Camping", "Paris", "Lake", "Graduation", "雪景"]
# (kind of folder, share of folders)
FOLDER_KINDS = [("event", 0.55), ("month", 0.15), ("phone", 0.12), ("wechat", 0.06),
                ("screens", 0.05), ("camera", 0.07)]


def folder_plan(n_files, seed):
    """The folders as (index, relative path, kind, file count, base time), in a fixed order."""
    rng = random.Random(seed)
    n_folders = max(1, n_files // FILES_PER_FOLDER)
    kinds = [k for k, _ in FOLDER_KINDS]
    weights = [w for _, w in FOLDER_KINDS]
    plan = []
    left = n_files
    camera_no = 100
    for i in range(n_folders):
        count = left if i == n_folders - 1 else min(left, max(1, int(rng.gauss(FILES_PER_FOLDER, 30))))
        left -= count
        kind = rng.choices(kinds, weights)[0]
        when = EPOCH + datetime.timedelta(seconds=rng.randrange(13 * 365 * 86400))
        ymd = when.strftime("%Y-%m-%d")
        if kind == "event":
            path = f"Photos/{when:%Y}/{when:%Y-%m}/{ymd} {rng.choice(EVENTS)}"
        elif kind == "month":
            path = f"Photos/{when:%Y}/{when:%Y-%m}"
        elif kind == "phone":
            path = f"Phone Backup/{rng.choice(['Pixel 7', 'iPhone 12', 'Mi 11'])}/DCIM/Camera/{ymd}"
        elif kind == "wechat":
            path = f"Phone Backup/WeChat/{when:%Y-%m}/{i}"
        elif kind == "screens":
            path = f"Pictures/Screenshots/{when:%Y-%m}/{i}"
        else:
            camera_no += 1
            path = f"Camera dumps/{when:%Y}/DCIM/{camera_no % 900 + 100}CANON"
        # Folders of one name recur (months, cameras): keep each folder a folder of its own.
        plan.append((i, f"{path} ({i})" if kind in ("month", "camera") else path, kind, count,
                     when.timestamp()))
        if left <= 0:
            break
    return plan


# Per kind of folder, the names of its files: (share of the files up to here,
# name, smallest and largest size in MB); phone and photo folders share theirs.
NAMES = {
    "screens": [(0.6, "屏幕截图 {t:%Y-%m-%d} {t:%H%M%S}_{n}.png", 0.3, 3),
                (1, "Screenshot_{stamp}_{n}.png", 0.2, 2.5)],
    "wechat": [(0.85, "微信图片_{stamp}{n:04d}.jpg", 0.1, 1.5), (1, "mmexport{ms}.mp4", 5, 80)],
    "camera": [(0.55, "IMG_{n:04d}.JPG", 4, 12), (0.8, "IMG_{n:04d}.CR2", 20, 35), (0.9, "MVI_{n:04d}.MOV", 30, 900),
               (1, "DSC{n:05d}.JPG", 3, 10)],
    "photos": [(0.22, "IMG_{stamp}_{n}.jpg", 1.5, 8), (0.42, "PXL_{stamp}{n:03d}.jpg", 2, 9),
               (0.55, "DSC{n:05d}.JPG", 3, 12), (0.62, "P10{n:05d}.JPG", 3, 10), (0.69, "IMG_{stamp}_{n}.heic", 1, 4),
               (0.76, "VID_{stamp}_{n}.mp4", 10, 400), (0.78, "IMG_{stamp}_{n}.png", 1, 6),
               (0.81, "{stamp}_{n}.webp", 0.2, 2), (0.83, "animation_{n}.gif", 0.5, 60),
               (0.87, "IMG_{stamp}_{n}.jpg.xmp", 0.001, 0.01), (0.89, "IMG_{stamp}_{n}.aae", 0.001, 0.002),
               (1, "photo_{stamp}_{n}.jpeg", 1.5, 8)],
}


def file_name(rng, kind, n, when):
    t = datetime.datetime.fromtimestamp(when)
    r = rng.random()
    _, name, low_mb, high_mb = next(entry for entry in NAMES.get(kind, NAMES["photos"]) if r < entry[0])
    return name.format(t=t, stamp=t.strftime("%Y%m%d_%H%M%S"), n=n, ms=int(when) * 1000 + n), low_mb, high_mb


def make_folder(out, seed, folder):
    index, rel, kind, count, base = folder
    rng = random.Random(seed * 1_000_003 + index)
    path = os.path.join(out, rel)
    os.makedirs(path, exist_ok=True)
    flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
    for n in range(count):
        when = base + n * rng.randrange(1, 120)
        name, low_mb, high_mb = file_name(rng, kind, n, when)
        if index == 7 and n == 3:
            name = f"IMG_{RARE_WORD}_{n}.jpg"
        fd = os.open(os.path.join(path, name), flags, 0o644)
        try:
            os.ftruncate(fd, int(rng.uniform(low_mb, high_mb) * 1048576))
            os.utime(fd, (when, when))
        finally:
            os.close(fd)
    return count


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", required=True)
    p.add_argument("--files", type=int, required=True)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--jobs", type=int, default=os.cpu_count())
    args = p.parse_args()
    plan = folder_plan(args.files, args.seed)
    os.makedirs(args.out, exist_ok=True)
    made = 0
    with multiprocessing.Pool(args.jobs) as pool:
        work = [(args.out, args.seed, f) for f in plan]
        for made_here in pool.starmap(make_folder, work, chunksize=64):
            made += made_here
    print(f"{made} files in {len(plan)} folders under {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
