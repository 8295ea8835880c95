#!/usr/bin/python3
"""Reference table for the surface-spline tests, made with SciPy.

spline_reference.csv: three thin-plate interpolation problems (scattered
nodes with values) and, for each, the values that
scipy.interpolate.RBFInterpolator (kernel 'thin_plate_spline', smoothing 0,
degree 1: the polynomial 1, x, y) gives at points between and around the
nodes. The thin-plate interpolant with a linear polynomial is unique, so a
spline fitted in other coordinates (centred and scaled) must give the same
values up to rounding.

Rows: set, kind ("node" or "eval"), x, y, value.

Run: /usr/bin/python3 make_spline_reference.py (writes beside itself).
"""
import os

import numpy as np
from scipy.interpolate import RBFInterpolator

HERE = os.path.dirname(os.path.abspath(__file__))


def problem(rng, n, x0, x1, y0, y1, f):
    x = rng.uniform(x0, x1, n)
    y = rng.uniform(y0, y1, n)
    z = f(x, y)
    ex = rng.uniform(x0 - 0.05 * (x1 - x0), x1 + 0.05 * (x1 - x0), 200)
    ey = rng.uniform(y0 - 0.05 * (y1 - y0), y1 + 0.05 * (y1 - y0), 200)
    return x, y, z, ex, ey


def main():
    rng = np.random.default_rng(20261226)
    sets = [
        # A small distortion field over an image of 6000 x 4000 pixels.
        problem(rng, 60, 0.0, 6000.0, 0.0, 4000.0,
                lambda x, y: 0.4 * np.sin(x / 900.0) * np.cos(y / 700.0) + 1e-4 * x),
        # Projection-plane degrees around the origin.
        problem(rng, 200, -1.2, 1.2, -0.8, 0.8,
                lambda x, y: 1e-3 * (x * x - 0.5 * y * y) + 2e-4 * x * y * y),
        # Few nodes, rough values.
        problem(rng, 12, 10.0, 20.0, -5.0, 5.0,
                lambda x, y: np.floor(x) - 0.3 * np.abs(y)),
    ]
    path = os.path.join(HERE, "spline_reference.csv")
    with open(path, "w") as out:
        out.write("set,kind,x,y,value\n")
        for s, (x, y, z, ex, ey) in enumerate(sets):
            rbf = RBFInterpolator(np.column_stack([x, y]), z,
                                  kernel="thin_plate_spline", smoothing=0.0, degree=1)
            ev = rbf(np.column_stack([ex, ey]))
            for a, b, c in zip(x, y, z):
                out.write(f"{s},node,{a!r},{b!r},{c!r}\n")
            for a, b, c in zip(ex, ey, ev):
                out.write(f"{s},eval,{a!r},{b!r},{c!r}\n")


if __name__ == "__main__":
    main()
