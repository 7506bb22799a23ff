// The Do Not Disturb backends' runner and the GNOME backend, with real
// programs: exit statuses and output, a program that cannot start, and a
// time limit that ends the whole process group and stops reading even
// when a child keeps the output open. The GNOME backend drives a stand-in
// gsettings script and is checked by the arguments it was given.
#include "support/test_env.h"
#include "system/quiet.h"

#include <QFile>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <signal.h>

using namespace tw;

namespace {

QString sh() { return QStringLiteral("/bin/sh"); }

// Whether a process still runs (a zombie does not).
bool running(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line[close + 2] != 'Z';
}

QString writeScript(const QString& dir, const QString& body) {
    const QString path = dir + QStringLiteral("/gsettings");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body).toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(QuietRunner, AnswersStatusAndOutputOrNothing) {
    const auto r = quiet::runBlocking(sh(), {QStringLiteral("-c"), QStringLiteral("printf 'a\\377b'; exit 3")}, 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 3);
    EXPECT_EQ(r->output, QStringLiteral("a\uFFFDb"));  // bad bytes replaced
    // Arguments are words, never a shell line.
    const auto echoed = quiet::runBlocking(QStringLiteral("/bin/echo"), {QStringLiteral("$HOME; rm -rf x")}, 10);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->output, QStringLiteral("$HOME; rm -rf x\n"));
    EXPECT_FALSE(quiet::runBlocking(QStringLiteral("/no/such/program"), {}, 10));
    // Ended by a signal: nothing.
    EXPECT_FALSE(quiet::runBlocking(sh(), {QStringLiteral("-c"), QStringLiteral("kill -TERM $$")}, 10));
}

TEST(QuietRunner, TheTimeLimitEndsTheWholeGroupAndStopsReading) {
    const QString dir = test::freshDir(QStringLiteral("runner"));
    const QString pidFile = dir + QStringLiteral("/child"), ran = dir + QStringLiteral("/ran out");
    // A child that outlives its parent and keeps the output open: reading
    // to the end would wait for it. Were it not ended, it would leave a
    // file when its minute is up.
    const QString line = QStringLiteral("(sleep 60; touch '%2') & echo $! > '%1'; exit 0").arg(pidFile, ran);
    EXPECT_FALSE(quiet::runBlocking(sh(), {QStringLiteral("-c"), line}, 0.5));
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const qint64 child = f.readAll().trimmed().toLongLong();
    ASSERT_GT(child, 0);
    EXPECT_TRUE(test::waitFor([&] { return !running(child); }, 10000));
    EXPECT_FALSE(QFile::exists(ran)) << "the reading waited for the child's end";

    // The same through the awaited form.
    const QString awaited = dir + QStringLiteral("/awaited ran out");
    EXPECT_FALSE(QCoro::waitFor(
        quiet::run(sh(), {QStringLiteral("-c"), QStringLiteral("sleep 60; touch '%1'").arg(awaited)}, 0.3)));
    EXPECT_FALSE(QFile::exists(awaited)) << "the run waited for the command's end";
}

TEST(QuietGnome, HoldsAndLetsGoThroughTheBannersSetting) {
    const QString dir = test::freshDir(QStringLiteral("gnome"));
    const QString log = dir + QStringLiteral("/calls");
    const QString script = writeScript(dir, QStringLiteral(
        "echo \"$*\" >> '%1'\n"
        "case \"$1\" in\n"
        "  writable) echo true ;;\n"
        "  get) cat '%2/banners' 2>/dev/null || echo true ;;\n"
        "  set) echo \"$4\" > '%2/banners' ;;\n"
        "esac\n").arg(log, dir));
    const std::shared_ptr<quiet::Backend> gnome = quiet::gnomeBanners(script);
    EXPECT_EQ(gnome->name(), QStringLiteral("gnome"));
    EXPECT_EQ(QCoro::waitFor(gnome->presence()).kind, quiet::Presence::Kind::ready);
    EXPECT_EQ(QCoro::waitFor(gnome->isOn()), std::optional<bool>(false));  // banners shown: nothing held
    EXPECT_TRUE(QCoro::waitFor(gnome->set(true)));
    EXPECT_EQ(QCoro::waitFor(gnome->isOn()), std::optional<bool>(true));
    EXPECT_TRUE(QCoro::waitFor(gnome->set(false)));
    EXPECT_EQ(QCoro::waitFor(gnome->isOn()), std::optional<bool>(false));
    QFile calls(log);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(calls.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString key = QStringLiteral("org.gnome.desktop.notifications show-banners");
    EXPECT_EQ(lines, (QStringList{QStringLiteral("writable ") + key, QStringLiteral("get ") + key,
                                  QStringLiteral("set ") + key + QStringLiteral(" false"), QStringLiteral("get ") + key,
                                  QStringLiteral("set ") + key + QStringLiteral(" true"), QStringLiteral("get ") + key}));

    // A setting that cannot be written, and a program that is not there.
    const QString locked = writeScript(test::freshDir(QStringLiteral("locked")), QStringLiteral("echo false\n"));
    EXPECT_EQ(QCoro::waitFor(quiet::gnomeBanners(locked)->presence()).kind, quiet::Presence::Kind::missing);
    EXPECT_EQ(QCoro::waitFor(quiet::gnomeBanners(QStringLiteral("/no/such"))->isOn()), std::nullopt);
    EXPECT_FALSE(QCoro::waitFor(quiet::gnomeBanners(QStringLiteral("/no/such"))->set(true)));
}
