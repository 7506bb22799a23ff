// Delivery of a grab: the clipboard, the images copy, the history row and the
// save folder, the card (or the banner's words) and the results attached to
// the card by the shot's id, the save that fails or races, and the rows a
// kill left unwritten, finished at the next launch.
#include "app/delivery.h"
#include "app/grab_keeping.h"
#include "cards/banner.h"
#include "cards/banner_views.h"
#include "cards/thumbnail_stack.h"
#include "core/app_paths.h"
#include "core/image_writer.h"
#include "history/history_store.h"
#include "media/images.h"
#include "support/test_env.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/files.h"
#include "system/launch_recovery.h"
#include "support/made_clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QtEndian>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace tw {
namespace {

// Waits for the alert of that title and closes it; false when none came.
bool closeAlert(const QString& title) {
    return test::waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->text() == title) {
                box->close();
                return true;
            }
        return false;
    });
}

QImage picture(int w = 64, int h = 48) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 4, y * 5, 128));
    return img;
}

CaptureTarget target() {
    CaptureTarget t;
    t.displayID = 7;
    t.globalRect = Rect(0, 0, 64, 48);
    t.localRect = Rect(0, 1032, 64, 48);
    t.pixelWidth = 64;
    t.pixelHeight = 48;
    t.screenFrame = Rect(0, 0, 1920, 1080);
    t.visibleFrame = Rect(0, 0, 1920, 1080);
    return t;
}

class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::freshDir(QStringLiteral("delivery"));
        defaults = Defaults::inMemory();
        defaults->set(QStringLiteral("saveFolder"), dir + QStringLiteral("/saved"));
        defaults->set(QStringLiteral("fileNamePattern"), QStringLiteral("shot"));
        defaults->set(QStringLiteral("saveFormat"), QStringLiteral("png"));
        defaults->set(QStringLiteral("stampPattern"), QStringLiteral("X{method}"));
        store = *HistoryStore::open(dir + QStringLiteral("/history.sqlite"));
        remakeDelivery();
    }
    // A new delivery, as a new launch has.
    void remakeDelivery() {
        Delivery::Env env;
        env.defaults = defaults.get();
        env.history = store;
        env.freshList = [] { return WindowList{}; };
        env.mainHeight = [] { return 1080.0; };
        delivery.reset();
        delivery = std::make_unique<Delivery>(env);
        delivery->onShown = [this](const CapturedShot& s) { shown.push_back(s); };
        delivery->onAttached = [this](const Delivery::Attachment& a) { attached.push_back(a); };
    }

    // An empty History in place of the last one, as a launch on a fresh one has.
    void freshStore() {
        QFile::remove(dir + QStringLiteral("/history.sqlite"));
        store.reset();
        store = *HistoryStore::open(dir + QStringLiteral("/history.sqlite"));
        delivery->env().history = store;
    }

    QString dir;
    std::shared_ptr<Defaults> defaults;
    std::shared_ptr<HistoryStore> store;
    std::unique_ptr<Delivery> delivery;
    std::vector<CapturedShot> shown;
    std::vector<Delivery::Attachment> attached;
};

TEST_F(DeliveryTest, CopiesStoresSavesAndAttachesByID) {
    defaults->set(QStringLiteral("saveEveryGrab"), true);
    ASSERT_TRUE(delivery->deliverImage(picture(), target(), QStringLiteral("image"), CaptureMethod::Screen, std::nullopt));
    EXPECT_EQ(defaults->boolValue(QStringLiteral("screenRecordingLastAskDone")), true);
    // Shown once kept.
    ASSERT_TRUE(test::waitFor([&] { return shown.size() == 1; }));

    // The clipboard holds the picture before the background stage is done.
    const QMimeData* data = test::madeClipboard();
    ASSERT_TRUE(data && data->hasFormat(QStringLiteral("image/png")));
    const QImage pasted = QImage::fromData(data->data(QStringLiteral("image/png")), "PNG");
    EXPECT_EQ(pasted.convertToFormat(QImage::Format_RGB32), picture().convertToFormat(QImage::Format_RGB32));

    // With cards on (the default) the grab's card says what happened.
    const ThumbnailStack& cards = ThumbnailStack::shared();
    ASSERT_EQ(cards.cards().size(), 1u);
    const ThumbnailController* card = cards.cards().back();
    ASSERT_TRUE(card->panel() && card->headerTitleField());
    EXPECT_EQ(card->headerTitleField()->text(), QStringLiteral("Screen copied and saved"));

    ASSERT_TRUE(test::waitFor([&] { return attached.size() == 1; }));
    ASSERT_EQ(shown.size(), 1u);
    const auto& a = attached[0];
    EXPECT_EQ(a.shotID, shown[0].id);
    EXPECT_FALSE(shown[0].unstamped);  // stamping off: nothing burned in
    EXPECT_EQ(shown[0].stamp->text, QStringLiteral("Xscreen"));
    ASSERT_TRUE(a.historyID);
    ASSERT_TRUE(a.savedPath);
    EXPECT_EQ(QFileInfo(*a.savedPath).fileName(), QStringLiteral("shot.png"));
    EXPECT_FALSE(a.saveError);
    // The card took the results of its own grab.
    ASSERT_TRUE(card->shot());
    EXPECT_EQ(card->shot()->id, a.shotID);
    EXPECT_EQ(card->shot()->historyID, a.historyID);
    EXPECT_EQ(card->shot()->savedPath, a.savedPath);
    EXPECT_FALSE(card->shot()->savePending);

    auto rows = store->listRecent(10);
    ASSERT_TRUE(rows && rows->size() == 1);
    const CaptureRecord& r = rows->front();
    EXPECT_EQ(r.id, *a.historyID);
    EXPECT_EQ(r.kind, QStringLiteral("image"));
    EXPECT_EQ(r.rect, QStringLiteral("0,0 64x48"));
    EXPECT_EQ(r.screen, QStringLiteral("display7 1920x1080"));
    ASSERT_TRUE(r.imagePath);
    // One encoding: the pasted bytes, the images copy and the saved file are the same bytes.
    QFile copy(*r.imagePath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), shown[0].png.bytes());
    EXPECT_EQ(data->data(QStringLiteral("image/png")), shown[0].png.bytes());
    QFile saved(*a.savedPath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), shown[0].png.bytes());
    // Once the PNG is made the offer keeps only it: a paste that asks for
    // the decoded picture still gets the grab.
    ASSERT_TRUE(data->hasImage());
    EXPECT_EQ(qvariant_cast<QImage>(data->imageData()).convertToFormat(QImage::Format_RGB32),
              picture().convertToFormat(QImage::Format_RGB32));

    // A second grab of the same stem gets its own id and " 2".
    ASSERT_TRUE(delivery->deliverImage(picture(), target(), QStringLiteral("image"), CaptureMethod::Screen, std::nullopt));
    ASSERT_TRUE(test::waitFor([&] { return attached.size() == 2; }));
    EXPECT_NE(shown[1].id, shown[0].id);
    EXPECT_EQ(attached[1].shotID, shown[1].id);
    EXPECT_EQ(QFileInfo(*attached[1].savedPath).fileName(), QStringLiteral("shot 2.png"));
    // The second card has its own file; the first grab's card kept its own.
    ASSERT_EQ(cards.cards().size(), 2u);
    EXPECT_EQ(cards.cards().back()->shot()->savedPath, attached[1].savedPath);
    EXPECT_EQ(cards.cards().front()->shot()->savedPath, attached[0].savedPath);
    ThumbnailStack::shared().dismiss();
}

TEST_F(DeliveryTest, WithCardsOffABannerSaysWhatWasCopied) {
    defaults->set(QStringLiteral("showThumbnail"), false);
    const size_t before = ThumbnailStack::shared().cards().size();
    ASSERT_TRUE(delivery->deliverImage(picture(), target(), QStringLiteral("image"), CaptureMethod::Screen, std::nullopt));
    ASSERT_TRUE(test::waitFor([&] { return shown.size() == 1; }));
    auto banner = Banner::current();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->content().title, QStringLiteral("Screen copied to the clipboard"));
    EXPECT_EQ(banner->content().body, QStringLiteral("64 \u00D7 48"));
    EXPECT_EQ(ThumbnailStack::shared().cards().size(), before);
    ASSERT_TRUE(test::waitFor([&] { return attached.size() == 1; }));
    banner->close(false);
}

TEST_F(DeliveryTest, AFailedSaveLosesNothingElse) {
    defaults->set(QStringLiteral("saveEveryGrab"), true);
    QString folder;
    if (::geteuid() == 0) {
        // Permissions do not stop root: a folder under a plain file cannot be made.
        QFile f(dir + QStringLiteral("/plain"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        folder = f.fileName() + QStringLiteral("/saved");
    } else {
        folder = dir + QStringLiteral("/locked");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    }
    defaults->set(QStringLiteral("saveFolder"), folder);
    ASSERT_TRUE(delivery->deliverImage(picture(), target(), QStringLiteral("image"), CaptureMethod::Area, std::nullopt));
    ASSERT_TRUE(test::waitFor([&] { return attached.size() == 1; }));
    const auto& a = attached[0];
    EXPECT_TRUE(a.saveError);
    EXPECT_FALSE(a.savedPath);
    EXPECT_TRUE(a.historyID);
    auto rows = store->listRecent(10);
    ASSERT_TRUE(rows && rows->size() == 1 && rows->front().imagePath);
    EXPECT_TRUE(QFileInfo::exists(*rows->front().imagePath));
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("image/png")));

    // The alert names what failed.
    EXPECT_TRUE(closeAlert(QStringLiteral("Save failed")));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(DeliveryTest, AWriteCutShortLeavesNoPictureAndSaysWhy) {
    // A write that stops part way (here the file-size limit; a full disk
    // alike) leaves nothing under the picture's name and reports the reason.
    defaults->set(QStringLiteral("saveEveryGrab"), true);
    const QImage big = picture(640, 480);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const rlimit small{2048, old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool delivered =
        delivery->deliverImage(big, target(), QStringLiteral("image"), CaptureMethod::Area, std::nullopt);
    const bool done = test::waitFor([&] { return attached.size() == 1; });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(delivered && done);
    ASSERT_GT(shown[0].png.bytes().size(), 2048);

    const auto& a = attached[0];
    EXPECT_FALSE(a.savedPath);
    ASSERT_TRUE(a.saveError);
    EXPECT_TRUE(a.saveError->endsWith(QStringLiteral("/saved/shot.png: File too large"))) << a.saveError->toStdString();
    EXPECT_TRUE(QDir(dir + QStringLiteral("/saved")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("image/png")));
    EXPECT_TRUE(closeAlert(QStringLiteral("Save failed")));
}

TEST_F(DeliveryTest, RacingSavesOfOneNameNeverOverwrite) {
    CapturedShot shot;
    shot.id = CapturedShot::nextID();
    shot.image = picture();
    shot.png = PngData::encode(shot.image);
    shot.date = QDateTime::currentDateTime();
    shot.target = target();
    std::vector<QString> paths[4];
    std::vector<std::thread> threads;
    for (auto& out : paths)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                if (auto p = Delivery::writeToFolder(shot, *defaults)) out.push_back(*p);
        });
    for (auto& t : threads) t.join();
    QSet<QString> all;
    for (auto& out : paths)
        for (auto& p : out) all.insert(p);
    EXPECT_EQ(all.size(), 20);
    EXPECT_EQ(QDir(dir + QStringLiteral("/saved")).entryList(QDir::Files).size(), 20);
    const QByteArray png = shot.png.bytes();
    for (const QString& p : all) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), png) << p.toStdString();
    }
}

// A kill between the save and the History's row leaves the grab's record
// beside the History; the next launch finishes the row from it, once.
TEST_F(DeliveryTest, ALaunchFinishesTheRowsAKillLeftUnwritten) {
    const QString saved = dir + QStringLiteral("/saved");
    ASSERT_TRUE(QDir().mkpath(saved));
    const QString images = AppPaths::imagesDir();
    const QImage grab = picture(80, 60);
    const QByteArray png = *ImageWriter::pngData(grab);
    auto writeFile = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    auto imageFiles = [&] { return QDir(images).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    const QDateTime when = QDateTime::fromString(QStringLiteral("2026-12-14T23:30:05.250Z"), Qt::ISODateWithMs);

    enum class Left { SavedPng, SavedJpeg, Copy, CopyAndRow, Nothing, Garbage };
    const struct Case {
        const char* name;
        Left left;
        int rows;     // rows of this grab afterwards
        bool newCopy; // the copy is made again from the saved file
    } cases[] = {
        {"killed while its copy was written", Left::SavedPng, 1, true},
        {"saved as JPEG, killed while its copy was written", Left::SavedJpeg, 1, true},
        {"killed after its copy, before its row", Left::Copy, 1, false},
        {"killed after its row, before its record went", Left::CopyAndRow, 1, false},
        {"its saved file gone since", Left::Nothing, 0, false},
        {"a damaged record", Left::Garbage, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir + QStringLiteral("/history.sqlite"));
        store.reset();
        store = *HistoryStore::open(dir + QStringLiteral("/history.sqlite"));
        delivery->env().history = store;

        GrabRecord p = GrabRecord::make(store->dbDirectory());
        p.kind = QStringLiteral("image");
        p.date = when;
        p.rect = QStringLiteral("0,0 80x60");
        p.screen = QStringLiteral("display7 1920x1080");
        p.stamp = QStringLiteral("Xarea");
        const QString file =
            saved + (c.left == Left::SavedJpeg ? QStringLiteral("/shot.jpg") : QStringLiteral("/shot.png"));
        QFile::remove(file);
        if (c.left != Left::Nothing) {
            p.saved = file;
            const QByteArray bytes = c.left == Left::SavedJpeg ? *ImageWriter::lossy(grab, SaveFormat::Jpeg, 0.9) : png;
            ASSERT_TRUE(writeFile(file, bytes));
        }
        if (c.left == Left::Copy || c.left == Left::CopyAndRow) {
            p.copy = ImageWriter::save(png, p.kind);
            ASSERT_TRUE(p.copy);
        }
        if (c.left == Left::CopyAndRow) {
            ASSERT_TRUE(store->insert(p.kind, std::nullopt, p.copy, p.rect, p.screen, p.stamp, std::nullopt,
                                      std::nullopt, 1.0));
        }
        if (c.left == Left::Garbage) {
            ASSERT_TRUE(GrabRecord::openFolder(GrabRecord::folder(store->dbDirectory()), true));
            ASSERT_TRUE(writeFile(p.record, "{\"kind\": \"image\", \"date\": 7"));
        } else {
            ASSERT_TRUE(p.write());
        }
        const QStringList copiesBefore = imageFiles();

        // Twice, as two launches would: the second finds nothing to do.
        for (int launch = 0; launch < 2; ++launch) {
            delivery->recoverGrabs();
            ASSERT_TRUE(test::waitFor([&] { return !QFileInfo::exists(p.record); }));
            test::spin(50);
        }
        const auto rows = store->listRecent(10);
        ASSERT_TRUE(rows);
        ASSERT_EQ(int(rows->size()), c.rows);
        const QStringList copiesAfter = imageFiles();
        EXPECT_EQ(copiesAfter.size(), copiesBefore.size() + (c.newCopy ? 1 : 0));
        if (c.rows == 0) continue;
        const CaptureRecord& r = rows->front();
        EXPECT_EQ(r.kind, QStringLiteral("image"));
        EXPECT_EQ(r.rect, p.rect);
        EXPECT_EQ(r.screen, p.screen);
        ASSERT_TRUE(r.imagePath);
        if (!c.newCopy) {
            EXPECT_EQ(r.imagePath, p.copy);
            continue;
        }
        // The new copy is the saved picture, named for the grab's own time,
        // and the row stands at that time.
        EXPECT_EQ(r.ts, double(when.toMSecsSinceEpoch()) / 1000.0);
        EXPECT_EQ(QFileInfo(*r.imagePath).absolutePath(), QDir(images).absolutePath());
        EXPECT_TRUE(QFileInfo(*r.imagePath).fileName().startsWith(AppPaths::timestamp(when)))
            << r.imagePath->toStdString();
        const QImage copy(*r.imagePath);
        ASSERT_FALSE(copy.isNull());
        EXPECT_EQ(copy.size(), grab.size());
        if (c.left == Left::SavedPng) {
            QFile f(*r.imagePath);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), png);
        }
    }
}

// What a kill leaves of a grab from the moment a paste can have it: its
// PNG and its record beside the History, the record naming each file before
// the file takes its name. The next launch finishes what is missing, the
// saved file, the copy and the row, each once, and a second launch finds
// nothing to do. A file of the saved name that is not the grab's is not
// taken for it; a save folder that is not there (a share not mounted yet)
// keeps the save for a later launch.
TEST_F(DeliveryTest, ALaunchFinishesEachPartOfAKilledGrabOnce) {
    const QString saved = dir + QStringLiteral("/saved");
    const QString images = AppPaths::imagesDir();
    const QImage grab = picture(90, 70);
    const QByteArray png = *ImageWriter::pngData(grab);
    const QDateTime when = QDateTime::fromString(QStringLiteral("2026-12-15T08:10:05.250Z"), Qt::ISODateWithMs);
    auto files = [](const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    enum class Left { Kept, SaveNamed, Saved, OtherFileOfTheName, CopyNamed, Copied, RowIn };
    const struct Case {
        const char* name;
        Left left;
        bool save;
    } cases[] = {
        {"killed just after the paste could have it", Left::Kept, true},
        {"the same, without Save every grab", Left::Kept, false},
        {"killed as the saved file took its name", Left::SaveNamed, true},
        {"killed after the save", Left::Saved, true},
        {"the saved name taken by another file", Left::OtherFileOfTheName, true},
        {"killed as the copy took its name", Left::CopyNamed, true},
        {"killed after the copy landed", Left::Copied, false},
        {"killed after the row", Left::RowIn, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(saved).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(saved));
        QFile::remove(dir + QStringLiteral("/history.sqlite"));
        store.reset();
        store = *HistoryStore::open(dir + QStringLiteral("/history.sqlite"));
        delivery->env().history = store;
        QDir().mkpath(images);
        const QStringList copiesBefore = files(images);

        GrabRecord p = GrabRecord::make(store->dbDirectory());
        p.kind = QStringLiteral("image");
        p.date = when;
        p.rect = QStringLiteral("0,0 90x70");
        p.screen = QStringLiteral("display7 1920x1080");
        p.stamp = QStringLiteral("Xarea");
        if (c.save) p.save = GrabRecord::Save{saved, QStringLiteral("shot"), SaveFormat::Png};
        auto heard = [](std::optional<QString>& path, std::optional<files::FileIdentity>& id) {
            return [&path, &id](const QString& chosen, const files::FileIdentity& identity) {
                path = chosen;
                id = identity;
            };
        };
        const ImageWriter::Encoded asPng{png, QStringLiteral("png")};
        switch (c.left) {
        case Left::Kept: break;
        case Left::SaveNamed:
            p.saved = saved + QStringLiteral("/shot.png");
            p.savedAs = files::FileIdentity{987654321, png.size(), 1};
            break;
        case Left::Saved:
        case Left::RowIn:
            ASSERT_TRUE(ImageWriter::publishNumbered(saved, QStringLiteral("shot"), asPng, heard(p.saved, p.savedAs)));
            break;
        case Left::OtherFileOfTheName:
            ASSERT_TRUE(ImageWriter::publishNumbered(saved, QStringLiteral("shot"), asPng, heard(p.saved, p.savedAs)));
            ASSERT_TRUE(QFile::remove(*p.saved));
            ASSERT_TRUE(files::createExclusive(saved + QStringLiteral("/other.png"), "the user's own"));
            ASSERT_TRUE(QFile::rename(saved + QStringLiteral("/other.png"), *p.saved));
            break;
        case Left::CopyNamed:
            p.copy = images + QStringLiteral("/20261215-081005250-image.png");
            p.copyAs = files::FileIdentity{987654321, png.size(), 1};
            break;
        case Left::Copied:
            ASSERT_TRUE(ImageWriter::writeCopy(png, p.kind, images, when, heard(p.copy, p.copyAs)));
            break;
        }
        if (c.left == Left::RowIn) {
            ASSERT_TRUE(ImageWriter::writeCopy(png, p.kind, images, when, heard(p.copy, p.copyAs)));
            ASSERT_TRUE(store->insert(p.kind, std::nullopt, p.copy, p.rect, p.screen, p.stamp, std::nullopt,
                                      std::nullopt, 1.0));
        }
        ASSERT_TRUE(p.keep(png));
        const QStringList savedBefore = files(saved);

        for (int launch = 0; launch < 2; ++launch) {
            delivery->recoverGrabs();
            ASSERT_TRUE(test::waitFor([&] { return !QFileInfo::exists(p.record); }));
            test::spin(50);
        }
        EXPECT_FALSE(QFileInfo::exists(p.picture()));

        // One row, at the grab's own time (one written before the kill keeps its own).
        const auto rows = store->listRecent(10);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u);
        const CaptureRecord& r = rows->front();
        EXPECT_EQ(r.rect, p.rect);
        EXPECT_EQ(r.screen, p.screen);
        if (c.left != Left::RowIn) {
            EXPECT_EQ(r.ts, double(when.toMSecsSinceEpoch()) / 1000.0);
        }
        // One copy: the grab's bytes.
        ASSERT_TRUE(r.imagePath);
        EXPECT_EQ(bytes(*r.imagePath), png);
        EXPECT_EQ(files(images).size(), copiesBefore.size() + 1) << files(images).join(' ').toStdString();
        // One saved file, when one was asked for.
        QStringList savedNow = files(saved);
        if (!c.save) {
            EXPECT_TRUE(savedNow.isEmpty());
            continue;
        }
        for (const QString& name : savedBefore) savedNow.removeAll(name);
        const bool savedBeforeKill = c.left == Left::Saved || c.left == Left::RowIn;
        EXPECT_EQ(savedNow.size(), savedBeforeKill ? 0 : 1) << files(saved).join(' ').toStdString();
        EXPECT_EQ(files(saved).size(), c.left == Left::OtherFileOfTheName ? 2 : 1);
        for (const QString& name : savedNow) EXPECT_EQ(bytes(saved + '/' + name), png) << name.toStdString();
        if (c.left == Left::OtherFileOfTheName) {
            EXPECT_EQ(bytes(saved + QStringLiteral("/shot.png")), QByteArray("the user's own"));
            EXPECT_EQ(savedNow, QStringList{QStringLiteral("shot 2.png")});
        }
    }
}

// A save folder that is not there at launch (a share not mounted yet): the
// copy and the row are finished at once, the save waits for the launch that
// finds its folder; a record of an earlier version whose saved file's
// folder is not there is kept alike. A stray picture without its record (a
// kill before the record) goes.
TEST_F(DeliveryTest, ASaveWhoseFolderIsNotThereWaitsForALaterLaunch) {
    const QString share = dir + QStringLiteral("/share");
    QDir(share).removeRecursively();
    const QImage grab = picture(30, 20);
    const QByteArray png = *ImageWriter::pngData(grab);
    const QString folder = GrabRecord::folder(store->dbDirectory());

    GrabRecord p = GrabRecord::make(store->dbDirectory());
    p.kind = QStringLiteral("image");
    p.date = QDateTime::currentDateTimeUtc();
    p.save = GrabRecord::Save{share, QStringLiteral("shot"), SaveFormat::Jpeg};
    ASSERT_TRUE(p.keep(png));
    // An earlier version's record: its saved file, on the share, named only.
    GrabRecord older = GrabRecord::make(store->dbDirectory());
    older.kind = QStringLiteral("image");
    older.date = QDateTime::currentDateTimeUtc();
    older.saved = share + QStringLiteral("/older.png");
    ASSERT_TRUE(older.write());
    // A picture whose record a kill kept from being written.
    const QString stray = folder + QStringLiteral("/grab-0a0b0c0d-0000-4000-8000-000000000000.png");
    {
        QFile f(stray);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png.left(100));
    }

    delivery->recoverGrabs();
    ASSERT_TRUE(test::waitFor([&] { return store->count() == 1; }));
    ASSERT_TRUE(test::waitFor([&] { return !QFileInfo::exists(p.picture()); }));
    EXPECT_FALSE(QFileInfo::exists(stray));
    EXPECT_TRUE(QFileInfo::exists(p.record));
    EXPECT_TRUE(QFileInfo::exists(older.record));
    EXPECT_FALSE(QFileInfo::exists(share));

    // Once more without the share: nothing changes.
    delivery->recoverGrabs();
    test::spin(300);
    EXPECT_EQ(store->count(), 1);
    EXPECT_TRUE(QFileInfo::exists(p.record));

    // The share is back: the save lands once (from the History's copy, in the
    // format asked for), and the older grab gets its row.
    ASSERT_TRUE(QDir().mkpath(share));
    {
        QFile f(older.saved.value());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
    }
    delivery->recoverGrabs();
    ASSERT_TRUE(test::waitFor([&] { return !QFileInfo::exists(p.record) && !QFileInfo::exists(older.record); }));
    test::spin(50);
    EXPECT_EQ(store->count(), 2);
    const QStringList savedFiles = QDir(share).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(savedFiles, (QStringList{QStringLiteral("older.png"), QStringLiteral("shot.jpg")}));
    EXPECT_EQ(QImage(share + QStringLiteral("/shot.jpg")).size(), grab.size());
    delivery->recoverGrabs();
    test::spin(300);
    EXPECT_EQ(store->count(), 2);
    EXPECT_EQ(QDir(share).entryList(QDir::Files | QDir::Hidden, QDir::Name), savedFiles);
}

// A step that cannot be done at launch (here the History's copy: a link
// stands where its folder should be) leaves the grab's record whole, naming
// what was done, and its picture; the launch after that finishes it, each
// part once. The folder behind the link is not written to.
TEST_F(DeliveryTest, AGrabIsKeptWholeUntilEveryPartOfItIsStored) {
    const QString saved = dir + QStringLiteral("/saved");
    ASSERT_TRUE(QDir().mkpath(saved));
    const QString images = AppPaths::imagesDir();
    ASSERT_FALSE(images.isEmpty());
    const QString elsewhere = test::freshDir(QStringLiteral("elsewhere"));
    const QString aside = images + QStringLiteral(".aside");
    ASSERT_TRUE(QDir().rename(images, aside));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(images).constData()), 0);

    const QByteArray png = *ImageWriter::pngData(picture(40, 30));
    std::vector<GrabRecord> grabs;
    for (int i = 0; i < 3; ++i) {
        GrabRecord p = GrabRecord::make(store->dbDirectory());
        p.kind = QStringLiteral("image");
        p.date = QDateTime::currentDateTimeUtc();
        p.save = GrabRecord::Save{saved, QStringLiteral("shot"), SaveFormat::Png};
        ASSERT_TRUE(p.keep(png));
        grabs.push_back(p);
    }
    std::vector<QString> said;
    delivery->env().historyFailed = [&said](const QString& sentence) { said.push_back(sentence); };
    delivery->recoverGrabs();
    ASSERT_TRUE(test::waitFor([&] { return QDir(saved).entryList(QDir::Files).size() == 3; }));
    ASSERT_TRUE(test::waitFor([&] { return !said.empty(); }));
    test::spin(200);
    // Said once for all three; nothing went through the link.
    EXPECT_EQ(said.size(), 1u);
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(store->count(), 0);
    for (const GrabRecord& p : grabs) {
        EXPECT_TRUE(QFileInfo::exists(p.record));
        EXPECT_TRUE(QFileInfo::exists(p.picture()));
        const std::optional<GrabRecord> now = GrabRecord::read(p.record);
        ASSERT_TRUE(now);
        EXPECT_TRUE(now->saved && now->savedAs && files::holds(*now->saved, *now->savedAs));
    }

    // The folder is back: each grab gets its copy and row, and no second file.
    ASSERT_TRUE(QFile::remove(images));
    ASSERT_TRUE(QDir().rename(aside, images));
    delivery->recoverGrabs();
    ASSERT_TRUE(test::waitFor([&] {
        return std::none_of(grabs.begin(), grabs.end(), [](const GrabRecord& p) { return QFileInfo::exists(p.record); });
    }));
    test::spin(50);
    EXPECT_EQ(store->count(), 3);
    EXPECT_EQ(QDir(saved).entryList(QDir::Files).size(), 3);
    for (const GrabRecord& p : grabs) EXPECT_FALSE(QFileInfo::exists(p.picture()));
    const auto rows = store->listRecent(10);
    ASSERT_TRUE(rows);
    for (const CaptureRecord& r : *rows) {
        ASSERT_TRUE(r.imagePath);
        QFile f(*r.imagePath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), png);
    }
}

// A large picture waits behind the small ones: their rows come first,
// whatever the names of their records. An unreadable record goes with its
// picture at once.
TEST_F(DeliveryTest, SmallGrabsAreFinishedBeforeALargeOne) {
    const QString folder = GrabRecord::folder(store->dbDirectory());
    auto grabNamed = [&](const char* uuid, const QImage& image) {
        GrabRecord p;
        p.record = folder + QStringLiteral("/grab-") + QLatin1String(uuid) + QStringLiteral(".grab");
        p.kind = QStringLiteral("image");
        p.date = QDateTime::currentDateTimeUtc();
        p.rect = QString::number(image.width());
        EXPECT_TRUE(p.keep(*ImageWriter::pngData(image)));
        return p;
    };
    QImage large(700, 500, QImage::Format_RGB32);
    for (int y = 0; y < large.height(); ++y)
        for (int x = 0; x < large.width(); ++x) large.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 253, (x ^ y) & 255));
    const GrabRecord big = grabNamed("00000000-0000-4000-8000-000000000000", large);
    grabNamed("11111111-0000-4000-8000-000000000000", picture(20, 10));
    grabNamed("22222222-0000-4000-8000-000000000000", picture(30, 10));
    const QString garbage = folder + QStringLiteral("/grab-33333333-0000-4000-8000-000000000000.grab");
    ASSERT_TRUE(files::createExclusive(garbage, "{\"kind\": 7"));
    const QString garbagePicture = GrabRecord::pictureOf(garbage);
    ASSERT_TRUE(files::createExclusive(garbagePicture, *ImageWriter::pngData(picture(10, 10))));

    delivery->recoverGrabs();
    ASSERT_TRUE(test::waitFor([&] { return store->count() == 3; }));
    ASSERT_TRUE(test::waitFor([&] { return !QFileInfo::exists(big.record); }));
    EXPECT_FALSE(QFileInfo::exists(garbage));
    EXPECT_FALSE(QFileInfo::exists(garbagePicture));
    const auto rows = store->listRecent(10);
    ASSERT_TRUE(rows && rows->size() == 3);
    // The large one's row is the last written.
    const auto last = std::max_element(rows->begin(), rows->end(),
                                       [](const CaptureRecord& a, const CaptureRecord& b) { return a.id < b.id; });
    EXPECT_EQ(last->rect, std::optional<QString>(QStringLiteral("700")));
}

// A PNG whose picture is larger than any decode is allowed to be (over a
// thousand million pixels, of four colours), in little room: its rows are
// deflated as they are made.
QByteArray hugePng(quint32 w, quint32 h) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    auto chunk = [&out](const char* type, const QByteArray& data) {
        char be[4];
        qToBigEndian<quint32>(quint32(data.size()), be);
        out.append(be, 4);
        QByteArray body = QByteArray(type, 4) + data;
        out.append(body);
        qToBigEndian<quint32>(quint32(::crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), be);
        out.append(be, 4);
    };
    QByteArray header(13, 0);
    qToBigEndian<quint32>(w, header.data());
    qToBigEndian<quint32>(h, header.data() + 4);
    header[8] = 2;  // two bits a pixel
    header[9] = 3;  // of a palette
    chunk("IHDR", header);
    chunk("PLTE", QByteArray("\x00\x00\x00\xff\x00\x00\x00\xff\x00\x00\x00\xff", 12));
    z_stream z{};
    deflateInit(&z, 1);
    const QByteArray row(int(1 + (w + 3) / 4), 0);
    QByteArray idat;
    char buffer[1 << 16];
    for (quint32 y = 0; y <= h; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
        z.avail_in = y < h ? uInt(row.size()) : 0;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, y < h ? Z_NO_FLUSH : Z_FINISH);
            idat.append(buffer, int(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return out;
}

// What a launch cannot finish as usual it does not lose: a grab whose
// picture is too large to decode is stored as its PNG; one whose picture
// cannot be read, is cut short, empty or not a picture is not tried but
// handed to the user in "Recovered Grabs" as it was, readable by its owner,
// said once however many there are; one whose last attempt ended the
// program gets its copy and row, its picture handed over in place of the
// save that attempt was making, or, its save already made (its identity
// holds), nothing more: the same picture is never kept twice. A record
// whose identity has no inode names no file, so its save or copy is made
// again and the other file of its name and size is left alone.
TEST_F(DeliveryTest, ALaunchLosesNoGrabAndSaysOnceWhatItHandedOver) {
    const QString saved = dir + QStringLiteral("/saved");
    const QString handedDir = AppPaths::appSupportDir() + QStringLiteral("/Recovered Grabs");
    const QImage grab = picture(50, 40);
    const QByteArray png = *ImageWriter::pngData(grab);
    const QByteArray huge = hugePng(32000, 34000);
    ASSERT_FALSE(images::decode(huge)) << "the large picture must be one no decode may make";
    auto files = [](const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    std::vector<std::pair<QString, QString>> notices;
    delivery->env().notice = [&notices](const QString& title, const QString& text) { notices.emplace_back(title, text); };

    enum class Picture { Whole, Huge, Unreadable, TooLargeToRead, CutShort, Empty, NotAPicture, LastAttemptCrashed,
                         CrashedAfterItsSave, ZeroSaved, ZeroCopy };
    // A sparse file larger than any picture is read: one no user, root included, can read now.
    constexpr qint64 kTooLargeToRead = (qint64(1) << 30) + 1;
    const struct Case {
        const char* name;
        std::vector<Picture> grabs;  // one launch finds these
        int rows;                    // History rows afterwards
        QStringList savedFiles;      // the save folder afterwards
        int handed;                  // pictures in "Recovered Grabs" afterwards, each as it was
    } cases[] = {
        {"a picture too large to decode, beside a small one", {Picture::Huge, Picture::Whole}, 2,
         {QStringLiteral("shot 2.png"), QStringLiteral("shot.png")}, 0},
        {"a picture that cannot be read", {Picture::Unreadable}, 0, {}, 1},
        {"a picture larger than is read", {Picture::TooLargeToRead}, 0, {}, 1},
        {"a picture cut short", {Picture::CutShort}, 0, {}, 1},
        {"an empty picture", {Picture::Empty}, 0, {}, 1},
        {"a picture that is no picture", {Picture::NotAPicture}, 0, {}, 1},
        {"a grab whose last attempt ended the program", {Picture::LastAttemptCrashed}, 1, {}, 1},
        {"three of them at one launch", {Picture::CutShort, Picture::Empty, Picture::LastAttemptCrashed}, 1, {}, 3},
        {"a grab whose last attempt ended the program after its save", {Picture::CrashedAfterItsSave}, 1,
         {QStringLiteral("shot.png")}, 0},
        {"its saved file named by an identity without an inode", {Picture::ZeroSaved}, 1,
         {QStringLiteral("shot 2.png"), QStringLiteral("shot.png")}, 0},
        {"its copy named by an identity without an inode", {Picture::ZeroCopy}, 1, {QStringLiteral("shot.png")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (::getuid() == 0 && c.grabs == std::vector<Picture>{Picture::Unreadable}) continue;  // root reads every file
        QDir(saved).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(saved));
        QDir(handedDir).removeRecursively();
        QFile::remove(dir + QStringLiteral("/history.sqlite"));
        store.reset();
        store = *HistoryStore::open(dir + QStringLiteral("/history.sqlite"));
        delivery->env().history = store;
        notices.clear();
        const QString images = AppPaths::imagesDir();
        const QStringList imagesBefore = files(images);

        std::vector<std::pair<GrabRecord, QByteArray>> grabs;  // each, with what its picture holds
        for (const Picture kind : c.grabs) {
            GrabRecord p = GrabRecord::make(store->dbDirectory());
            p.kind = QStringLiteral("image");
            p.date = QDateTime::currentDateTimeUtc();
            p.rect = QStringLiteral("0,0 50x40");
            p.save = GrabRecord::Save{saved, QStringLiteral("shot"),
                                       kind == Picture::Huge ? SaveFormat::Jpeg : SaveFormat::Png};
            QByteArray held = kind == Picture::Huge ? huge : png;
            if (kind == Picture::CutShort) held = png.left(png.size() / 2);
            if (kind == Picture::Empty) held.clear();
            if (kind == Picture::NotAPicture) held = "the user's notes, not a picture";
            if (kind == Picture::LastAttemptCrashed) p.finishing = true;
            if (kind == Picture::CrashedAfterItsSave) {
                // Saved before the attempt ended the program (its text being read, say).
                p.finishing = true;
                const ImageWriter::Encoded asPng{png, QStringLiteral("png")};
                ASSERT_TRUE(ImageWriter::publishNumbered(saved, QStringLiteral("shot"), asPng,
                                                         [&p](const QString& path, const files::FileIdentity& id) {
                                                             p.saved = path;
                                                             p.savedAs = id;
                                                         }));
            }
            if (kind == Picture::ZeroSaved) {
                // Another file of the same name and size stands in the save folder.
                const QByteArray other(png.size(), 'x');
                ASSERT_TRUE(files::createExclusive(saved + QStringLiteral("/shot.png"), other));
                p.saved = saved + QStringLiteral("/shot.png");
                p.savedAs = files::FileIdentity{0, other.size(), 0};
            }
            if (kind == Picture::ZeroCopy) {
                const QString other = images + QStringLiteral("/20261215-081005250-image.png");
                QFile::remove(other);
                ASSERT_TRUE(files::createExclusive(other, QByteArray(png.size(), 'y')));
                p.copy = other;
                p.copyAs = files::FileIdentity{0, png.size(), 0};
            }
            ASSERT_TRUE(p.keep(png));
            if (held != png && kind != Picture::TooLargeToRead) {
                QFile f(p.picture());
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                ASSERT_EQ(f.write(held), held.size());
            }
            if (kind == Picture::Unreadable) {
                ASSERT_TRUE(QFile::setPermissions(p.picture(), {}));
            }
            if (kind == Picture::TooLargeToRead) {
                ASSERT_EQ(::truncate(QFile::encodeName(p.picture()).constData(), kTooLargeToRead), 0);
                held = QByteArray();
            }
            grabs.emplace_back(p, held);
        }

        // Twice, as two launches would: the second finds nothing to do or say.
        for (int launch = 0; launch < 2; ++launch) {
            delivery->recoverGrabs();
            ASSERT_TRUE(test::waitFor([&] {
                return std::none_of(grabs.begin(), grabs.end(), [](const auto& g) { return QFileInfo::exists(g.first.record); });
            }));
            test::spin(100);
        }
        for (const auto& [p, held] : grabs) EXPECT_FALSE(QFileInfo::exists(p.picture()));
        EXPECT_EQ(store->count(), c.rows);
        EXPECT_EQ(files(saved), c.savedFiles);
        if (c.grabs.front() == Picture::Huge) {
            // Saved and copied as the PNG it is, though the format asked for
            // was JPEG; after the small one.
            EXPECT_EQ(bytes(saved + QStringLiteral("/shot 2.png")), huge);
            const auto rows = store->listRecent(10);
            ASSERT_TRUE(rows);
            const int hugeCopies = int(std::count_if(rows->begin(), rows->end(), [&](const CaptureRecord& r) {
                return r.imagePath && bytes(*r.imagePath) == huge;
            }));
            EXPECT_EQ(hugeCopies, 1);
        }
        if (c.grabs.front() == Picture::ZeroSaved) {
            EXPECT_EQ(bytes(saved + QStringLiteral("/shot.png")), QByteArray(png.size(), 'x'));
            EXPECT_EQ(bytes(saved + QStringLiteral("/shot 2.png")), png);
        }
        if (c.grabs.front() == Picture::ZeroCopy) {
            const auto rows = store->listRecent(10);
            ASSERT_TRUE(rows && rows->size() == 1);
            ASSERT_TRUE(rows->front().imagePath);
            EXPECT_EQ(bytes(*rows->front().imagePath), png);
            EXPECT_EQ(bytes(images + QStringLiteral("/20261215-081005250-image.png")), QByteArray(png.size(), 'y'));
        }
        const QStringList handed = files(handedDir);
        ASSERT_EQ(handed.size(), c.handed) << handed.join(' ').toStdString();
        QList<QByteArray> handedBytes, heldBytes;
        for (const QString& name : handed) {
            // Its owner's to read and write, whatever its mode was.
            EXPECT_EQ(QFileInfo(handedDir + QLatin1Char('/') + name).permissions() & (QFileDevice::ReadOwner | QFileDevice::WriteOwner),
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner) << name.toStdString();
            if (QFileInfo(handedDir + QLatin1Char('/') + name).size() == kTooLargeToRead)
                handedBytes << QByteArray();  // moved, never read
            else
                handedBytes << bytes(handedDir + QLatin1Char('/') + name);
        }
        if (c.handed > 0)
            for (const auto& [p, held] : grabs) heldBytes << held;
        std::sort(handedBytes.begin(), handedBytes.end());
        std::sort(heldBytes.begin(), heldBytes.end());
        EXPECT_EQ(handedBytes, heldBytes);
        if (c.handed == 0) {
            EXPECT_TRUE(notices.empty());
            continue;
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].first, c.handed == 1 ? QStringLiteral("Grab kept aside") : QStringLiteral("Grabs kept aside"));
        EXPECT_TRUE(notices[0].second.contains(QStringLiteral("\u201CRecovered Grabs\u201D"))) << notices[0].second.toStdString();
        if (c.handed > 1) {
            EXPECT_TRUE(notices[0].second.startsWith(QString::number(c.handed)));
        }
    }
}

// Grabs whose picture must be handed over while "Recovered Grabs" cannot be
// used (a link or a file in its place) wait beside their records, said once
// a launch however often the launch looks; nothing goes through the link;
// once the folder can be used they are handed over, said as such.
TEST_F(DeliveryTest, GrabsWaitingForRecoveredGrabsAreSaidOnceALaunch) {
    const QString handedDir = AppPaths::appSupportDir() + QStringLiteral("/Recovered Grabs");
    const QByteArray png = *ImageWriter::pngData(picture(30, 20));
    std::vector<std::pair<QString, QString>> notices;
    delivery->env().notice = [&notices](const QString& title, const QString& text) { notices.emplace_back(title, text); };
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link in its place" : "a file in its place");
        QDir(handedDir).removeRecursively();
        QFile::remove(handedDir);
        const QString elsewhere = test::freshDir(QStringLiteral("not-ours"));
        if (link) {
            ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(handedDir).constData()), 0);
        } else {
            ASSERT_TRUE(files::createExclusive(handedDir, "a file"));
        }
        notices.clear();
        std::vector<GrabRecord> grabs;
        for (int i = 0; i < 2; ++i) {
            GrabRecord p = GrabRecord::make(store->dbDirectory());
            p.kind = QStringLiteral("image");
            p.date = QDateTime::currentDateTimeUtc();
            ASSERT_TRUE(p.keep(png));
            QFile f(p.picture());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(png.left(png.size() / 2));  // cut short: it is to be handed over
            grabs.push_back(p);
        }
        const auto settled = [] { return test::waitFor([] { return readsUnderWay() == 0; }) && (test::spin(100), true); };
        const auto launch = std::make_shared<LaunchRecovery>();
        for (int look = 0; look < 2; ++look) {
            delivery->recoverGrabs(launch);
            ASSERT_TRUE(settled());
        }
        for (const GrabRecord& p : grabs) {
            EXPECT_TRUE(QFileInfo::exists(p.record));
            EXPECT_TRUE(QFileInfo::exists(p.picture()));
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].first, QStringLiteral("Grabs waiting"));
        EXPECT_TRUE(notices[0].second.startsWith(QStringLiteral("2 grabs"))) << notices[0].second.toStdString();
        EXPECT_TRUE(notices[0].second.contains(QStringLiteral("\u201CRecovered Grabs\u201D")));
        EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // The next launch says it again.
        delivery->recoverGrabs(std::make_shared<LaunchRecovery>());
        ASSERT_TRUE(settled());
        EXPECT_EQ(notices.size(), 2u);
        // The folder can be used: both are handed over.
        QFile::remove(handedDir);
        notices.clear();
        delivery->recoverGrabs(std::make_shared<LaunchRecovery>());
        // Said once the pass is through (its read may start after a look
        // at the reads under way).
        ASSERT_TRUE(test::waitFor([&] { return !notices.empty(); }));
        for (const GrabRecord& p : grabs) EXPECT_FALSE(QFileInfo::exists(p.record));
        EXPECT_EQ(QDir(handedDir).entryList(QDir::Files).size(), 2);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].first, QStringLiteral("Grabs kept aside"));
    }
    QDir(handedDir).removeRecursively();
}

// A grab whose save folder cannot be written says "Save failed" once: the
// grab is in the History, and its save waits, without a word at the next
// launch, until the folder can be written or another is chosen, where it
// then lands, once.
TEST_F(DeliveryTest, ASaveFolderThatCannotBeWrittenIsSaidOnceAndTheGrabWaitsForIt) {
    // A folder nobody may write in, root included.
    QString refusing = QStringLiteral("/sys/kernel");
    if (::getuid() != 0) {
        refusing = test::freshDir(QStringLiteral("read-only"));
        ASSERT_EQ(::chmod(QFile::encodeName(refusing).constData(), 0555), 0);
    }
    ASSERT_TRUE(QFileInfo(refusing).isDir());
    defaults->set(QStringLiteral("saveFolder"), refusing);
    const QImage grab = picture(40, 30);
    const QByteArray png = *ImageWriter::pngData(grab);
    GrabRecord p = GrabRecord::make(store->dbDirectory());
    p.kind = QStringLiteral("image");
    p.date = QDateTime::currentDateTimeUtc();
    p.save = GrabRecord::Save{refusing, QStringLiteral("shot"), SaveFormat::Png};
    ASSERT_TRUE(p.keep(png));
    const auto settled = [] { return test::waitFor([] { return readsUnderWay() == 0; }) && (test::spin(100), true); };
    const auto alertShown = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text() == QStringLiteral("Save failed"))
                return true;
        return false;
    };

    delivery->recoverGrabs();
    EXPECT_TRUE(closeAlert(QStringLiteral("Save failed")));
    ASSERT_TRUE(settled());
    EXPECT_EQ(store->count(), 1);
    ASSERT_TRUE(QFileInfo::exists(p.record));
    // The next launch: the same folder, not said again.
    delivery->recoverGrabs();
    ASSERT_TRUE(settled());
    test::spin(300);
    EXPECT_FALSE(alertShown());
    EXPECT_TRUE(QFileInfo::exists(p.record));
    EXPECT_EQ(store->count(), 1);
    // The user chooses another folder: the grab is saved there, once.
    const QString chosen = test::freshDir(QStringLiteral("chosen"));
    defaults->set(QStringLiteral("saveFolder"), chosen);
    delivery->recoverGrabs();
    ASSERT_TRUE(test::waitFor([&] { return !QFileInfo::exists(p.record); }));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(alertShown());
    EXPECT_EQ(QDir(chosen).entryList(QDir::Files), QStringList{QStringLiteral("shot.png")});
    QFile f(chosen + QStringLiteral("/shot.png"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), png);
    EXPECT_EQ(store->count(), 1);
    delivery->recoverGrabs();
    ASSERT_TRUE(settled());
    EXPECT_EQ(QDir(chosen).entryList(QDir::Files).size(), 1);
}

// A quit while a launch saves a large grab as JPEG is no crash: the record's
// mark goes the moment the quit stops the launch, nothing is handed over or
// said, and the quit does not wait for the encoding; the next launch saves
// the grab, once, with one row, as a launch that was not quit does.
TEST_F(DeliveryTest, AQuitDuringALaunchsFinishingLeavesTheGrabForTheNextLaunch) {
    const QString saved = dir + QStringLiteral("/saved");
    const QString handedDir = AppPaths::appSupportDir() + QStringLiteral("/Recovered Grabs");
    const QByteArray large = hugePng(9000, 9000);
    std::vector<std::pair<QString, QString>> notices;
    delivery->env().notice = [&notices](const QString& title, const QString& text) { notices.emplace_back(title, text); };
    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit ? "quit while its JPEG is made" : "not quit");
        QDir(saved).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(saved));
        QDir(handedDir).removeRecursively();
        freshStore();
        notices.clear();
        GrabRecord p = GrabRecord::make(store->dbDirectory());
        p.kind = QStringLiteral("image");
        p.date = QDateTime::currentDateTimeUtc();
        p.save = GrabRecord::Save{saved, QStringLiteral("shot"), SaveFormat::Jpeg};
        ASSERT_TRUE(p.keep(large));

        const auto launch = std::make_shared<LaunchRecovery>();
        delivery->recoverGrabs(launch);
        if (quit) {
            // The clock held where the JPEG is being made: the record marked.
            ASSERT_TRUE(test::waitFor([&] {
                const std::optional<GrabRecord> now = GrabRecord::read(p.record);
                return now && now->finishing;
            }, 30000));
            launch->stop();
            const std::optional<GrabRecord> now = GrabRecord::read(p.record);
            ASSERT_TRUE(now);
            EXPECT_FALSE(now->finishing);
            ASSERT_TRUE(test::waitFor([] { return readsUnderWay() == 0; }, 60000));
            test::spin(100);
            ASSERT_TRUE(QFileInfo::exists(p.record));
            EXPECT_FALSE(GrabRecord::read(p.record)->finishing);
            EXPECT_TRUE(notices.empty());
            EXPECT_FALSE(QFileInfo::exists(handedDir) && !QDir(handedDir).isEmpty());
            EXPECT_EQ(store->count(), 0);
            delivery->recoverGrabs(std::make_shared<LaunchRecovery>());
        }
        ASSERT_TRUE(test::waitFor([&] { return !QFileInfo::exists(p.record); }, 60000));
        ASSERT_TRUE(test::waitFor([] { return readsUnderWay() == 0; }, 60000));
        test::spin(100);
        EXPECT_EQ(QDir(saved).entryList(QDir::Files), QStringList{QStringLiteral("shot.jpg")});
        EXPECT_EQ(QImageReader(saved + QStringLiteral("/shot.jpg")).size(), QSize(9000, 9000));
        EXPECT_EQ(store->count(), 1);
        EXPECT_TRUE(notices.empty());
        EXPECT_FALSE(QFileInfo::exists(handedDir) && !QDir(handedDir).isEmpty());
    }
}

// A launch whose attempt ends without a crash leaves no mark behind: a
// grab kept for a later launch is tried again there.
TEST_F(DeliveryTest, AGrabKeptForALaterLaunchIsNotMarkedAsBeingFinished) {
    const QString share = dir + QStringLiteral("/share-away");
    QDir(share).removeRecursively();
    GrabRecord p = GrabRecord::make(store->dbDirectory());
    p.kind = QStringLiteral("image");
    p.date = QDateTime::currentDateTimeUtc();
    p.save = GrabRecord::Save{share, QStringLiteral("shot"), SaveFormat::Png};
    ASSERT_TRUE(p.keep(*ImageWriter::pngData(picture(20, 20))));
    delivery->recoverGrabs();
    ASSERT_TRUE(test::waitFor([&] { return store->count() == 1; }));
    test::spin(100);
    const std::optional<GrabRecord> now = GrabRecord::read(p.record);
    ASSERT_TRUE(now);
    EXPECT_FALSE(now->finishing);
    EXPECT_TRUE(QFileInfo::exists(p.record));
}

// With the folder of grabs to finish refused (a link, or a FIFO, in its
// place), grabs go on without their records: said once, however many, and
// nothing is written through what stands there.
TEST_F(DeliveryTest, GrabsThatCannotBeKeptForALaterLaunchAreSaidOnce) {
    const QString folder = GrabRecord::folder(store->dbDirectory());
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link");
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        const QString elsewhere = test::freshDir(QStringLiteral("not-ours"));
        ASSERT_EQ(fifo ? ::mkfifo(QFile::encodeName(folder).constData(), 0600)
                       : ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder).constData()),
                  0);
        remakeDelivery();
        std::vector<std::pair<QString, QString>> notices;
        delivery->env().notice = [&notices](const QString& title, const QString& text) { notices.emplace_back(title, text); };
        for (int i = 0; i < 3; ++i) {
            const size_t n = attached.size();
            ASSERT_TRUE(delivery->deliverImage(picture(), target(), QStringLiteral("image"), CaptureMethod::Area, std::nullopt));
            ASSERT_TRUE(test::waitFor([&] { return attached.size() == n + 1; }));
            EXPECT_TRUE(attached.back().historyID);
        }
        test::spin(100);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].first, QStringLiteral("Grabs not kept safe"));
        EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).isEmpty());
        ThumbnailStack::shared().dismiss();
        QFile::remove(folder);
    }
}

namespace {

// Another program (the sqlite3 shell) holding the History's write lock, as
// a browser of the file or a backup would, until it is let go.
class HistoryHolder {
public:
    explicit HistoryHolder(const QString& db) {
        shell_.setProcessChannelMode(QProcess::MergedChannels);
        shell_.start(QStringLiteral("sqlite3"), {db});
        shell_.write("BEGIN IMMEDIATE;\nSELECT 'held';\n");
        held_ = test::waitFor([this] {
            out_ += shell_.readAll();
            return out_.contains("held") || shell_.state() == QProcess::NotRunning;
        }) && out_.contains("held");
    }
    ~HistoryHolder() { letGo(); }
    bool held() const { return held_; }
    // The hold goes with the program.
    void letGo() {
        if (shell_.state() == QProcess::NotRunning) return;
        shell_.kill();
        shell_.waitForFinished();
    }

private:
    QProcess shell_;
    QByteArray out_;
    bool held_ = false;
};

} // namespace

// A grab's row refused because another program holds the History (past the
// store's 5 s busy timeout): the grab's file is saved and the copy written,
// "not in the History yet" is said once, and its record stays beside the
// History naming the copy (its pixels go: the copy holds the picture). Once
// the other program lets go the row is made, in this run or by the next
// start, and only once: the record goes, a later start adds nothing. (The
// record used to go whatever became of the row: the row never came.)
TEST_F(DeliveryTest, ARowRefusedWhileAnotherProgramHoldsTheHistoryIsMadeOnceItLetsGo) {
    defaults->set(QStringLiteral("saveEveryGrab"), true);
    const QString db = dir + QStringLiteral("/history.sqlite");
    const QString laterSaid =
        QStringLiteral("This grab is not in the History yet: another program is using it. It is added once the History is free.");
    enum class LetGo { whileItRuns, beforeTheNextStart, afterTheNextStartsPass };
    const struct {
        const char* name;
        LetGo when;
    } cases[] = {
        {"let go while the program runs", LetGo::whileItRuns},
        {"held past a quit, let go before the next start", LetGo::beforeTheNextStart},
        {"held past the next start's pass, let go after it", LetGo::afterTheNextStartsPass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshStore();
        remakeDelivery();
        QStringList said;
        const auto hear = [this, &said] {
            delivery->env().historyFailed = [&said](const QString& sentence) { said << sentence; };
        };
        hear();
        const QString records = GrabRecord::folder(store->dbDirectory());
        const auto recordsLeft = [&records] {
            return QDir(records).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        };
        auto holder = std::make_unique<HistoryHolder>(db);
        ASSERT_TRUE(holder->held());

        const size_t n = attached.size();
        ASSERT_TRUE(delivery->deliverImage(picture(), target(), QStringLiteral("image"), CaptureMethod::Area, std::nullopt));
        // The store waits its busy timeout before it refuses.
        ASSERT_TRUE(test::waitFor([&] { return attached.size() == n + 1; }, 30000));
        const Delivery::Attachment a = attached.back();
        EXPECT_FALSE(a.historyID);
        EXPECT_TRUE(a.historyLater);
        EXPECT_FALSE(a.historyError);
        ASSERT_TRUE(a.savedPath);
        EXPECT_TRUE(QFileInfo(*a.savedPath).isFile());
        EXPECT_EQ(said.join(u'|').toStdString(), laterSaid.toStdString());
        // The record waits, naming the copy; no pixels beside it.
        const QStringList left = recordsLeft();
        ASSERT_EQ(left.size(), 1) << left.join(' ').toStdString();
        const std::optional<GrabRecord> waiting = GrabRecord::read(records + u'/' + left.front());
        ASSERT_TRUE(waiting && waiting->copy);
        EXPECT_TRUE(QFileInfo(*waiting->copy).isFile());
        EXPECT_EQ(store->count(), 0);

        if (c.when == LetGo::whileItRuns) {
            holder->letGo();
        } else {
            // The quit: the delivery and its tries go; the record stays.
            delivery.reset();
            if (c.when == LetGo::beforeTheNextStart) holder->letGo();
            remakeDelivery();
            hear();
            delivery->recoverGrabs();
            if (c.when == LetGo::afterTheNextStartsPass) {
                // The start's pass waits its busy timeout too, says it once
                // more, and leaves the record.
                ASSERT_TRUE(test::waitFor([&] { return said.size() == 2; }, 30000));
                EXPECT_EQ(said.back().toStdString(), laterSaid.toStdString());
                EXPECT_EQ(recordsLeft(), left);
                holder->letGo();
            }
        }
        ASSERT_TRUE(test::waitFor([&] { return store->count() == 1 && recordsLeft().isEmpty(); }))
            << recordsLeft().join(' ').toStdString();
        const auto rows = store->listRecent(10);
        ASSERT_TRUE(rows && rows->size() == 1);
        EXPECT_EQ(rows->front().imagePath, waiting->copy);
        EXPECT_EQ(rows->front().rect, QStringLiteral("0,0 64x48"));
        EXPECT_EQ(QImage(*waiting->copy).convertToFormat(QImage::Format_RGB32),
                  picture().convertToFormat(QImage::Format_RGB32));
        // The grab's file stays the one saved; no second one.
        EXPECT_EQ(QDir(dir + QStringLiteral("/saved")).entryList(QDir::Files).size(), 1);

        // A start after that finds nothing to do.
        remakeDelivery();
        hear();
        delivery->recoverGrabs();
        ASSERT_TRUE(test::waitFor([] { return readsUnderWay() == 0; }));
        EXPECT_EQ(store->count(), 1);
        EXPECT_EQ(said.size(), c.when == LetGo::afterTheNextStartsPass ? 2 : 1);
        QDir(dir + QStringLiteral("/saved")).removeRecursively();
        ThumbnailStack::shared().dismiss();
    }
}

// A delivered grab leaves no record behind, whatever became of its row.
TEST_F(DeliveryTest, ADeliveredGrabLeavesNoRecord) {
    for (const bool save : {true, false}) {
        defaults->set(QStringLiteral("saveEveryGrab"), save);
        const size_t n = attached.size();
        ASSERT_TRUE(
            delivery->deliverImage(picture(), target(), QStringLiteral("image"), CaptureMethod::Area, std::nullopt));
        ASSERT_TRUE(test::waitFor([&] { return attached.size() == n + 1; }));
        EXPECT_TRUE(attached.back().historyID);
    }
    EXPECT_TRUE(QDir(GrabRecord::folder(store->dbDirectory())).entryList(QDir::Files | QDir::Hidden).isEmpty());
    ThumbnailStack::shared().dismiss();
}

// Pin and Copy Text write the copy first and then the row; with no History
// there is no row for a copy, so none is written.
TEST_F(DeliveryTest, APictureRowWritesItsCopyOnlyForAHistory) {
    const QString images = AppPaths::imagesDir();
    QDir().mkpath(images);
    const QStringList before = QDir(images).entryList(QDir::Files | QDir::Hidden);
    const auto recorded = delivery->recordPicture(QStringLiteral("pin_image"), std::nullopt, picture(), target());
    ASSERT_TRUE(recorded);
    EXPECT_GT(QFile(recorded->copy).size(), 0);
    EXPECT_EQ(QDir(images).entryList(QDir::Files | QDir::Hidden).size(), before.size() + 1);
    delivery->env().history.reset();
    EXPECT_FALSE(delivery->recordPicture(QStringLiteral("pin_image"), std::nullopt, picture(), target()));
    EXPECT_EQ(QDir(images).entryList(QDir::Files | QDir::Hidden).size(), before.size() + 1);
}

TEST_F(DeliveryTest, ANullPictureIsRefusedAndNothingIsStored) {
    EXPECT_FALSE(delivery->deliverImage(QImage(), target(), QStringLiteral("image"), CaptureMethod::Screen, std::nullopt));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(store->count(), 0);
}

} // namespace
} // namespace tw
