// Projective transformations of the plane: a row-major 3 x 3 matrix h0..h8
// mapping (x, y) to ((h0 x + h1 y + h2) / w, (h3 x + h4 y + h5) / w),
// w = h6 x + h7 y + h8. A computed matrix always has h8 = 1. Failures throw
// kvra::Error with messages beginning "Homography: ".
#pragma once

#include <array>
#include <vector>

namespace kvra {

struct PlanePoint {
    double x = 0.0;
    double y = 0.0;
};

using Matrix3x3 = std::array<double, 9>;

struct Homography {
    Matrix3x3 h{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    bool valid = false;  // set by the owner when it stores a computed or read matrix

    // The normalised direct linear transformation of at least four pairs:
    // the matrix that maps each from[i] as closely as possible onto to[i]
    // (smallest algebraic error of the normalised system).
    static Matrix3x3 fromPoints(const std::vector<PlanePoint>& from,
                                const std::vector<PlanePoint>& to);
    // No test of w: a point on w = 0 gives infinite or undefined coordinates.
    PlanePoint apply(double x, double y) const;
};

// Moves the centroid to the origin and scales the mean distance from it to
// sqrt(2); returns T with normalised = T * (x, y, 1).
Matrix3x3 normalizePoints(const std::vector<PlanePoint>& points,
                          std::vector<PlanePoint>& normalized);

// a: m x n, row-major, overwritten. Writes the n singular values in
// decreasing order and the n x n matrix v (row-major) whose column j is the
// right singular vector of singular value j. Never fails.
void singularValueDecomposition(double* a, int m, int n, double* singularValues, double* v);

} // namespace kvra
