#include "sound_server.h"

#include "support/test_env.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace tw::test {

namespace {

QString socketPath(const QString& dir) { return dir + QStringLiteral("/native"); }

void dieWithTheTest(QProcess& p) {
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    p.setStandardOutputFile(QProcess::nullDevice());
}

} // namespace

PrivateSoundServer::PrivateSoundServer(bool withMicrophone) {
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
    QStringList args{QStringLiteral("--daemonize=no"),
                     QStringLiteral("-n"),
                     QStringLiteral("--use-pid-file=no"),
                     QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--realtime=no"),
                     QStringLiteral("--high-priority=no"),
                     QStringLiteral("--log-target=stderr"),
                     QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket),
                     QStringLiteral("--load=module-null-sink sink_name=tw_null rate=48000")};
    if (withMicrophone)
        args << QStringLiteral("--load=module-null-sink sink_name=tw_micsink rate=48000")
             << QStringLiteral("--load=module-remap-source master=tw_micsink.monitor source_name=tw_mic");
    server_->start(QStringLiteral("pulseaudio"), args);
    if (!server_->waitForStarted(5000)) {
        error_ = QStringLiteral("pulseaudio did not start (is it installed?)");
        return;
    }
    QElapsedTimer t;
    t.start();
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

PrivateSoundServer::~PrivateSoundServer() {
    for (const auto& p : players_) {
        p->kill();
        p->waitForFinished(3000);
    }
    kill();
    qunsetenv("PULSE_SERVER");
}

void PrivateSoundServer::kill() {
    if (!server_ || server_->state() == QProcess::NotRunning) return;
    server_->kill();
    server_->waitForFinished(5000);
}

int PrivateSoundServer::pactl(const QStringList& args) {
    QByteArray out;
    return run(QStringLiteral("pactl"), args, &out, 10000);
}

QString PrivateSoundServer::toneFile(double hz, double seconds, double amplitude) {
    // 48 kHz stereo 16-bit WAV.
    const int rate = 48000;
    const int frames = int(seconds * rate);
    QByteArray pcm;
    pcm.resize(qsizetype(frames) * 4);
    auto* s = reinterpret_cast<int16_t*>(pcm.data());
    for (int i = 0; i < frames; ++i) {
        const auto v = int16_t(std::lround(std::sin(2 * M_PI * hz * i / rate) * amplitude * 32767));
        s[2 * i] = v;
        s[2 * i + 1] = v;
    }
    const QString path = dir_ + QStringLiteral("/tone-%1.wav").arg(hz);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QDataStream out(&f);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + pcm.size());
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(2) << quint32(rate) << quint32(rate * 4) << quint16(4) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(pcm.size());
    out.writeRawData(pcm.constData(), int(pcm.size()));
    return path;
}

bool PrivateSoundServer::play(double hz, double seconds, double amplitude, const QString& output) {
    QByteArray out;
    return run(QStringLiteral("paplay"), {QStringLiteral("--device=") + output, toneFile(hz, seconds, amplitude)}, &out,
               int(seconds * 1000) + 10000) == 0;
}

bool PrivateSoundServer::playInBackground(double hz, double seconds, double amplitude, const QString& output) {
    auto player = std::make_unique<QProcess>();
    dieWithTheTest(*player);
    player->setStandardErrorFile(QProcess::nullDevice());
    player->start(QStringLiteral("paplay"), {QStringLiteral("--device=") + output, toneFile(hz, seconds, amplitude)});
    const bool started = player->waitForStarted(5000);
    players_.push_back(std::move(player));
    return started;
}

NoSoundServer::NoSoundServer() {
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
