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
    yield ("median_filter w=1", "numpy copy f64", lambda: M.copy())
    for w in (3, 5, 7, 15, 31):
        yield (f"median_filter w={w}", "scipy median_filter f64",
               lambda w=w: ndi.median_filter(M, size=w, mode="nearest"))
        if cv2 is not None and w <= 5:
            yield (f"median_filter w={w}", "cv2 medianBlur f32",
                   lambda w=w: cv2.medianBlur(M32, w))
    for w in range(3, 16, 2):
        for k in sorted({1, (w * w + 1) // 2, w * w}):
            yield (f"order_filter w={w} k={k}", "scipy rank_filter f64",
                   lambda w=w, k=k: ndi.rank_filter(M, k - 1, size=w, mode="nearest"))
    for w in (3, 5, 7, 11, 15, 21, 31):
        yield (f"max_filter w={w}", "scipy maximum_filter f64",
               lambda w=w: ndi.maximum_filter(M, size=w, mode="nearest"))
    yield from kernel_cases()


def kernel_cases():
    """The same filters writing into preallocated arrays, against
    bench/kernel_bench.cpp (ours without R's allocation of the result)."""
    out = np.empty_like(M)
    out32 = np.empty_like(M32)
    yield ("kernel median_filter w=1", "numpy copyto f64", lambda: np.copyto(out, M))
    for w in (3, 5, 7, 15, 31):
        yield (f"kernel median_filter w={w}", "scipy median_filter f64",
               lambda w=w: ndi.median_filter(M, size=w, mode="nearest", output=out))
        if cv2 is not None and w <= 5:
            yield (f"kernel median_filter w={w}", "cv2 medianBlur f32",
                   lambda w=w: cv2.medianBlur(M32, w, dst=out32))
    for w in range(3, 16, 2):
        for k in sorted({1, (w * w + 1) // 2, w * w}):
            yield (f"kernel order_filter w={w} k={k}", "scipy rank_filter f64",
                   lambda w=w, k=k: ndi.rank_filter(M, k - 1, size=w, mode="nearest", output=out))
    for w in (3, 5, 7, 11, 15, 21, 31):
        yield (f"kernel max_filter w={w}", "scipy maximum_filter f64",
               lambda w=w: ndi.maximum_filter(M, size=w, mode="nearest", output=out))


def _read(bench_dir, name):
    dims = [int(x) for x in (bench_dir / f"{name}.dim").read_text().split()]
    data = np.fromfile(bench_dir / f"{name}.f64", dtype=np.float64)
    return data.reshape(dims[::-1]).T  # column-major on disk


def checks(bench_dir):
    """Interior pixels must equal scipy's value exactly (borders differ by design)."""
    if not (bench_dir / "rank_input.dim").exists():
        return
    x = _read(bench_dir, "rank_input")
    rows = [("rank_median_w5", 5, lambda: ndi.median_filter(x, size=5)),
            ("rank_order_w7_k10", 7, lambda: ndi.rank_filter(x, 9, size=7)),
            ("rank_max_w9", 9, lambda: ndi.maximum_filter(x, size=9)),
            ("rank_median_w21", 21, lambda: ndi.median_filter(x, size=21))]
    for name, w, peer in rows:
        h = (w - 1) // 2
        ours = _read(bench_dir, name)[h:-h, h:-h]
        theirs = peer()[h:-h, h:-h]
        same = np.array_equal(ours, theirs)
        print(f"check {name}: interior {'identical to' if same else 'DIFFERS from'} scipy")
