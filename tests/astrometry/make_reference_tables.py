#!/usr/bin/python3
"""Reference tables for the astrometry tests, made with outside tools.

projection_reference.csv: pixel <-> sky pairs of linear TAN and STG
solutions computed by astropy.wcs (wcslib). Our image-to-plane transform
plane = T * (x, y) + (t2, t5) is FITS intermediate world coordinates with
CD = T and the reference pixel where the plane origin lies, so astropy is
called with origin 0 and CRPIX - 1 = -T^-1 (t2, t5).

healpix_reference.csv: NESTED pixel centres from an independent derivation:
the face-local pixel centre is placed on the HEALPix projection plane
(Calabretta & Roukema 2007, base-pixel diamonds) and the projection is
inverted there, instead of following the ring-number arithmetic of the
reader. Order-0 centres are also checked against their published values.

Run: /usr/bin/python3 make_reference_tables.py (writes beside itself).
"""
import math
import os

import numpy as np
from astropy.wcs import WCS

HERE = os.path.dirname(os.path.abspath(__file__))


def linear(scale_arcsec, rot_deg, w, h, flip=False):
    s = scale_arcsec / 3600.0
    th = math.radians(rot_deg)
    t0, t1, t3, t4 = s * math.cos(th), -s * math.sin(th), s * math.sin(th), s * math.cos(th)
    if flip:
        t0, t3 = -t0, -t3
    cx, cy = w * 0.5, h * 0.5
    t2 = -(t0 * cx + t1 * cy)
    t5 = -(t3 * cx + t4 * cy)
    return [t0, t1, t2, t3, t4, t5]


def astropy_wcs(code, ra0, dec0, t):
    w = WCS(naxis=2)
    w.wcs.ctype = ["RA---" + code, "DEC--" + code]
    w.wcs.crval = [ra0, dec0]
    cd = np.array([[t[0], t[1]], [t[3], t[4]]])
    ref = -np.linalg.solve(cd, np.array([t[2], t[5]]))
    w.wcs.crpix = [ref[0] + 1.0, ref[1] + 1.0]
    w.wcs.cd = cd
    w.wcs.lonpole = 180.0
    w.wcs.set()
    return w


def projection_rows():
    # centre RA, Dec, scale "/px, rotation, width, height, flipped
    setups = [
        (10.0, 20.0, 1.5, 0.0, 1000, 800, False),
        (0.2, 5.0, 3.0, 30.0, 2000, 1500, False),      # field across RA 0
        (359.9, -12.0, 10.0, -70.0, 3000, 2000, True),  # across RA 0, mirrored
        (45.0, 89.5, 5.0, 15.0, 2400, 1600, False),     # pole inside the field
        (200.0, -89.7, 2.0, 100.0, 2000, 2000, True),   # south pole near
        (180.0, 0.0, 20.0, 45.0, 4000, 3000, False),    # wide field
        (123.4, -45.6, 0.5, 170.0, 6000, 4000, False),
    ]
    rows = []
    for code in ("TAN", "STG"):
        for ra0, dec0, sc, rot, w, h, flip in setups:
            t = linear(sc, rot, w, h, flip)
            aw = astropy_wcs(code, ra0, dec0, t)
            pix = []
            for fx in (0.0, 0.13, 0.5, 0.77, 1.0):
                for fy in (0.0, 0.41, 0.5, 1.0):
                    pix.append((fx * w, fy * h))
            pix.append((-0.37 * w, 1.6 * h))  # outside the frame
            xy = np.array(pix)
            sky = aw.wcs_pix2world(xy, 0)
            for (x, y), (ra, dec) in zip(pix, sky):
                rows.append([code, ra0, dec0] + t + [w, h, x, y, ra % 360.0, dec])
    return rows


def nest_center_independent(order, pix):
    nside = 1 << order
    npface = nside * nside
    face, ipf = divmod(pix, npface)
    ix = iy = 0
    for b in range(order):
        ix |= ((ipf >> (2 * b)) & 1) << b
        iy |= ((ipf >> (2 * b + 1)) & 1) << b
    a = (ix + 0.5) / nside  # along the NE edge of the diamond
    b = (iy + 0.5) / nside  # along the NW edge
    q = math.pi / 4
    row, col = divmod(face, 4)
    if row == 0:
        xc, yc = q + col * 2 * q, q
    elif row == 1:
        xc, yc = col * 2 * q, 0.0
    else:
        xc, yc = q + col * 2 * q, -q
    xs = xc + q * (a - b)
    ys = (yc - q) + q * (a + b)
    if abs(ys) <= q:
        z = 8.0 * ys / (3.0 * math.pi)
        phi = xs
    else:
        sigma = 2.0 - 4.0 * abs(ys) / math.pi
        z = math.copysign(1.0 - sigma * sigma / 3.0, ys)
        xpc = -math.pi + (2.0 * math.floor((xs + math.pi) / (2 * q)) + 1.0) * q
        phi = xpc + (xs - xpc) / sigma
    ra = math.degrees(phi) % 360.0
    dec = math.degrees(math.asin(max(-1.0, min(1.0, z))))
    return ra, dec


def healpix_rows():
    published0 = {  # order 0: the twelve base pixels
        0: (45, 41.8103148957786), 1: (135, 41.8103148957786), 2: (225, 41.8103148957786),
        3: (315, 41.8103148957786), 4: (0, 0), 5: (90, 0), 6: (180, 0), 7: (270, 0),
        8: (45, -41.8103148957786), 9: (135, -41.8103148957786), 10: (225, -41.8103148957786),
        11: (315, -41.8103148957786)}
    rows = []
    for p, (ra, dec) in published0.items():
        r2, d2 = nest_center_independent(0, p)
        assert abs(r2 - ra) < 1e-9 and abs(d2 - dec) < 1e-9, (p, r2, d2)
        rows.append([0, p, ra, dec])
    picks = {1: [0, 5, 17, 30, 47], 2: [0, 3, 63, 64, 100, 127, 150, 191],
             3: [1, 255, 300, 511, 600, 767],
             6: [0, 1, 4095, 4096, 20000, 24575, 30000, 49151],
             10: [0, 123456, 5592405, 12582911]}
    for order, pixels in picks.items():
        for p in pixels:
            ra, dec = nest_center_independent(order, p)
            rows.append([order, p, ra, dec])
    return rows


def write(name, header, rows):
    with open(os.path.join(HERE, name), "w") as f:
        f.write(",".join(header) + "\n")
        for r in rows:
            f.write(",".join(x if isinstance(x, str) else repr(x) for x in r) + "\n")


if __name__ == "__main__":
    write("projection_reference.csv",
          ["code", "ra0", "dec0", "t0", "t1", "t2", "t3", "t4", "t5", "width", "height",
           "x", "y", "ra", "dec"], projection_rows())
    write("healpix_reference.csv", ["order", "pixel", "ra", "dec"], healpix_rows())
