#pragma once
// A private sound server for tests: PulseAudio started in the test's own
// runtime folder with a null output ("tw_null", whose monitor is the
// computer's sound) and, when asked, an input standing in for a microphone
// ("tw_mic"): either the monitor of a second null output, "tw_micsink",
// offered as an ordinary input, so it hears what is played into that output
// in real time; or a pipe the test feeds by hand (MicrophoneFeed), so it
// sends what the test says when the test says. It dies with the test and is
// never autospawned.
#include "tone_scan.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <memory>
#include <vector>

namespace tw::test {

class PrivateSoundServer {
public:
    enum class Microphone { none, heard, fed };
    explicit PrivateSoundServer(bool withMicrophone = true)
        : PrivateSoundServer(withMicrophone ? Microphone::heard : Microphone::none) {}
    explicit PrivateSoundServer(Microphone microphone);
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
    // The same with a pair of tones, each at `amplitude`.
    bool playInBackground(TonePair tones, double seconds, double amplitude = kToneAmplitude,
                          const QString& output = QStringLiteral("tw_null"));
    // The pipe a fed microphone reads; empty for the others.
    QString microphonePipe() const { return pipe_; }
    // Ends the server now (as a crash would).
    void kill();
    // Runs pactl against the server; its exit code.
    int pactl(const QStringList& args);

private:
    QString toneFile(const std::vector<double>& hz, double seconds, double amplitude);
    bool startPlayer(const QString& file, const QString& output);
    std::unique_ptr<QProcess> server_;
    std::vector<std::unique_ptr<QProcess>> players_;
    QString dir_;
    QString pipe_;
    bool ok_ = false;
    QString error_;
};

// What a fed microphone hears: a steady pair of tones at kToneAmplitude, sent
// into its pipe only when the test says, each time all that it heard since
// the last time (so it can send as it hears, or in bursts, or hold its
// sound back). Its clock starts with start(); nothing is heard before.
class MicrophoneFeed {
public:
    MicrophoneFeed(const QString& pipe, TonePair tones);
    ~MicrophoneFeed();
    MicrophoneFeed(const MicrophoneFeed&) = delete;
    MicrophoneFeed& operator=(const MicrophoneFeed&) = delete;

    void start();
    // Sends all that was heard and not yet sent; false when the pipe could
    // not be opened or did not take it within 10 s.
    bool sendHeard();
    // Seconds of sound sent so far, and heard so far.
    double sent() const { return double(sentFrames_) / kRate; }
    double heard() const;

private:
    static constexpr int kRate = 48000;
    TonePair tones_;
    int fd_ = -1;
    QElapsedTimer clock_;
    qint64 sentFrames_ = 0;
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
