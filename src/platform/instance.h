#pragma once
// One running instance per user session: a second start hands its arguments
// to the first over a local socket in $XDG_RUNTIME_DIR (folder 0700, the
// peer's uid checked) and exits.
#include <QObject>
#include <QStringList>

class QLocalServer;

namespace tw {

class Instance : public QObject {
    Q_OBJECT
public:
    explicit Instance(QObject* parent = nullptr);
    ~Instance() override;

    static QString socketPath();

    // Sends the arguments to a running instance; true when one took them.
    static bool handOff(const QStringList& args, int timeoutMs = 1000);
    // Starts listening; false when another instance already listens.
    bool listen();

Q_SIGNALS:
    void argumentsReceived(const QStringList& args);

private:
    void accept();
    QLocalServer* server_ = nullptr;
};

} // namespace tw
