"""Peers of the neighbourhood filters: scipy.ndimage on float64.

The multistage median has no peer of its own; it is composed from
median_filter calls with line and window footprints and medians of three.
"""
import numpy as np
import scipy.ndimage as ndi

rng = np.random.default_rng(20261221)
M = rng.random((1024, 1024))
K5 = rng.random((5, 5))
BINOMIAL5 = np.array([1.0, 4.0, 6.0, 4.0, 1.0]) / 16.0


def line_footprints(w):
    horizontal = np.zeros((w, w), bool)
    horizontal[w // 2, :] = True
    vertical = horizontal.T.copy()
    diagonal = np.eye(w, dtype=bool)
    anti = np.fliplr(diagonal).copy()
    return horizontal, vertical, diagonal, anti


def median3(a, b, c):
    return np.sort(np.stack([a, b, c]), axis=0)[1]


def multistage_median(x, w, form):
    horizontal, vertical, diagonal, anti = line_footprints(w)
    if form == 0:
        z = [ndi.median_filter(x, footprint=f, mode="nearest") for f in (horizontal, vertical, diagonal, anti)]
        return median3(median3(z[0], z[1], x), median3(z[2], z[3], x), x)
    cross = ndi.median_filter(x, footprint=horizontal | vertical, mode="nearest")
    diagonals = ndi.median_filter(x, footprint=diagonal | anti, mode="nearest")
    return median3(cross, diagonals, x)


def cases():
    for w in (3, 7, 15):
        yield (f"average_filter w={w}", "scipy uniform_filter f64", lambda w=w: ndi.uniform_filter(M, w))
    yield ("binomial_filter2 w=5", "scipy 2x correlate1d f64",
           lambda: ndi.correlate1d(ndi.correlate1d(M, BINOMIAL5, 0), BINOMIAL5, 1))
    yield ("sobel_filter", "scipy sobel f64", lambda: ndi.sobel(M, 1))
    yield ("gen_filter 5x5", "scipy correlate f64", lambda: ndi.correlate(M, K5))
    for form in (0, 1):
        yield (f"m_median_filter w=7 form={form}", "scipy median_filter composite (limit 5x)",
               lambda form=form: multistage_median(M, 7, form))
    yield ("block 8x8 overlap 0", "numpy copy, pooled memory (reference)", lambda: M.copy())


def load(bench_dir, name):
    path = bench_dir / f"{name}.f64"
    if not path.exists():
        return None
    nrow, ncol = map(int, (bench_dir / f"{name}.dim").read_text().split())
    return np.fromfile(path, dtype=np.float64).reshape((ncol, nrow)).T


def checks(bench_dir):
    x = load(bench_dir, "neighbourhood_input")
    if x is None:
        return
    inner = np.s_[3:-3, 3:-3]
    for form in (0, 1):
        ours = load(bench_dir, f"m_median_w7_form{form}")
        same = np.array_equal(ours[inner], multistage_median(x, 7, form)[inner])
        print(f"check m_median_filter w=7 form={form}: interior equals the composite: {same}")
    mean = load(bench_dir, "average_w7")
    diff = np.max(np.abs(mean[inner] - ndi.uniform_filter(x, 7)[inner]))
    print(f"check average_filter w=7: max |ours - uniform_filter| on the interior = {diff:.3g}")
    sobel = load(bench_dir, "sobel_dir1")
    diff = np.max(np.abs(sobel[1:-1, 1:-1] - np.abs(ndi.sobel(x, 1))[1:-1, 1:-1]))
    print(f"check sobel_filter direction 1: max |ours - |scipy sobel|| on the interior = {diff:.3g}")
