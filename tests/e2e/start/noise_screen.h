#pragma once
// An X server of the test's own, as large as a screen gets (7680 x 4320),
// showing random noise full screen: a grab of it is as large as grabs get
// and its PNG the slowest to make. The test may kill the server, as a
// logout ends the session's. Everything it starts dies with it.
#include "support/test_env.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace tw::test {

class NoiseScreen {
public:
    static constexpr int kWidth = 7680;
    static constexpr int kHeight = 4320;

    NoiseScreen() {
        server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
             QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
             QStringLiteral("+extension"), QStringLiteral("MIT-SHM")});
        if (!server_.waitForStarted(10000)) return;
        QByteArray number;
        waitFor(
            [&] {
                number += server_.readAllStandardOutput();
                return number.contains('\n') || server_.state() != QProcess::Running;
            },
            30000);
        number = number.trimmed();
        if (number.isEmpty()) return;
        display_ = QStringLiteral(":") + QString::fromLatin1(number);
        // The noise, shown full screen by a viewer of its own.
        const QString picture = noiseFile();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        viewer_.setProcessEnvironment(env);
        viewer_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        viewer_.setStandardOutputFile(QProcess::nullDevice());
        viewer_.setStandardErrorFile(QProcess::nullDevice());
        viewer_.start(QStringLiteral("display"), {QStringLiteral("-geometry"), QStringLiteral("+0+0"),
                                                  QStringLiteral("-borderwidth"), QStringLiteral("0"), picture});
        viewer_.waitForStarted(10000);
        shown_ = waitFor([this] { return showsNoise(); }, 60000);
    }
    ~NoiseScreen() {
        for (QProcess* p : {&viewer_, &server_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->kill();
            p->waitForFinished(10000);
        }
    }
    NoiseScreen(const NoiseScreen&) = delete;
    NoiseScreen& operator=(const NoiseScreen&) = delete;

    // ":N", once the server runs; empty otherwise.
    const QString& display() const { return display_; }
    // The noise is on the screen.
    bool shown() const { return shown_; }
    // The server ends at once, as at a logout.
    void kill() {
        server_.kill();
        server_.waitForFinished(10000);
    }

private:
    // A patch of the middle of the screen as another client reads it: noise
    // has most of its pixels of a colour of their own.
    bool showsNoise() const {
        QByteArray ppm;
        if (run(QStringLiteral("import"),
                {QStringLiteral("-display"), display_, QStringLiteral("-window"), QStringLiteral("root"),
                 QStringLiteral("-crop"), QStringLiteral("64x64+3800+2100"), QStringLiteral("ppm:-")},
                &ppm, 20000) != 0)
            return false;
        const QImage patch = QImage::fromData(ppm, "PPM");
        QSet<QRgb> colours;
        for (int y = 0; y < patch.height(); ++y)
            for (int x = 0; x < patch.width(); ++x) colours.insert(patch.pixel(x, y));
        return colours.size() > 2000;
    }

    // Random noise as large as the screen, made once for the test program.
    static QString noiseFile() {
        const QString path = root() + QStringLiteral("/noise-%1x%2.ppm").arg(kWidth).arg(kHeight);
        if (QFile::exists(path)) return path;
        QByteArray noise(qsizetype(kWidth) * kHeight * 3, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            f.write("P6\n" + QByteArray::number(kWidth) + ' ' + QByteArray::number(kHeight) + "\n255\n");
            f.write(noise);
        }
        return path;
    }

    QProcess server_;
    QProcess viewer_;
    QString display_;
    bool shown_ = false;
};

} // namespace tw::test
