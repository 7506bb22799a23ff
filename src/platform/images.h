#pragma once
// Picture files in and out: PNG and JPEG through Qt's image plugins, HEIC
// through libheif. Every reader has an allocation limit so a hostile file
// cannot make the process allocate without bound. Safe on any thread.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <tl/expected.hpp>

namespace tw::images {

// Decoded pictures larger than this (in MiB of pixels) are refused.
inline constexpr int kDefaultAllocationLimitMB = 1024;

tl::expected<QImage, QString> decode(const QByteArray& bytes, int allocationLimitMB = kDefaultAllocationLimitMB);
tl::expected<QImage, QString> readFile(const QString& path, int allocationLimitMB = kDefaultAllocationLimitMB);

tl::expected<QByteArray, QString> encodePng(const QImage& image);
// quality 0...1
tl::expected<QByteArray, QString> encodeJpeg(const QImage& image, double quality);
tl::expected<QByteArray, QString> encodeHeic(const QImage& image, double quality);

// Whether an HEVC encoder is present (libheif's x265 plugin).
bool heicEncoderAvailable();
bool isHeic(const QByteArray& bytes);
tl::expected<QImage, QString> decodeHeic(const QByteArray& bytes, int allocationLimitMB = kDefaultAllocationLimitMB);

} // namespace tw::images
