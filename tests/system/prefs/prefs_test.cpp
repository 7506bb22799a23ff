// Another program's preference file is outside input that we also write
// back: a rewrite keeps the file's format and every value it did not
// change, replaces it atomically with its own mode, and a file that does
// not read whole, is too big or is a link is left exactly as it was.
#include "../crafted_plist.h"
#include "support/test_env.h"
#include "system/prefs.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tw;

namespace {

// Gives an empty array both for an empty file and for one that cannot be opened, so the byte
// comparisons below, which expect non-empty contents, fail if the file has gone.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first. The mode is set by chmod after closing, because the mode given
// at creation would be cut by the umask. ASSERT_TRUE returns from this helper only: the calling
// test is marked as failed but runs on.
void writeFile(const QString& path, const QByteArray& bytes, int mode = 0644) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

// Permission bits only, without the file type. A failed stat gives -1, which equals no real mode.
// It follows links, so for a link the answer is the target's mode.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// A preference file as another program keeps one: every kind of value.
PlistDict pikoraLike() {
    // The values are ones a careless rewrite would bend: 1 << 40 (1099511627776) does not fit 32
    // bits, 0.1 has no exact binary form, the blob begins with a zero byte and so needs its length
    // of 6 spelled out, the date carries 250 ms, and one integer is negative.
    return PlistDict{
        {QStringLiteral("KeyboardShortcuts_area"), QStringLiteral("{\"carbonKeyCode\":19,\"carbonModifiers\":768}")},
        {QStringLiteral("KeyboardShortcuts_ocr"), QStringLiteral("{\"carbonKeyCode\":21,\"carbonModifiers\":768}")},
        {QStringLiteral("defaultFolder"), QStringLiteral("/home/ü/Bilder")},
        {QStringLiteral("launchCount"), PlistValue(int64_t(1) << 40)},
        {QStringLiteral("scale"), PlistValue(0.1)},
        {QStringLiteral("blob"), PlistValue(QByteArray("\x00\x01\xFFpng", 6))},
        {QStringLiteral("firstRun"), PlistValue(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 250), QTimeZone::utc()))},
        {QStringLiteral("recent"), PlistValue(PlistArray{QStringLiteral("a"), PlistValue(true), PlistValue(2.5)})},
        {QStringLiteral("window"), PlistValue(PlistDict{{QStringLiteral("x"), PlistValue(int64_t(-40))}})},
    };
}

const QString kArea = QStringLiteral("KeyboardShortcuts_area");

} // namespace

TEST(PrefsRewrite, KeepsTheFormatAndEveryOtherValue) {
    for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
        SCOPED_TRACE(format == PlistFormat::Xml ? "xml" : "binary");
        const QString dir = test::freshDir();
        const QString path = dir + QStringLiteral("/cc.qvaren.pikora.plist");
        // 0640 is neither this helper's default (0644) nor the mode a newly made preference file
        // gets (0600, tested further down), so finding it after the update shows it was taken over
        // from the old file.
        writeFile(path, writePlist(PlistValue(pikoraLike()), format), 0640);
        // What the file holds as written (an XML date keeps whole seconds).
        const auto before = prefs::readFile(path);
        // Two layers: the outer result fails on a read error, the inner optional is empty when
        // there is no file. Both must hold a value before the double dereference below.
        ASSERT_TRUE(before.has_value() && before->has_value());

        // A value stores under its key, nullopt removes the key. The three changes cover a
        // replacement that also changes the type (string to boolean), a removal and an addition,
        // so nine entries become 9 - 1 + 1 = 9.
        prefs::Changes changes;
        changes.insert(kArea, PlistValue(false));
        changes.insert(QStringLiteral("scale"), std::nullopt);
        changes.insert(QStringLiteral("added"), PlistValue(QStringLiteral("x")));
        ASSERT_TRUE(prefs::updateFile(path, changes).has_value());

        // The raw bytes are parsed here instead of going through prefs::readFile, since the test
        // also needs the format that was written.
        const QByteArray bytes = readAll(path);
        EXPECT_EQ(bytes.startsWith("bplist00"), format == PlistFormat::Binary);
        const auto parsed = parsePlist(bytes);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->format, format);
        PlistDict expected = **before;
        // Guards the comparison below: a value dropped by the first read would be absent from both
        // sides there and go unnoticed.
        EXPECT_EQ(expected.size(), pikoraLike().size());
        expected.insert(kArea, PlistValue(false));
        expected.remove(QStringLiteral("scale"));
        expected.insert(QStringLiteral("added"), PlistValue(QStringLiteral("x")));
        ASSERT_TRUE(parsed->value.dict());
        EXPECT_EQ(*parsed->value.dict(), expected);
        EXPECT_EQ(modeOf(path), 0640);
        // Nothing of the write is left beside the file.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("cc.qvaren.pikora.plist")});
    }
}

TEST(PrefsRewrite, AFileThatDoesNotReadWholeIsLeftAsItIs) {
    const QByteArray binary = writePlist(PlistValue(pikoraLike()), PlistFormat::Binary);
    const QByteArray xml = writePlist(PlistValue(pikoraLike()), PlistFormat::Xml);
    // The cuts remove the binary trailer's last 10 of 32 bytes and the XML's closing tags. The
    // array is a valid property list, but its root has no keys to change. The last case is plain
    // text.
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"truncated binary", binary.left(binary.size() - 10)},
        {"cut XML", xml.left(xml.size() / 2)},
        {"not a dictionary", writePlist(PlistValue(PlistArray{PlistValue(1)}), PlistFormat::Xml)},
        {"not a property list", QByteArray("KeyboardShortcuts_area=false\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = test::freshDir() + QStringLiteral("/p.plist");
        writeFile(path, c.bytes);
        prefs::Changes off;
        off.insert(kArea, PlistValue(false));
        const auto r = prefs::updateFile(path, off);
        EXPECT_FALSE(r.has_value());
        EXPECT_EQ(readAll(path), c.bytes);
    }
}

TEST(PrefsRewrite, TooBigOrALinkIsNeitherReadNorReplaced) {
    const QString dir = test::freshDir();
    const QString big = dir + QStringLiteral("/big.plist");
    // One byte over the limit, the smallest size that must be refused.
    writeFile(big, QByteArray(int(prefs::kMaxFileBytes) + 1, ' '));
    const auto read = prefs::readFile(big);
    ASSERT_FALSE(read.has_value());
    // The code matters: a file of spaces is no property list either, so a bare failure would not
    // show that the size limit was what refused it.
    EXPECT_TRUE(read.error().is(Error::Code::tooLarge));
    prefs::Changes off;
    off.insert(kArea, PlistValue(false));
    EXPECT_FALSE(prefs::updateFile(big, off).has_value());
    EXPECT_EQ(QFileInfo(big).size(), prefs::kMaxFileBytes + 1);

    const QString target = dir + QStringLiteral("/real.plist");
    const QByteArray bytes = writePlist(PlistValue(pikoraLike()), PlistFormat::Xml);
    writeFile(target, bytes);
    const QString link = dir + QStringLiteral("/link.plist");
    // The target is a valid file of ordinary size, so only the link can be the reason for refusal.
    // The checks after the update cover both ways it could go wrong: replacing the link with a
    // regular file, or writing through it into the target.
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_FALSE(prefs::updateFile(link, off).has_value());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(target), bytes);
}

// The takeover's rewrite of a binary file whose objects are shared wrote
// every shared object out again: a few hundred bytes grew to 8 MB, a file
// the reader then refused. Such a file is now refused at the read and left
// as it is; a smaller one is rewritten and reads back whole.
TEST(PrefsRewrite, ASharedListIsRewrittenOnlyWhenTheResultReadsBack) {
    // Going by the case names, the strings number 2 to the power of levels: 131072 for 17 and 4096
    // for 12.
    const struct {
        const char* name;
        int levels;
        bool rewritten;
    } cases[] = {
        {"2^17 strings", 17, false},
        {"2^12 strings", 12, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = test::freshDir() + QStringLiteral("/cc.qvaren.pikora.plist");
        const QByteArray crafted = test::sharedLeavesPlist(c.levels, "recent");
        writeFile(path, crafted);
        prefs::Changes off;
        off.insert(kArea, PlistValue(false));
        const auto r = prefs::updateFile(path, off);
        EXPECT_EQ(r.has_value(), c.rewritten) << (r ? std::string() : r.error().text.toStdString());
        if (!c.rewritten) {
            // The message is checked so that a refusal for some other reason, such as a parse
            // failure, does not pass.
            EXPECT_TRUE(r.error().text.contains(QLatin1String("too large when written out"))) << r.error().text.toStdString();
            EXPECT_EQ(readAll(path), crafted);
            continue;
        }
        EXPECT_LE(QFileInfo(path).size(), prefs::kMaxFileBytes);
        const auto back = prefs::readFile(path);
        ASSERT_TRUE(back.has_value() && back->has_value()) << back.error().text.toStdString();
        EXPECT_EQ((*back)->value(kArea), PlistValue(false));
        // The crafted bytes are parsed again to give the expected list. The comparison is by
        // value, so it does not matter whether the rewritten file still shares its objects.
        EXPECT_EQ(*parsePlist(crafted)->value.dict()->value(QStringLiteral("recent")).array(),
                  *(*back)->value(QStringLiteral("recent")).array());
    }
}

TEST(PrefsRewrite, AMissingFileIsMadeOnlyToStoreSomething) {
    const QString dir = test::freshDir();
    const QString path = dir + QStringLiteral("/new.plist");
    // Removing a key from a file that does not exist already has its result, so it succeeds and
    // must not leave an empty file behind.
    prefs::Changes remove;
    remove.insert(kArea, std::nullopt);
    EXPECT_TRUE(prefs::updateFile(path, remove).has_value());
    EXPECT_FALSE(QFileInfo::exists(path));

    prefs::Changes store;
    store.insert(kArea, PlistValue(false));
    ASSERT_TRUE(prefs::updateFile(path, store).has_value());
    // With no earlier file to copy from, the format is binary and the mode is for the owner alone.
    EXPECT_TRUE(readAll(path).startsWith("bplist00"));
    EXPECT_EQ(modeOf(path), 0600);
    const auto r = prefs::readFile(path);
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_EQ(**r, (PlistDict{{kArea, PlistValue(false)}}));

    // The file may be created, its folder may not: the update fails when the parent folder does
    // not exist.
    EXPECT_FALSE(prefs::updateFile(dir + QStringLiteral("/no/such/folder/x.plist"), store).has_value());
}

TEST(PrefsRewrite, NothingToChangeLeavesTheBytesAlone) {
    // Written by another writer: a comment and its own layout.
    const QByteArray bytes =
        "<?xml version=\"1.0\"?>\n<!-- kept -->\n<plist version=\"1.0\"><dict>"
        "<key>KeyboardShortcuts_area</key><false/><key>n</key><integer>3</integer></dict></plist>\n";
    const QString path = test::freshDir() + QStringLiteral("/p.plist");
    writeFile(path, bytes);
    // Neither entry alters anything: the first stores the value already there, the second removes
    // a key that is not. Comparing bytes, not values, exposes a rewrite even if it kept each
    // value.
    prefs::Changes same;
    same.insert(kArea, PlistValue(false));
    same.insert(QStringLiteral("absent"), std::nullopt);
    EXPECT_TRUE(prefs::updateFile(path, same).has_value());
    EXPECT_EQ(readAll(path), bytes);
}

TEST(PrefsDomains, FilesLieWhereTheProgramsKeepThemAndNamesStayNames) {
    const QString root = test::freshDir();
    // An explicit root keeps these lookups inside the test's own folder and away from the user's
    // real preferences.
    const prefs::Domains domains(root);
    EXPECT_EQ(domains.path(QStringLiteral("cc.qvaren.pikora")),
              root + QStringLiteral("/Library/Preferences/cc.qvaren.pikora.plist"));
    EXPECT_EQ(domains.containerPath(QStringLiteral("cc.qvaren.pikora")),
              root + QStringLiteral("/Library/Containers/cc.qvaren.pikora/Data/Library/Preferences/cc.qvaren.pikora.plist"));
    // A domain becomes part of a file name, so names that are empty, are dots or contain a slash
    // are refused: "../x" would climb out of the Preferences folder and "a/b" would reach into a
    // subfolder.
    for (const char* bad : {"", ".", "..", "../x", "a/b"}) {
        EXPECT_FALSE(domains.path(QString::fromLatin1(bad)).has_value()) << bad;
        // The change set is empty, so there is nothing to store and the failure has to come from
        // the name.
        EXPECT_FALSE(domains.write(QString::fromLatin1(bad), {}).has_value()) << bad;
    }
    // No file: no values, and no error.
    EXPECT_FALSE(domains.read(QStringLiteral("cc.qvaren.pikora")).has_value());
    // readFile keeps apart what a plain "no values" would merge: success with an empty optional
    // means there is no file, while an error means the file could not be read.
    const auto missing = prefs::readFile(*domains.path(QStringLiteral("cc.qvaren.pikora")));
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
    // The default root is the home folder.
    EXPECT_EQ(prefs::Domains().root(), QDir::homePath());
}
