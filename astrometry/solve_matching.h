// Matching primitives of the plate solvers: a grid of points for nearest
// lookups, rotation- and scale-free triangle descriptors, the triangle
// hypothesis search and a least-squares affine fit. Image points are pixels,
// catalogue points are gnomonic plane degrees. Inputs by const reference,
// results into caller-owned outputs; nothing throws.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qve {

struct Point2d {
    double x = 0.0;
    double y = 0.0;
};

// Points hashed into square cells of a fixed size. The grid keeps a pointer
// to the caller's points, which must outlive it unchanged.
class PointGrid {
public:
    void build(const Point2d* points, std::size_t count, double cellSize);
    void build(const std::vector<Point2d>& points, double cellSize)
    {
        build(points.data(), points.size(), cellSize);
    }
    // Index of the nearest point whose squared distance is below radius^2,
    // or -1. Only the 3 x 3 cells around (x, y) are searched, so radius must
    // not exceed the cell size.
    int nearest(double x, double y, double radius) const;
    // Bit k (k < count <= 64) is clear when nearest(x[k], y[k], radius) is
    // certainly -1, which the many queries far from every point learn here
    // from the grid's bounds and a coarse map of its cells; a set bit means
    // "ask nearest()".
    uint64_t mayHaveNear(const double* x, const double* y, int count, double radius) const;

private:
    struct Slot {
        int64_t key;
        int32_t start;  // into order_
        int32_t count;  // 0 marks an empty slot
    };
    static int64_t keyOf(int64_t kx, int64_t ky);
    const Slot* find(int64_t key) const;

    double cell_ = 1.0;
    const Point2d* points_ = nullptr;
    std::vector<int32_t> order_;  // point indices grouped by cell, ascending inside a cell
    std::vector<Slot> slots_;     // open addressing, power-of-two size
    uint64_t mask_ = 0;
    double minX_ = 0.0, maxX_ = -1.0, minY_ = 0.0, maxY_ = -1.0;
    // One bit per cell over the points' cell range, set when the cell or a
    // neighbour holds a point: most lookups of a wrong hypothesis end here.
    std::vector<uint64_t> nearBits_;
    std::vector<uint64_t> cellBits_;  // the same range, set where a cell holds a point
    int64_t bitX0_ = 0, bitY0_ = 0, bitW_ = 0, bitH_ = 0;
    // One bit per block of 8 x 8 of those cells (counted from one cell
    // before the range), set when a cell of the block or next to it is: a
    // cell found by multiplying instead of dividing may be one off, and the
    // blocks are small enough to stay in the first-level cache.
    static constexpr int kBlockShift = 3;
    std::vector<uint64_t> blockBits_;
    int64_t blockW_ = 0;
};

struct TriangleDescriptor {
    float r0 = 0.0f;  // shortest / longest
    float r1 = 0.0f;  // middle / longest
    int opposite0 = 0;  // vertex opposite the shortest side
    int opposite1 = 0;  // vertex opposite the middle side
    int opposite2 = 0;  // vertex opposite the longest side
};

void buildTriangleDescriptors(const std::vector<Point2d>& points, int limit,
                              std::vector<TriangleDescriptor>& out);

// Pairs image triangles with catalogue triangles, scores the similarity
// transforms (proper and mirrored) they imply, and returns the pairs of the
// best one. Both lists are ranked brightest first.
bool matchTriangleHypotheses(const std::vector<Point2d>& imagePoints,
                             const std::vector<Point2d>& catalogPoints,
                             std::vector<Point2d>& matchedImage,
                             std::vector<Point2d>& matchedCatalog, int* inliers,
                             float ratioTolerance, int minInliers, int candidateLimit,
                             double pixelTolerance);

// Least-squares affine map source -> target: u = t0*x + t1*y + t2,
// v = t3*x + t4*y + t5.
bool fitAffine(const std::vector<Point2d>& source, const std::vector<Point2d>& target,
               std::array<double, 6>& t);

// Root mean square, in pixels, of |t^-1(plane[i]) - image[i]| over the
// pairs of an image -> plane map t (both solvers' fit quality before it is
// scaled to arcseconds). The lists have the same, non-zero length.
double affineResidualRmsPixels(const std::array<double, 6>& t, const std::vector<Point2d>& image,
                               const std::vector<Point2d>& plane);

} // namespace qve
