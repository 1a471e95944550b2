"""Peers of the rank filters: scipy.ndimage (float64) and OpenCV (float32)."""
import numpy as np
import scipy.ndimage as ndi

try:
    import cv2
except ImportError:
    cv2 = None

rng = np.random.default_rng(20261221)
M = rng.random((1024, 1024))
M32 = M.astype(np.float32)


def cases():
    for w in (3, 5, 7, 15):
        yield (f"median_filter w={w}", "scipy median_filter f64",
               lambda w=w: ndi.median_filter(M, size=w, mode="nearest"))
        yield (f"order_filter w={w} k=1", "scipy rank_filter f64",
               lambda w=w: ndi.rank_filter(M, 0, size=w, mode="nearest"))
        if cv2 is not None and w <= 5:
            yield (f"median_filter w={w}", "cv2 medianBlur f32",
                   lambda w=w: cv2.medianBlur(M32, w))
