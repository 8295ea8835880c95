// Radial basis kernels of the surface splines. Every primitive works in a
// spline's normalised coordinates and takes the squared distance
// r2 = (xi - x)^2 + (yi - y)^2 between a node and a point. Kernel codes are
// base codes (apply baseKernel first); a base code outside 0..5 contributes 0.
// The shaped kernels (2..5) use eps2 = epsilon^2, VariableOrder uses the
// order m (also the polynomial order, at most 16). Pure functions: no
// allocation, no state, no exceptions, safe on any number of threads.
#pragma once

#include <cstdint>

namespace kvra {

enum RbfKernel : int32_t {
    VariableOrder = 0,
    ThinPlateSpline = 1,
    Gaussian = 2,
    Multiquadric = 3,
    InverseMultiquadric = 4,
    InverseQuadratic = 5,
    DDMVariableOrder = 100,
    DDMThinPlateSpline = 101,
    DDMMultiquadric = 102,
};

// 100 -> 0, 101 -> 1, 102 -> 3; every other code unchanged.
int32_t baseKernel(int32_t kernel);

// Number of polynomial terms of order m: m(m+1)/2.
inline int32_t polynomialTermCount(int32_t m) { return m * (m + 1) / 2; }

// out[k] = phi(r2 between (xi, yi) and node k), k = 0 .. n-1.
void fillKernelRowVariableOrder(int32_t n, const double* xs, const double* ys, double xi,
                                double yi, int32_t m, double* out);
void fillKernelRowThinPlateSpline(int32_t n, const double* xs, const double* ys, double xi,
                                  double yi, double* out);
void fillKernelRowGaussian(int32_t n, const double* xs, const double* ys, double xi, double yi,
                           double eps2, double* out);
void fillKernelRowMultiquadric(int32_t n, const double* xs, const double* ys, double xi,
                               double yi, double eps2, double* out);
void fillKernelRowInverseMultiquadric(int32_t n, const double* xs, const double* ys, double xi,
                                      double yi, double eps2, double* out);
void fillKernelRowInverseQuadratic(int32_t n, const double* xs, const double* ys, double xi,
                                   double yi, double eps2, double* out);
// Dispatches a base code to the row filler above; zeros for an unknown code.
void fillKernelRow(int32_t base, int32_t n, const double* xs, const double* ys, double xi,
                   double yi, double eps2, int32_t m, double* out);

// Sum of c[i] * phi(r2 of node i and (x, y)) over n nodes, in eight partial
// sums (node i into sum i mod 8) combined as
// ((p4 + p5) + (p6 + p7)) + ((p2 + p3) + (p0 + p1)).
double kernelSumVariableOrder(int32_t n, const double* xs, const double* ys, const double* c,
                              double x, double y, int32_t m);
double kernelSumThinPlateSpline(int32_t n, const double* xs, const double* ys, const double* c,
                                double x, double y);
double kernelSumGaussian(int32_t n, const double* xs, const double* ys, const double* c,
                         double x, double y, double eps2);
double kernelSumMultiquadric(int32_t n, const double* xs, const double* ys, const double* c,
                             double x, double y, double eps2);
double kernelSumInverseMultiquadric(int32_t n, const double* xs, const double* ys,
                                    const double* c, double x, double y, double eps2);
double kernelSumInverseQuadratic(int32_t n, const double* xs, const double* ys,
                                 const double* c, double x, double y, double eps2);

// Kernel sum of the n coefficients, plus (when polynomial) the polynomial
// whose m(m+1)/2 coefficients follow them; base codes only.
double evaluateRbf(int32_t base, double eps2, int32_t m, bool polynomial, int32_t n,
                   const double* xs, const double* ys, const double* coefficients, double x,
                   double y);

// The m(m+1)/2 monomials x^a y^b, a + b < m, by total degree and, within a
// degree, by falling power of x: 1, x, y, x^2, xy, y^2, ...
void polynomialTerms(double* out, int32_t m, double x, double y);
// Sum of d[k] * term_k(x, y), accumulated from the first term to the last.
double evaluatePolynomial(const double* d, int32_t m, double x, double y);

} // namespace kvra
