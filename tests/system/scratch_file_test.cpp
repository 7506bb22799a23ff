// The scratch file keeps bytes out of memory: what was appended comes back
// from any thread, in any order; the file has no name in its folder, so a
// kill leaves nothing behind; a folder that cannot be had is an error.
#include "support/test_env.h"
#include "system/scratch_file.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace tw;

TEST(ScratchFile, WhatWasAppendedComesBackAndTheFileHasNoName) {
    const QString folder = test::freshDir(QStringLiteral("scratch")) + QStringLiteral("/made/here");
    Result<files::ScratchFile> opened = files::ScratchFile::open(folder);
    ASSERT_TRUE(opened) << opened.error().describe().toStdString();
    files::ScratchFile& file = *opened;
    EXPECT_EQ(QFile::permissions(folder) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    QRandomGenerator random(5);
    std::vector<QByteArray> pieces;
    std::vector<files::ScratchFile::Span> spans;
    for (const int size : {1, 0, 4096, 3 * 1024 * 1024 + 7, 17}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& c : bytes) c = char(random.bounded(256));
        Result<files::ScratchFile::Span> span = file.append(bytes);
        ASSERT_TRUE(span) << span.error().describe().toStdString();
        EXPECT_EQ(span->size, size);
        pieces.push_back(bytes);
        spans.push_back(*span);
    }
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // Backwards, on another thread.
    std::thread reader([&] {
        for (size_t i = pieces.size(); i-- > 0;) {
            const Result<QByteArray> back = file.read(spans[i]);
            ASSERT_TRUE(back) << i;
            EXPECT_EQ(*back, pieces[i]) << i;
        }
    });
    reader.join();
    EXPECT_FALSE(file.read({spans.back().offset, spans.back().size + 1})) << "past what was written";

    // Moved, it is the same file.
    files::ScratchFile moved = std::move(file);
    EXPECT_EQ(*moved.read(spans[2]), pieces[2]);
}

TEST(ScratchFile, AFolderThatCannotBeHadIsAnError) {
    const QString dir = test::freshDir(QStringLiteral("scratch"));
    QFile blocker(dir + QStringLiteral("/taken"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Result<files::ScratchFile> opened = files::ScratchFile::open(blocker.fileName() + QStringLiteral("/inside"));
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().text.isEmpty());
}
