#!/usr/bin/python3
"""What one thumbnail of a crafted file costs the running service.

Writes files made to be expensive (bitmaps and PNGs of 40,000,000 x 1 and
1 x 40,000,000 pixels that take a few bytes, a progressive JPEG with thousands
of scans, a large grey PNG, ordinary photos for comparison) plus any files
given with --extra, starts the service on them on a free loopback port, asks
for each thumbnail once, and prints for each the answer, the CPU the service
spent on it and how far its peak resident size rose above where it stood
(its peak is reset before each request through /proc/PID/clear_refs).

  bench/hostile_thumbs.py [--binary P/bin/quartzLens] [--extra DIR]
"""
import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import zlib


def le16(v):
    return struct.pack("<H", v)


def le32(v):
    return struct.pack("<i", v) if v < 0 else struct.pack("<I", v)


def empty_rle8(width, height):
    palette = bytes([40, 80, 120, 0]) + bytes(4)
    pixels = bytes([0, 1])
    info = (le32(40) + le32(width) + le32(height) + le16(1) + le16(8) + le32(1) + le32(len(pixels)) +
            le32(2835) + le32(2835) + le32(2) + le32(0))
    offset = 14 + len(info) + len(palette)
    return b"BM" + le32(offset + len(pixels)) + le32(0) + le32(offset) + info + palette + pixels


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def grey_png(width, height):
    compressor = zlib.compressobj(9)
    packed = []
    row = b"\0" + bytes([100]) * width
    for _ in range(height):
        packed.append(compressor.compress(row))
    packed.append(compressor.flush())
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", b"".join(packed)) +
            png_chunk(b"IEND", b""))


def many_scans_jpeg(path, scans):
    """A progressive JPEG of 1024 x 1024 whose last scan is repeated `scans` times."""
    photo(path, 1024, 1024, "JPEG")
    from PIL import Image
    Image.open(path).save(path, "JPEG", progressive=True, quality=90)
    data = open(path, "rb").read()
    last_sos = data.rfind(b"\xff\xda")
    eoi = data.rfind(b"\xff\xd9")
    scan = data[last_sos:eoi]
    open(path, "wb").write(data[:eoi] + scan * scans + data[eoi:])


def photo(path, width, height, fmt):
    from PIL import Image
    import random
    random.seed(width * height)
    small = Image.new("RGB", (64, 48))
    small.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) for _ in range(64 * 48)])
    small.resize((width, height), Image.BICUBIC).save(path, fmt)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_cpu_ms(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def status_kb(pid, field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/bin/quartzLens")
    parser.add_argument("--extra", help="a directory of more files to try (fuzz findings, say)")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="ql-hostile-")
    library = os.path.join(work, "library")
    os.makedirs(library)
    files = {
        "wide-rle8-as.png": empty_rle8(40_000_000, 1),
        "tall-rle8-as.png": empty_rle8(1, 40_000_000),
        "wide-grey.png": grey_png(40_000_000, 1),
        "tall-grey.png": grey_png(1, 40_000_000),
        "grey-6000x6000.png": grey_png(6000, 6000),
    }
    for name, data in files.items():
        open(os.path.join(library, name), "wb").write(data)
    many_scans_jpeg(os.path.join(library, "scans-5000.jpg"), 5000)
    photo(os.path.join(library, "photo-6000x4000.jpg"), 6000, 4000, "JPEG")
    photo(os.path.join(library, "photo-4000x3000.png"), 4000, 3000, "PNG")
    if args.extra:
        for name in sorted(os.listdir(args.extra)):
            shutil.copy(os.path.join(args.extra, name), os.path.join(library, "extra-" + name + ".png"))

    binary = os.path.abspath(args.binary)
    run_dir = os.path.join(work, "bin")
    shutil.copytree(os.path.dirname(binary), run_dir)
    share = os.path.join(os.path.dirname(os.path.dirname(binary)), "share")
    if os.path.isdir(share):
        shutil.copytree(share, os.path.join(work, "share"))
    port = free_port()
    server = subprocess.Popen([os.path.join(run_dir, os.path.basename(binary)), f"SCAN_DIRS={library}",
                               f"PORT={port}", "IMAGE_FORMATS=png,jpg,bmp"], cwd=run_dir,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, encoding="utf-8")
    try:
        for _ in range(600):
            line = server.stdout.readline()
            if not line:
                sys.exit(f"the service ended before it served (status {server.wait()})")
            if f":{port}/" in line:
                break
        for _ in range(100):  # the start line comes just before the server listens
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        print(f"{'file':<34} {'bytes':>9} {'answer':>11} {'CPU ms':>8} {'peak +MB':>9} {'wall ms':>8}")
        worst_cpu = worst_mem = 0
        for name in sorted(os.listdir(library)):
            with open(f"/proc/{server.pid}/clear_refs", "w") as f:
                f.write("5")
            rss_before = status_kb(server.pid, "VmRSS")
            cpu_before = proc_cpu_ms(server.pid)
            started = time.monotonic()
            url = f"http://127.0.0.1:{port}/thumb/0/" + urllib.parse.quote(name)
            try:
                with urllib.request.urlopen(url, timeout=120) as answer:
                    answer.read()
                    kind = answer.headers.get("Content-Type")
            except OSError as error:
                sys.exit(f"{name}: no answer ({error}); the service's status: {server.poll()}")
            wall = (time.monotonic() - started) * 1000
            cpu = proc_cpu_ms(server.pid) - cpu_before
            peak = (status_kb(server.pid, "VmHWM") - rss_before) / 1024
            worst_cpu, worst_mem = max(worst_cpu, cpu), max(worst_mem, peak)
            answer_text = "thumbnail" if kind == "image/jpeg" else "placeholder"
            print(f"{name[:34]:<34} {os.path.getsize(os.path.join(library, name)):>9} {answer_text:>11} "
                  f"{cpu:>8.0f} {peak:>9.1f} {wall:>8.0f}")
        print(f"worst: {worst_cpu:.0f} ms CPU, {worst_mem:.1f} MB above the resident size before the request")
    finally:
        server.kill()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
