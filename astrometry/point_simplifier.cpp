/*
 * Thins scattered x, y, z points by replacing groups that lie close to a plane with the corners of
 * their convex hull. A quadtree sorts an index array so that each node owns one contiguous run,
 * and a plane is fitted to each node with at least three points. Each fit yields a threshold, the
 * tolerance from which the plane may stand in for its points. Counting and emitting walk down from
 * the root and stop at the first node accepted on each branch. simplifyPoints searches the
 * thresholds when a point limit is exceeded.
 */
#include "astrometry/point_simplifier.h"

#include "astrometry/median_private.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kvra {

// ---- quadtree ---------------------------------------------------------------

PointQuadTree::PointQuadTree(const double* x, const double* y, int32_t n, int32_t bucketCapacity)
    : x_(x), y_(y), capacity_(bucketCapacity < 2 ? 1 : bucketCapacity)
{
    index_.resize(std::size_t(std::max(n, int32_t(0))));
    std::iota(index_.begin(), index_.end(), 0);
    // An empty set has no nodes, so node 0 must not be asked for; simplifyPoints handles fewer
    // than four points before it builds a tree.
    if (n <= 0)
        return;
    double xmin = x[0], xmax = x[0], ymin = y[0], ymax = y[0];
    for (int32_t i = 1; i < n; ++i) {
        xmin = std::min(xmin, x[i]);
        xmax = std::max(xmax, x[i]);
        ymin = std::min(ymin, y[i]);
        ymax = std::max(ymax, y[i]);
    }
    // Smallest half-box that may be split, relative to the larger extent: a spread of 1000 gives
    // 1e-6. It ends the recursion on nearly coincident points.
    eps_ = 1e-9 * std::max(xmax - xmin, ymax - ymin);
    split(xmin, ymin, xmax, ymax, 0, n);
}

// Moves coordinates up to and including at to the front of the run and returns where the rest
// begins. With 5, 1, 4, 2 and at = 3, swapping 5 and 2 gives 2, 1, 4, 5 and the result is start +
// 2.
int32_t PointQuadTree::partition(int32_t start, int32_t end, bool byX, double at)
{
    const double* c = byX ? x_ : y_;
    auto first = [c, at](int32_t i) { return c[i] <= at; };
    int32_t i = start;
    int32_t j = end - 1;
    while (true) {
        while (i <= j && first(index_[std::size_t(i)]))
            ++i;
        while (i <= j && !first(index_[std::size_t(j)]))
            --j;
        if (i >= j)
            break;
        std::swap(index_[std::size_t(i)], index_[std::size_t(j)]);
        ++i;
        --j;
    }
    return i;
}

int32_t PointQuadTree::split(double x0, double y0, double x1, double y1, int32_t start,
                             int32_t end)
{
    // A node is added before its children, so the root is node 0 and a child's index exceeds its
    // parent's.
    const int32_t self = int32_t(nodes_.size());
    QuadNode node;
    node.x0 = x0;
    node.y0 = y0;
    node.x1 = x1;
    node.y1 = y1;
    node.start = start;
    node.end = end;
    nodes_.push_back(node);
    if (end - start <= capacity_)
        return self;
    const double mx = (x0 + x1) / 2.0;
    const double my = (y0 + y1) / 2.0;
    if (mx - x0 < eps_ || x1 - mx < eps_ || my - y0 < eps_ || y1 - my < eps_)
        return self;
    // Splitting by x and then each half by y leaves the quadrants as adjacent runs, in the same
    // order as boxes below. A point on a midline goes to the lower side.
    const int32_t midX = partition(start, end, true, mx);
    const int32_t midLeft = partition(start, midX, false, my);
    const int32_t midRight = partition(midX, end, false, my);
    const int32_t bounds[5] = {start, midLeft, midX, midRight, end};
    // If one quadrant takes every point the split gains nothing, and identical points would
    // recurse without end, so the node stays a leaf. A leaf can therefore hold more than capacity_
    // points.
    for (int q = 0; q < 4; ++q)
        if (bounds[q + 1] - bounds[q] == end - start)
            return self;
    const double boxes[4][4] = {
        {x0, y0, mx, my}, {x0, my, mx, y1}, {mx, y0, x1, my}, {mx, my, x1, y1}};
    for (int q = 0; q < 4; ++q) {
        if (bounds[q + 1] == bounds[q])
            continue;
        // Kept in a local first, because split can reallocate nodes_ and a reference to this node
        // taken before the call would dangle.
        const int32_t child =
            split(boxes[q][0], boxes[q][1], boxes[q][2], boxes[q][3], bounds[q], bounds[q + 1]);
        nodes_[std::size_t(self)].children[q] = child;
    }
    return self;
}

// ---- node planes -------------------------------------------------------------

double SimplifierNode::plane(double x, double y) const
{
    const double u = (x - centerX) / halfWidth;
    const double v = (y - centerY) / halfHeight;
    return meanZ + slopeU * (u - meanU) + slopeV * (v - meanV);
}

namespace {

// Plane through the kept points on their principal axes, so that points on
// a line give a plane that is flat across the line.
void fitPlane(SimplifierNode& f, const double* x, const double* y, const double* z,
              const std::vector<int32_t>& points)
{
    const double count = double(points.size());
    double su = 0.0, sv = 0.0, sz = 0.0;
    for (const int32_t i : points) {
        su += (x[i] - f.centerX) / f.halfWidth;
        sv += (y[i] - f.centerY) / f.halfHeight;
        sz += z[i];
    }
    f.meanU = su / count;
    f.meanV = sv / count;
    f.meanZ = sz / count;
    double suu = 0.0, svv = 0.0, suv = 0.0;
    for (const int32_t i : points) {
        const double du = (x[i] - f.centerX) / f.halfWidth - f.meanU;
        const double dv = (y[i] - f.centerY) / f.halfHeight - f.meanV;
        suu += du * du;
        svv += dv * dv;
        suv += du * dv;
    }
    // Direction in which the points spread most, where the mixed term vanishes. For points along u
    // = v the three sums are equal, and atan2(2s, 0) / 2 gives 45 degrees.
    const double theta = std::atan2(2.0 * suv, suu - svv) / 2.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    double zp = 0.0, pp = 0.0, zq = 0.0, qq = 0.0;
    for (const int32_t i : points) {
        const double du = (x[i] - f.centerX) / f.halfWidth - f.meanU;
        const double dv = (y[i] - f.centerY) / f.halfHeight - f.meanV;
        const double p = du * c + dv * s;
        const double q = dv * c - du * s;
        const double dz = z[i] - f.meanZ;
        zp += dz * p;
        pp += p * p;
        zq += dz * q;
        qq += q * q;
    }
    const double a = pp > 0.0 ? zp / pp : 0.0;
    // Spread across the axis below 1e-12 of that along it is treated as rounding noise; dividing
    // by it could tilt the plane wildly.
    const double b = qq > 1e-12 * pp ? zq / qq : 0.0;
    f.slopeU = a * c - b * s;
    f.slopeV = a * s + b * c;
}

} // namespace

// The arrays are read through the caller's pointers and must outlive the object. The order of
// steps matters: evaluateAdequacy compares finished fits, and setThreshold needs both those fits
// and planesAdequate_.
PointSimplifier::PointSimplifier(const double* x, const double* y, const double* z, int32_t n,
                                 bool rejection, float rejectFraction, bool includeCentroid)
    : x_(x),
      y_(y),
      z_(z),
      rejection_(rejection),
      rejectFraction_(rejectFraction),
      includeCentroid_(includeCentroid),
      tree_(x, y, n)
{
    fits_.resize(tree_.nodes().size());
    for (std::size_t i = 0; i < fits_.size(); ++i)
        fitNode(int32_t(i));
    evaluateAdequacy();
    for (std::size_t i = 0; i < fits_.size(); ++i)
        if (fits_[i].fitted)
            setThreshold(int32_t(i));
}

// Fits the node's run, setting outliers aside if rejection_ is on, and records the spread of the
// kept points. With fewer than three points it leaves before setting fitted, which later steps
// test before they use a fit.
void PointSimplifier::fitNode(int32_t index)
{
    const QuadNode& node = tree_.nodes()[std::size_t(index)];
    SimplifierNode& f = fits_[std::size_t(index)];
    const int32_t m = node.end - node.start;
    if (m < 3)
        return;
    f.centerX = (node.x0 + node.x1) / 2.0;
    f.centerY = (node.y0 + node.y1) / 2.0;
    // A box without width would divide by zero; with this floor its points, which lie at the
    // centre, get offset 0.
    f.halfWidth = std::max(1e-300, (node.x1 - node.x0) / 2.0);
    f.halfHeight = std::max(1e-300, (node.y1 - node.y0) / 2.0);
    const int32_t* run = tree_.index().data() + node.start;
    // Upper bound on rejected points: 20 points at a fraction of 0.25 allow 5. Even a small
    // fraction allows one, but three points must remain, so a run of three rejects none.
    const int32_t limit =
        rejection_ ? std::min(m - 3, std::max(int32_t(1), int32_t(float(m) * rejectFraction_)))
                   : 0;

    std::vector<int32_t> all(run, run + m);
    std::vector<int32_t> kept = all;
    std::vector<char> rejected(std::size_t(m), 0);  // by position in the run
    std::vector<double> residuals(static_cast<std::size_t>(m));
    std::vector<double> scratch(static_cast<std::size_t>(m));
    // Residuals cover the whole run, rejected points included, so a point can return in a later
    // pass. Sigma is the median distance from the median times 1.4826, which matches the standard
    // deviation for normal noise and is hardly moved by a few outliers.
    auto computeResiduals = [&] {
        for (int32_t k = 0; k < m; ++k)
            residuals[std::size_t(k)] = z_[run[k]] - f.plane(x_[run[k]], y_[run[k]]);
        scratch = residuals;
        const double med = medianBySelection(scratch);
        for (int32_t k = 0; k < m; ++k)
            scratch[std::size_t(k)] = std::fabs(residuals[std::size_t(k)] - med);
        f.sigma = 1.4826 * medianBySelection(scratch);
    };

    int passes = 0;
    std::vector<int32_t> candidates;
    while (true) {
        fitPlane(f, x_, y_, z_, kept);
        computeResiduals();
        if (limit == 0)
            break;
        candidates.clear();
        for (int32_t k = 0; k < m; ++k)
            if (std::fabs(residuals[std::size_t(k)]) > 3.5 * f.sigma)
                candidates.push_back(k);
        if (int32_t(candidates.size()) > limit) {
            std::stable_sort(candidates.begin(), candidates.end(), [&](int32_t a, int32_t b) {
                return std::fabs(residuals[std::size_t(a)]) > std::fabs(residuals[std::size_t(b)]);
            });
            candidates.resize(std::size_t(limit));
        }
        std::vector<char> next(std::size_t(m), 0);
        for (const int32_t k : candidates)
            next[std::size_t(k)] = 1;
        // The same set twice would give the same fit again; the limit of four passes ends cases
        // where the set keeps changing.
        if (next == rejected)
            break;
        if (m - int32_t(candidates.size()) < 3) {
            std::fill(rejected.begin(), rejected.end(), 0);
            kept = all;
            break;
        }
        rejected = next;
        kept.clear();
        for (int32_t k = 0; k < m; ++k)
            if (!rejected[std::size_t(k)])
                kept.push_back(run[k]);
        if (++passes == 4)
            break;
    }

    // After the fourth pass kept has changed since the last fit, so plane and residuals must be
    // brought up to date before the statistics are taken.
    fitPlane(f, x_, y_, z_, kept);
    computeResiduals();
    double maxResidual = 0.0;
    double sumSquares = 0.0;
    for (int32_t k = 0; k < m; ++k) {
        if (rejected[std::size_t(k)])
            continue;
        const double r = residuals[std::size_t(k)];
        maxResidual = std::max(maxResidual, std::fabs(r));
        sumSquares += r * r;
    }
    f.maxResidual = maxResidual;
    f.sumSquares = sumSquares;
    f.keptCount = int32_t(kept.size());
    f.fitted = true;
}

// Judges whether leaf planes are down to the noise, in which case one plane over the parent has
// hardly more variance than its leaves. Variance is the sum of squares divided by kept points
// minus 3, for the plane's three coefficients. Too little data to judge gives false.
void PointSimplifier::evaluateAdequacy()
{
    const std::vector<QuadNode>& nodes = tree_.nodes();
    auto goodLeafFit = [this](int32_t i) {
        return fits_[std::size_t(i)].fitted && fits_[std::size_t(i)].keptCount >= 5;
    };
    int32_t leaves = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].isLeaf() && goodLeafFit(int32_t(i)))
            ++leaves;
    planesAdequate_ = false;
    if (leaves < 20)
        return;
    int32_t count = 0;
    double parentSS = 0.0, allChildSS = 0.0;
    int64_t parentDof = 0, allChildDof = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const QuadNode& node = nodes[i];
        const SimplifierNode& f = fits_[i];
        if (node.isLeaf() || !f.fitted || f.keptCount < 8)
            continue;
        bool childrenAreLeaves = true;
        for (const int32_t c : node.children)
            if (c >= 0 && !nodes[std::size_t(c)].isLeaf())
                childrenAreLeaves = false;
        if (!childrenAreLeaves)
            continue;
        double childSS = 0.0;
        int64_t childDof = 0;
        for (const int32_t c : node.children)
            if (c >= 0 && goodLeafFit(c)) {
                childSS += fits_[std::size_t(c)].sumSquares;
                childDof += fits_[std::size_t(c)].keptCount - 3;
            }
        if (childDof < 8)
            continue;
        ++count;
        parentSS += f.sumSquares;
        parentDof += f.keptCount - 3;
        allChildSS += childSS;
        allChildDof += childDof;
    }
    // Exact data leaves no child residual to divide by; planesAdequate_ stays false and thresholds
    // rest on maxResidual.
    if (count < 3 || allChildSS <= 0.0)
        return;
    const double ratio =
        (parentSS / double(parentDof)) / (allChildSS / double(allChildDof));
    if (!(ratio <= 1.5))
        return;
    // Allows three standard errors above 1. With 200 degrees of freedom on each side that is 1 + 3
    // * 0.141 = 1.42; with 50 it would be 1.85, so the fixed 1.5 decides.
    planesAdequate_ =
        ratio <= 3.0 * std::sqrt(2.0 / double(allChildDof) + 2.0 / double(parentDof)) + 1.0;
}

// Sets the tolerance from which replaced() can accept the node: the largest kept residual, or 0 if
// its deviations look like the noise seen in the leaves below. A leaf has none below it and so
// takes its own maxResidual.
void PointSimplifier::setThreshold(int32_t index)
{
    const std::vector<QuadNode>& nodes = tree_.nodes();
    const QuadNode& node = nodes[std::size_t(index)];
    SimplifierNode& f = fits_[std::size_t(index)];
    double leafSS = 0.0;
    int64_t leafDof = 0;
    std::vector<int32_t> stack;
    if (!node.isLeaf())
        for (int q = 3; q >= 0; --q)
            if (node.children[q] >= 0)
                stack.push_back(node.children[q]);
    while (!stack.empty()) {
        const int32_t c = stack.back();
        stack.pop_back();
        const QuadNode& cn = nodes[std::size_t(c)];
        if (cn.isLeaf()) {
            const SimplifierNode& cf = fits_[std::size_t(c)];
            if (cf.fitted && cf.keptCount >= 5) {
                leafSS += cf.sumSquares;
                leafDof += cf.keptCount - 3;
            }
            continue;
        }
        for (int q = 3; q >= 0; --q)
            if (cn.children[q] >= 0)
                stack.push_back(cn.children[q]);
    }
    if (planesAdequate_ && leafDof >= 16 && leafSS > 0.0) {
        const double e = leafSS / double(leafDof);
        f.leafSigma = std::sqrt(e);
        const int32_t count = node.end - node.start;
        // Roughly the largest deviation, in sigmas, to expect among count normal values: 100
        // points give 3.03, so residuals up to 4.03 times leafSigma pass as noise.
        const double h = std::sqrt(2.0 * std::log(double(std::max(count, int32_t(2)))));
        const double d = double(std::max(f.keptCount - 3, int32_t(1)));
        const double w = std::sqrt(2.0 / double(leafDof) + 2.0 / d);
        // The variance test catches a broad bend, the maximum a single local feature that the
        // average would hide.
        const bool flat = f.sumSquares / d <= (3.0 * w + 1.0) * e &&
                          f.maxResidual <= f.leafSigma * (h + 1.0);
        f.threshold = flat ? 0.0 : f.maxResidual;
    } else {
        f.leafSigma = -1.0;
        f.threshold = f.maxResidual;
    }
}

// ---- output --------------------------------------------------------------------

std::vector<int32_t> PointSimplifier::convexHull(std::vector<int32_t> indices) const
{
    if (indices.size() <= 2)
        return indices;
    // Monotone chain: after sorting, the lower edge is built left to right and the upper edge on
    // the way back. Points that make no left turn are popped, so points along a line shrink to its
    // two ends.
    std::stable_sort(indices.begin(), indices.end(), [this](int32_t a, int32_t b) {
        if (x_[a] != x_[b])
            return x_[a] < x_[b];
        return y_[a] < y_[b];
    });
    auto cross = [this](int32_t o, int32_t a, int32_t b) {
        return (x_[a] - x_[o]) * (y_[b] - y_[o]) - (y_[a] - y_[o]) * (x_[b] - x_[o]);
    };
    std::vector<int32_t> hull;
    hull.reserve(indices.size() + 1);
    for (const int32_t p : indices) {
        while (hull.size() >= 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0.0)
            hull.pop_back();
        hull.push_back(p);
    }
    // Keeps the finished lower edge from being popped while the upper one is built.
    const std::size_t lower = hull.size() + 1;
    for (std::size_t k = indices.size() - 1; k-- > 0;) {
        const int32_t p = indices[k];
        while (hull.size() >= lower && cross(hull[hull.size() - 2], hull.back(), p) <= 0.0)
            hull.pop_back();
        hull.push_back(p);
    }
    // The upper edge ends on the starting point, which is already first in the list.
    hull.pop_back();
    return hull;
}

// Makes the decision for both counting and emitting, so the two agree. The hull does not depend on
// tolerance, so its size is cached for the repeated counts of a limit search.
bool PointSimplifier::replaced(int32_t index, double tolerance)
{
    SimplifierNode& f = fits_[std::size_t(index)];
    if (!f.fitted || !(tolerance >= f.threshold))
        return false;
    const QuadNode& node = tree_.nodes()[std::size_t(index)];
    if (f.hullCount < 0) {
        const int32_t* run = tree_.index().data() + node.start;
        f.hullCount = int32_t(convexHull(std::vector<int32_t>(run, run + (node.end - node.start)))
                                  .size()) +
                      (includeCentroid_ ? 1 : 0);
    }
    // Refused if nothing is saved: four corners plus a centroid would put 5 points in place of 4.
    return f.hullCount < node.end - node.start;
}

// Adds up what emitPoints would write at the same tolerance; a change to the walk in one must be
// made in the other.
int32_t PointSimplifier::countPoints(int32_t index, double tolerance)
{
    if (replaced(index, tolerance))
        return fits_[std::size_t(index)].hullCount;
    const QuadNode& node = tree_.nodes()[std::size_t(index)];
    if (node.isLeaf())
        return node.end - node.start;
    int32_t count = 0;
    for (const int32_t c : node.children)
        if (c >= 0)
            count += countPoints(c, tolerance);
    return count;
}

void PointSimplifier::emitPoints(int32_t index, double tolerance, std::vector<double>& outX,
                                 std::vector<double>& outY, std::vector<double>& outZ)
{
    const QuadNode& node = tree_.nodes()[std::size_t(index)];
    const int32_t* run = tree_.index().data() + node.start;
    const int32_t m = node.end - node.start;
    if (replaced(index, tolerance)) {
        const SimplifierNode& f = fits_[std::size_t(index)];
        // The hull spans the whole run, rejected points included, but heights come from the plane,
        // so an outlier's own z is not written.
        for (const int32_t i : convexHull(std::vector<int32_t>(run, run + m))) {
            outX.push_back(x_[i]);
            outY.push_back(y_[i]);
            outZ.push_back(f.plane(x_[i], y_[i]));
        }
        if (includeCentroid_) {
            double sx = 0.0, sy = 0.0;
            for (int32_t k = 0; k < m; ++k) {
                sx += x_[run[k]];
                sy += y_[run[k]];
            }
            const double cx = sx / double(m);
            const double cy = sy / double(m);
            outX.push_back(cx);
            outY.push_back(cy);
            outZ.push_back(f.plane(cx, cy));
        }
        return;
    }
    if (node.isLeaf()) {
        for (int32_t k = 0; k < m; ++k) {
            outX.push_back(x_[run[k]]);
            outY.push_back(y_[run[k]]);
            outZ.push_back(z_[run[k]]);
        }
        return;
    }
    for (const int32_t c : node.children)
        if (c >= 0)
            emitPoints(c, tolerance, outX, outY, outZ);
}

// Tolerance affects the output through the comparison in replaced() alone, so these values mark
// every place where the result can change.
std::vector<double> PointSimplifier::distinctThresholds() const
{
    std::vector<double> t;
    for (const SimplifierNode& f : fits_)
        if (f.fitted)
            t.push_back(f.threshold);
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    return t;
}

// Returns the tolerance used, which is above settings.tolerance if maxPoints forced a coarser
// result. A maxPoints of 0 or less means no limit.
double simplifyPoints(const SimplifierSettings& settings, const double* x, const double* y,
                      const double* z, int32_t n, int32_t maxPoints, std::vector<double>& outX,
                      std::vector<double>& outY, std::vector<double>& outZ)
{
    outX.clear();
    outY.clear();
    outZ.clear();
    if (n < 4) {
        outX.assign(x, x + std::max(n, int32_t(0)));
        outY.assign(y, y + std::max(n, int32_t(0)));
        outZ.assign(z, z + std::max(n, int32_t(0)));
        return settings.tolerance;
    }
    PointSimplifier simplifier(x, y, z, n, settings.rejection, settings.rejectFraction,
                               settings.includeCentroid);
    double t = settings.tolerance;
    if (maxPoints > 0 && simplifier.countPoints(0, t) > maxPoints) {
        const std::vector<double> thresholds = simplifier.distinctThresholds();
        // Thresholds at or below t are already in effect, so the search starts after them. With
        // 0.1, 0.4, 0.9 and t = 0.2 it tries 0.4, then 0.9 if too many points remain.
        int64_t lo = std::upper_bound(thresholds.begin(), thresholds.end(), t) - thresholds.begin();
        int64_t hi = int64_t(thresholds.size()) - 1;
        const bool searched = lo <= hi;
        int64_t best = -1;
        // Bisects for the smallest threshold that meets the limit, relying on the count not rising
        // as tolerance grows.
        while (lo <= hi) {
            const int64_t mid = (lo + hi) / 2;
            if (simplifier.countPoints(0, thresholds[std::size_t(mid)]) > maxPoints)
                lo = mid + 1;
            else {
                best = mid;
                hi = mid - 1;
            }
        }
        if (searched) {
            // Even the largest threshold leaves too many points; it is used anyway, and the output
            // can exceed maxPoints.
            if (best < 0)
                best = int64_t(thresholds.size()) - 1;
            t = thresholds[std::size_t(best)];
        }
    }
    simplifier.emitPoints(0, t, outX, outY, outZ);
    return t;
}

} // namespace kvra
