"""Peers of the BMP and PNG codecs on the files and samples that
bench/cases/bmp-png.R wrote: numpy for the plain byte work, OpenCV (single
thread, set by peers.py) for PNG decoding."""
import os
import pathlib

import numpy as np

try:
    import cv2
except ImportError:
    cv2 = None

DIR = pathlib.Path(os.environ.get("QUORVEL_BENCH_DIR", "."))
BMP = DIR / "bench-rgb24.bmp"
PNG = DIR / "bench-rgb8.png"


def _read(name):
    dims = [int(x) for x in (DIR / f"{name}.dim").read_text().split()]
    data = np.fromfile(DIR / f"{name}.f64", dtype=np.float64)
    return data.reshape(dims[::-1]).T  # column-major on disk


def _bmp_writer():
    red, green, blue = (_read(f"codec_{c}") for c in ("red", "green", "blue"))
    header = BMP.read_bytes()[:54]
    out = DIR / "bench-peer.bmp"

    def write():
        # Bottom row first, blue, green, red; 4000 pixels need no padding.
        bgr = np.stack((blue, green, red), axis=-1)[::-1]
        data = (bgr * 255 + 0.5).astype(np.int32).astype(np.uint8)
        with open(out, "wb") as f:
            f.write(header)
            data.tofile(f)
    return write


def _png_writer(params):
    red, green, blue = (_read(f"codec_{c}") for c in ("red", "green", "blue"))
    bgr = np.ascontiguousarray((np.stack((blue, green, red), axis=-1) * 255 + 0.5).astype(np.uint8))
    out = str(DIR / "bench-peer-cv2.png")
    return lambda: cv2.imwrite(out, bgr, params)


def cases():
    if not BMP.exists():
        return
    yield ("bmp_read_rgb 24-bit 4000x3000", "numpy fromfile + astype f64 / 255 (reference)",
           lambda: np.fromfile(BMP, dtype=np.uint8).astype(np.float64) / 255)
    if (DIR / "codec_red.dim").exists():
        yield ("bmp_write_rgb 24-bit 4000x3000", "numpy convert + one tofile (reference)", _bmp_writer())
    if cv2 is not None and PNG.exists():
        yield ("png_read_rgb RGB 4000x3000", "cv2 imread + astype f64 / 255 (limit 1.5x)",
               lambda: cv2.imread(str(PNG), cv2.IMREAD_UNCHANGED).astype("float64") / 255)
    if cv2 is not None and (DIR / "codec_red.dim").exists():
        yield ("makePNGglobal RGB 4000x3000", "cv2 imwrite level 6",
               _png_writer([cv2.IMWRITE_PNG_COMPRESSION, 6]))
        yield ("makePNGglobal RGB 4000x3000 level 1", "cv2 imwrite, its default level 1",
               _png_writer([]))
