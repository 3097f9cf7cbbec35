/*
 * Tests the JPEG encoder and decoder together, from a single frame up to one cut into chunks and
 * put together again. Pictures are encoded, decoded and compared, either by their signal-to-noise
 * ratio or by their size, since JPEG does not give back exact pixels. One test reads the quality
 * setting straight from the encoder's options, and the last sends a frame through split_frame and
 * FrameAssembler. All of it relies on COM having been set up on the test thread beforehand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>
#include <wrl/client.h>

#include "client/frame_assembler.h"
#include "media/jpeg_decode_win.h"
#include "host/desktop_picture.h"
#include "media/jpeg_encode_win.h"
#include "media/wic_factory_win.h"
#include "host/video_chunks.h"

using kelu::media::decode_jpeg;
using kelu::media::DecodedFrame;
using kelu::media::encode_jpeg;
using kelu::media::looks_like_jpeg;
using kelu::media::ScreenFrame;
using Microsoft::WRL::ComPtr;

namespace {

const bool com_ready = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));

// Peak signal-to-noise ratio in dB over the first three bytes of each pixel, leaving alpha out. A
// mean squared error of 65.025 gives 10 * log10(65025 / 65.025) = 30 dB. The loops follow the size
// of `a`, so `b` must be at least as large; callers check the sizes first.
double psnr(const ScreenFrame& a, const DecodedFrame& b) {
    double sum = 0;
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < a.height; ++y) {
        for (std::uint32_t x = 0; x < a.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const double d = double(a.pixels[y * a.stride + x * 4 + c]) -
                                 double(b.pixels[std::size_t(y) * b.stride + x * 4 + c]);
                sum += d * d;
                ++n;
            }
        }
    }
    const double mse = sum / double(n);
    // Identical pictures would divide by zero, so they get a fixed high value instead.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

ScreenFrame gradient(std::uint32_t w, std::uint32_t h) {
    ScreenFrame f;
    f.width = w;
    f.height = h;
    f.stride = w * 4;
    f.pixels.resize(std::size_t{f.stride} * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &f.pixels[y * f.stride + x * 4];
            // The divisor is at least 1, so pictures one pixel wide or high do not divide by zero.
            // Otherwise the values run from 0 to 255: at width 200, x = 199 gives 255.
            p[0] = std::uint8_t(x * 255 / std::max(w - 1, 1u));
            p[1] = std::uint8_t(y * 255 / std::max(h - 1, 1u));
            p[2] = 128;
            p[3] = 255;
        }
    }
    return f;
}

}  // namespace

TEST(JpegCodec, DesktopRoundTripStaysWithinJpegError) {
    ASSERT_TRUE(com_ready);
    const ScreenFrame desk = kelu::test::desktop_picture(1280, 720);
    struct Case {
        int quality;
        double floor_db;
    };
    std::size_t previous_size = 0;
    // Wine's encoder ignores the quality option (every quality gives its default), so the
    // floors are what both it and Windows clear; the benchmark prints the real figures.
    for (const Case& c : {Case{35, 28.0}, Case{62, 30.0}, Case{95, 33.0}}) {
        SCOPED_TRACE(c.quality);
        std::vector<std::uint8_t> jpeg;
        ASSERT_TRUE(encode_jpeg(desk, c.quality, jpeg));
        EXPECT_TRUE(looks_like_jpeg(jpeg));
        DecodedFrame out;
        ASSERT_TRUE(decode_jpeg(jpeg, out));
        ASSERT_EQ(out.width, desk.width);
        ASSERT_EQ(out.height, desk.height);
        ASSERT_EQ(out.stride, std::int32_t(desk.width * 4));
        const double db = psnr(desk, out);
        std::printf("quality %d: %zu bytes, PSNR %.2f dB\n", c.quality, jpeg.size(), db);
        EXPECT_GE(db, c.floor_db);
        // Equal sizes are allowed, as they occur where the encoder ignores the quality.
        EXPECT_GE(jpeg.size(), previous_size);
        previous_size = jpeg.size();
    }
}

// Reads back the option that write_jpeg_quality stored, without encoding a picture, so the result
// holds even with an encoder that ignores the value. WIC expects a float from 0 to 1: quality 62
// has to arrive as 0.62.
TEST(JpegCodec, QualityOptionIsWrittenAsAFraction) {
    ASSERT_TRUE(com_ready);
    IWICImagingFactory* factory = kelu::media::wic_factory();
    ASSERT_NE(factory, nullptr);
    for (int quality : {100, 62, 35}) {
        ComPtr<IStream> stream;
        ComPtr<IWICBitmapEncoder> encoder;
        ComPtr<IWICBitmapFrameEncode> frame;
        ComPtr<IPropertyBag2> options;
        // TRUE makes the stream free its memory block when it is released.
        ASSERT_HRESULT_SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream));
        ASSERT_HRESULT_SUCCEEDED(
            factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder));
        ASSERT_HRESULT_SUCCEEDED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache));
        // Each new frame comes with its own option bag, so a value from the previous round cannot
        // satisfy the check.
        ASSERT_HRESULT_SUCCEEDED(encoder->CreateNewFrame(&frame, &options));
        ASSERT_HRESULT_SUCCEEDED(kelu::media::write_jpeg_quality(options.Get(), quality));
        PROPBAG2 name{};
        // PROPBAG2 takes a non-const pointer, hence the cast on the literal.
        name.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
        VARIANT value;
        // Starts the value as VT_EMPTY, so the VT_R4 check below passes only if Read filled it in.
        VariantInit(&value);
        HRESULT item = S_OK;
        ASSERT_HRESULT_SUCCEEDED(options->Read(1, &name, nullptr, &value, &item));
        EXPECT_EQ(value.vt, VT_R4);
        EXPECT_EQ(value.fltVal, float(quality) / 100.0f);
    }
}

TEST(JpegCodec, EveryEncodedFrameEndsAtItsEndMarkerAndDecodes) {
    ASSERT_TRUE(com_ready);
    // Many sizes and qualities, so the encoder's output lengths fall on every alignment of
    // the memory block behind its stream.
    std::vector<std::uint8_t> jpeg;
    // Both buffers are reused for all 175 combinations. Bytes left over from a longer earlier
    // frame would follow the end marker, and decode_jpeg refuses such data.
    DecodedFrame out;
    for (std::uint32_t w : {1u, 2u, 7u, 16u, 17u, 63u, 200u}) {
        for (std::uint32_t h : {1u, 3u, 9u, 64u, 65u}) {
            for (int quality : {1, 35, 62, 95, 100}) {
                SCOPED_TRACE(testing::Message() << w << "x" << h << " q" << quality);
                const ScreenFrame f = gradient(w, h);
                ASSERT_TRUE(encode_jpeg(f, quality, jpeg));
                ASSERT_TRUE(looks_like_jpeg(jpeg));
                ASSERT_TRUE(decode_jpeg(jpeg, out));
                EXPECT_EQ(out.width, w);
                EXPECT_EQ(out.height, h);
            }
        }
    }
}

TEST(JpegCodec, FramesWithoutPicturesAreNotEncoded) {
    ASSERT_TRUE(com_ready);
    std::vector<std::uint8_t> jpeg = {1, 2, 3};
    EXPECT_FALSE(encode_jpeg(ScreenFrame{}, 62, jpeg));
    ScreenFrame zero_width = gradient(4, 4);
    // Stride and pixels still describe a 4x4 picture, so the zero width alone must cause the
    // refusal.
    zero_width.width = 0;
    EXPECT_FALSE(encode_jpeg(zero_width, 62, jpeg));
    ScreenFrame short_rows = gradient(40, 40);
    // One pixel short: 6396 bytes where 40 rows of 160 need 6400. Encoding it would read past the
    // end of the buffer.
    short_rows.pixels.resize(short_rows.pixels.size() - 4);
    EXPECT_FALSE(encode_jpeg(short_rows, 62, jpeg));
    EXPECT_EQ(jpeg, (std::vector<std::uint8_t>{1, 2, 3}));  // untouched on failure
}

TEST(JpegCodec, ChunkedFrameReassemblesAndDecodes) {
    ASSERT_TRUE(com_ready);
    const ScreenFrame desk = kelu::test::desktop_picture(960, 540);
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(encode_jpeg(desk, 35, jpeg));
    // The header carries the length of the whole JPEG, not of a piece.
    auto pieces = kelu::host::split_frame(
        kelu::host::make_chunk_header(9, std::uint32_t(jpeg.size()), 960, 540), jpeg);
    ASSERT_GT(pieces.size(), 2u);
    // The first piece now arrives last, so the assembler has to place the pieces by index and not
    // by arrival.
    std::reverse(pieces.begin(), pieces.end());
    kelu::client::FrameAssembler assembler(&decode_jpeg);
    DecodedFrame assembled;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Only the call that completes the frame may return true; each earlier one must report
        // that no picture is ready.
        EXPECT_EQ(assembler.add_chunk(pieces[i], assembled), i + 1 == pieces.size());
    }
    DecodedFrame direct;
    ASSERT_TRUE(decode_jpeg(jpeg, direct));
    EXPECT_EQ(assembled.width, 960u);
    // Compared with a direct decode of the same bytes rather than with the desktop picture, so
    // JPEG loss plays no part and the pixels must match exactly.
    EXPECT_EQ(assembled.pixels, direct.pixels);
}
