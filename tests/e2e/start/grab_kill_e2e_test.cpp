// The real program killed (SIGKILL) while it stores a grab, with "Save
// every grab" on and off, at the moments a user could lose it: right after
// the clipboard offers the grab, right after a paste had it, and as the
// History's copy lands. The next start finishes the grab: its saved file
// (when one was asked for), its copy and its row, each exactly once, the
// copy and the file the very bytes a paste had; what the killed writers
// left is cleared at that start, not a minute later; a start after that
// adds nothing. Links in place of the program's folders lead nowhere.
#include "support/test_env.h"
#include "app_process.h"
#include "../open/large_png.h"
#include "system/defaults.h"
#include "system/files.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QCryptographicHash>
#include <QScreen>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace {

using tw::test::App;
using tw::test::waitFor;

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything in a folder, temporaries included.
QStringList everything(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList pictures(const QString& dir) {
    QStringList out;
    for (const QString& name : everything(dir))
        if (!tw::files::isTemporaryName(name)) out << name;
    return out;
}

QStringList added(const QStringList& now, const QStringList& before) {
    QStringList out = now;
    for (const QString& name : before) out.removeAll(name);
    return out;
}

// What the clipboard offers, and its PNG, as another program reads them.
QByteArray xclip(const QString& target) {
    QByteArray out;
    if (tw::test::run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                QStringLiteral("-t"), target, QStringLiteral("-o")},
                      &out, 10000) != 0)
        return {};
    return out;
}

enum class Moment { Offered, Pasted, CopyLanded };

const char* name(Moment m) {
    switch (m) {
    case Moment::Offered: return "right after the clipboard offered it";
    case Moment::Pasted: return "right after a paste had it";
    case Moment::CopyLanded: return "as its History copy landed";
    }
    return "";
}

class GrabKillE2E : public ::testing::Test {
protected:
    void SetUp() override {
        data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick");
        images = data + QStringLiteral("/images");
        records = data + QStringLiteral("/PendingGrabs");
        save = tw::test::freshDir(QStringLiteral("grabs"));
        QDir().mkpath(images);
        tw::Defaults& d = tw::Defaults::standard();
        d.set(QStringLiteral("saveFolder"), save);
        d.set(QStringLiteral("fileNamePattern"), QStringLiteral("shot"));
        d.set(QStringLiteral("saveFormat"), QStringLiteral("png"));
        screen = QGuiApplication::primaryScreen()->size();
    }

    int rows() {
        const QByteArray out = tw::test::output(
            QStringLiteral("sqlite3"), {data + QStringLiteral("/history.sqlite"), QStringLiteral("SELECT count(*) FROM captures;")});
        return out.trimmed().toInt();
    }
    QStringList rowPictures() {
        const QByteArray out = tw::test::output(
            QStringLiteral("sqlite3"),
            {data + QStringLiteral("/history.sqlite"), QStringLiteral("SELECT image_path FROM captures ORDER BY id;")});
        return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // One grab killed at `moment`, then a start: what the user has of it.
    struct Outcome {
        bool landed = false;   // the moment came before the kill
        QByteArray pasted;     // what a paste had before the kill
        int newRows = 0;
        QStringList newCopies, newSaved;
    };
    void killAt(Moment moment, Outcome* out) {
        int before = 0;
        QStringList copiesBefore, savedBefore;
        {
            App app;
            ASSERT_TRUE(app.waitLaunched()) << app.log().toStdString();
            before = rows();
            copiesBefore = pictures(images);
            savedBefore = pictures(save);
            App link({QStringLiteral("tarnwick://grab/screen")});
            QElapsedTimer t;
            t.start();
            while (!out->landed && t.elapsed() < 20000) {
                switch (moment) {
                case Moment::Offered:
                    out->landed = xclip(QStringLiteral("TARGETS")).contains("image/png");
                    break;
                case Moment::Pasted:
                    out->pasted = xclip(QStringLiteral("image/png"));
                    out->landed = out->pasted.startsWith("\x89PNG");
                    break;
                case Moment::CopyLanded:
                    // The kill must come within a moment of the file's name.
                    out->landed = pictures(images) != copiesBefore;
                    if (!out->landed) QThread::yieldCurrentThread();
                    break;
                }
            }
            app.kill();
            ASSERT_TRUE(link.waitEnded());
            ASSERT_TRUE(out->landed) << name(moment) << " never came\n" << app.log().toStdString();
        }
        // The next start finishes the grab; its records go once it is done.
        App again;
        ASSERT_TRUE(again.waitLaunched()) << again.log().toStdString();
        ASSERT_TRUE(waitFor([&] { return everything(records).isEmpty(); }, 20000))
            << everything(records).join(QLatin1Char(' ')).toStdString() << "\n" << again.log().toStdString();
        // What killed writers left is gone at this start, however young.
        ASSERT_TRUE(waitFor([&] { return everything(images) == pictures(images) && everything(save) == pictures(save); },
                            10000))
            << everything(images).join(QLatin1Char(' ')).toStdString() << " | "
            << everything(save).join(QLatin1Char(' ')).toStdString();
        out->newRows = rows() - before;
        out->newCopies = added(pictures(images), copiesBefore);
        out->newSaved = added(pictures(save), savedBefore);
    }

    // The grab is whole: one row, its copy, one saved file when asked for,
    // each the bytes a paste had (when one had them).
    void expectOnce(const Outcome& o, bool saving) {
        ASSERT_EQ(o.newRows, 1);
        ASSERT_EQ(o.newCopies.size(), 1) << o.newCopies.join(QLatin1Char(' ')).toStdString();
        const QString copy = images + QLatin1Char('/') + o.newCopies.first();
        EXPECT_TRUE(rowPictures().contains(copy));
        const QByteArray bytes = readAll(copy);
        EXPECT_EQ(QImage::fromData(bytes).size(), screen);
        if (!o.pasted.isEmpty()) {
            EXPECT_EQ(bytes, o.pasted);
        }
        ASSERT_EQ(o.newSaved.size(), saving ? 1 : 0) << o.newSaved.join(QLatin1Char(' ')).toStdString();
        if (saving) {
            EXPECT_EQ(readAll(save + QLatin1Char('/') + o.newSaved.first()), bytes);
        }
    }

    QString data, images, records, save;
    QSize screen;
};

TEST_F(GrabKillE2E, AKilledGrabIsFinishedOnceAtTheNextStart) {
    for (const bool saving : {true, false}) {
        tw::Defaults::standard().set(QStringLiteral("saveEveryGrab"), saving);
        for (const Moment moment : {Moment::Offered, Moment::Pasted, Moment::CopyLanded}) {
            SCOPED_TRACE(std::string(name(moment)) + (saving ? ", saving every grab" : ", not saving"));
            Outcome o;
            ASSERT_NO_FATAL_FAILURE(killAt(moment, &o));
            expectOnce(o, saving);
        }
    }
    // A start after that finds nothing left to do.
    const int before = rows();
    const QStringList copies = everything(images), saved = everything(save);
    App last;
    ASSERT_TRUE(last.waitLaunched());
    tw::test::spin(1500);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(everything(images), copies);
    EXPECT_EQ(everything(save), saved);
}

// Grabs a start cannot finish as usual: one whose last attempt ended the
// program while it saved the grab as JPEG (its record says so), one whose
// picture was cut short, one whose picture cannot be read (larger than any
// picture is read: a sparse file of more than 1 GiB, which even root cannot
// read past). The start stays up, makes none of those saves, hands each
// picture to the user in "Recovered Grabs" as it was and says so once in a
// banner; the first, whose picture is whole, gets its History row. The next
// start has nothing left to do or say.
TEST_F(GrabKillE2E, GrabsAStartCannotFinishAreHandedOverAndSaidOnce) {
    const QString handed = data + QStringLiteral("/Recovered Grabs");
    QDir(handed).removeRecursively();
    QDir().mkpath(records);
    QFile::setPermissions(records, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QImage shot(64, 48, QImage::Format_RGB32);
    shot.fill(Qt::darkMagenta);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(shot.save(&buffer, "PNG"));
    }
    struct Planted {
        const char* uuid;
        bool finishing;
        QByteArray picture;
        bool tooLarge;
    };
    const Planted planted[] = {
        {"0a0b0c0d-0000-4000-8000-0000000000a1", true, png, false},
        {"0a0b0c0d-0000-4000-8000-0000000000a2", false, png.left(png.size() / 2), false},
        {"0a0b0c0d-0000-4000-8000-0000000000a3", false, png, true},
    };
    constexpr qint64 kTooLarge = (qint64(1) << 30) + 1;
    QList<QByteArray> expected;
    for (const Planted& g : planted) {
        const QString base = records + QStringLiteral("/grab-") + QLatin1String(g.uuid);
        QFile picture(base + QStringLiteral(".png"));
        ASSERT_TRUE(picture.open(QIODevice::NewOnly));
        picture.write(g.picture);
        picture.close();
        if (g.tooLarge) {
            ASSERT_EQ(::truncate(QFile::encodeName(picture.fileName()).constData(), kTooLarge), 0);
        }
        QFile record(base + QStringLiteral(".grab"));
        ASSERT_TRUE(record.open(QIODevice::NewOnly));
        record.write(QByteArray("{\"kind\":\"image\",\"date\":\"2026-12-15T08:10:05.250Z\"") +
                     (g.finishing ? ",\"saveFolder\":\"" + QFile::encodeName(save) +
                                        "\",\"saveStem\":\"crashed\",\"saveFormat\":\"jpeg\",\"finishing\":true}"
                                  : QByteArray("}")));
        if (!g.tooLarge) expected << g.picture;
    }
    const int before = rows();
    {
        App app;
        ASSERT_TRUE(app.waitLaunched()) << app.log().toStdString();
        ASSERT_TRUE(waitFor([&] { return everything(records).isEmpty(); }, 20000))
            << everything(records).join(QLatin1Char(' ')).toStdString() << "\n" << app.log().toStdString();
        ASSERT_TRUE(waitFor([&] { return app.log().contains(QStringLiteral("banner shown: Grabs kept aside")); }, 20000))
            << app.log().toStdString();
        tw::test::spin(1000);
        EXPECT_EQ(app.log().count(QStringLiteral("banner shown: Grab")), 1) << app.log().toStdString();
        EXPECT_TRUE(app.running());
    }
    QList<QByteArray> kept;
    int tooLarge = 0;
    for (const QString& name : everything(handed)) {
        const QString path = handed + QLatin1Char('/') + name;
        if (QFileInfo(path).size() == kTooLarge)
            ++tooLarge;
        else
            kept << readAll(path);
    }
    EXPECT_EQ(tooLarge, 1);
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(rows(), before + 1);
    EXPECT_TRUE(pictures(save).filter(QStringLiteral("crashed")).isEmpty()) << pictures(save).join(' ').toStdString();

    App again;
    ASSERT_TRUE(again.waitLaunched()) << again.log().toStdString();
    tw::test::spin(1500);
    EXPECT_FALSE(again.log().contains(QStringLiteral("banner shown: Grab")));
    EXPECT_EQ(everything(handed).size(), 3);
}

// A quit (SIGTERM, as a logout sends) while a start saves a grab of 14000 x
// 14000 as JPEG is no crash: the program ends within the 2 s a quit may take
// (checked with a margin), the grab's record stays without its mark, and
// the next start saves the grab and adds its row, once.
TEST_F(GrabKillE2E, AQuitWhileAStartFinishesALargeGrabEndsAtOnceAndTheNextStartFinishesIt) {
    tw::Defaults::standard().set(QStringLiteral("saveFormat"), QStringLiteral("jpeg"));
    QDir().mkpath(records);
    QFile::setPermissions(records, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString base = records + QStringLiteral("/grab-0a0b0c0d-0000-4000-8000-0000000000b1");
    const QByteArray row(14000 * 3, char(0x5a));
    ASSERT_TRUE(tw::test::writeRowsPng(base + QStringLiteral(".png"), 14000, 14000,
                                       [&row](int, QByteArray& rgb) { rgb = row; }));
    {
        QFile record(base + QStringLiteral(".grab"));
        ASSERT_TRUE(record.open(QIODevice::NewOnly));
        record.write("{\"kind\":\"image\",\"date\":\"2026-12-15T08:10:05.250Z\",\"saveFolder\":\"" + QFile::encodeName(save) +
                     "\",\"saveStem\":\"large\",\"saveFormat\":\"jpeg\"}");
    }
    const auto marked = [&] { return readAll(base + QStringLiteral(".grab")).contains("\"finishing\":true"); };
    const int before = rows();
    const QStringList savedBefore = pictures(save);
    const QString handed = data + QStringLiteral("/Recovered Grabs");
    const QStringList handedBefore = everything(handed);
    {
        App app;
        ASSERT_TRUE(app.waitLaunched()) << app.log().toStdString();
        // The clock held where the JPEG is being made.
        ASSERT_TRUE(waitFor(marked, 60000)) << app.log().toStdString();
        QElapsedTimer quitting;
        quitting.start();
        ASSERT_EQ(::kill(pid_t(app.pid()), SIGTERM), 0);
        ASSERT_TRUE(app.waitEnded(30000));
        const qint64 took = quitting.elapsed();
        std::fprintf(stderr, "the quit took %lld ms\n", static_cast<long long>(took));
        EXPECT_LT(took, 4000) << app.log().toStdString();
        EXPECT_EQ(app.exitCode(), 0);
    }
    ASSERT_TRUE(QFileInfo::exists(base + QStringLiteral(".grab")));
    EXPECT_FALSE(marked());
    EXPECT_EQ(everything(handed), handedBefore);
    App again;
    ASSERT_TRUE(again.waitLaunched()) << again.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return everything(records).isEmpty(); }, 180000)) << again.log().toStdString();
    const QStringList savedNow = added(pictures(save), savedBefore);
    ASSERT_EQ(savedNow, QStringList{QStringLiteral("large.jpg")});
    EXPECT_EQ(QImageReader(save + QStringLiteral("/large.jpg")).size(), QSize(14000, 14000));
    EXPECT_EQ(rows(), before + 1);
    EXPECT_EQ(everything(handed), handedBefore);
    EXPECT_FALSE(again.log().contains(QStringLiteral("banner shown: Grab")));
}

} // namespace

namespace {

// What a folder holds: each file's name and a hash of its bytes.
QStringList contents(const QString& dir) {
    QStringList out;
    for (const QString& name : everything(dir))
        out << name + QLatin1Char(' ') +
                   QString::fromLatin1(QCryptographicHash::hash(readAll(dir + QLatin1Char('/') + name),
                                                                QCryptographicHash::Sha256).toHex());
    return out;
}

} // namespace

// Links to the user's folders in place of the program's own (the grabs
// still to finish, the History's copies, the takes kept for the user, the
// editors' sessions): a start and a grab leave every file in them as it
// was, named as the program names its own or its temporaries, add nothing
// there, and the links stay; the grab is still copied and saved.
TEST_F(GrabKillE2E, LinksInPlaceOfOurFoldersLeaveTheUsersFilesAlone) {
    tw::Defaults::standard().set(QStringLiteral("saveEveryGrab"), true);
    const QString recovered = data + QStringLiteral("/Recovered Takes");
    const QString sessions = data + QStringLiteral("/EditorSessions");
    struct Linked {
        QString ours;
        QString users;
    };
    std::vector<Linked> linked;
    for (const QString& ours : {records, images, recovered, sessions}) {
        const QString users = tw::test::freshDir(QStringLiteral("users"));
        QDir(ours).removeRecursively();
        ASSERT_EQ(::symlink(QFile::encodeName(users).constData(), QFile::encodeName(ours).constData()), 0);
        linked.push_back({ours, users});
    }
    // The user's own files, some named as the program names its own.
    auto put = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::NewOnly));
        f.write(bytes);
    };
    QImage holiday(40, 30, QImage::Format_RGB32);
    holiday.fill(Qt::darkCyan);
    ASSERT_TRUE(holiday.save(linked[0].users + QStringLiteral("/grab-holiday.png"), "PNG"));
    put(linked[0].users + QStringLiteral("/grab-notes.grab"), "my notes");
    const QString uuid = QStringLiteral("0a0b0c0d-0000-4000-8000-000000000000");
    put(linked[0].users + QStringLiteral("/grab-") + uuid + QStringLiteral(".grab"),
        "{\"kind\":\"image\",\"date\":\"2026-12-15T08:10:05.250Z\"}");
    ASSERT_TRUE(holiday.save(linked[0].users + QStringLiteral("/grab-") + uuid + QStringLiteral(".png"), "PNG"));
    put(linked[1].users + QStringLiteral("/20261215-171005-250-image.png"), "a picture of mine");
    put(linked[2].users + QStringLiteral("/take recording.mp4"), "a movie of mine");
    put(linked[3].users + QStringLiteral("/editor-session-1.json"), "my notes");
    // Files named as the program's temporaries, that no writer holds.
    for (const Linked& l : linked) put(l.users + QStringLiteral("/.tarnwick-00000000beef.part"), "mine");
    // A take without its record waits to be kept for the user.
    const QString takes = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/tarnwick/takes");
    ASSERT_TRUE(QDir().mkpath(takes));
    QFile::setPermissions(takes, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(QFileInfo(takes).absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString take = takes + QStringLiteral("/tarnwick-take-0A0B0C0D-0000-4000-8000-000000000000.mp4");
    put(take, "cut short");
    std::vector<QStringList> before;
    for (const Linked& l : linked) before.push_back(contents(l.users));
    const QStringList savedBefore = pictures(save);

    {
        App app;
        ASSERT_TRUE(app.waitLaunched()) << app.log().toStdString();
        App link({QStringLiteral("tarnwick://grab/screen")});
        ASSERT_TRUE(waitFor([&] { return added(pictures(save), savedBefore).size() == 1; }, 20000))
            << app.log().toStdString();
        ASSERT_TRUE(waitFor([&] { return app.log().contains(QStringLiteral("recording kept")); }, 20000))
            << app.log().toStdString();
        EXPECT_TRUE(xclip(QStringLiteral("image/png")).startsWith("\x89PNG"));
        EXPECT_TRUE(link.waitEnded());
        // The launch's clearing of temporaries has passed those folders by.
        for (const QString& ours : {records, sessions})
            EXPECT_TRUE(waitFor([&] { return app.log().contains(QStringLiteral("temporaries left alone: ") + ours); },
                                20000))
                << app.log().toStdString();
        for (size_t i = 0; i < linked.size(); ++i) {
            SCOPED_TRACE(linked[i].ours.toStdString());
            EXPECT_TRUE(QFileInfo(linked[i].ours).isSymLink());
            EXPECT_EQ(contents(linked[i].users), before[i]);
        }
    }
    // The take was not kept through the link: it waits where it was.
    EXPECT_TRUE(readAll(take) == "cut short");
    for (const Linked& l : linked) QFile::remove(l.ours);
}
