#!/usr/bin/python3
"""The reference figures next to bench_splines: scipy.linalg.solve on the
same 2100-node thin-plate system that BM_FitThinPlate2100 solves (Halton
nodes over 6000 x 4000, centred on their mean and scaled into the unit
disc, kernel r^2 ln r, linear polynomial, bordered matrix of 2103 rows),
SciPy's RBFInterpolator fit of the same nodes, and its evaluation at the
million grid points of BM_EvaluateThinPlate2100AtOneMillionPoints.

Run: /usr/bin/python3 bench/bench_splines_scipy.py
(OPENBLAS_NUM_THREADS=1 for one thread, like our fit.)
"""
import time

import numpy as np
import scipy
import scipy.linalg
from scipy.interpolate import RBFInterpolator


def halton(i, b):
    f, r = 1.0, 0.0
    while i > 0:
        f /= b
        r += f * (i % b)
        i //= b
    return r


def best_of(fn, runs=5):
    best = float("inf")
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best * 1e3


def main():
    n = 2100
    x = np.array([6000.0 * halton(i, 2) for i in range(1, n + 1)])
    y = np.array([4000.0 * halton(i, 3) for i in range(1, n + 1)])
    z = 0.4 * np.sin(x / 900.0) * np.cos(y / 700.0) + 1e-4 * x
    cx, cy = x.mean(), y.mean()
    s = 1.0 / np.max(np.hypot(x - cx, y - cy))
    u, v = (x - cx) * s, (y - cy) * s
    r2 = (u[:, None] - u[None, :]) ** 2 + (v[:, None] - v[None, :]) ** 2
    with np.errstate(divide="ignore", invalid="ignore"):
        a = np.where(r2 > 0, 0.5 * r2 * np.log(r2), 0.0)
    p = np.column_stack([np.ones(n), u, v])
    k = np.block([[a, p], [p.T, np.zeros((3, 3))]])
    b = np.concatenate([z, np.zeros(3)])

    print(f"scipy {scipy.__version__}, numpy {np.__version__}, system {k.shape[0]} x {k.shape[1]}")
    print(f"scipy.linalg.solve (LU):              {best_of(lambda: scipy.linalg.solve(k, b)):8.1f} ms")
    print(f"scipy.linalg.solve (assume_a='sym'):  "
          f"{best_of(lambda: scipy.linalg.solve(k, b, assume_a='sym')):8.1f} ms")
    pts = np.column_stack([x, y])
    print(f"RBFInterpolator fit (thin_plate):     "
          f"{best_of(lambda: RBFInterpolator(pts, z, kernel='thin_plate_spline'), 3):8.1f} ms")
    rbf = RBFInterpolator(pts, z, kernel="thin_plate_spline")
    gx, gy = np.meshgrid(6.0 * np.arange(1000) + 3.0, 4.0 * np.arange(1000) + 2.0)
    grid = np.column_stack([gx.ravel(), gy.ravel()])
    print(f"RBFInterpolator at 1e6 points:        {best_of(lambda: rbf(grid), 1):8.1f} ms")
    c = scipy.linalg.solve(k, b, assume_a="sym")
    print(f"residual of the sym solution: {np.max(np.abs(k @ c - b)):.3e}")


if __name__ == "__main__":
    main()
