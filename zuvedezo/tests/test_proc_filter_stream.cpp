// Streaming convolution: deliveries per call, and results equal to the
// whole-image convolution however the rows are fed (one by one, in batches,
// all at once), for 8-bit and 16-bit, gray and colour, 3 x 3 and 5 x 5.
#include <gtest/gtest.h>

#include "test_proc_util.h"

namespace {

// The braces zero the struct before the caller fills in type and sizes, and the destructor
// releases the stream however the scope is left.
struct Stream {
    IL_FILTER_STREAM s{};
    ~Stream() { IL_FilterStreamFree(&s); }
};

// Feeds `img` in batches of `batch` rows (W = batch) and drains with W = batch;
// returns the rows in delivery order and the count of each call.
std::vector<std::vector<uint8_t>> Feed(IL_IMAGE img, void *kernel, uint32_t batch, std::vector<uint32_t> *counts) {
    Stream st;
    st.s.type = int32_t(img->block->type);
    st.s.width = img->block->width;
    st.s.stride = img->block->stride;
    st.s.height = img->block->height;
    // Fatal assertions need a function returning void, so a failure here is recorded and the
    // function carries on.
    EXPECT_EQ(IL_FilterStreamInit(&st.s, kernel), 0);
    // Rows are laid out a full stride apart, but only the picture bytes are copied and returned,
    // so padding does not enter the comparisons.
    const size_t stride = img->block->stride, bytes = PictureRow(img, 0).size();
    // One buffer serves both directions: the call reads n new rows from it and then leaves the
    // finished rows in it. It therefore holds `batch` rows even when fewer are fed.
    std::vector<uint8_t> buf(stride * batch);
    std::vector<std::vector<uint8_t>> out;
    uint32_t next = 0;
    // rowsOut counts the rows still to be delivered. The guard ends the loop if a stream stops
    // making progress, so a fault shows as a failed comparison and not as a hang.
    for (int guard = 0; st.s.rowsOut > 0 && guard < 1000; ++guard) {
        // Once all rows are fed n is 0, and further calls only drain what the stream still holds.
        const uint32_t n = std::min(batch, img->block->height - next);
        for (uint32_t i = 0; i < n; ++i) std::memcpy(&buf[i * stride], IL_Row(img, next + i), bytes);
        next += n;
        // On entry count is the room in the buffer, on return the number of rows delivered, so it
        // must be set again before each call.
        uint32_t count = batch;
        EXPECT_EQ(IL_FilterStreamRows(&st.s, buf.data(), n, &count), 0);
        counts->push_back(count);
        for (uint32_t i = 0; i < count; ++i) out.emplace_back(&buf[i * stride], &buf[i * stride] + bytes);
    }
    return out;
}

TEST(FilterStream, FiveRowsOneByOneDeliverOneNoneThenOneEach) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 9, 5);
    FillPattern(img.get(), 2);
    std::vector<uint32_t> counts;
    auto rows = Feed(img.get(), IL_KERNEL_NUMBER(1), 1, &counts);
    // Row 0 is frame and comes out at once. Row 1 has to wait for row 2, so the second call gives
    // nothing and the third gives row 1. The fifth call takes in the last row and delivers row 3;
    // as there is room for one row only, row 4 needs a sixth call without input.
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 0, 1, 1, 1, 1}));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], PictureRow(img.get(), 0));
    EXPECT_EQ(rows[4], PictureRow(img.get(), 4));
}

TEST(FilterStream, EqualsTheWholeImageConvolution) {
    IL_KERNEL clamps = {0, 0, {-3, 0, 9, 0, 0, 0, 4, 0, 0, 0, 9, 0, -3}};  // divisor from the weights
    struct Case {
        int type;
        void *kernel;
    } cases[] = {{IL_TYPE_GRAY8, IL_KERNEL_NUMBER(0)}, {IL_TYPE_GRAY8, IL_KERNEL_NUMBER(4)},
                 {IL_TYPE_RGB24, IL_KERNEL_NUMBER(2)}, {IL_TYPE_RGB24, &clamps},
                 {IL_TYPE_GRAY16, IL_KERNEL_NUMBER(5)}, {IL_TYPE_RGB48, IL_KERNEL_NUMBER(3)}};
    for (const Case &c : cases)
        for (uint32_t batch : {1u, 3u, 13u}) {
            SCOPED_TRACE(::testing::Message() << "type " << c.type << " batch " << batch);
            ImagePtr img = NewImg(c.type, 11, 13);
            FillPattern(img.get(), 4);
            // The whole-image call gets a copy, since it writes the weight sum into its kernel.
            // The divisor of `clamps` is thus set by the stream alone, and the check after the
            // loops, -3 + 9 + 4 + 9 - 3 = 16, is about the stream.
            IL_KERNEL whole_kernel = c.kernel == &clamps ? clamps : IL_KERNEL{};
            ImagePtr whole(IL_ApplyFilterKernel(img.get(), c.kernel == &clamps ? &whole_kernel : c.kernel, 0,
                                                nullptr, nullptr));
            ASSERT_TRUE(whole);
            std::vector<uint32_t> counts;
            auto rows = Feed(img.get(), c.kernel, batch, &counts);
            ASSERT_EQ(rows.size(), 13u);
            for (uint32_t y = 0; y < 13; ++y) EXPECT_EQ(rows[y], PictureRow(whole.get(), y)) << "row " << y;
            // When all 13 rows arrive together and there is room for 13, a single call must
            // deliver everything.
            if (batch == 13) {
                EXPECT_EQ(counts, (std::vector<uint32_t>{13}));
            }
        }
    EXPECT_EQ(clamps.divisor, 16);  // the weight sum written back
}

TEST(FilterStream, ClampsNegativeAndLargeSums) {
    // Centre weight 2, divisor 1: 200 doubles past 255; a -1 kernel gives a negative sum.
    IL_KERNEL twice = {0, 1, {0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}};
    // The divisor is given as 1 and not left at 0, so the weight sum of -1 does not become the
    // divisor and the result really is negative.
    IL_KERNEL negative = {0, 1, {0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0}};
    struct Case {
        int type;
        IL_KERNEL *k;
        uint16_t in, want;
    } cases[] = {{IL_TYPE_GRAY8, &twice, 200, 255},   {IL_TYPE_GRAY8, &twice, 100, 200},
                 {IL_TYPE_GRAY8, &negative, 50, 0},   {IL_TYPE_GRAY16, &twice, 40000, 65535},
                 {IL_TYPE_GRAY16, &twice, 1000, 2000}};
    for (const Case &c : cases) {
        ImagePtr img = NewImg(c.type, 4, 3);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                if (c.type == IL_TYPE_GRAY8)
                    IL_Row(img.get(), y)[x] = uint8_t(c.in);
                else
                    reinterpret_cast<uint16_t *>(IL_Row(img.get(), y))[x] = c.in;
            }
        std::vector<uint32_t> counts;
        auto rows = Feed(img.get(), c.k, 3, &counts);
        ASSERT_EQ(rows.size(), 3u);
        // Row 1, column 1 lies inside the copied frame of a 4 x 3 image. Feed returns bytes, so
        // the 16-bit sample is put together from bytes 2 and 3, low byte first.
        const uint16_t got = c.type == IL_TYPE_GRAY8 ? rows[1][1] : uint16_t(rows[1][2] | (rows[1][3] << 8));
        EXPECT_EQ(got, c.want) << c.in;
    }
}

TEST(FilterStream, InitRefusals) {
    IL_FILTER_STREAM s{};
    s.type = IL_TYPE_GRAY8;
    s.width = 10;
    s.stride = 12;
    s.height = 4;
    // The sizes are valid for 8-bit gray, 10 bytes in a stride of 12, so this refusal is due to
    // the kernel number alone.
    EXPECT_EQ(IL_FilterStreamInit(&s, IL_KERNEL_NUMBER(6)), IL_ERR_PARAM);
    s.type = IL_TYPE_BW;
    EXPECT_EQ(IL_FilterStreamInit(&s, IL_KERNEL_NUMBER(1)), IL_ERR_UNSUPPORTED);
    s.type = IL_TYPE_RGB24;  // 30 bytes a row do not fit a 12-byte stride
    EXPECT_EQ(IL_FilterStreamInit(&s, IL_KERNEL_NUMBER(1)), IL_ERR_PARAM);
    // A refused start must leave no buffer behind, and freeing has to work on a stream that was
    // not started, and twice in a row.
    EXPECT_EQ(s.ring, nullptr);
    IL_FilterStreamFree(&s);
    IL_FilterStreamFree(&s);
}

}  // namespace
