/*
 * Tests the zel helpers without a host application: mesh and parameter checks on hand-made ArgView
 * structs, then the output count, integer ranges, list conversion and the clock. The checks return
 * a bool and write their message to a string, so most tests are tables of a small change and the
 * exact text expected. MeshArgs owns the numbers that its views point to, which lets a case alter
 * an entry after the views have been made.
 */
#include "zel/clock.h"
#include "zel/colon.h"
#include "zel/list_to_matrix.h"
#include "zel/mesh_args.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using zel::ArgView;

ArgView text(const std::string& s) {
    ArgView v;
    v.rows = 1;
    v.cols = s.size();
    v.is_char = true;
    v.text = s;
    return v;
}

// Makes an n by n array. With n = 0 it is empty and first_logical is false whatever b says, as
// there is no first element.
ArgView logical(bool b, std::size_t n = 1) {
    ArgView v;
    v.rows = n;
    v.cols = n;
    v.is_logical = true;
    v.first_logical = b && n > 0;
    return v;
}

// a unit square split in two, with room for column-count variants
struct MeshArgs {
    std::vector<double> v = {0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0};  // 4 x 3
    std::vector<double> f = {1, 1, 2, 3, 3, 4};                    // 2 x 3
    ArgView vertices() const { return zel::double_view(v.data(), 4, 3); }
    ArgView faces() const { return zel::double_view(f.data(), 2, 3); }
};

TEST(CheckMeshArgs, ConvertsToZeroBasedIndices) {
    MeshArgs m;
    m.f[3] = 2;  // row 2, column 2: 0-based 1
    const ArgView args[] = {m.vertices(), m.faces()};
    zel::MatrixXd V;
    zel::MatrixXi F;
    std::string err;
    ASSERT_TRUE(zel::check_mesh_args(2, args, V, F, &err)) << err;
    EXPECT_EQ(V.rows(), 4);
    // Row 2, column 1 is entry 2 * 4 + 2 - 4 = 6 of the column-major block, the y of the third
    // vertex; a transposed copy would not give 1 with this shape.
    EXPECT_EQ(V(2, 1), 1.0);
    zel::MatrixXi expected(2, 3);
    expected << 0, 1, 2, 0, 1, 3;
    EXPECT_EQ(F, expected);
}

// Each row makes one change to a valid mesh, or two where the order of the checks is the point.
TEST(CheckMeshArgs, RejectsInOrder) {
    MeshArgs m;
    // Eight ones are valid indices, so the 2 x 4 face list can fail on its column count alone.
    std::vector<double> four(8, 1.0);
    struct Case {
        const char* what;
        std::size_t nargs;
        std::function<void(ArgView&, ArgView&)> edit;
        const char* message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The edits capture m by reference and write into the vectors under the views. With four
    // vertices the range is 1 <= x < 5, so 0.5 is out of range while 4.5 is a fraction. 5 - 2^-50
    // is the largest double below 5 and 1 + 2^-52 the smallest above 1, which pins both limits
    // exactly and rules out rounding to the nearest integer.
    const Case cases[] = {
        {"one input", 1, [](ArgView&, ArgView&) {}, "nrhs < 2"},
        {"four vertex columns", 2,
         [](ArgView& v, ArgView&) {
             // Three rows of four still cover just the 12 stored numbers, so the view stays within
             // its block.
             v.cols = 4;
             v.rows = 3;
         },
         "Mesh vertex list must be #V by 2 or 3 list of vertex positions"},
        {"four face columns", 2, [&](ArgView&, ArgView& f) { f = zel::double_view(four.data(), 2, 4); },
         "Mesh facet size must equal dimension"},
        {"int32 vertices", 2,
         [](ArgView& v, ArgView&) {
             // With no data pointer left, the type has to be rejected before any vertex is read.
             v.is_double = false;
             v.data = nullptr;
         },
         "Mesh vertex list must be a full real double matrix"},
        {"complex faces", 2, [](ArgView&, ArgView& f) { f.is_complex = true; },
         "Mesh face list must be a full real double matrix"},
        {"sparse faces", 2, [](ArgView&, ArgView& f) { f.is_sparse = true; },
         "Mesh face list must be a full real double matrix"},
        {"index 0", 2, [&](ArgView&, ArgView&) { m.f[2] = 0; }, "Mesh face indices must be between 1 and #V"},
        {"index #V + 1", 2, [&](ArgView&, ArgView&) { m.f[2] = 5; }, "Mesh face indices must be between 1 and #V"},
        {"index NaN", 2, [&](ArgView&, ArgView&) { m.f[2] = nan; }, "Mesh face indices must be between 1 and #V"},
        {"index 0.5", 2, [&](ArgView&, ArgView&) { m.f[2] = 0.5; }, "Mesh face indices must be between 1 and #V"},
        {"index 5 - 2^-50 of 4", 2, [&](ArgView&, ArgView&) { m.f[5] = 5 - 0x1p-50; },
         "Mesh face indices must be integers"},
        {"index 2.9", 2, [&](ArgView&, ArgView&) { m.f[3] = 2.9; }, "Mesh face indices must be integers"},
        {"index 4.5 of 4", 2, [&](ArgView&, ArgView&) { m.f[5] = 4.5; }, "Mesh face indices must be integers"},
        {"index 1 + 2^-52", 2, [&](ArgView&, ArgView&) { m.f[0] = 1 + 0x1p-52; }, "Mesh face indices must be integers"},
        // out of range anywhere wins over a fraction earlier in the list
        {"fraction, then out of range", 2,
         [&](ArgView&, ArgView&) {
             m.f[0] = 1.5;
             m.f[5] = 9;
         },
         "Mesh face indices must be between 1 and #V"},
        {"vertex NaN", 2, [&](ArgView&, ArgView&) { m.v[7] = nan; }, "Mesh vertex positions must be finite"},
        {"vertex -Inf", 2, [&](ArgView&, ArgView&) { m.v[0] = -std::numeric_limits<double>::infinity(); },
         "Mesh vertex positions must be finite"},
        // the vertex list is checked before the face list
        {"vertex Inf and index 0", 2,
         [&](ArgView&, ArgView&) {
             m.v[11] = std::numeric_limits<double>::infinity();
             m.f[0] = 0;
         },
         "Mesh vertex positions must be finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset first, then make the views: the assignment may replace the buffers in m, and views
        // made earlier would point to freed memory. The edit comes last so that it can change
        // either the views or the numbers.
        m = MeshArgs();
        ArgView args[] = {m.vertices(), m.faces()};
        c.edit(args[0], args[1]);
        zel::MatrixXd V;
        zel::MatrixXi F;
        std::string err;
        EXPECT_FALSE(zel::check_mesh_args(c.nargs, args, V, F, &err));
        EXPECT_EQ(err, c.message);
    }
}

// Zero requested outputs are accepted, and the message has its own wording when the limit is one.
TEST(CheckOutputCount, AtMostTheOutputsAPlugInHas) {
    struct Case {
        int nlhs, most;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {0, 1, ""},
        {1, 1, ""},
        {2, 1, "Too many output arguments: only one"},
        {3, 3, ""},
        {4, 3, "Too many output arguments: at most 3"},
        {9, 2, "Too many output arguments: at most 2"},
    };
    for (const Case& c : cases) {
        std::string err;
        // An empty message stands for acceptance; the next line then also requires that an
        // accepted count leaves err empty.
        EXPECT_EQ(*c.message == 0, zel::check_output_count(c.nlhs, c.most, &err)) << c.nlhs << " of " << c.most;
        EXPECT_EQ(c.message, err);
    }
}

TEST(CheckMeshArgs, AcceptsTwoDimensionsAndEmptyLists) {
    const double v[] = {0, 1, 0, 0, 0, 1};  // 3 x 2
    // In two dimensions a facet is an edge, so a face row has two indices.
    const double f[] = {1, 2};              // 1 x 2
    zel::MatrixXd V;
    zel::MatrixXi F;
    std::string err;
    const ArgView two[] = {zel::double_view(v, 3, 2), zel::double_view(f, 1, 2)};
    EXPECT_TRUE(zel::check_mesh_args(2, two, V, F, &err)) << err;
    // Null data is fine with zero rows. V and F are reused from the call above, so F.rows() being
    // 0 shows that the old contents were replaced.
    const ArgView empty[] = {zel::double_view(nullptr, 0, 3), zel::double_view(nullptr, 0, 3)};
    EXPECT_TRUE(zel::check_mesh_args(2, empty, V, F, &err)) << err;
    EXPECT_EQ(F.rows(), 0);
}

TEST(ParseLogicalParams, ReadsPairsAndRejectsInOrder) {
    // Claims one element but has no data, so the parser has to reject it by type without reading
    // the value.
    const ArgView dbl = zel::double_view(nullptr, 1, 1);
    struct Case {
        const char* what;
        std::vector<ArgView> args;  // from the first parameter on
        bool ok;
        const char* message;
        std::vector<bool> flags;
    };
    // Names match by exact case. The flags column matters only for accepted rows, which is why the
    // rejected ones leave it empty.
    const std::vector<Case> cases = {
        {"none", {}, true, "", {false, true}},
        {"both, later wins",
         {text("Beta"), logical(false), text("Alpha"), logical(true), text("Beta"), logical(true)},
         true,
         "",
         {true, true}},
        {"not a name", {dbl}, false, "Parameter names should be char strings", {}},
        {"case differs", {text("alpha"), logical(true)}, false, "Unsupported parameter: alpha", {}},
        {"name last", {text("Alpha")}, false, "Parameter 'Alpha' requires argument", {}},
        {"double value", {text("Beta"), dbl}, false, "Parameter 'Beta' requires Logical arg", {}},
        {"empty logical", {text("Beta"), logical(true, 0)}, false, "Parameter 'Beta' requires Logical arg", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ArgView> args = {dbl, dbl};  // mesh inputs come first
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The braces give the names, their defaults, the wording put after "requires" in the
        // message, and no flag check.
        zel::LogicalParams p{{"Alpha", "Beta"}, {false, true}, "Logical arg", {}};
        std::string err;
        // The start position counts from one: two mesh inputs come first, so the first name is
        // argument 3. The next test has no leading inputs and passes 1.
        EXPECT_EQ(zel::parse_logical_params(args.size(), args.data(), 3, p, &err), c.ok);
        EXPECT_EQ(err, c.message);
        if (c.ok) {
            EXPECT_EQ(p.flags, c.flags);
        }
    }
}

// The callback rejects a value by returning false, and its own text must arrive unchanged in err.
TEST(ParseLogicalParams, RunsTheFlagCheckAfterEachValue) {
    const std::vector<ArgView> args = {text("Alpha"), logical(true)};
    zel::LogicalParams p{{"Alpha"}, {false}, "Logical argument", [](std::size_t, bool value, std::string* err) {
                             if (value) *err = "Alpha not here";
                             return !value;
                         }};
    std::string err;
    EXPECT_FALSE(zel::parse_logical_params(args.size(), args.data(), 1, p, &err));
    EXPECT_EQ(err, "Alpha not here");
}

// Both ends belong to the range, so equal ends give one element, and an upper end below the lower
// one gives an empty vector.
TEST(Colon, Ranges) {
    EXPECT_EQ(zel::colon(3, 3).size(), 1);
    EXPECT_EQ(zel::colon(3, 3)[0], 3);
    EXPECT_EQ(zel::colon(0, -1).size(), 0);
    const zel::VectorXi r = zel::colon(-2, 2);
    ASSERT_EQ(r.size(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r[i], i - 2);
    const std::int32_t top = std::numeric_limits<std::int32_t>::max();
    const zel::VectorXi last = zel::colon(top - 1, top);  // no overflow at the end of the range
    ASSERT_EQ(last.size(), 2);
    EXPECT_EQ(last[1], top);
}

TEST(ListToMatrix, EqualRowsEmptyAndUnequal) {
    zel::MatrixXi M;
    ASSERT_TRUE(zel::list_to_matrix(std::vector<std::vector<std::int32_t>>{{0, 1, 2}, {3, 4, 5}}, M));
    zel::MatrixXi expected(2, 3);
    expected << 0, 1, 2, 3, 4, 5;
    EXPECT_EQ(M, expected);

    // Starts as 2 x 2 so that an empty list can be seen to shrink it to 0 x 0.
    zel::MatrixXd D(2, 2);
    EXPECT_TRUE(zel::list_to_matrix(std::vector<std::vector<double>>{}, D));
    EXPECT_EQ(D.rows(), 0);
    EXPECT_EQ(D.cols(), 0);

    // The error goes to stderr, not to a string, so capturing must begin before the call and end
    // with GetCapturedStderr.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(zel::list_to_matrix(std::vector<std::vector<std::int32_t>>{{0, 1, 2}, {3, 4}}, M));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: list_to_matrix() list elements are not all the same size: (min: 2, max: 3)\n");
    EXPECT_EQ(M, expected);  // unchanged
}

TEST(ClockSeconds, MeasuresElapsedSecondsNotProcessorTime) {
    const double t0 = zel::clock_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // sleeping uses no processor time
    const double dt = zel::clock_seconds() - t0;
    // The lower limit leaves some room under the 0.1 s sleep, yet a clock of processor time would
    // stay near zero and fail. The upper limit tolerates a busy machine but still catches
    // milliseconds, which would read about 100.
    EXPECT_GE(dt, 0.09);
    EXPECT_LT(dt, 10.0);
}

}  // namespace
