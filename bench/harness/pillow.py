"""Pillow's thumbnail, as an application using it makes one: open, draft (JPEG
decodes at a reduced scale; a no-op for the other formats), thumbnail() into
the box, convert to RGB, save as JPEG at quality 85; in process, or behind an
HTTP server for the side-by-side figures:

    pillow.py serve PORT BOX DIR...   serves GET /thumb/I/NAME with the thumbnail
                                      of NAME in the Ith DIR, one request at a
                                      time on keep-alive connections (BOX like 320x320)
    pillow.py lines BOX               what bin/thumb_main does, with Pillow: reads
                                      "SOURCE<TAB>OUTPUT" lines, writes each
                                      thumbnail to OUTPUT and answers "WALL_MS CPU_MS"
                                      or "failed", a line each

And the quality of a thumbnail: its PSNR against a reference of the same size
made from a full decode with Lanczos."""
import http.server
import io
import math
import os
import sys
import time

import numpy
from PIL import Image


def thumbnail(path, box):
    """(wall ms, CPU ms, JPEG bytes)."""
    start, cpu_start = time.perf_counter(), time.process_time()
    with Image.open(path) as im:
        im.draft("RGB", box)
        im.thumbnail(box)
        if im.mode != "RGB":
            im = im.convert("RGB")
        out = io.BytesIO()
        im.save(out, "JPEG", quality=85)
    return (time.perf_counter() - start) * 1000, (time.process_time() - cpu_start) * 1000, out.getvalue()


def reference(path, size):
    with Image.open(path) as im:
        im.load()
        if im.mode in ("RGBA", "LA", "PA") or (im.mode == "P" and "transparency" in im.info):
            im = Image.alpha_composite(Image.new("RGBA", im.size, (255, 255, 255, 255)), im.convert("RGBA"))
        return im.convert("RGB").resize(size, Image.Resampling.LANCZOS)


def psnr(a, b):
    mse = numpy.mean((numpy.asarray(a, numpy.float64) - numpy.asarray(b, numpy.float64)) ** 2)
    return math.inf if mse == 0 else 10 * math.log10(255.0**2 / mse)


def quality(path, jpeg_bytes):
    """PSNR of a thumbnail (JPEG bytes) against the Lanczos reference of its size."""
    with Image.open(io.BytesIO(jpeg_bytes)) as thumb:
        return psnr(thumb.convert("RGB"), reference(path, thumb.size))


def serve(port, box, folders):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # The header and the body leave in one write, as the service sends them:
        # apart, the body's segment would wait for a delayed acknowledgement.
        disable_nagle_algorithm = True

        def do_GET(self):
            _, _, root, name = self.path.split("/", 3)
            try:
                body, status = thumbnail(os.path.join(folders[int(root)], os.path.basename(name)), box)[2], 200
            except (OSError, ValueError, IndexError):
                body, status = b"not found", 404
            kind = "image/jpeg" if status == 200 else "text/plain"
            self.wfile.write(f"HTTP/1.1 {status} {'OK' if status == 200 else 'Not Found'}\r\n"
                             f"Content-Type: {kind}\r\nContent-Length: {len(body)}\r\n\r\n".encode() + body)

        def log_message(self, *args):
            pass

    http.server.HTTPServer(("127.0.0.1", port), Handler).serve_forever()


def lines(box):
    for line in sys.stdin:
        source, _, output = line.rstrip("\n").partition("\t")
        try:
            wall, cpu, jpeg = thumbnail(source, box)
            open(output, "wb").write(jpeg)
            print(f"{wall:.3f} {cpu:.3f}", flush=True)
        except (OSError, ValueError):
            print("failed", flush=True)


def start_server(processes, folders, box, probe_path):
    """The Pillow server on the server cores, known to PROCESSES."""
    port = processes.free_port()
    return processes.start("pillow", [sys.executable, os.path.abspath(__file__), "serve", port,
                                      f"{box[0]}x{box[1]}", *folders], probe_path, port)


if __name__ == "__main__":
    box = tuple(int(v) for v in sys.argv[3 if sys.argv[1] == "serve" else 2].split("x"))
    serve(int(sys.argv[2]), box, sys.argv[4:]) if sys.argv[1] == "serve" else lines(box)
