// Reduces scattered values z(x, y) to a point budget: regions where the
// values lie on a plane within their noise are replaced by the corners of
// their convex hull (and their centroid) carrying the plane's values; the
// tolerance is the smallest node threshold that meets the budget. Points are
// caller-owned parallel arrays; nothing here throws of its own.
#pragma once

#include <cstdint>
#include <vector>

namespace kvra {

struct SimplifierSettings {
    double tolerance = 0.0;       // a node is replaced when tolerance >= its threshold
    bool rejection = true;        // robust plane fits reject outliers
    float rejectFraction = 0.1f;  // largest share of a node's points rejected
    bool includeCentroid = true;  // a replaced node also yields its centroid
};

// Writes the reduced points into the outputs (cleared first) and returns the
// tolerance used. Fewer than 4 points pass through unchanged. maxPoints <= 0
// means no budget. The output may exceed the budget when even the largest
// threshold does not meet it.
double simplifyPoints(const SimplifierSettings& settings, const double* x, const double* y,
                      const double* z, int32_t n, int32_t maxPoints, std::vector<double>& outX,
                      std::vector<double>& outY, std::vector<double>& outZ);

struct QuadNode {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    int32_t children[4] = {-1, -1, -1, -1};  // lower-left, upper-left, lower-right, upper-right
    int32_t start = 0;                       // run [start, end) of the index list
    int32_t end = 0;
    // A node whose lower-left quadrant is empty counts as a leaf.
    bool isLeaf() const { return children[0] < 0; }
};

// Quadtree over caller-owned positions; nodes in creation order, root at 0,
// a parent before its children. The points of each node form one run of
// `index`.
class PointQuadTree {
public:
    PointQuadTree(const double* x, const double* y, int32_t n, int32_t bucketCapacity = 16);

    const std::vector<QuadNode>& nodes() const { return nodes_; }
    const std::vector<int32_t>& index() const { return index_; }
    double eps() const { return eps_; }

private:
    int32_t split(double x0, double y0, double x1, double y1, int32_t start, int32_t end);
    int32_t partition(int32_t start, int32_t end, bool byX, double at);

    const double* x_;
    const double* y_;
    int32_t capacity_;
    double eps_ = 0.0;
    std::vector<QuadNode> nodes_;
    std::vector<int32_t> index_;
};

struct SimplifierNode {
    bool fitted = false;
    double centerX = 0.0, centerY = 0.0;
    double halfWidth = 1.0, halfHeight = 1.0;
    double meanU = 0.0, meanV = 0.0, meanZ = 0.0;
    double slopeU = 0.0, slopeV = 0.0;
    double maxResidual = 0.0;
    double sigma = 0.0;
    double sumSquares = 0.0;
    int32_t keptCount = 0;
    double leafSigma = 0.0;
    double threshold = 0.0;
    int32_t hullCount = -1;

    double plane(double x, double y) const;
};

// Lives for one call of simplifyPoints: the tree, one fitted plane per node,
// the global test of whether planes describe the data, and the thresholds.
class PointSimplifier {
public:
    PointSimplifier(const double* x, const double* y, const double* z, int32_t n, bool rejection,
                    float rejectFraction, bool includeCentroid);

    int32_t countPoints(int32_t node, double tolerance);
    void emitPoints(int32_t node, double tolerance, std::vector<double>& outX,
                    std::vector<double>& outY, std::vector<double>& outZ);
    std::vector<double> distinctThresholds() const;
    // Hull vertices, counter-clockwise from the smallest (x, y); points on an
    // edge are not vertices; two points or fewer come back as given.
    std::vector<int32_t> convexHull(std::vector<int32_t> indices) const;

    const PointQuadTree& tree() const { return tree_; }
    const std::vector<SimplifierNode>& fits() const { return fits_; }
    bool planesAdequate() const { return planesAdequate_; }

private:
    bool replaced(int32_t node, double tolerance);
    void fitNode(int32_t node);
    void evaluateAdequacy();
    void setThreshold(int32_t node);

    const double* x_;
    const double* y_;
    const double* z_;
    bool rejection_;
    float rejectFraction_;
    bool includeCentroid_;
    PointQuadTree tree_;
    std::vector<SimplifierNode> fits_;
    bool planesAdequate_ = false;
};

} // namespace kvra
