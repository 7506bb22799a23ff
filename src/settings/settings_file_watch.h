#pragma once
// Notices when another process changes the settings file. The file is
// replaced atomically (a rename), so its folder is watched as well as the
// file; a folder that does not exist yet is waited for through its parent.
// Changes this process wrote are told apart by the file's identity (inode,
// size, modification time) taken after each of our own writes, so only
// other processes' changes are reported, once per burst. GUI thread only.
#include <QByteArray>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

namespace tw {

class SettingsFileWatch : public QObject {
    Q_OBJECT
public:
    explicit SettingsFileWatch(QString filePath, QObject* parent = nullptr);
    ~SettingsFileWatch() override;

    // The file as it is now was written by this process.
    void noteOwnWrite();

Q_SIGNALS:
    void changedElsewhere();

private:
    void arm();
    void look();

    QString path_;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* settle_ = nullptr;
    QByteArray seen_;
};

} // namespace tw
