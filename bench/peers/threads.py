"""OpenCV with its default threads on the thread-scaling case ids of
bench/cases/threads.R (2048 x 2048 doubles; medianBlur needs float32), and
the same calls on one thread."""
import numpy as np

try:
    import cv2
except ImportError:
    cv2 = None

rng = np.random.default_rng(20261221)
M = rng.random((2048, 2048))
M32 = M.astype(np.float32)
H = rng.random((1024, 1024))
ROTATION = None if cv2 is None else cv2.getRotationMatrix2D((1023.5, 1023.5), -30, 1.0)


def threads(n, fn):
    """fn on n threads (-1: OpenCV's default), one thread again afterwards,
    as bench/peers.py leaves it for the other peers."""
    def run():
        cv2.setNumThreads(n)
        try:
            return fn()
        finally:
            cv2.setNumThreads(1)
    return run


def cases():
    if cv2 is None:
        return
    calls = [
        ("threads: median_filter w=3 2048^2", "cv2 medianBlur f32", lambda: cv2.medianBlur(M32, 3)),
        ("threads: median_filter w=5 2048^2", "cv2 medianBlur f32", lambda: cv2.medianBlur(M32, 5)),
        ("threads: binomial_filter2 w=9 2048^2", "cv2 GaussianBlur 9x9 f64",
         lambda: cv2.GaussianBlur(M, (9, 9), 0)),
        ("threads: rotate deg=3 30deg 2048^2", "cv2 warpAffine INTER_CUBIC f64",
         lambda: cv2.warpAffine(M, ROTATION, (2048, 2048), flags=cv2.INTER_CUBIC)),
        ("threads: scale_bicubic sd=0 1024^2->2048^2", "cv2 resize INTER_CUBIC f64",
         lambda: cv2.resize(H, (2048, 2048), interpolation=cv2.INTER_CUBIC)),
    ]
    for case_id, peer, fn in calls:
        yield (case_id, peer + " default threads", threads(-1, fn))
        yield (case_id, peer + " 1 thread", threads(1, fn))
