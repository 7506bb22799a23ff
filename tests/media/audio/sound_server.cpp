/*
 * Gives a test its own pulseaudio process in a fresh folder, tones to play into it and a feed for
 * its microphone pipe. The constructor sets PULSE_SERVER for the whole process, starts the server
 * and polls until pactl gets an answer, so check ok() before going on. Tones go through a WAV file
 * to a paplay child, which is either waited for or kept in players_ until the destructor.
 * MicrophoneFeed writes floats straight into the pipe, paced by its own clock.
 */
#include "sound_server.h"

#include "support/test_env.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tw::test {

namespace {

QString socketPath(const QString& dir) { return dir + QStringLiteral("/native"); }

// Call it before start(). The modifier runs in the child just before exec, and the death signal
// survives exec. Linux sends it when the thread that started the child ends, so that thread has to
// outlive the process.
void dieWithTheTest(QProcess& p) {
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    p.setStandardOutputFile(QProcess::nullDevice());
}

} // namespace

PrivateSoundServer::PrivateSoundServer(Microphone microphone) {
    const bool withMicrophone = microphone != Microphone::none;
    dir_ = freshDir(QStringLiteral("pulse"));
    const QString socket = socketPath(dir_);
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + socket));
    server_ = std::make_unique<QProcess>();
    dieWithTheTest(*server_);
    server_->setStandardErrorFile(dir_ + QStringLiteral("/server.log"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir_);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_);
    env.remove(QStringLiteral("DISPLAY"));  // no X11 publishing of the server
    server_->setProcessEnvironment(env);
    // -n skips the default startup script, so only the modules named here are loaded. The idle
    // time of -1 keeps the server alive while no client is connected, and auth-anonymous lets
    // clients in without a cookie.
    QStringList args{QStringLiteral("--daemonize=no"),
                     QStringLiteral("-n"),
                     QStringLiteral("--use-pid-file=no"),
                     QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--realtime=no"),
                     QStringLiteral("--high-priority=no"),
                     QStringLiteral("--log-target=stderr"),
                     QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket),
                     QStringLiteral("--load=module-null-sink sink_name=tw_null rate=48000")};
    if (microphone == Microphone::heard)
        args << QStringLiteral("--load=module-null-sink sink_name=tw_micsink rate=48000")
             << QStringLiteral("--load=module-remap-source master=tw_micsink.monitor source_name=tw_mic");
    if (microphone == Microphone::fed) {
        // The server makes the pipe; it reads it only while it is recorded.
        pipe_ = dir_ + QStringLiteral("/microphone.pipe");
        args << QStringLiteral("--load=module-pipe-source source_name=tw_mic file=%1 format=float32le rate=48000 channels=2")
                    .arg(pipe_);
    }
    server_->start(QStringLiteral("pulseaudio"), args);
    if (!server_->waitForStarted(5000)) {
        error_ = QStringLiteral("pulseaudio did not start (is it installed?)");
        return;
    }
    QElapsedTimer t;
    t.start();
    // A started process is not yet a listening one: the socket must exist and pactl must get an
    // answer through it. The 10 s are checked only between rounds, so a slow pactl can stretch
    // them.
    while (t.elapsed() < 10000) {
        if (QFileInfo::exists(socket) && pactl({QStringLiteral("info")}) == 0) {
            // The null output as the default one, so its monitor is the computer's sound.
            pactl({QStringLiteral("set-default-sink"), QStringLiteral("tw_null")});
            if (withMicrophone) pactl({QStringLiteral("set-default-source"), QStringLiteral("tw_mic")});
            ok_ = true;
            return;
        }
        if (server_->state() == QProcess::NotRunning) break;
        QThread::msleep(50);
    }
    QFile log(dir_ + QStringLiteral("/server.log"));
    log.open(QIODevice::ReadOnly);
    error_ = QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(log.readAll().right(600));
}

// Players go before their server, and waitForFinished reaps each one. PULSE_SERVER ends up unset,
// whatever it held before.
PrivateSoundServer::~PrivateSoundServer() {
    for (const auto& p : players_) {
        p->kill();
        p->waitForFinished(3000);
    }
    kill();
    qunsetenv("PULSE_SERVER");
}

// Returns at once when nothing runs, so the destructor can call it again after a test did. ok()
// keeps its earlier answer.
void PrivateSoundServer::kill() {
    if (!server_ || server_->state() == QProcess::NotRunning) return;
    server_->kill();
    server_->waitForFinished(5000);
}

int PrivateSoundServer::pactl(const QStringList& args) {
    QByteArray out;
    return run(QStringLiteral("pactl"), args, &out, 10000);
}

QString PrivateSoundServer::toneFile(const std::vector<double>& hz, double seconds, double amplitude) {
    // 48 kHz stereo 16-bit WAV.
    const int rate = 48000;
    const int frames = int(seconds * rate);
    QByteArray pcm;
    pcm.resize(qsizetype(frames) * 4);
    auto* s = reinterpret_cast<int16_t*>(pcm.data());
    QString name = QStringLiteral("/tone");
    for (const double f : hz) name += QStringLiteral("-%1").arg(f);
    for (int i = 0; i < frames; ++i) {
        double sum = 0;
        for (const double f : hz) sum += std::sin(2 * M_PI * f * i / rate);
        // The tones add up before scaling, so amplitude times their number must stay within 1 or
        // the value may not fit 16 bits: two tones at 0.5 can just reach 32767.
        const auto v = int16_t(std::lround(sum * amplitude * 32767));
        s[2 * i] = v;
        s[2 * i + 1] = v;
    }
    const QString path = dir_ + name + QStringLiteral("-%1s.wav").arg(seconds);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QDataStream out(&f);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The size counts what follows it: 4 bytes for WAVE, 24 for the format chunk, 8 for the data
    // chunk's header, then the samples.
    out << quint32(36 + pcm.size());
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(2) << quint32(rate) << quint32(rate * 4) << quint16(4) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(pcm.size());
    // Raw writes ignore the stream's byte order, so the samples count on a little-endian machine.
    // The file is flushed and closed as f goes out of scope, before the caller can use the path.
    out.writeRawData(pcm.constData(), int(pcm.size()));
    return path;
}

bool PrivateSoundServer::play(double hz, double seconds, double amplitude, const QString& output) {
    QByteArray out;
    return run(QStringLiteral("paplay"), {QStringLiteral("--device=") + output, toneFile({hz}, seconds, amplitude)}, &out,
               int(seconds * 1000) + 10000) == 0;
}

bool PrivateSoundServer::playInBackground(double hz, double seconds, double amplitude, const QString& output) {
    return startPlayer(toneFile({hz}, seconds, amplitude), output);
}

bool PrivateSoundServer::playInBackground(TonePair tones, double seconds, double amplitude, const QString& output) {
    return startPlayer(toneFile({tones.low, tones.high}, seconds, amplitude), output);
}

bool PrivateSoundServer::startPlayer(const QString& file, const QString& output) {
    auto player = std::make_unique<QProcess>();
    dieWithTheTest(*player);
    player->setStandardErrorFile(QProcess::nullDevice());
    player->start(QStringLiteral("paplay"), {QStringLiteral("--device=") + output, file});
    const bool started = player->waitForStarted(5000);
    players_.push_back(std::move(player));
    return started;
}

MicrophoneFeed::MicrophoneFeed(const QString& pipe, TonePair tones) : tones_(tones) {
    // The server holds the pipe open for reading, so this never waits.
    fd_ = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

MicrophoneFeed::~MicrophoneFeed() {
    if (fd_ >= 0) ::close(fd_);
}

void MicrophoneFeed::start() { clock_.start(); }

double MicrophoneFeed::heard() const { return clock_.isValid() ? double(clock_.nsecsElapsed()) / 1e9 : 0; }

// The clock says how many frames are due, and those past sentFrames_ are made and written. With
// 4800 sent and 0.25 s heard, 12000 are due, so 7200 frames or 57600 bytes go out.
bool MicrophoneFeed::sendHeard() {
    if (fd_ < 0) return false;
    const auto due = qint64(heard() * kRate);
    std::vector<float> samples;
    samples.reserve(size_t(std::max<qint64>(0, due - sentFrames_)) * 2);
    // i counts from the start of the sound, not of this call, so the phase runs on smoothly from
    // one burst to the next.
    for (qint64 i = sentFrames_; i < due; ++i) {
        const double v = kToneAmplitude * (std::sin(2 * M_PI * tones_.low * double(i) / kRate) +
                                           std::sin(2 * M_PI * tones_.high * double(i) / kRate));
        samples.push_back(float(v));
        samples.push_back(float(v));
    }
    const auto* bytes = reinterpret_cast<const char*>(samples.data());
    size_t left = samples.size() * sizeof(float);
    QElapsedTimer waited;
    waited.start();
    // A non-blocking pipe write of up to PIPE_BUF bytes goes in whole or not at all. On Linux that
    // is 4096, a multiple of the 8-byte stereo frame.
    while (left > 0) {
        // No more than the pipe takes whole, so a frame is never split.
        const ssize_t n = ::write(fd_, bytes, std::min<size_t>(left, PIPE_BUF));
        if (n > 0) {
            bytes += n;
            left -= size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        // The pipe is full: the server reads it as it records.
        pollfd p{fd_, POLLOUT, 0};
        if (waited.elapsed() > 10000) return false;
        ::poll(&p, 1, 100);
    }
    // Moved only once everything is written, so after a failure sent() still gives the last
    // complete delivery.
    sentFrames_ = due;
    return true;
}

NoSoundServer::NoSoundServer() {
    // Kept apart from the value, as a variable set to nothing must come back as set, not as
    // missing.
    had_ = qEnvironmentVariableIsSet("PULSE_SERVER");
    previous_ = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + freshDir(QStringLiteral("nopulse")) +
                                              QStringLiteral("/native")));
}

NoSoundServer::~NoSoundServer() {
    if (had_) qputenv("PULSE_SERVER", previous_);
    else qunsetenv("PULSE_SERVER");
}

} // namespace tw::test
