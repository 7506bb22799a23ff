#pragma once
// A private sound server for tests: PulseAudio started in the test's own
// runtime folder with a null output ("tw_null", whose monitor is the
// computer's sound) and, when asked, an input standing in for a microphone
// ("tw_mic": the monitor of a second null output, "tw_micsink", offered as
// an ordinary input, so it hears what is played into that output in real
// time). It dies with the test and is never autospawned.
#include <QProcess>
#include <QString>
#include <memory>
#include <vector>

namespace tw::test {

class PrivateSoundServer {
public:
    explicit PrivateSoundServer(bool withMicrophone = true);
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Whether the server answered; why not otherwise.
    bool ok() const { return ok_; }
    QString error() const { return error_; }
    // Plays a sine tone into an output and returns once it was played.
    bool play(double hz, double seconds, double amplitude = 0.5, const QString& output = QStringLiteral("tw_null"));
    // Starts playing without waiting; the player ends with the server.
    bool playInBackground(double hz, double seconds, double amplitude = 0.5,
                          const QString& output = QStringLiteral("tw_null"));
    // Ends the server now (as a crash would).
    void kill();
    // Runs pactl against the server; its exit code.
    int pactl(const QStringList& args);

private:
    QString toneFile(double hz, double seconds, double amplitude);
    std::unique_ptr<QProcess> server_;
    std::vector<std::unique_ptr<QProcess>> players_;
    QString dir_;
    bool ok_ = false;
    QString error_;
};

// Points the sound client at a socket where nothing listens, for the takes
// made without any sound server; restores the previous value when it goes.
class NoSoundServer {
public:
    NoSoundServer();
    ~NoSoundServer();

private:
    QByteArray previous_;
    bool had_ = false;
};

} // namespace tw::test
