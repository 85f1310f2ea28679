// The registration picture as a file: read back by zbarimg, with whole-pixel modules and the
// quiet zone.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QFileInfo>
#include <QImage>
#include <cstdio>
#include <memory>

#include "app/headless/QrImage.h"
#include "qr/CQrEncoder.h"
#include "support/TempDir.h"
#include "support/Zbar.h"

namespace {

// The read-back below must equal this text exactly, with the newline zbarimg puts after each
// symbol it decodes.
const std::string kCode =
    "0f8fad5b-d9cb-469f-a165-70867728950e|abcdefgh12345678|9e107d9d372bb6826bd81d3542a419d6";

// Keeps only the tool's printed output from DecodeWithZbar; the expectations compare it with the
// code plus a newline.
std::string zbar(const std::string& path)
{
    return DecodeWithZbar(path).output;
}

TEST(QrImage, ThePngReadsBackAsTheCode)
{
    auto encoder = std::make_unique<CQrEncoder>();
    // Encode returns 1 on success; the case stops here otherwise, since every later check reads
    // the symbol.
    ASSERT_EQ(encoder->Encode(3, 1, 1, 7, kCode.c_str(), static_cast<int>(kCode.size())), 1);
    TempDir dir("orvo-qrpng");
    // Four quiet-zone modules on each side: a 29-module symbol at 3 pixels per module gives (29 +
    // 8) * 3 = 111 pixels across.
    const int side = encoder->symbolSize() + 8;
    // Several module sizes, so the picture is shown to scale by whole pixels with no rounding at
    // any size.
    for (int pixels : {1, 3, 8}) {
        SCOPED_TRACE(pixels);
        const QImage image = QrImage(*encoder, pixels);
        ASSERT_EQ(image.width(), side * pixels);
        ASSERT_EQ(image.height(), side * pixels);
        // Quiet zone white; the top-left finder's corner dark, all of the module's pixels.
        EXPECT_EQ(qGray(image.pixel(4 * pixels - 1, 4 * pixels - 1)), 255);
        EXPECT_EQ(qGray(image.pixel(4 * pixels, 4 * pixels)), 0);
        EXPECT_EQ(qGray(image.pixel(5 * pixels - 1, 5 * pixels - 1)), 0);
    }
    const std::string path = dir.path() + "/registration.png";
    QString error;
    ASSERT_TRUE(WriteQrPng(*encoder, QString::fromStdString(path), 8, &error))
        << error.toStdString();
    EXPECT_EQ(zbar(path), kCode + "\n");

    // A second code replaces the file.
    const std::string other = "another code";
    // Length 0 with a non-empty text: the read-back below passes only if the encoder then takes
    // the whole C string.
    ASSERT_EQ(encoder->Encode(3, 1, 1, 7, other.c_str(), 0), 1);
    // Same path again, with the default module size and no error out-parameter.
    ASSERT_TRUE(WriteQrPng(*encoder, QString::fromStdString(path)));
    EXPECT_EQ(zbar(path), other + "\n");
}

TEST(QrImage, NothingToWrite)
{
    CQrEncoder empty;
    // An encoder that has encoded nothing gives a null image.
    EXPECT_TRUE(QrImage(empty, 8).isNull());
    TempDir dir("orvo-qrpng");
    const QString path = QString::fromStdString(dir.path() + "/none.png");
    QString error;
    // A failed write reports a message and leaves no file behind.
    EXPECT_FALSE(WriteQrPng(empty, path, 8, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));
    auto encoder = std::make_unique<CQrEncoder>();
    // An encoded symbol, but a folder that does not exist: the write fails and the message names
    // the path.
    ASSERT_EQ(encoder->Encode(3, 1, 1, 7, "x", 0), 1);
    EXPECT_FALSE(
        WriteQrPng(*encoder, QString::fromStdString(dir.path() + "/missing/x.png"), 8, &error));
    EXPECT_TRUE(error.contains("missing")) << error.toStdString();
}

}  // namespace
