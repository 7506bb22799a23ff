// Session files: one compact JSON object per history row with only the
// marks; a save without marks removes the file; a damaged file is set aside
// as ".bad" before anything replaces it; a mark that does not read is
// skipped and the others come back; a save that cannot be made leaves the
// previous file as it was; a link in place of the folder leads nowhere.
#include "window_fixtures.h"

#include "editor/model/annotation_json.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tw::test {
namespace {

class SessionFiles : public ::testing::Test {
protected:
    void SetUp() override { clearSessions(); }
};

TEST_F(SessionFiles, AreCompactObjectsOfTheMarksNamedByTheRow) {
    EXPECT_EQ(EditorSessionStore::url(42, QStringLiteral("/f")), QStringLiteral("/f/editor-session-42.json"));
    EXPECT_EQ(EditorSessionStore::url(-3, QStringLiteral("/f")), QStringLiteral("/f/editor-session--3.json"));

    const std::vector<Annotation> marks = {arrowOf(1), rectMark(AnnotationTool::rect, Rect(5, 5, 60, 40), 3, 2)};
    EditorSessionStore::save(marks, 7, sessionFolder());
    const QByteArray bytes = readAll(sessionFile(7));
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.contains('\n')) << "compact JSON";
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(o.keys(), QStringList{QStringLiteral("annotations")});
    EXPECT_EQ(o.value(QStringLiteral("annotations")).toArray().size(), 2);

    const auto loaded = EditorSessionStore::load(7, sessionFolder());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->annotations, marks);
    // Owner-only: typed text may be private.
    EXPECT_EQ(QFileInfo(sessionFile(7)).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

TEST_F(SessionFiles, NoMarksRemovesTheFileAndAMissingFileIsNoError) {
    CaughtLog log;
    EditorSessionStore::save({arrowOf(1)}, 9, sessionFolder());
    ASSERT_TRUE(QFile::exists(sessionFile(9)));
    EditorSessionStore::save({}, 9, sessionFolder());
    EXPECT_FALSE(QFile::exists(sessionFile(9)));
    EditorSessionStore::save({}, 9, sessionFolder());
    EXPECT_FALSE(EditorSessionStore::load(9, sessionFolder()));
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(SessionFiles, ADamagedFileIsSetAsideBeforeItIsReplaced) {
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"an empty object", "{}"},
        {"cut short", R"({"annotations":[{"id":"0000)"},
        {"not JSON", "\x89PNG\r\n"},
        {"an array", "[]"},
        {"marks that are not a list", R"({"annotations":5})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearSessions();
        writeAll(sessionFile(5), c.bytes);
        CaughtLog log;
        EXPECT_FALSE(EditorSessionStore::load(5, sessionFolder()));
        EXPECT_TRUE(log.has(QStringLiteral("editor session unreadable")));
        // Reading changes nothing on disk.
        EXPECT_EQ(readAll(sessionFile(5)), c.bytes);

        EditorSessionStore::save({arrowOf(2)}, 5, sessionFolder());
        EXPECT_EQ(readAll(sessionFile(5) + QStringLiteral(".bad")), c.bytes) << "the damaged file is kept";
        const auto loaded = EditorSessionStore::load(5, sessionFolder());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->annotations.size(), 1u);
    }
    // A save without marks keeps a damaged file too, instead of removing it.
    clearSessions();
    writeAll(sessionFile(6), "{oops");
    EditorSessionStore::save({}, 6, sessionFolder());
    EXPECT_FALSE(QFile::exists(sessionFile(6)));
    EXPECT_EQ(readAll(sessionFile(6) + QStringLiteral(".bad")), QByteArray("{oops"));
}

TEST_F(SessionFiles, AMarkThatDoesNotReadIsSkippedAndTheOthersComeBack) {
    const std::vector<Annotation> good = {arrowOf(1), arrowOf(2)};
    QJsonArray marks;
    marks.append(*markToJson(good[0]));
    QJsonObject broken = *markToJson(arrowOf(3));
    broken.insert(QStringLiteral("tool"), QStringLiteral("lasso"));  // no such tool
    marks.append(broken);
    marks.append(*markToJson(good[1]));
    QJsonObject file;
    file.insert(QStringLiteral("annotations"), marks);
    file.insert(QStringLiteral("later"), true);  // keys of a later program are passed over
    const QByteArray bytes = QJsonDocument(file).toJson(QJsonDocument::Compact);
    writeAll(sessionFile(11), bytes);

    CaughtLog log;
    const auto loaded = EditorSessionStore::load(11, sessionFolder());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->annotations, good);
    EXPECT_TRUE(log.has(QStringLiteral("editor session mark 2 of 3 skipped")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    // A readable file is replaced as usual, with no ".bad" beside it.
    EditorSessionStore::save(loaded->annotations, 11, sessionFolder());
    EXPECT_FALSE(QFile::exists(sessionFile(11) + QStringLiteral(".bad")));
}

TEST_F(SessionFiles, ASaveThatCannotBeMadeLeavesThePreviousFile) {
    EditorSessionStore::save({arrowOf(1)}, 3, sessionFolder());
    const QByteArray before = readAll(sessionFile(3));
    Annotation unwritable = arrowOf(2);
    unwritable.points[0].x = std::nan("");
    {
        CaughtLog log;
        EditorSessionStore::save({arrowOf(1), unwritable}, 3, sessionFolder());
        EXPECT_TRUE(log.has(QStringLiteral("editor session save failed")));
    }
    EXPECT_EQ(readAll(sessionFile(3)), before);

    // A folder that cannot be made (a file stands in its way).
    const QString blocked = freshDir() + QStringLiteral("/file");
    writeAll(blocked, "x");
    CaughtLog log;
    EditorSessionStore::save({arrowOf(1)}, 3, blocked + QStringLiteral("/EditorSessions"));
    EXPECT_TRUE(log.has(QStringLiteral("editor session save failed")));
}

// A link in place of the folder, to a folder of the user's holding files
// named as sessions are: nothing is read, written, set aside or removed
// there, each refusal is logged, and the link stays.
TEST_F(SessionFiles, ALinkInPlaceOfTheFolderLeadsNowhere) {
    const QString users = freshDir();
    const QString folder = freshDir() + QStringLiteral("/EditorSessions");
    ASSERT_EQ(::symlink(QFile::encodeName(users).constData(), QFile::encodeName(folder).constData()), 0);
    const QByteArray session = *EditorSessionStore::encode(EditorSession{{arrowOf(1)}});
    writeAll(users + QStringLiteral("/editor-session-1.json"), session);
    writeAll(users + QStringLiteral("/editor-session-2.json"), "my notes");
    writeAll(users + QStringLiteral("/editor-session-3.json"), "my other notes");
    const auto contents = [&] {
        QStringList out;
        for (const QString& name : QDir(users).entryList(QDir::Files | QDir::Hidden, QDir::Name))
            out << name + QLatin1Char('=') + QString::fromLatin1(readAll(users + QLatin1Char('/') + name).toHex());
        return out;
    };
    const QStringList before = contents();

    const struct {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"a load", [&] { EXPECT_FALSE(EditorSessionStore::load(1, folder)); }},
        {"a save over a session", [&] { EditorSessionStore::save({arrowOf(2)}, 1, folder); }},
        {"a save over a file that is no session", [&] { EditorSessionStore::save({arrowOf(2)}, 2, folder); }},
        {"a save without marks", [&] { EditorSessionStore::save({}, 3, folder); }},
        {"a new file", [&] { EditorSessionStore::save({arrowOf(2)}, 4, folder); }},
        {"a save in the background", [&] {
             EditorSessionStore::saveInBackground({arrowOf(2)}, 5, folder);
             EditorSessionStore::waitForWrites();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CaughtLog log;
        c.act();
        EXPECT_TRUE(log.has(QStringLiteral("the folder of editor sessions is not a folder")))
            << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(contents(), before);
        EXPECT_TRUE(QFileInfo(folder).isSymLink());
    }
}

} // namespace
} // namespace tw::test
