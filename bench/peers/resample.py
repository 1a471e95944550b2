"""Peers of the resamplers: scipy.ndimage (float64) and OpenCV resize (float64).

checks() compares, on arrays exported by bench/cases/resample.R, our spline
coefficients with scipy's mirror-mode spline_filter and our sd = 0 spline
upscaling with scipy's zoom on the same coefficients.
"""
import numpy as np
import scipy.ndimage as ndi

try:
    import cv2
except ImportError:
    cv2 = None

rng = np.random.default_rng(20261221)
M = rng.random((1024, 1024))
C3 = ndi.spline_filter(M, order=3, mode="mirror")


def cases():
    yield ("bspline_coefficients deg=3 1024^2", "scipy spline_filter f64",
           lambda: ndi.spline_filter(M, order=3, mode="mirror"))
    yield ("scale_b deg=3 sd=0 1024^2->2048^2", "scipy zoom f64",
           lambda: ndi.zoom(C3, 2.0, order=3, prefilter=False, mode="mirror", grid_mode=False))
    yield ("rotate deg=3 30deg 1024^2", "scipy rotate f64",
           lambda: ndi.rotate(C3, 30, order=3, reshape=False, prefilter=False))
    if cv2 is not None:
        yield ("scale_bicubic sd=0 1024^2->2048^2", "cv2 resize INTER_CUBIC f64",
               lambda: cv2.resize(M, (2048, 2048), interpolation=cv2.INTER_CUBIC))


def load(bench_dir, name):
    dims = [int(v) for v in (bench_dir / f"{name}.dim").read_text().split()]
    return np.fromfile(bench_dir / f"{name}.f64", dtype=np.float64).reshape(dims, order="F")


def checks(bench_dir):
    if not (bench_dir / "bspline_in.f64").exists():
        return
    image = load(bench_dir, "bspline_in")
    for d in range(2, 6):
        ours = load(bench_dir, f"bspline_deg{d}")
        theirs = ndi.spline_filter(image, order=d, mode="mirror")
        print(f"check bspline_coefficients deg={d} vs scipy spline_filter: "
              f"max abs difference {np.max(np.abs(ours - theirs)):.3e}")
    for d in range(2, 6):
        coef = load(bench_dir, f"zoom_coef_deg{d}")
        ours = load(bench_dir, f"zoom_out_deg{d}")
        theirs = ndi.zoom(coef, (ours.shape[0] / coef.shape[0], ours.shape[1] / coef.shape[1]),
                          order=d, prefilter=False, mode="mirror", grid_mode=False)
        print(f"check scale_b deg={d} sd=0 vs scipy zoom: "
              f"max abs difference {np.max(np.abs(ours - theirs)):.3e}")
