#pragma once
// A grab kept on disk from before anybody sees it until every part of it is
// stored (grab_recovery.h finishes at launch what a quit, a kill or a lost
// X connection cut short, from what this keeps).
//
// Keeping (on the delivery's pool, before the grab's card shows and the
// clipboard offers it): the grab's pixels as they are, then its record,
// beside the History (GrabRecord). The record then hears what becomes
// known (the application's name, which the stamp text and the save's name
// may say) and each file's name before the file takes it; once every part
// is stored, record and pixels go (KeptGrab). A grab anybody saw is never
// lost to an end of the program: no step after its keeping is needed to
// get it back.
//
// The record (GrabRecord) and the grab's pixels lie beside the History's
// database, written before the card shows or a paste can have the grab.
// Whatever a quit, a kill or a lost X connection cuts short after that,
// the next launch finishes from them: the file in the save folder (when
// "Save every grab" asked for one), the History's copy and the row, each
// once. The pixels are kept as they are in memory, their layout in the
// record: nothing to encode, and one write; the PNG made of them at a
// launch takes their place. The record names each file before the file
// takes its name, with the identity it will have there, so a file of that
// name that is not the grab's is never taken for it. Both go once the grab
// is stored. The records' folder is ours alone: a link or anything else in
// its place is refused, and every look, read and removal in it goes
// through the folder opened. Any thread.
#include "core/save_format.h"
#include "system/files.h"
#include "system/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tw {

struct GrabRecord {
    // The save "Save every grab" asked for, as it was at the grab.
    struct Save {
        QString folder;
        QString stem;
        SaveFormat format = SaveFormat::Auto;
    };

    QString record; // the record's own path
    QString kind;   // "image" or "stitch"
    QDateTime date; // when the grab was delivered; the row's time
    std::optional<QString> rect;
    std::optional<QString> screen;
    std::optional<QString> stamp;
    std::optional<Save> save;
    // The file in the save folder, once its name is chosen.
    std::optional<QString> saved;
    std::optional<files::FileIdentity> savedAs;
    // The History's copy in the images folder, once its name is chosen.
    std::optional<QString> copy;
    std::optional<files::FileIdentity> copyAs;
    // The file in "Recovered Grabs" its picture is handed over as, once its
    // name is chosen: a launch killed before the picture here went finds
    // it handed, and hands it over no second time.
    std::optional<QString> handed;
    std::optional<files::FileIdentity> handedAs;
    // The folder whose failed save was said: said once, the grab waits for
    // that folder (or another chosen since) without a word.
    std::optional<QString> saveFailSaid;
    // A launch's step that decodes or encodes the grab's picture is under
    // way: found so at a launch, that step ended the program.
    bool finishing = false;
    // How the kept pixels lie in their file, and their colour space (an ICC
    // profile) when they have one.
    struct Layout {
        int width = 0;
        int height = 0;
        qsizetype bytesPerLine = 0;
        QImage::Format format = QImage::Format_RGB32;
        // Where the first row begins: a grab's own file may hold more.
        qsizetype offset = 0;
    };
    std::optional<Layout> layout;
    std::optional<QByteArray> icc;

    // The records' folder beside the History's database.
    static QString folder(const QString& databaseFolder);
    // That folder opened, made when `make`, and closed to other users;
    // refused when it is not a folder of ours (a link in its place is never
    // followed).
    [[nodiscard]] static Result<files::OwnFolder> openFolder(const QString& folder, bool make);
    // A fresh record in that folder (not written).
    static GrabRecord make(const QString& databaseFolder);
    // The grab's PNG beside the record.
    QString picture() const;
    // The grab's pixels beside the record.
    QString pixelsPath() const;
    // Writes the grab's PNG, then the record: a record is there only with
    // its picture whole. Each survives a kill of the program (not a power
    // cut: they are not synced, so a paste never waits on the disk).
    [[nodiscard]] Result<void> keep(const QByteArray& png) const;
    // The same for the grab's pixels, as they are in memory (no encoding to
    // wait for): 32 bits a pixel, their layout and colour space noted in
    // the record. A grab made into a file is kept by naming that file
    // (nothing is written), any other picture copied into one first;
    // only where no such file can be made are the pixels written out.
    enum class PixelsKept { named, copied, written };
    [[nodiscard]] Result<PixelsKept> keepPixels(const QImage& image);
    // The picture of kept pixels, by the record's layout and colour space;
    // nothing when the bytes do not fit it (damaged).
    std::optional<QImage> pixelsPicture(const QByteArray& bytes) const;
    // A BMP of a picture (32 bits a pixel, straight alpha), which any viewer
    // opens: kept pixels handed to the user are handed over as one.
    static QByteArray bmpOf(const QImage& image);
    // Writes the record again, whole or not at all.
    [[nodiscard]] Result<void> write() const;
    // A record in the opened folder, by its file name; nothing when it is
    // unreadable or names what no grab writes.
    static std::optional<GrabRecord> read(const files::OwnFolder& folder, const QString& name);
    static std::optional<GrabRecord> read(const QString& record);
    // The record, then its picture and pixels (in the opened folder, or the
    // record's own).
    void remove(const files::OwnFolder& folder) const;
    void remove() const;
    // The record's file name, its picture's and its pixels'.
    QString recordName() const;
    QString pictureName() const;
    QString pixelsName() const;
    // The picture's and the pixels' names beside a record of that name.
    static QString pictureOf(const QString& recordName);
    static QString pixelsOf(const QString& recordName);
    // The records' file names in the folder.
    static QStringList records(const files::OwnFolder& folder);
    // The pictures and pixels in the folder whose record is not among
    // `records`: what a kill left between writing them and the record.
    static QStringList strayPictures(const files::OwnFolder& folder, const QStringList& records);
};

class KeptGrab {
public:
    // Keeps the grab: its pixels, then `record` (made by GrabRecord::make
    // and filled in). An error says why it could not be kept; the grab then
    // goes on without.
    [[nodiscard]] static Result<KeptGrab> keep(GrabRecord record, const QImage& pixels);

    // Writes the record again once `change` has told it what became known.
    void change(const std::function<void(GrabRecord&)>& change);
    // The record hears a file's name and identity before the file takes it.
    files::Choosing naming(std::optional<QString> GrabRecord::*path,
                           std::optional<files::FileIdentity> GrabRecord::*identity);
    // Every part of the grab is stored (or given up): record and pixels go.
    void done();
    // Every part is stored but the row, which another program's hold on the
    // History refused: the copy the record names holds the picture from now
    // on, so the pixels go, and a save that failed (said already) is not
    // made again. The record stays for the row, made by a later pass
    // (grab_recovery::finishAtLaunch). Returns the record's file name.
    QString waitForRow();

    // The words of a grab that could not be kept (said once a run).
    static QString failedTitle();
    static QString failedText(const QString& why);

private:
    explicit KeptGrab(GrabRecord record);
    // Shared with the naming callbacks, which may outlive a move.
    std::shared_ptr<GrabRecord> record_;
};

} // namespace tw
