#pragma once
// The one road every still grab takes once its picture exists. On the GUI
// thread the picture is brought to 8 bits and stamped when asked, and its
// PNG encoding starts on a pool. On a thread of its own the grab is kept
// on disk first, its pixels and a record beside the History
// (grab_keeping.h; a grab made into a file is kept by naming the file):
// only then does the clipboard offer it (the PNG handed over once made)
// and its card (or, with cards off, a banner) show, so a quit, a kill or a
// lost X connection at any moment after never loses a grab anybody saw.
// Then, on a pool: the application name; the save into the save folder (first:
// it is what the user waits for), the copy in `images` (the same PNG bytes)
// and the history row; the record and the pixels go, but for a row refused
// because another program holds the History: then the record stays, naming
// the copy, and the row is tried again later (recoverGrabs). Back on the GUI thread
// the results are attached to the shot's card by its id; a failed save
// takes back the card's "saved", and a grab the History could not take
// (its row or its copy refused) is said in a banner. Cards show in the
// order of their grabs.
#include "core/captured_shot.h"
#include "core/naming_context.h"
#include "platform/windows.h"
#include "system/files.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <tl/expected.hpp>

class QTimer;

namespace tw {

class Banner;
class Defaults;
class SerialQueue;
namespace grab_recovery {
struct Launch;
}
class HistoryStore;
class LaunchRecovery;
struct HistoryError;

class Delivery : public QObject {
    Q_OBJECT
public:
    // What the background stage found, handed back on the GUI thread.
    struct Attachment {
        uint64_t shotID = 0;
        QDateTime date;
        std::optional<int64_t> historyID;
        std::optional<QString> savedPath;
        std::optional<QString> appName;
        std::optional<QString> saveError;
        // Why the grab has no History row (a row the store refused), in the
        // words of the banner: "the disk is full".
        std::optional<QString> historyError;
        // Its row waits: another program held the History. The grab's record
        // stays beside it and the row is made once it lets go.
        bool historyLater = false;
    };

    // Where a delivery reads from and what it talks to.
    struct Env {
        Defaults* defaults = nullptr;  // the standard store when none
        std::shared_ptr<HistoryStore> history;
        // Area grabs: the snapshot's window list when read at most 120 s ago.
        std::function<std::optional<WindowList>()> recentList;
        // A fresh window list; called on the GUI thread and on the pool.
        std::function<std::optional<WindowList>()> freshList;
        // Height of the main screen's frame (GUI thread).
        std::function<double()> mainHeight;
        // Burns the stamp into the picture; nothing means no stamp was made.
        std::function<std::optional<QImage>(const QImage&, const StampSpec&)> burn;
        // Shows what was copied: the shared card stack's card, or a banner
        // when cards are off ("showThumbnail").
        std::function<void(const CapturedShot&)> present;
        // Hands the background stage's results to the card of the shot (by
        // its id) on the GUI thread; the shared card stack by default.
        std::function<void(const Attachment&)> attach;
        // Says on the GUI thread that a grab is not in the History, with the
        // sentence; the History banner (HistoryNotice::show) by default.
        std::function<void(const QString& sentence)> historyFailed;
        // Says once on the GUI thread what became of grabs that could not be
        // kept or finished as usual (their pictures handed to the user at
        // launch, a folder that refuses their records); a banner by default.
        std::function<void(const QString& title, const QString& text)> notice;
        // Recognises the text of a grab in the background (when text search is
        // on); the path is the row's picture copy, when one was written.
        std::function<void(const QImage&, int64_t rowID, const std::optional<QString>& copyPath)> indexText;
        std::function<bool()> textIndexEnabled;
        // Encodes the delivered picture as PNG (on the encodes' pool by
        // default); a check holds it.
        std::function<PngData(const QImage&)> encode;
    };

    explicit Delivery(Env env, QObject* parent = nullptr);
    ~Delivery() override;

    // GUI thread. False when the picture cannot be delivered (nothing copied).
    bool deliverImage(const QImage& picture, const CaptureTarget& target, const QString& kind,
                      CaptureMethod method, const std::optional<QString>& appName);

    // Any thread. Writes the shot into the save folder under its templated
    // name, never replacing a file: a taken name steps " 2", " 3"...
    // `choosing` hears the name just before the file takes it.
    static tl::expected<QString, QString> writeToFolder(const CapturedShot& shot, Defaults& defaults,
                                                        const files::Choosing& choosing = {});

    // At launch (GUI thread): finishes on a pool the grabs that a quit, a
    // kill or a lost X connection cut short, from what they kept beside the
    // History (grab_recovery.h), telling the user through this delivery's
    // env. A quit (recovery->stop()) takes the marks back and is not waited
    // for. Rows that wait because another program holds the History, of
    // those grabs or of this run's, are tried again while the program runs
    // (after kRowRetry, twice as long each time it still holds it, up to
    // kRowRetryMost), in passes the same quit stops.
    void recoverGrabs(std::shared_ptr<LaunchRecovery> recovery = nullptr);
    static constexpr std::chrono::milliseconds kRowRetry{2000};
    static constexpr std::chrono::milliseconds kRowRetryMost{60000};

    // The history insert of Copy Text and Pin (GUI thread). A row the store
    // refuses takes its copy at `path` with it and is said as a grab's is.
    std::optional<int64_t> recordHistory(const QString& kind, const std::optional<QString>& text,
                                         const std::optional<QString>& path, const CaptureTarget& target,
                                         const std::optional<NamingContext>& naming);
    // The same for a picture whose copy is written first (GUI thread): a
    // copy that cannot be written is a row that failed, said as one the
    // store refuses. The row and its copy.
    struct Recorded {
        int64_t row = 0;
        QString copy;
    };
    std::optional<Recorded> recordPicture(const QString& kind, const std::optional<QString>& text,
                                          const QImage& picture, const CaptureTarget& target);

    // Hands the picture of a row written by recordHistory to the text
    // indexer, when text search is on, so the row holds the words it shows
    // as a grab's row does (GUI thread).
    void indexRow(const QImage& picture, int64_t rowID, const std::optional<QString>& copyPath);

    // The stamp of a grab from the user's settings.
    static StampSpec stampFor(const NamingContext& ctx, double scale, const Defaults& defaults);
    // A notice of a few lines (what a launch finished or kept, and where):
    // a banner of up to four lines, shown once the one on screen has gone.
    static void longNotice(const QString& title, const QString& text);
    // The banner's size text: "1920 × 1080".
    static QString sizeText(const QImage& picture);
    // "This grab could not be added to the History: the disk is full."
    static QString historyFailedSentence(const QString& reason);

    Env& env() { return env_; }

    // Observers (GUI thread): the shot once kept and shown, and its results
    // once attached.
    std::function<void(const CapturedShot&)> onShown;
    std::function<void(const Attachment&)> onAttached;

private:
    Defaults& defaults() const;
    // The grab `shotID` is kept (or could not be), its PNG in the making:
    // it shows, and so does every grab after it that waited for it.
    void kept(uint64_t shotID, const PngData& png);
    // Offers the grab on the clipboard and shows its card or banner.
    void show(const CapturedShot& shot);
    void attach(const Attachment& attachment);
    // What the finishing of kept grabs talks to; `sayAll` for a launch's pass,
    // which says what it finds (a retry says nothing twice).
    grab_recovery::Launch finishing(bool sayAll);
    // Rows owed for these records (GUI thread): tried again after a while.
    void oweRows(const QStringList& records);
    void retryRows();
    // A save that failed takes back the "saved" of the grab's banner, while
    // that banner is still the one on screen.
    void unsaySaved(uint64_t shotID);

    Env env_;
    // The banner of the last grab delivered with cards off, and its grab.
    std::weak_ptr<Banner> banner_;
    uint64_t bannerShot_ = 0;
    // A grab that could not be kept for a later launch was said (GUI thread).
    bool keepFailureSaid_ = false;
    CaptureMethod bannerMethod_ = CaptureMethod::Area;
    // Grabs being kept, in the order they were delivered: one shows once it
    // and those before it are kept, and then the rest of its storing
    // (`storing`, handed its PNG in the making) starts on a pool.
    // Results that come for a grab not shown yet wait with it.
    struct Waiting {
        CapturedShot shot;
        bool kept = false;
        std::optional<Attachment> attachment;
        std::function<void(const PngData&)> storing;
    };
    std::deque<Waiting> waiting_;
    // The grabs' keeping, one at a time in their order (work_threads.h).
    std::unique_ptr<SerialQueue> keeping_;
    // Records of grabs whose rows wait for the History, the pass trying them
    // again, and how long the next waits.
    std::shared_ptr<LaunchRecovery> recovery_;
    QStringList rowsOwed_;
    bool retrying_ = false;
    QTimer* retry_ = nullptr;  // a child
    std::chrono::milliseconds retryAfter_ = kRowRetry;
};

} // namespace tw
