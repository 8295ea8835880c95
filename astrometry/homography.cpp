/*
 * Fits a plane projective transformation to matched point pairs and applies such a matrix to a
 * point. The fit rescales both point sets, turns each pair into two linear equations in nine
 * unknowns, takes the right singular vector of the smallest singular value as the solution, then
 * undoes the rescalings. The functions share no state, and input without a usable solution ends in
 * an exception.
 */
#include "astrometry/homography.h"

#include "astrometry/astrometry_error.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kvra {

namespace {

const char* const kNotProjective =
    "Homography: the points do not define a projective transformation.";

Matrix3x3 multiply(const Matrix3x3& a, const Matrix3x3& b)
{
    Matrix3x3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k)
                s += a[std::size_t(i * 3 + k)] * b[std::size_t(k * 3 + j)];
            c[std::size_t(i * 3 + j)] = s;
        }
    return c;
}

// Inverse by cofactors; false when the determinant is 0 or not finite.
bool invert(const Matrix3x3& m, Matrix3x3& inv)
{
    // These cofactors serve twice: expanded along the first row they give the determinant, and
    // divided by it they form the first column of the inverse.
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (det == 0.0 || !std::isfinite(det))
        return false;
    inv = {c00 / det,
           (m[2] * m[7] - m[1] * m[8]) / det,
           (m[1] * m[5] - m[2] * m[4]) / det,
           c01 / det,
           (m[0] * m[8] - m[2] * m[6]) / det,
           (m[2] * m[3] - m[0] * m[5]) / det,
           c02 / det,
           (m[1] * m[6] - m[0] * m[7]) / det,
           (m[0] * m[4] - m[1] * m[3]) / det};
    return true;
}

} // namespace

PlanePoint Homography::apply(double x, double y) const
{
    const double w = h[6] * x + h[7] * y + h[8];
    return {(h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w};
}

// Keeps the products of coordinates in fromPoints comparable in size with the constant terms,
// which preserves precision. Corners (0, 0), (4, 0), (4, 4), (0, 4) have centroid (2, 2) and mean
// distance 2 * sqrt(2), so s is 0.5 and (4, 0) becomes (1, -1).
Matrix3x3 normalizePoints(const std::vector<PlanePoint>& points,
                          std::vector<PlanePoint>& normalized)
{
    const std::size_t n = points.size();
    double sx = 0.0;
    double sy = 0.0;
    for (const PlanePoint& p : points) {
        sx += p.x;
        sy += p.y;
    }
    const double cx = sx / double(n);
    const double cy = sy / double(n);
    double sd = 0.0;
    for (const PlanePoint& p : points)
        sd += std::hypot(p.x - cx, p.y - cy);
    const double d = sd / double(n);
    // The negated test also catches NaN, which an empty list produces through 0 / 0.
    if (!(d > 0.0 && std::isfinite(d)))
        throw Error("Homography: the points coincide or are not finite.");
    const double s = std::sqrt(2.0) / d;
    normalized.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        normalized[i] = {(points[i].x - cx) * s, (points[i].y - cy) * s};
    return {s, 0.0, -s * cx, 0.0, s, -s * cy, 0.0, 0.0, 1.0};
}

// Householder reflections reduce a to an n x n triangle, then Jacobi rotations make the triangle's
// columns orthogonal. Reflections act from the left, so the right singular vectors survive the
// reduction. With m < n, as for four pairs (8 x 9), the missing rows of the triangle stay zero.
void singularValueDecomposition(double* a, int m, int n, double* singularValues, double* v)
{
    auto A = [a, n](int i, int j) -> double& { return a[std::size_t(i) * std::size_t(n) + j]; };
    std::vector<double> diag(std::size_t(n), 0.0);
    for (int k = 0; k < m && k < n; ++k) {
        double ss = 0.0;
        for (int i = k; i < m; ++i)
            ss += A(i, k) * A(i, k);
        const double norm = std::sqrt(ss);
        if (norm == 0.0)
            continue;
        // A sign opposite to the pivot avoids cancellation in the subtraction. A column (3, 4) has
        // norm 5, alpha -5 and reflection vector (8, 4); beta is 2 / 80, and the column is sent to
        // (-5, 0).
        const double alpha = A(k, k) > 0.0 ? -norm : norm;
        A(k, k) -= alpha;
        double vv = 0.0;
        for (int i = k; i < m; ++i)
            vv += A(i, k) * A(i, k);
        const double beta = vv > 0.0 ? 2.0 / vv : 0.0;
        for (int j = k + 1; j < n; ++j) {
            double t = 0.0;
            for (int i = k; i < m; ++i)
                t += A(i, k) * A(i, j);
            t *= beta;
            for (int i = k; i < m; ++i)
                A(i, j) -= t * A(i, k);
        }
        diag[std::size_t(k)] = alpha;
    }

    const std::size_t nn = std::size_t(n) * std::size_t(n);
    std::vector<double> r(nn, 0.0);
    std::vector<double> w(nn, 0.0);
    auto R = [&r, n](int i, int j) -> double& { return r[std::size_t(i) * std::size_t(n) + j]; };
    auto V = [&w, n](int i, int j) -> double& { return w[std::size_t(i) * std::size_t(n) + j]; };
    for (int i = 0; i < n; ++i) {
        R(i, i) = diag[std::size_t(i)];
        for (int j = i + 1; j < n && i < m; ++j)
            R(i, j) = A(i, j);
        V(i, i) = 1.0;
    }

    const double tiny = std::ldexp(1.0, -50);
    for (int sweep = 0; sweep < 60; ++sweep) {
        bool rotated = false;
        for (int j = 0; j < n; ++j)
            for (int k = j + 1; k < n; ++k) {
                double aa = 0.0, bb = 0.0, g = 0.0;
                for (int i = 0; i < n; ++i) {
                    aa += R(i, j) * R(i, j);
                    bb += R(i, k) * R(i, k);
                    g += R(i, j) * R(i, k);
                }
                // Columns orthogonal to rounding level are left alone; NaN also lands here, so it
                // cannot keep the sweeps going.
                if (!(g != 0.0 && std::fabs(g) > tiny * std::sqrt(aa * bb)))
                    continue;
                const double zeta = (bb - aa) / (2.0 * g);
                // Smaller root of t * t + 2 * zeta * t - 1 = 0, which makes the two columns
                // orthogonal with a turn of at most 45 degrees.
                const double t = (zeta >= 0.0 ? 1.0 : -1.0) /
                                 (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
                const double c = 1.0 / std::sqrt(1.0 + t * t);
                const double s = c * t;
                for (int i = 0; i < n; ++i) {
                    const double p = R(i, j), q = R(i, k);
                    R(i, j) = c * p - s * q;
                    R(i, k) = s * p + c * q;
                    // The same rotation on V keeps the original triangle times V equal to the
                    // current R.
                    const double pv = V(i, j), qv = V(i, k);
                    V(i, j) = c * pv - s * qv;
                    V(i, k) = s * pv + c * qv;
                }
                rotated = true;
            }
        if (!rotated)
            break;
    }

    std::vector<double> sv(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        double ss = 0.0;
        for (int i = 0; i < n; ++i)
            ss += R(i, j) * R(i, j);
        sv[std::size_t(j)] = std::sqrt(ss);
    }
    // fromPoints relies on the descending order: it reads the smallest value's vector from the
    // last column.
    std::vector<int> idx(static_cast<std::size_t>(n));
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(),
                     [&sv](int p, int q) { return sv[std::size_t(p)] > sv[std::size_t(q)]; });
    for (int j = 0; j < n; ++j) {
        singularValues[j] = sv[std::size_t(idx[std::size_t(j)])];
        for (int i = 0; i < n; ++i)
            v[std::size_t(i) * std::size_t(n) + j] = V(i, idx[std::size_t(j)]);
    }
}

Matrix3x3 Homography::fromPoints(const std::vector<PlanePoint>& from,
                                 const std::vector<PlanePoint>& to)
{
    if (from.size() != to.size())
        throw Error("Homography: the two sets have different numbers of points.");
    if (from.size() < 4)
        throw Error("Homography: at least four points are needed.");
    std::vector<PlanePoint> p;
    std::vector<PlanePoint> q;
    const Matrix3x3 t1 = normalizePoints(from, p);
    const Matrix3x3 t2 = normalizePoints(to, q);

    const int n = int(from.size());
    std::vector<double> a(std::size_t(n) * 18);
    for (int i = 0; i < n; ++i) {
        const double x = p[std::size_t(i)].x, y = p[std::size_t(i)].y;
        const double u = q[std::size_t(i)].x, v = q[std::size_t(i)].y;
        double* r0 = a.data() + std::size_t(i) * 18;
        double* r1 = r0 + 9;
        // With w = h6 x + h7 y + h8, the rows state v * w - (h3 x + h4 y + h5) = 0 and (h0 x + h1
        // y + h2) - u * w = 0. For (1, 2) onto (3, 4), row1 is 1, 2, 1, 0, 0, 0, -3, -6, -3.
        const double row0[9] = {0.0, 0.0, 0.0, -x, -y, -1.0, v * x, v * y, v};
        const double row1[9] = {x, y, 1.0, 0.0, 0.0, 0.0, -u * x, -u * y, -u};
        std::copy(row0, row0 + 9, r0);
        std::copy(row1, row1 + 9, r1);
    }
    double sv[9];
    double vm[81];
    singularValueDecomposition(a.data(), 2 * n, 9, sv, vm);
    // A solution unique up to scale needs eight singular values clearly above zero; a tiny sv[7]
    // means a second independent solution fits as well.
    if (!(sv[0] > 0.0 && sv[7] > 1e-12 * sv[0]))
        throw Error(kNotProjective);
    Matrix3x3 hn;
    for (int i = 0; i < 9; ++i)
        hn[std::size_t(i)] = vm[i * 9 + 8];
    Matrix3x3 t2inv;
    if (!invert(t2, t2inv))
        throw Error(kNotProjective);
    // Read from right to left: scale the source point, map it, undo the target scaling.
    Matrix3x3 h = multiply(multiply(t2inv, hn), t1);
    // h8 is w at the source origin, so a matrix that sends (0, 0) to infinity cannot be scaled to
    // h8 = 1 and is refused.
    const double h8 = h[8];
    if (h8 == 0.0 || !std::isfinite(h8))
        throw Error(kNotProjective);
    for (double& e : h)
        e /= h8;
    return h;
}

} // namespace kvra
