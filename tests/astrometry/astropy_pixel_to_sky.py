#!/usr/bin/python3
"""Outside reference for the FITS keyword tests: astropy's pixel-to-sky.

Reads cases from the file named by argv[1]:
    case <name>
    card <NAME> <value text as in the header>
    pix <p1> <p2>            (FITS pixel coordinates, 1-based)
    end
and prints one line "<ra> <dec>" (repr, degrees) per pix line, in order.
Run by Debian's /usr/bin/python3, which sees python3-astropy.
"""
import sys
import warnings

from astropy.io import fits
from astropy.wcs import WCS, FITSFixedWarning


def value_of(text):
    text = text.strip()
    if len(text) > 1 and text[0] == "'" and text[-1] == "'":
        return text[1:-1].strip()
    return float(text)


def main():
    warnings.simplefilter("ignore", FITSFixedWarning)
    header = None
    pixels = []
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.split(None, 2)
            if not parts:
                continue
            if parts[0] == "case":
                header = fits.Header()
                header["NAXIS"] = 2
                pixels = []
            elif parts[0] == "card":
                header[parts[1]] = value_of(parts[2])
            elif parts[0] == "pix":
                p = line.split()
                pixels.append((float(p[1]), float(p[2])))
            elif parts[0] == "end":
                w = WCS(header)
                for p1, p2 in pixels:
                    ra, dec = w.all_pix2world([[p1, p2]], 1)[0]
                    out.append("%r %r" % (float(ra), float(dec)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
