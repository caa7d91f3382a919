/*
 * The pictures built into the program are read here as raw bytes, and the fields of their headers
 * are compared at fixed offsets with the format expected. Each test checks the size of the data
 * before it looks inside, then asks the program's own functions for the same artwork as loaded
 * pictures.
 */
#include "ui/artwork.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string resource(const char* name)
{
    QFile f(QString(":/veltris/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

// Reads four bytes, lowest first; `at + 3` must lie inside `b`. The cast to unsigned char keeps a
// byte of 0x80 or more from being sign-extended over the higher bytes.
uint32_t u32(const std::string& b, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t u16(const std::string& b, size_t at) { return static_cast<uint16_t>(u32(b, at) & 0xffff); }

} // namespace

TEST(Artwork, BitmapsHaveTheirFormat)
{
    // The size is the 54 bytes of headers and three bytes a pixel: 484 * 3 * 588 + 54 = 853830.
    // Both row lengths divide by four, so no padding is added.
    struct Case { const char* name; uint32_t width, height, size; } cases[] = {
        {"splash.bmp", 484, 588, 853830},
        {"about.bmp", 620, 615, 1143954},
    };
    for (const auto& c : cases) {
        std::string b = resource(c.name);
        ASSERT_EQ(b.size(), c.size) << c.name;
        EXPECT_EQ(b.substr(0, 2), "BM");
        EXPECT_EQ(u32(b, 2), c.size);
        EXPECT_EQ(u32(b, 10), 54u) << "pixel data at offset 54";
        EXPECT_EQ(u32(b, 14), 40u) << "BITMAPINFOHEADER";
        EXPECT_EQ(u32(b, 18), c.width);
        EXPECT_EQ(u32(b, 22), c.height) << "positive: rows bottom-up";
        EXPECT_EQ(u16(b, 26), 1u);
        EXPECT_EQ(u16(b, 28), 24u);
        EXPECT_EQ(u32(b, 30), 0u) << "uncompressed";
        EXPECT_EQ(u32(b, 46), 0u) << "no colour table";
    }
    EXPECT_EQ(veltris::SplashPicture().size(), QSize(484, 588));
    EXPECT_EQ(veltris::AboutPicture().size(), QSize(620, 615));
}

TEST(Artwork, IconHasItsFormat)
{
    std::string b = resource("veltris.ico");
    // 22 bytes of directory, then 16936 of image: a 40-byte header, 64 * 64 * 4 of colour and 64 *
    // 8 of mask.
    ASSERT_EQ(b.size(), 16958u);
    EXPECT_EQ(u16(b, 0), 0u);
    EXPECT_EQ(u16(b, 2), 1u) << "an icon";
    EXPECT_EQ(u16(b, 4), 1u) << "one image";
    EXPECT_EQ(static_cast<unsigned char>(b[6]), 64);
    EXPECT_EQ(static_cast<unsigned char>(b[7]), 64);
    EXPECT_EQ(u16(b, 12), 32u);
    EXPECT_EQ(u32(b, 14), 16936u) << "bytes of image data";
    EXPECT_EQ(u32(b, 18), 22u);
    EXPECT_EQ(u32(b, 22), 40u);
    EXPECT_EQ(u32(b, 26), 64u);
    EXPECT_EQ(u32(b, 30), 128u) << "image and mask";
    EXPECT_EQ(u16(b, 36), 32u);
    EXPECT_FALSE(veltris::ProgramIcon().isNull());
}
