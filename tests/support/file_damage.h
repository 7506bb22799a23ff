#pragma once
// Damage done to a file in place, as a failing disk or a stray writer does
// it: bytes overwritten from an offset, and reproducible random bytes.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <random>

namespace tw::test {

// Overwrites the file's bytes from `at` on; the rest stays as it was.
inline void overwrite(const QString& path, qint64 at, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(at));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// `n` random bytes, the same for the same seed.
inline QByteArray randomBytes(qint64 n, unsigned seed) {
    std::mt19937 rng(seed);
    QByteArray out(n, '\0');
    for (char& c : out) c = char(rng());
    return out;
}

} // namespace tw::test
