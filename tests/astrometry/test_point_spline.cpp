/*
 * Tests a point mapping made of a homography plus one spline per axis for what the homography
 * leaves over, and the two-job runner that fits both axes at once. The first tests swap the
 * function that starts worker threads, to count starts or to refuse them, and pin which job runs
 * where and whose error is reported. The later ones fit splines to a known smooth distortion and
 * check clamping, weights and simplifying. The last two bring both halves together: a fit must
 * give identical results, or the same error, with and without a worker.
 */
#include "astrometry/astrometry_error.h"
#include "astrometry/point_spline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace kvra;

// Counts attempts to start a worker, refused ones included. It is global because a starter is a
// plain function pointer and has no state of its own; StarterScope sets it back to 0.
std::atomic<int> gStarts{0};

// Fails the way std::thread does when the system has no thread to give, so the fallback path can
// be tested without using up real resources.
std::thread refusingStarter(std::function<void()>)
{
    gStarts.fetch_add(1);
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

std::thread countingStarter(std::function<void()> body)
{
    gStarts.fetch_add(1);
    return std::thread(std::move(body));
}

// Installs a worker starter for one scope.
class StarterScope {
public:
    // setWorkerStarter hands back the starter it replaces, and the destructor puts that one back.
    // This also happens when an ASSERT returns early or an exception passes through, so a test
    // cannot leave its starter to the next one.
    explicit StarterScope(WorkerStarter s) : previous_(setWorkerStarter(s)) { gStarts = 0; }
    ~StarterScope() { setWorkerStarter(previous_); }

private:
    WorkerStarter previous_;
};

TEST(RunInParallel, RunsTheSecondJobOnAWorker)
{
    StarterScope scope(&countingStarter);
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id a, b;
    // The jobs write a and b without a lock. The checks below may read them because runInParallel
    // returns only after both jobs have finished.
    runInParallel([&] { a = std::this_thread::get_id(); }, [&] { b = std::this_thread::get_id(); });
    EXPECT_EQ(gStarts.load(), 1);
    EXPECT_EQ(a, caller);
    EXPECT_NE(b, caller);
    // A default id stands for no thread, so this shows that the second job really ran and b was
    // not just left unset.
    EXPECT_NE(b, std::thread::id());
}

// Which exception reaches the caller, with and without a worker; both jobs
// always run to their end first.
TEST(RunInParallel, FirstJobsErrorWinsAndBothJobsFinish)
{
    struct Case {
        const char* what;
        bool failA, failB;
        const char* expect;  // null: no exception
    };
    const Case cases[] = {{"none", false, false, nullptr},
                          {"A", true, false, "A"},
                          {"B", false, true, "B"},
                          {"both", true, true, "A"}};
    // With a worker, B's exception has to be carried back to the calling thread, since one that
    // leaves a thread function ends the program. Without a worker the same rule for A and B must
    // hold on a single thread.
    for (WorkerStarter starter : {&countingStarter, &refusingStarter}) {
        StarterScope scope(starter);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (starter == &refusingStarter ? " no worker" : ""));
            bool doneA = false, doneB = false;
            std::string caught;
            try {
                runInParallel(
                    [&] {
                        // Each flag is set before the throw, so it shows that the job was run even
                        // if it failed.
                        doneA = true;
                        if (c.failA)
                            throw Error("A");
                    },
                    [&] {
                        doneB = true;
                        if (c.failB)
                            throw std::runtime_error("B");
                    });
            } catch (const std::exception& e) {
                caught = e.what();
            }
            EXPECT_TRUE(doneA);
            EXPECT_TRUE(doneB);
            // `caught` stays empty when nothing is thrown, so the null case compares with an empty
            // string.
            EXPECT_EQ(caught, c.expect ? c.expect : "");
        }
    }
}

TEST(RunInParallel, WithoutAThreadBothJobsRunHereInOrder)
{
    StarterScope scope(&refusingStarter);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> order;
    std::thread::id b;
    EXPECT_NO_THROW(runInParallel([&] { order.push_back("A"); },
                                  [&] {
                                      order.push_back("B");
                                      b = std::this_thread::get_id();
                                  }));
    // One attempt and no retry: after the refusal the second job runs on the calling thread.
    EXPECT_EQ(gStarts.load(), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(b, caller);
}

// ---- point splines ----------------------------------------------------------------

struct Pairs {
    std::vector<PlanePoint> source, target;
};

// A smooth plate distortion of a 6000 x 4000 image onto plane degrees.
Pairs distortedPairs(uint32_t seed, int n)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0.0, 6000.0), uy(0.0, 4000.0);
    Pairs p;
    for (int i = 0; i < n; ++i) {
        const double x = ux(rng), y = uy(rng);
        // A linear part plus a term that grows with the square of the distance from x = 3000. At
        // the image edges it reaches 1e-9 * 9e6 = 0.009 degrees, a bend that a homography cannot
        // fully follow and the spline has to take up.
        const double u = 2e-4 * x - 3e-5 * y - 0.6 + 1e-9 * (x - 3000) * (x - 3000);
        // Here the bend is a sine of only 2e-5 degrees, so the two axes leave residuals of very
        // different size.
        const double v = 3e-5 * x + 2e-4 * y - 0.4 + 2e-5 * std::sin(x / 800.0);
        p.source.push_back({x, y});
        p.target.push_back({u, v});
    }
    return p;
}

// Least-cost way to a usable start: the matrix comes from the pairs themselves, and the valid flag
// is set by hand because fromPoints returns only the nine numbers.
Homography fitted(const Pairs& p)
{
    Homography h;
    h.h = Homography::fromPoints(p.source, p.target);
    h.valid = true;
    return h;
}

// Returns the message of the Error that a fit raises, or an empty string if it succeeds.
// Exceptions of another type are not caught and fail the test.
std::string fitError(const std::vector<PlanePoint>& s, const std::vector<PlanePoint>& t,
                     const std::vector<float>& w)
{
    PointSpline ps;
    try {
        ps.fit(s, t, SplineFitParameters{}, false, w);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// Compares the arrays byte by byte, which is stricter than ==: 0.0 and -0.0 would count as
// different, and equal NaN patterns as the same. The empty check comes first because data() of an
// empty vector may be null.
bool sameSpline(const SurfaceSpline& a, const SurfaceSpline& b)
{
    auto same = [](const auto& u, const auto& v) {
        return u.size() == v.size() &&
               (u.empty() || std::memcmp(u.data(), v.data(), u.size() * sizeof(u[0])) == 0);
    };
    return same(a.coefficients, b.coefficients) && same(a.nodesX, b.nodesX) &&
           same(a.nodesY, b.nodesY) && same(a.values, b.values) && same(a.weights, b.weights) &&
           a.centerX == b.centerX && a.centerY == b.centerY && a.scale == b.scale &&
           a.epsilonSquared == b.epsilonSquared;
}

TEST(PointSpline, InputChecks)
{
    const std::vector<PlanePoint> three{{0, 0}, {1, 0}, {0, 1}};
    const std::vector<PlanePoint> five{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 3}};
    const std::vector<PlanePoint> four(five.begin(), five.begin() + 4);
    const std::string count = "PointSpline: at least three points are needed.";
    const std::string fewer = "PointSpline: there are fewer values or weights than points.";
    struct Case {
        const char* what;
        std::vector<PlanePoint> source, target;
        std::vector<float> weights;
        std::string message;
    };
    // Three points are the least accepted. Targets and weights may be longer than the points but
    // not shorter, and the length of the weights is checked even though the default smoothing of 0
    // would leave them unused.
    const Case cases[] = {
        {"three", three, three, {}, ""},
        {"two", {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}, {}, count},
        {"five with four targets", five, four, {}, fewer},
        {"five with four weights", five, five, {1, 1, 1, 1}, fewer},
        {"longer targets and weights", four, five, {1, 1, 1, 1, 1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fitError(c.source, c.target, c.weights), c.message);
    }
}

TEST(PointSpline, SplinesCarryWhatTheHomographyLeavesOver)
{
    const Pairs p = distortedPairs(1, 300);
    {  // identity homography: the splines model target - source
        // The default homography maps every point to itself, so the splines must carry nearly the
        // whole coordinate: at x = 5000, y = 0 the target is 0.404 and the residual -4999.596.
        // This is why the tolerance here is 1e-9, while the fitted case below, with small
        // residuals, is held to 1e-12.
        PointSpline ps;
        EXPECT_FALSE(ps.usable());
        ps.fit(p.source, p.target, SplineFitParameters{}, false, {});
        EXPECT_FALSE(ps.usable());  // the homography was never marked valid
        ASSERT_EQ(ps.splineX.nodesX.size(), 300u);
        for (std::size_t i = 0; i < 300; i += 7) {
            const PlanePoint q = ps.evaluate(p.source[i].x, p.source[i].y);
            EXPECT_NEAR(q.x, p.target[i].x, 1e-9);
            EXPECT_NEAR(q.y, p.target[i].y, 1e-9);
            EXPECT_NEAR(ps.splineX.evaluate(p.source[i].x, p.source[i].y),
                        p.target[i].x - p.source[i].x, 1e-9);
        }
    }
    {  // a fitted homography: usable, and it maps the points closely
        PointSpline ps;
        ps.homography = fitted(p);
        ps.fit(p.source, p.target, SplineFitParameters{}, false, {});
        EXPECT_TRUE(ps.usable());
        for (std::size_t i = 0; i < 300; i += 7) {
            const PlanePoint q = ps.evaluate(p.source[i].x, p.source[i].y);
            EXPECT_NEAR(q.x, p.target[i].x, 1e-12);
            EXPECT_NEAR(q.y, p.target[i].y, 1e-12);
        }
        // Between the points the model follows the smooth distortion far
        // better than the homography alone.
        const Pairs other = distortedPairs(99, 200);
        double splineError = 0.0, homographyError = 0.0;
        for (std::size_t i = 0; i < 200; ++i) {
            const PlanePoint q = ps.evaluate(other.source[i].x, other.source[i].y);
            const PlanePoint h = ps.homography.apply(other.source[i].x, other.source[i].y);
            splineError = std::max(splineError, std::hypot(q.x - other.target[i].x,
                                                           q.y - other.target[i].y));
            homographyError = std::max(homographyError, std::hypot(h.x - other.target[i].x,
                                                                   h.y - other.target[i].y));
        }
        EXPECT_LT(splineError, homographyError / 50.0);
    }
    {  // a homography that maps every point onto its target: zero residual splines
        Homography h;
        // The small numbers in the last row make this a true perspective mapping and not just an
        // affine one.
        h.h = {1e-4, 2e-5, -0.3, -1e-5, 1.1e-4, 0.2, 1e-7, 3e-8, 1.0};
        h.valid = true;
        std::vector<PlanePoint> target;
        for (const PlanePoint& s : p.source)
            target.push_back(h.apply(s.x, s.y));
        PointSpline ps;
        ps.homography = h;
        ps.fit(p.source, target, SplineFitParameters{}, false, {});
        // The targets were computed with the same apply call as the prediction, so the residuals
        // are exactly 0 and the coefficients can be compared without a tolerance. The model then
        // returns just what the homography gives.
        for (double c : ps.splineX.coefficients)
            EXPECT_EQ(c, 0.0);
        const PlanePoint q = ps.evaluate(1234.5, 678.9), e = h.apply(1234.5, 678.9);
        EXPECT_EQ(q.x, e.x);
        EXPECT_EQ(q.y, e.y);
    }
}

TEST(PointSpline, ParametersAreClampedAndPointsTruncated)
{
    const Pairs p = distortedPairs(2, 40);
    struct Case {
        const char* what;
        SplineFitParameters params;
        std::size_t nodes;
        bool truncated;
        int32_t order;
        float smoothing;
    };
    SplineFitParameters zeroMax;
    zeroMax.maxPoints = 0;
    SplineFitParameters two;
    two.maxPoints = 2;
    SplineFitParameters lowOrder;
    lowOrder.order = 0;
    SplineFitParameters negative;
    negative.smoothing = -1.0f;
    SplineFitParameters twenty;
    twenty.maxPoints = 20;
    twenty.order = 3;
    // The lower limits are 3 for the points, 2 for the order and 0 for the smoothing; values below
    // are raised and not refused. Truncated is set only when points were dropped, so the 40 points
    // under the default limit leave it false.
    const Case cases[] = {
        {"maxPoints 0 is 3", zeroMax, 3, true, 2, 0.0f},
        {"maxPoints 2 is 3", two, 3, true, 2, 0.0f},
        {"order 0 is 2", lowOrder, 40, false, 2, 0.0f},
        {"negative smoothing is 0", negative, 40, false, 2, 0.0f},
        {"first 20 points", twenty, 20, true, 3, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PointSpline ps;
        ps.homography = fitted(p);
        ps.fit(p.source, p.target, c.params, false, {});
        EXPECT_EQ(ps.splineX.nodesX.size(), c.nodes);
        EXPECT_EQ(ps.splineY.nodesX.size(), c.nodes);
        EXPECT_EQ(ps.truncatedX, c.truncated);
        EXPECT_EQ(ps.truncatedY, c.truncated);
        EXPECT_EQ(ps.splineX.order, c.order);
        EXPECT_EQ(ps.splineY.smoothing, c.smoothing);
        // The tolerance comes from the simplifier and stays 0 when that is not used.
        EXPECT_EQ(ps.toleranceX, 0.0);
        // the fitted points are the first ones in their given order
        for (std::size_t i = 0; i < c.nodes; ++i) {
            // Without smoothing the spline passes through its nodes, so close agreement at the
            // first points shows that exactly those were kept.
            const PlanePoint q = ps.evaluate(p.source[i].x, p.source[i].y);
            EXPECT_NEAR(q.x, p.target[i].x, 1e-12);
        }
    }
}

TEST(PointSpline, WeightsTakePartOnlyWhenSmoothingWithoutSimplifier)
{
    const Pairs p = distortedPairs(3, 60);
    const std::vector<float> w(60, 2.0f);
    struct Case {
        const char* what;
        float smoothing;
        bool simplify;
        bool weighted;
    };
    // Weights are stored, one per node, only if smoothing is above 0 and the simplifier is off. In
    // the other cases the vector stays empty although weights were passed in.
    const Case cases[] = {{"smoothing", 0.01f, false, true},
                          {"no smoothing", 0.0f, false, false},
                          {"simplifier", 0.01f, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SplineFitParameters params;
        params.smoothing = c.smoothing;
        params.simplify = c.simplify;
        PointSpline ps;
        ps.homography = fitted(p);
        ps.fit(p.source, p.target, params, c.simplify, w);
        EXPECT_EQ(ps.splineX.weights.size(), c.weighted ? ps.splineX.nodesX.size() : 0u);
        EXPECT_EQ(ps.splineY.weights.size(), c.weighted ? ps.splineY.nodesX.size() : 0u);
    }
}

TEST(PointSpline, SimplifierBringsLargeSetsToTheBudget)
{
    const Pairs p = distortedPairs(4, 6000);
    SplineFitParameters params;
    params.maxPoints = 800;
    params.simplify = true;
    PointSpline ps;
    ps.homography = fitted(p);
    ps.fit(p.source, p.target, params, true, {});
    // The budget holds for each axis on its own. The x and y residuals are simplified separately,
    // so the two splines may end up with different nodes.
    EXPECT_LE(ps.splineX.nodesX.size(), 800u);
    EXPECT_LE(ps.splineY.nodesX.size(), 800u);
    EXPECT_LT(ps.splineX.nodesX.size(), 6000u);
    // A tolerance above 0 means the search had to raise it to get from 6000 points down to 800.
    EXPECT_GT(ps.toleranceX, 0.0);
    EXPECT_GT(ps.toleranceY, 0.0);
    // The simplified model stays within a few tolerances of the field.
    const Pairs other = distortedPairs(98, 200);
    double errX = 0.0, errY = 0.0;
    for (std::size_t i = 0; i < 200; ++i) {
        const PlanePoint q = ps.evaluate(other.source[i].x, other.source[i].y);
        errX = std::max(errX, std::fabs(q.x - other.target[i].x));
        errY = std::max(errY, std::fabs(q.y - other.target[i].y));
    }
    EXPECT_LT(errX, 3.0 * ps.toleranceX);
    EXPECT_LT(errY, 3.0 * ps.toleranceY);
}

// The two axis fits on two threads give exactly what one thread gives.
TEST(PointSpline, ParallelFitEqualsSequentialFit)
{
    const Pairs p = distortedPairs(5, 1000);
    const std::vector<float> w(1000, 1.5f);
    struct Case {
        const char* what;
        bool simplify;
        float smoothing;
        int32_t kernel;
        int32_t maxPoints;
    };
    // All cases pass 1000 points and weights, but only the second uses the weights. A limit of
    // 2100 keeps every point, 700 cuts the list, and 400 is the simplifier's budget.
    const Case cases[] = {{"plain", false, 0.0f, ThinPlateSpline, 2100},
                          {"smoothed, weighted", false, 0.005f, ThinPlateSpline, 2100},
                          {"simplified", true, 0.005f, ThinPlateSpline, 400},
                          {"multiquadric, truncated", false, 0.0f, Multiquadric, 700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SplineFitParameters params;
        params.simplify = c.simplify;
        params.smoothing = c.smoothing;
        params.kernel = c.kernel;
        params.maxPoints = c.maxPoints;
        PointSpline sequential;
        sequential.homography = fitted(p);
        {
            // The refusing starter makes both fits run one after the other on this thread. The
            // inner block ends its scope before the counting starter is installed.
            StarterScope scope(&refusingStarter);
            sequential.fit(p.source, p.target, params, c.simplify, w);
            EXPECT_EQ(gStarts.load(), 1);
        }
        // The threaded fit runs twice, which gives a difference that depends on timing more than
        // one chance to show.
        for (int run = 0; run < 2; ++run) {
            StarterScope scope(&countingStarter);
            PointSpline parallel;
            // Copying the homography instead of fitting it again leaves the threading as the only
            // difference between the two models.
            parallel.homography = sequential.homography;
            parallel.fit(p.source, p.target, params, c.simplify, w);
            EXPECT_EQ(gStarts.load(), 1);
            EXPECT_TRUE(sameSpline(parallel.splineX, sequential.splineX));
            EXPECT_TRUE(sameSpline(parallel.splineY, sequential.splineY));
            EXPECT_EQ(parallel.toleranceX, sequential.toleranceX);
            EXPECT_EQ(parallel.toleranceY, sequential.toleranceY);
            EXPECT_EQ(parallel.truncatedX, sequential.truncatedX);
            EXPECT_EQ(parallel.truncatedY, sequential.truncatedY);
        }
    }
}

TEST(PointSpline, AxisErrorsReachTheCaller)
{
    Pairs p = distortedPairs(6, 30);
    // Only the y residual of point 3 becomes NaN, so the x fit has good input and should finish.
    p.target[3].y = std::numeric_limits<double>::quiet_NaN();  // the y fit cannot succeed
    for (WorkerStarter starter : {&countingStarter, &refusingStarter}) {
        StarterScope scope(starter);
        PointSpline ps;
        // The homography comes from a fresh, undamaged set with the same seed, which holds the
        // same 30 points. Fitted to the damaged pairs, it could carry the NaN into both axes.
        ps.homography = fitted(distortedPairs(6, 30));
        try {
            ps.fit(p.source, p.target, SplineFitParameters{}, false, {});
            // ADD_FAILURE records the failure without throwing, so the checks after the catch
            // block still run.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(),
                         "SurfaceSpline: singular system: the nodes do not define a spline.");
        }
        EXPECT_FALSE(ps.splineX.coefficients.empty());  // the x fit ran to its end
        // The failed axis leaves no coefficients behind, so a half-built y spline cannot be taken
        // for a finished one.
        EXPECT_TRUE(ps.splineY.coefficients.empty());
    }
}

} // namespace
