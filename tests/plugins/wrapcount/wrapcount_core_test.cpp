/*
 * Runs the argument check and the summation of the wrapcount core on plain ArgView structs. Args
 * owns small column-major meshes and hands out views of them; the tests bend one view or one
 * number, call check_wrapcount_args, and compare the exact message or the fields it filled in. The
 * summation tests skip the check and fill WrapcountArgs by hand, so they must supply 1-based
 * indices stored as doubles themselves. Views and WrapcountArgs hold raw pointers, so the vectors
 * and matrices behind them have to outlive the calls.
 */
#include "wrapcount/wrapcount_core.h"

#include "wrapcount_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace wrapcount;
using namespace wrapcount_test;

namespace {

const double kPi = 3.14159265358979323846;

zel::ArgView text(const char* s) {
    zel::ArgView v;
    v.rows = 1;
    v.cols = std::string(s).size();
    v.is_char = true;
    v.text = s;
    return v;
}

// Only first_logical carries the value; data is not set here, so code that reads a flag has to
// look at first_logical.
zel::ArgView logical(bool b) {
    zel::ArgView v;
    v.rows = v.cols = 1;
    v.is_logical = true;
    v.first_logical = b;
    return v;
}

zel::ArgView scalar(const double* x) { return zel::double_view(x, 1, 1); }

// Blocks are column-major: V2 lists x = 0, 1, 1, 0 and then y = 0, 0, 1, 1, which makes vertex 3
// the point (1, 1). The views returned by mesh3 and mesh2 point into these vectors, so keep the
// Args object alive and do not resize its members while a view is in use.
struct Args {
    std::vector<double> V3 = {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // tetrahedron, 4 x 3
    std::vector<double> F3 = {1, 1, 1, 2, 3, 2, 4, 2, 2, 4, 3, 4};  // 4 x 3, 1-based
    std::vector<double> O3 = {0.1, 0.1, 0.1};
    std::vector<double> V2 = {0, 1, 1, 0, 0, 0, 1, 1};
    std::vector<double> F2 = {1, 2, 3, 4, 2, 3, 4, 1};
    std::vector<double> O2 = {0.5, 0.5};
    std::vector<double> bad = {1, 2, 5, 4, 2, 3, 4, 1};  // 5 > #V
    double one = 1;

    std::vector<zel::ArgView> mesh3() const {
        return {zel::double_view(V3.data(), 4, 3), zel::double_view(F3.data(), 4, 3),
                zel::double_view(O3.data(), 1, 3)};
    }
    std::vector<zel::ArgView> mesh2() const {
        return {zel::double_view(V2.data(), 4, 2), zel::double_view(F2.data(), 4, 2),
                zel::double_view(O2.data(), 1, 2)};
    }
};

// Takes the list by value, so the shared m3 and m2 stay as they were and each case gets its own
// extended copy.
std::vector<zel::ArgView> with(std::vector<zel::ArgView> a, std::initializer_list<zel::ArgView> more) {
    a.insert(a.end(), more);
    return a;
}

}  // namespace

TEST(WrapcountArgs, MessagesInCheckOrder) {
    const Args a;
    // The by-value vector means an edit changes a copy of the view only; the numbers behind the
    // pointer are still shared with Args.
    auto changed = [](std::vector<zel::ArgView> v, std::size_t i, auto edit) {
        edit(v[i]);
        return v;
    };
    const std::vector<zel::ArgView> m3 = a.mesh3(), m2 = a.mesh2();
    struct Case {
        std::vector<zel::ArgView> args;
        std::string message;
    };
    // Several rows break more than one rule, and the expected message shows which check comes
    // first. With V claiming 4 columns, F and O no longer match its dimension either, yet the
    // vertex message wins; that view also claims 16 entries over 12 stored ones, so shapes must be
    // rejected before entries are read. In the 2-D row ending in "Bogus", the dimension error wins
    // because a flag is judged before the next name is looked at.
    const Case cases[] = {
        {{m3[0], m3[1]}, "The number of input arguments must be >=3."},
        {changed(m3, 0, [](zel::ArgView& v) { v.cols = 4; }),
         "Mesh vertex list must be #V by 2 or 3 list of vertex positions"},
        {changed(m3, 1, [](zel::ArgView& v) { v.cols = 2; }), "Mesh \"face\" simplex size must equal dimension"},
        {{m3[0], m3[1], m2[2]}, "Origin list dimension must match vertex list dimension"},
        {changed(m3, 0, [](zel::ArgView& v) { v.is_double = false; }),
         "Mesh vertex list must be a full real double matrix"},
        {changed(m3, 1, [](zel::ArgView& v) { v.is_double = false; }),  // int32 indices
         "Mesh face list must be a full real double matrix"},
        {changed(m3, 2, [](zel::ArgView& v) { v.is_complex = true; }), "Origin list must be a full real double matrix"},
        {changed(m3, 1, [](zel::ArgView& v) { v.is_sparse = true; }),
         "Mesh face list must be a full real double matrix"},
        {{m2[0], zel::double_view(a.bad.data(), 4, 2), m2[2]}, "Mesh face indices must be between 1 and #V"},
        {with(m3, {logical(true)}), "Parameter names should be char strings"},
        {with(m3, {text("hierarchical"), logical(true)}), "Unsupported parameter: hierarchical"},
        {with(m3, {text("Hierarchical")}), "Parameter 'Hierarchical' requires argument"},
        {with(m3, {text("Hierarchical"), scalar(&a.one)}), "Parameter 'Hierarchical' requires Logical argument"},
        {with(m2, {text("Hierarchical"), logical(true), text("Bogus")}), "Hierarchical only supported for dim = 3"},
        {with(m3, {text("Hierarchical"), logical(true), text("Bogus")}), "Unsupported parameter: Bogus"},
    };
    for (const Case& c : cases) {
        WrapcountArgs out;
        std::string err;
        // The message is compared in full below, so any rewording in the core has to be repeated
        // in the table.
        EXPECT_FALSE(check_wrapcount_args(c.args.size(), c.args.data(), out, &err)) << c.message;
        EXPECT_EQ(c.message, err);
    }
}

// Puts one bad number at a time into otherwise unchanged inputs, to separate the range, integer
// and finiteness messages.
TEST(WrapcountArgs, FaceIndicesAndPositionValues) {
    const Args a;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string range = "Mesh face indices must be between 1 and #V";
    const std::string fraction = "Mesh face indices must be integers";
    const std::string vertex = "Mesh vertex positions must be finite";
    const std::string origin = "Origin list must be finite";
    // which input (0 V, 1 F, 2 O), which entry, the value, the message
    struct Case {
        int input;
        std::size_t at;
        double x;
        std::string message;
    };
    // With four vertices an index passes the range test when 1 <= x < 5. So 4.9 gets through it
    // and is reported as a fraction, while 0.999 and 5.0 are out of range, and NaN and infinity
    // count as out of range too. 2 + 2^-51 is the next double above 2, so the integer test must be
    // exact, without a tolerance.
    const Case cases[] = {
        {1, 5, 0.0, range},     {1, 5, 0.999, range},  {1, 5, 5.0, range},
        {1, 5, -1.0, range},    {1, 5, nan, range},    {1, 5, inf, range},
        {1, 11, 4.9, fraction}, {1, 0, 1.5, fraction}, {1, 3, 2 + 0x1p-51, fraction},
        {0, 0, nan, vertex},    {0, 11, inf, vertex},  {0, 4, -inf, vertex},
        {2, 0, nan, origin},    {2, 2, -inf, origin},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case, so that a bad value from one row cannot trigger the message
        // of the next.
        std::vector<double> V = a.V3, F = a.F3, O = a.O3;
        std::vector<double>& target = c.input == 0 ? V : c.input == 1 ? F : O;
        target[c.at] = c.x;
        const std::vector<zel::ArgView> v = {zel::double_view(V.data(), 4, 3), zel::double_view(F.data(), 4, 3),
                                             zel::double_view(O.data(), 1, 3)};
        WrapcountArgs out;
        std::string err;
        EXPECT_FALSE(check_wrapcount_args(v.size(), v.data(), out, &err)) << c.x;
        EXPECT_EQ(c.message, err) << "input " << c.input << " entry " << c.at << " = " << c.x;
    }
    // 2-D: the same checks on two columns
    std::vector<double> O = a.O2;
    O[1] = nan;
    const std::vector<zel::ArgView> v = {zel::double_view(a.V2.data(), 4, 2), zel::double_view(a.F2.data(), 4, 2),
                                         zel::double_view(O.data(), 1, 2)};
    WrapcountArgs out;
    std::string err;
    EXPECT_FALSE(check_wrapcount_args(v.size(), v.data(), out, &err));
    EXPECT_EQ(origin, err);
}

// Accepted calls: checks the flag's default, that a repeated name takes the later value, and that
// the results refer to the caller's data.
TEST(WrapcountArgs, ReadsShapesAndFlag) {
    const Args a;
    struct Case {
        std::vector<zel::ArgView> args;
        int dim;
        bool hierarchical;
    };
    // Without the parameter the flag reads true even in 2-D, although passing an explicit true
    // there is an error. Only a flag that was actually given is held against the dimension.
    const Case cases[] = {
        {a.mesh3(), 3, true},
        {with(a.mesh3(), {text("Hierarchical"), logical(false)}), 3, false},
        {with(a.mesh3(), {text("Hierarchical"), logical(false), text("Hierarchical"), logical(true)}), 3, true},
        {a.mesh2(), 2, true},  // the default does not stop a 2-D call
        {with(a.mesh2(), {text("Hierarchical"), logical(false)}), 2, false},
    };
    for (const Case& c : cases) {
        WrapcountArgs out;
        std::string err;
        ASSERT_TRUE(check_wrapcount_args(c.args.size(), c.args.data(), out, &err)) << err;
        EXPECT_EQ(c.dim, out.dim);
        EXPECT_EQ(c.hierarchical, out.hierarchical);
        EXPECT_EQ(4, out.nV);
        EXPECT_EQ(4, out.nF);
        EXPECT_EQ(1, out.nO);
        // Compares pointers, not values: out.O must be the caller's block itself, so the arguments
        // have to stay alive as long as out is used.
        EXPECT_EQ(c.args[2].data, out.O);
    }
}

// Compares the hierarchical and the direct sum on a closed mesh, then holds the direct sum against
// the values known for closed surfaces, so an error common to both methods would also show.
TEST(WrapcountSums, TreeAndDirectAgree) {
    const Mesh bunny = load_off("bunny.off");
    const Eigen::MatrixXd V = bunny.V;
    // The loaded faces are 0-based integers, whereas WrapcountArgs takes 1-based doubles.
    const Eigen::MatrixXd F = bunny.F.cast<double>().array() + 1.0;
    const Eigen::Vector3d lo = V.colwise().minCoeff(), hi = V.colwise().maxCoeff();
    zel::MatrixXd O = random_points(3000, 0, 1, 11);
    // A random 0 maps to lo - 0.1 * extent and a random 1 to lo + 1.1 * extent, so points fall
    // both inside and outside the surface.
    for (int k = 0; k < 3; ++k)  // the box, 10% larger on each side
        O.col(k) = (O.col(k).array() * 1.2 * (hi[k] - lo[k]) + lo[k] - 0.1 * (hi[k] - lo[k])).matrix();

    WrapcountArgs a;
    a.dim = 3;
    a.V = V.data();
    a.nV = int(V.rows());
    a.F = F.data();
    a.nF = int(F.rows());
    a.O = O.data();
    a.nO = int(O.rows());
    std::vector<double> tree(std::size_t(a.nO)), direct(std::size_t(a.nO));
    a.hierarchical = true;
    wrapcount_sums(a, tree.data());
    a.hierarchical = false;
    wrapcount_sums(a, direct.data());

    int inside = 0, outside = 0;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        // The tolerance is relative above 1 and absolute below: about 1.26e-8 for a sum of 4 pi,
        // and 1e-9 for a point outside, where the sum is near zero.
        ASSERT_NEAR(direct[i], tree[i], 1e-9 * std::max(1.0, std::abs(direct[i]))) << "point " << i;
        // a closed surface: every sum is 0 or +-4 pi
        const double w = std::abs(direct[i]);
        ASSERT_TRUE(w < 1e-6 || std::abs(w - 4 * kPi) < 1e-6) << "point " << i << ": " << direct[i];
        (w > 2 * kPi ? inside : outside)++;
    }
    // Guards against a test that passes on one kind of point only; 2 pi, halfway between the two
    // possible values, sorts them.
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);
}

TEST(WrapcountSums, SquareIn2D) {
    const Args a;
    // Column-major again: the points are (0.5, 0.5), at the centre, and (3, 0.5), outside. From
    // the centre each of the four edges spans a quarter turn, which adds up to 2 pi in size; the
    // sign is negative for this counter-clockwise square.
    std::vector<double> O = {0.5, 3.0, 0.5, 0.5};  // 2 x 2
    WrapcountArgs w;
    w.dim = 2;
    w.V = a.V2.data();
    w.nV = 4;
    w.F = a.F2.data();
    w.nF = 4;
    w.O = O.data();
    w.nO = 2;
    w.hierarchical = true;  // the default; 2-D always takes the plane kernel
    double W[2];
    wrapcount_sums(w, W);
    EXPECT_NEAR(-2 * kPi, W[0], 1e-12);
    EXPECT_NEAR(0.0, W[1], 1e-12);
}
