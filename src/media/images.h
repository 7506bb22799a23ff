#pragma once
// Picture files in and out: PNG and JPEG through Qt's image plugins, HEIC
// through libheif. Every reader has an allocation limit so a hostile file
// cannot make the process allocate without bound; files from outside are
// read through picture_file, which decode() goes through too. Safe on any
// thread.
#include "system/result.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace tw::images {

// Decoded pictures larger than this (in MiB of pixels) are refused.
inline constexpr int kDefaultAllocationLimitMB = 1024;

// Bytes of a picture, read as picture_file reads them ("The picture" begins the sentence).
[[nodiscard]] Result<QImage> decode(const QByteArray& bytes, int allocationLimitMB = kDefaultAllocationLimitMB);
// The size a picture's header claims, read without decoding a pixel from
// the header of the format its bytes show (PNG, JPEG, GIF, BMP, ICO, XPM,
// HEIC), never through an image plugin; none for other bytes.
std::optional<QSize> claimedSize(const QByteArray& bytes);

[[nodiscard]] Result<QByteArray> encodePng(const QImage& image);
// quality 0...1
[[nodiscard]] Result<QByteArray> encodeJpeg(const QImage& image, double quality);
[[nodiscard]] Result<QByteArray> encodeHeic(const QImage& image, double quality);

// Whether an HEVC encoder is present (libheif's x265 plugin).
bool heicEncoderAvailable();
bool isHeic(const QByteArray& bytes);
// The size of an HEIC's primary picture, read from its header; none when
// the bytes do not parse.
std::optional<QSize> heicSize(const QByteArray& bytes);
[[nodiscard]] Result<QImage> decodeHeic(const QByteArray& bytes, int allocationLimitMB = kDefaultAllocationLimitMB);

} // namespace tw::images
