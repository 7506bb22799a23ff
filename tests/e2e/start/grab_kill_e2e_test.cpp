// The real program killed (SIGKILL) while it stores a grab, with "Save
// every grab" on and off, at the moments a user could lose it: right after
// the clipboard offers the grab, right after a paste had it, and as the
// History's copy lands. The next start finishes the grab: its saved file
// (when one was asked for), its copy and its row, each exactly once, the
// copy and the file the very bytes a paste had; what the killed writers
// left is cleared at that start, not a minute later; a start after that
// adds nothing.
#include "platform/defaults.h"
#include "platform/files.h"
#include "support/test_env.h"
#include "app_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QThread>
#include <gtest/gtest.h>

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

} // namespace
