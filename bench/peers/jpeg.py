"""OpenCV (single thread, set by peers.py) reading the JPEG files that
bench/cases/jpeg.R wrote, with the conversion to doubles on 0..1 that the
reader's result carries."""
import os
import pathlib

try:
    import cv2
except ImportError:
    cv2 = None

DIR = pathlib.Path(os.environ.get("QUORVEL_BENCH_DIR", "."))
FILES = {
    "jpeg_read_rgb 4000x3000 4:2:0": DIR / "photo-4000x3000-420.jpg",
    "jpeg_read_rgb 4000x3000 4:2:0 progressive": DIR / "photo-4000x3000-420-progressive.jpg",
}


def cases():
    if cv2 is None:
        return
    for case_id, path in FILES.items():
        if path.exists():
            yield (case_id, "cv2 imread + astype f64 / 255 (goal 1x)",
                   lambda path=path: cv2.imread(str(path), cv2.IMREAD_COLOR).astype("float64") / 255)
