// The voting rules of the orientation methods with the scripted engine
// stand-in: synthetic pages of square marks whose class scores the script
// gives call by call, and the engine's record of what it was asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "orient_test_util.h"

using namespace otest;

namespace {

// A 75-dpi gray page (one tile) with `n` x `n` squares of `side` pixels on
// pitch `pitch` from (x0, y0); `ink` on `paper`.
Image Squares(int size, int n, int side, int pitch, int x0, uint8_t ink = 0, uint8_t paper = 255) {
    // The page is square, and `x0` serves as both the left and the top margin. Nothing clips the
    // marks, so callers must keep x0 + (n - 1) * pitch + side within `size`.
    Image img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, uint32_t(size), 0, uint32_t(size), 75, 75, 0, 0));
    // Paper is filled row by row over `size` bytes because the stride may be wider than the
    // picture.
    for (int y = 0; y < size; ++y) std::memset(img->block->rows + size_t(y) * img->block->stride, paper, size_t(size));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            for (int y = 0; y < side; ++y)
                std::memset(img->block->rows + size_t(x0 + j * pitch + y) * img->block->stride + x0 + i * pitch, ink,
                            size_t(side));
    return img;
}

// Each line ends in a newline, so results can be joined with + to script a longer run of calls.
std::string Lines(int count, const std::string &line) {
    std::string s;
    for (int i = 0; i < count; ++i) s += line + "\n";
    return s;
}
// Uses up one classifier call without favouring a class, so cases can push votes to later labels.
const std::string kNoVote = "classify 3 0 0 0 0";
// One score of 9 among zeros: Vote(1) gives "classify 3 0 9 0 0". The expected angles below pair
// class 1 with 90, class 2 with 180 and class 3 with 270.
std::string Vote(int cls) {
    std::string s = "classify 3";
    for (int c = 0; c < 4; ++c) s += c == cls ? " 9" : " 0";
    return s;
}

// Counts the classifier calls in the script's record, which shows how many labels were examined
// before the method stopped.
size_t Classified(const Script &s) {
    const auto r = s.Record();
    return size_t(std::count_if(r.begin(), r.end(), [](const std::string &l) { return l.rfind("classify 3 ", 0) == 0; }));
}

// Method 4's rotation, or the failure code negated below -1000.
double Method4(IL_IMAGE img) {
    IL_AUTOROTATE_PARAM p{};
    IL_IMAGE out = nullptr;
    const int rc = IL_AutoRotateInterface(img, &out, &p, 4);
    Image o(out);
    // A negative code is added to -1000, so -32767 comes back as -33767 and cannot be mistaken for
    // an angle.
    return rc == 0 ? p.angle : -1000.0 + rc;
}

class Votes : public ::testing::Test {
protected:
    void SetUp() override { Register(true); }
    void TearDown() override { Unregister(); }
};

TEST_F(Votes, EarlyDecisionsAndWithdrawals) {
    // 12 x 12 squares give 144 labels; the first and last are skipped, leaving 142. With the
    // factor 26, one vote weighs 26, under 142, and is withdrawn, while six weigh 156 and stay. In
    // the last two cases 14 votes weigh 364, which is less than 774 labels but more than 114.
    struct Case {
        const char *what;
        int n, pitch;
        std::string script;
        double angle;
        size_t calls;  // 0: every examined label
    } cases[] = {
        {"seven votes, no rival: decided at the seventh", 12, 20, Lines(7, Vote(2)), 180, 7},
        {"one vote in 142 labels is withdrawn (x 26 rule)", 12, 20, Vote(1), 0, 142},
        {"six votes in 142 labels stay", 12, 20, Lines(6, Vote(1)), 90, 142},
        {"tied 90 and 270 votes turn by 90", 12, 20, Lines(3, Vote(1)) + Lines(3, Vote(3)), 90, 142},
        {"a lead not yet twice the rival waits for more votes", 12, 20,
         Lines(4, Vote(1)) + Lines(3, Vote(3)) + Lines(3, Vote(1)) + Lines(4, Vote(3)), 90, 142},
        {"a lead after few votes in many labels: snapshot restored", 40, 14,
         Lines(760, kNoVote) + Lines(4, Vote(1)) + Lines(3, Vote(2)) + Lines(6, Vote(1)) + Vote(2), 0, 774},
        {"the same lead early in the labels decides", 40, 14,
         Lines(100, kNoVote) + Lines(4, Vote(1)) + Lines(3, Vote(2)) + Lines(6, Vote(1)) + Vote(2), 90, 114},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The 80 extra pixels leave a paper margin on every side, and a pitch above 10 keeps the
        // squares separate components.
        Image img = Squares(c.n * c.pitch + 80, c.n, 10, c.pitch, 40);
        Script s(c.script);
        EXPECT_EQ(Method4(img.get()), c.angle);
        EXPECT_EQ(Classified(s), c.calls);
    }
}

TEST_F(Votes, FirstAndLastLabelsNeverReachTheClassifier) {
    // The only label is first and last at once, so nothing is asked and the angle stays 0 whatever
    // the script offers.
    Image img = Squares(200, 1, 10, 20, 60);  // one square: labels 1 .. 1
    {
        Script s(Lines(3, Vote(1)));
        EXPECT_EQ(Method4(img.get()), 0);
        EXPECT_EQ(Classified(s), 0u);
    }
    // Three squares stacked in one column: only the middle one is neither first nor last, and its
    // single vote is enough for 90.
    Image three(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 200, 0, 200, 75, 75, 0, 0));
    for (uint32_t y = 0; y < 200; ++y) std::memset(three->block->rows + size_t(y) * three->block->stride, 255, 200);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 10; ++y) std::memset(three->block->rows + size_t(40 + 40 * k + y) * three->block->stride + 60, 0, 10);
    Script s(Lines(3, Vote(1)));
    EXPECT_EQ(Method4(three.get()), 90);
    EXPECT_EQ(Classified(s), 1u);  // label 2 only
}

TEST_F(Votes, DarkTilesAreClassifiedAsTheirInverse) {
    // White squares in black: the dark tile's border is black, so only its inverse is read.
    Image img = Squares(320, 12, 10, 20, 40, 255, 0);
    // Far more votes than needed, so the count of seven comes from the early decision and not from
    // the script running out.
    Script s(Lines(200, Vote(1)));
    EXPECT_EQ(Method4(img.get()), 90);
    EXPECT_EQ(Classified(s), 7u);
}

// The cases bracket the limits: a side of 7 passes and 6 does not; 19 by 8 (about 2.4 to 1)
// passes, and 20 by 7 (about 2.9 to 1) fails in either direction.
TEST_F(Votes, ComponentsOutsideTheShapeLimitsNeverVote) {
    struct Case {
        int w, h;
        bool asked;
    } cases[] = {{10, 10, true}, {7, 7, true}, {6, 10, false}, {7, 20, false}, {20, 7, false}, {8, 19, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Image img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 300, 0, 300, 75, 75, 0, 0));
        for (uint32_t y = 0; y < 300; ++y) std::memset(img->block->rows + size_t(y) * img->block->stride, 255, 300);
        // Three equal marks are needed because the outer two labels are skipped; the middle one
        // alone shows whether the shape is accepted.
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < c.h; ++y)
                std::memset(img->block->rows + size_t(40 + 60 * k + y) * img->block->stride + 80, 0, size_t(c.w));
        Script s(Lines(3, Vote(1)));
        // The angle is ignored here, since only the number of calls tells whether the shape was
        // accepted.
        Method4(img.get());
        EXPECT_EQ(Classified(s), c.asked ? 1u : 0u);
    }
}

TEST_F(Votes, DetectionsGiveTheQuarterTurn) {
    // Boxes of class 0 with an anchor pair (class 1) and a mark (class 2) inside.
    const auto doc = [](int ax, int ay, int bx, int by, int mx, int my) {
        // Every detection is six numbers starting with its class and position. For anchors
        // (200,200) and (300,200) the midpoint is (250,200); a mark at (267,300) lies 17 right and
        // 100 down, a direction of about 80 degrees.
        return "detect 0 100 100 400 400 1 1 " + std::to_string(ax) + " " + std::to_string(ay) + " 0 0 1 1 " +
               std::to_string(bx) + " " + std::to_string(by) + " 0 0 1 2 " + std::to_string(mx) + " " +
               std::to_string(my) + " 0 0 1";
    };
    Image img = Squares(400, 3, 10, 60, 100);
    struct Case {
        const char *what;
        std::string script;
        int rc;
        double angle;
    } cases[] = {
        {"mark below the anchors: 90 degrees, kept", doc(200, 200, 300, 200, 250, 400), 0, 0},
        {"directions 80 and 100 keep the page", doc(200, 200, 300, 200, 267, 300) + "\n" + doc(200, 200, 300, 200, 232, 300), 0, 0},
        {"a direction of 10 turns by 90", doc(200, 200, 200, 300, 400, 268), 0, 90},
        {"mark above: turned over", doc(200, 300, 300, 300, 250, 150), 0, 180},
        {"one anchor and no mark: no direction", "detect 0 100 100 400 400 1 1 200 200 0 0 1", -8, -1},
        {"no document box", "detect 1 200 200 0 0 1 2 250 300 0 0 1", -8, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Script s(c.script + "\n");
        // The angle starts at 0, so the -1 expected on failure must have been written by the call.
        IL_AUTOROTATE_PARAM p{};
        IL_IMAGE out = nullptr;
        EXPECT_EQ(IL_AutoRotateInterface(img.get(), &out, &p, 5), c.rc);
        Image o(out);
        // An output image is handed over exactly when the call succeeds.
        EXPECT_EQ(bool(o), c.rc == 0);
        EXPECT_EQ(double(p.angle), c.angle);
    }
}

TEST_F(Votes, EngineOutputsAreCheckedBeforeTheyAreRead) {
    Image img = Squares(300, 12, 10, 20, 40);
    // The refused outputs carry the same 0 9 0 0 as the plain one, which gives 90; an angle of 0
    // therefore shows that they were ignored. Refused scores only lose their vote, but a failing
    // call fails the whole method.
    struct Case {
        const char *what;
        std::string script;
        double angle;
    } cases[] = {
        {"two rows of scores: no vote", Lines(10, "classify 3 shape 2 4 16 5 1 0 9 0 0"), 0},
        {"8-bit scores: no vote", Lines(10, "classify 3 shape 1 16 16 0 1 0 9 0 0"), 0},
        {"more scores claimed than given: no vote", Lines(10, "classify 3 shape 1 100000 400000 5 1 0 9 0 0"), 0},
        {"plain scores vote", Lines(10, "classify 3 0 9 0 0"), 90},
        {"a failing classifier ends the votes", "classify 3 fail\n", -1000 - 32767},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Script s(c.script);
        EXPECT_EQ(Method4(img.get()), c.angle);
    }
    // The transform: an output claiming rows it does not hold is refused.
    const struct {
        // Covers a row count beyond the data, negative dimensions and no data at all. The plain
        // last entry must succeed, so refusing everything would not pass.
        const char *script;
        int rc;
    } transforms[] = {{"transform shape 5000000 10 10 0 1\n", -32767}, {"transform shape 10 -5 10 0 1\n", -32767},
                      {"transform shape 10 300 -1 0 1\n", -32767}, {"transform nodata\n", -32767}, {"transform\n", 0}};
    for (const auto &t : transforms) {
        SCOPED_TRACE(t.script);
        Script s(t.script);
        IL_IMAGE out = nullptr;
        EXPECT_EQ(IL_NNImageTransform(img.get(), &out), t.rc);
        Image o(out);
        EXPECT_EQ(bool(o), t.rc == 0);
    }
}

// Four orientations at once on the engine without a model (method 0 falls
// back to templates): the answers of serial calls.
TEST_F(Votes, ParallelPagesAnswerAsSerial) {
    const orientpages::Page page = orientpages::Make(orientpages::Kind::Letter, 4, 12, 200, 3);
    // One image per thread, because a call can change its input: the storage-order test finds
    // IL_FLAG_BGR set afterwards.
    Image imgs[4];
    double serial[4], parallel[4];
    for (int q = 0; q < 4; ++q) {
        // Odd turns are built as colour pages, so both pixel formats run side by side.
        imgs[q] = FromPage(orientpages::Turn(page, q), q % 2 == 1);
        IL_AUTOROTATE_PARAM p{};
        IL_IMAGE out = nullptr;
        // The serial answers are taken before any thread starts, so a failed assertion can return
        // without leaving threads unjoined.
        ASSERT_EQ(IL_AutoRotateInterface(imgs[q].get(), &out, &p, 0), 0);
        IL_FreeImage(out);
        serial[q] = p.angle;
    }
    std::thread t[4];
    // `q` is captured by value because the loop goes on changing it; the arrays are shared by
    // reference, and each thread writes only its own slot.
    for (int q = 0; q < 4; ++q)
        t[q] = std::thread([&, q] {
            IL_AUTOROTATE_PARAM p{};
            IL_IMAGE out = nullptr;
            // -2 marks a failed call and can't equal a serial answer, so the comparison reports
            // it.
            parallel[q] = IL_AutoRotateInterface(imgs[q].get(), &out, &p, 0) == 0 ? p.angle : -2;
            IL_FreeImage(out);
        });
    // All threads must be joined before `parallel` is read, and a std::thread destroyed while
    // joinable would end the program.
    for (auto &th : t) th.join();
    for (int q = 0; q < 4; ++q) EXPECT_EQ(parallel[q], serial[q]) << q;
}

}  // namespace
