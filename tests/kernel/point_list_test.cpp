/*
 * Compares point arithmetic and list operations with values worked out by hand. Vector cases check
 * angles, products and projection, and capture stderr to tell apart failures that return the same
 * number. List cases store small integers as pointer values, change the list through one
 * operation, then pass it to a shared checker that walks the links in both directions and returns
 * the integers for comparison. Two globals, the snapping tolerance and a release counter, outlive
 * a single test, so the tests that change them restore or reset them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "MESH_STRUCTURE/list.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/point.h"

namespace trimend {
namespace {

// An expected value of -1 has a second role: it marks the case as a failure, and the loop then
// demands the null-vector warning instead of silence.
struct AngleCase {
    Point u, v;
    double expected;
    const char* what;
};

TEST(PointAngle, SnapsAndFails) {
    // The nearly parallel rows have a cosine only about 5e-11 away from 1 or -1, so the tolerance
    // in force must be larger than that, yet smaller than the 0.005 of the unsnapped check after
    // the loop.
    const AngleCase cases[] = {
        {{1, 0, 0}, {2, 0, 0}, 0.0, "parallel snaps to 0"},
        {{1, 0, 0}, {-3, 0, 0}, kPi, "opposite snaps to pi"},
        {{1, 0, 0}, {1, 1e-5, 0}, 0.0, "nearly parallel snaps to 0"},
        {{1, 0, 0}, {-1, 1e-5, 0}, kPi, "nearly folded snaps to pi"},
        {{1, 0, 0}, {0, 5, 0}, kPi / 2, "right angle"},
        {{0, 0, 0}, {1, 0, 0}, -1.0, "null vector fails"},
        {{1, 0, 0}, {0, 0, 0}, -1.0, "null argument fails"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // GoogleTest permits one stderr capture at a time, so each pass must fetch the captured
        // text before the next one starts.
        testing::internal::CaptureStderr();
        EXPECT_DOUBLE_EQ(c.expected, c.u.getAngle(c.v));
        std::string err = testing::internal::GetCapturedStderr();
        if (c.expected == -1) EXPECT_EQ("WARNING- getAngle : One or both vectors are null !\n", err);
        else EXPECT_EQ("", err);
    }
    // Outside the tolerance nothing is snapped.
    double a = Point(1, 0, 0).getAngle(Point(1, 0.1, 0));
    EXPECT_NEAR(std::atan(0.1), a, 1e-12);
    EXPECT_GT(a, 0.0);
}

TEST(PointAngle, ToleranceSteersSnapping) {
    // The tolerance is a global read by getAngle. EXPECT macros carry on after a failure, so the
    // restore at the end is still reached; an ASSERT here could return early and leave later tests
    // with a changed value.
    double saved = acosTolerance;
    acosTolerance = 0.01;  // 1 - cos(0.1) is about 0.005
    EXPECT_EQ(0.0, Point(1, 0, 0).getAngle(Point(1, 0.1, 0)));
    acosTolerance = 0;
    // At tolerance 0 even an angle of 1e-5 survives, since its cosine, about 1 - 5e-11, is still
    // distinct from 1 in double precision.
    EXPECT_GT(Point(1, 0, 0).getAngle(Point(1, 1e-5, 0)), 0.0);
    acosTolerance = saved;
}

TEST(PointAngle, NonFiniteInputFailsWithWarning) {
    const double inf = HUGE_VAL;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1.0, Point(inf, 0, 0).getAngle(Point(1, 1, 0)));
    // Null and overflowing input both return -1, so only the message shows which check was hit.
    EXPECT_EQ("WARNING- Point::getAngle(): Warning. acos domain overflow !\n", testing::internal::GetCapturedStderr());
}

TEST(Point, AlgebraAndProjection) {
    Point p(1, 2, 3), q(4, 5, 6);
    // Here * is the dot product, 4 + 10 + 18 = 32, and & the cross product, whose x is 2*6 - 3*5 =
    // -3.
    EXPECT_EQ(32.0, p * q);
    EXPECT_EQ(Point(-3, 6, -3), p & q);
    EXPECT_EQ(27.0, p.squaredDistance(q));
    EXPECT_DOUBLE_EQ(std::sqrt(27.0), p.distance(q));
    Point r(3, 4, 12);
    r.normalize();
    EXPECT_DOUBLE_EQ(1.0, r.length());
    Point s(1, 2, 3);
    // Projection drops the part along the normal and changes the point in place: (1, 2, 3) loses
    // its z of 3.
    s.projectOnPlane(Point(0, 0, 1));
    EXPECT_EQ(Point(1, 2, 0), s);
    EXPECT_DOUBLE_EQ(kPi / 2, Point(0, 0, 0).angleAt(Point(1, 0, 0), Point(0, 1, 0)));
    EXPECT_TRUE(Point(1, 2, 3) != Point(1, 2, 3.5));
    EXPECT_FALSE(Point(1, 2, 3) != Point(1, 2, 3));
}

TEST(Point, NormalizeOfNullVectorIsFatal) {
    // The call ends the process, so EXPECT_EXIT runs it in a child process and matches the exit
    // code and the stderr text there.
    EXPECT_EXIT(Point(0, 0, 0).normalize(), ::testing::ExitedWithCode(255),
                "\nERROR- normalize : Trying to normalize a null vector !\n");
}

TEST(Point, XyzCompare) {
    struct Case {
        Point p, q;
        int expected;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 4}, -1}, {{1, 2, 3}, {1, 2, 3}, 0},   {{2, 0, 0}, {1, 9, 9}, 1},
        {{1, 3, 0}, {1, 2, 9}, 1},  {{-1, 0, 0}, {0, 0, 0}, -1},
    };
    for (const auto& c : cases) {
        // Exact values are compared, so the function must return -1, 0 or 1 and not just the right
        // sign. Swapping the arguments must negate the result, which sorting relies on.
        EXPECT_EQ(c.expected, xyzCompare(&c.p, &c.q));
        EXPECT_EQ(-c.expected, xyzCompare(&c.q, &c.p));
    }
}

// ---- List ----

void* P(int k) { return reinterpret_cast<void*>(static_cast<intptr_t>(k)); }
// Undoes P: the integer is the pointer value itself, so these pointers must not be dereferenced or
// freed.
int V(const void* d) { return static_cast<int>(reinterpret_cast<intptr_t>(d)); }

// Returns a value, so it can use only EXPECT macros; the fatal ASSERT ones need a void function. A
// broken prev link shows up as a difference between the two walks.
std::vector<int> contents(const List& l) {
    std::vector<int> r;
    for (Node* n = l.head; n; n = n->next) r.push_back(V(n->data));
    // Walking back must give the same nodes.
    std::vector<int> back;
    for (Node* n = l.tail; n; n = n->prev) back.insert(back.begin(), V(n->data));
    EXPECT_EQ(r, back);
    EXPECT_EQ(static_cast<int>(r.size()), l.numels);
    if (l.head) {
        EXPECT_EQ(nullptr, l.head->prev);
    }
    if (l.tail) {
        EXPECT_EQ(nullptr, l.tail->next);
    }
    return r;
}

List make(std::initializer_list<int> ks) {
    List l;
    for (int k : ks) l.appendTail(P(k));
    return l;
}

// The subtraction cannot overflow for the small non-negative keys used here.
int compareInts(const void* a, const void* b) { return V(a) - V(b); }

TEST(List, AppendRemovePop) {
    List l;
    EXPECT_EQ(nullptr, l.popHead());
    l.appendTail(P(2));
    l.appendHead(P(1));
    l.appendTail(P(3));
    l.appendTail(P(2));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 2}), contents(l));
    // With 2 stored twice, the search from the head must stop at the first match, the second node.
    EXPECT_EQ(l.head->next, l.findNode(P(2)));
    EXPECT_EQ(nullptr, l.findNode(P(9)));
    EXPECT_EQ(0, l.removeData(P(9)));
    EXPECT_EQ(2, l.removeData(P(2)));  // first occurrence, 1-based
    EXPECT_EQ((std::vector<int>{1, 3, 2}), contents(l));
    // Removing the tail must also move the tail pointer back, which the backward walk in contents
    // verifies.
    l.removeNode(l.tail);
    EXPECT_EQ((std::vector<int>{1, 3}), contents(l));
    EXPECT_EQ(1, V(l.popHead()));
    EXPECT_EQ(3, V(l.popHead()));
    EXPECT_EQ((std::vector<int>{}), contents(l));
    EXPECT_EQ(nullptr, l.head);
    EXPECT_EQ(nullptr, l.tail);
    EXPECT_EQ(nullptr, l.toArray());
}

TEST(List, JoinAndPrepend) {
    List a = make({1, 2});
    List b = make({3, 4});
    List empty;
    a.joinTail(empty);
    EXPECT_EQ((std::vector<int>{1, 2}), contents(a));
    EXPECT_EQ((std::vector<int>{}), contents(empty));
    // Joining moves the nodes and leaves the argument empty, whereas prependCopy further down
    // leaves its source intact.
    a.joinTail(b);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), contents(a));
    EXPECT_EQ((std::vector<int>{}), contents(b));
    empty.joinTail(a);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), contents(empty));
    EXPECT_EQ((std::vector<int>{}), contents(a));

    List c = make({5, 6});
    empty.joinHead(c);
    EXPECT_EQ((std::vector<int>{5, 6, 1, 2, 3, 4}), contents(empty));

    List d = make({7, 8});
    List e = make({9});
    e.prependCopy(d);
    EXPECT_EQ((std::vector<int>{7, 8, 9}), contents(e));
    EXPECT_EQ((std::vector<int>{7, 8}), contents(d));
    // With the list as its own source, the copy must stop after the three original nodes and not
    // go on to the ones it is inserting.
    e.prependCopy(e);
    EXPECT_EQ((std::vector<int>{7, 8, 9, 7, 8, 9}), contents(e));
}

TEST(List, ToArrayAndMove) {
    List a = make({1, 2, 3});
    // The caller owns the array and frees it with delete[]; the list keeps its nodes, as the move
    // below shows.
    void** arr = a.toArray();
    ASSERT_NE(nullptr, arr);
    EXPECT_EQ(1, V(arr[0]));
    EXPECT_EQ(3, V(arr[2]));
    delete[] arr;
    List b(std::move(a));
    // the moved-from list must be left empty and usable
    EXPECT_EQ((std::vector<int>{}), contents(a));  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ((std::vector<int>{1, 2, 3}), contents(b));
    a = std::move(b);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), contents(a));
}

TEST(List, Sort) {
    List one = make({4});
    EXPECT_EQ(0, one.sort(compareInts));
    EXPECT_EQ((std::vector<int>{4}), contents(one));

    // The fixed seed makes each run identical. With 500 keys drawn from 50 values, at least 450
    // are repeats, so equal elements get compared often.
    std::mt19937 rng(7);
    std::vector<int> ks;
    for (int i = 0; i < 500; ++i) ks.push_back(static_cast<int>(rng() % 50));
    List l;
    for (int k : ks) l.appendTail(P(k));
    EXPECT_EQ(0, l.sort(compareInts));
    std::sort(ks.begin(), ks.end());
    EXPECT_EQ(ks, contents(l));
    EXPECT_EQ(0, l.sort(compareInts));  // already sorted input
    EXPECT_EQ(ks, contents(l));
}

int released = 0;
void countRelease(void* d) { released += V(d); }

TEST(List, FreeNodesAndFreeDataReleaseData) {
    released = 0;
    List l = make({1, 2, 4});
    // The keys 1, 2 and 4 are distinct powers of two, so the sum tells which were released: 2
    // after this call, then 2 + 1 + 4 = 7.
    l.freeData(P(2), countRelease);
    EXPECT_EQ(2, released);
    EXPECT_EQ((std::vector<int>{1, 4}), contents(l));
    l.freeNodes(countRelease);
    EXPECT_EQ(7, released);
    EXPECT_EQ((std::vector<int>{}), contents(l));
}

TEST(List, TypedRangeAllowsRemovingCurrent) {
    List l = make({1, 2, 3, 4});
    auto range = elementsOf<void>(l);
    // The iterator must not depend on the current node when it advances, because the body may just
    // have removed it. Removing 4 also covers the tail.
    for (auto it = range.begin(); it != range.end(); ++it)
        if (V(*it) % 2 == 0) l.removeNode(it.node());
    EXPECT_EQ((std::vector<int>{1, 3}), contents(l));
}

}  // namespace
}  // namespace trimend
