// The recording preferences as the settings store holds them, and the
// options of a take made from them.
#include "recording/recording_settings.h"
#include "system/defaults.h"

#include <gtest/gtest.h>

using namespace tw;

namespace {

// Answers the two questions that options() has about the machine, so no real microphone is needed.
// The lambda keeps its own copy of the list, since it is called after this function has returned.
RecordingSettings::System systemWith(bool authorized, QStringList present) {
    RecordingSettings::System s;
    s.microphoneAuthorized = authorized;
    s.microphoneExists = [present](const QString& id) { return present.contains(id); };
    return s;
}

} // namespace

TEST(RecordingSettings, AFreshUserReadsTheDefaults) {
    auto d = Defaults::inMemory();
    const RecordingSettings s(*d);
    // Compares what is read from an empty store with the members' own initial values. The lines
    // below spell the values out, so a change made in both places is noticed too.
    EXPECT_EQ(s, RecordingSettings());
    EXPECT_EQ(s.framesPerSecond, 30);
    EXPECT_TRUE(s.showsPointer);
    EXPECT_FALSE(s.showsClicks || s.computerAudio || s.doNotDisturb);
    EXPECT_EQ(s.keystrokes, KeystrokeMode::off);
    EXPECT_EQ(s.keystrokePlace, KeystrokePlace::bottom);
    EXPECT_EQ(s.keystrokeSize, KeystrokeSize::medium);
    EXPECT_FALSE(s.microphone.has_value());
    EXPECT_FALSE(s.camera.has_value());
    EXPECT_EQ(s.cameraSize, CameraBubbleSize::medium);
    EXPECT_EQ(s.cameraShape, CameraBubbleShape::circle);
}

TEST(RecordingSettings, StoredValuesAndTheirFallbacks) {
    struct Case {
        const char* key;
        PlistValue stored;
        std::function<bool(const RecordingSettings&)> reads;
    };
    // A value that is not known falls back to the default and is not brought to the nearest: 24
    // and 120 both read as 30. Names must match in case, so "All" reads as off, and a number where
    // a name belongs is ignored. An empty microphone id is kept as a choice, which differs from
    // having none.
    const std::vector<Case> cases{
        {"recordingFramesPerSecond", 60, [](const RecordingSettings& s) { return s.framesPerSecond == 60; }},
        {"recordingFramesPerSecond", 24, [](const RecordingSettings& s) { return s.framesPerSecond == 30; }},
        {"recordingFramesPerSecond", 120, [](const RecordingSettings& s) { return s.framesPerSecond == 30; }},
        {"recordingShowsPointer", false, [](const RecordingSettings& s) { return !s.showsPointer; }},
        {"recordingKeystrokes", "all", [](const RecordingSettings& s) { return s.keystrokes == KeystrokeMode::all; }},
        {"recordingKeystrokes", "All", [](const RecordingSettings& s) { return s.keystrokes == KeystrokeMode::off; }},
        {"recordingKeystrokePlace", "top", [](const RecordingSettings& s) { return s.keystrokePlace == KeystrokePlace::top; }},
        {"recordingKeystrokeSize", "huge", [](const RecordingSettings& s) { return s.keystrokeSize == KeystrokeSize::medium; }},
        {"recordingCameraShape", "roundedSquare",
         [](const RecordingSettings& s) { return s.cameraShape == CameraBubbleShape::roundedSquare; }},
        {"recordingCameraSize", 3, [](const RecordingSettings& s) { return s.cameraSize == CameraBubbleSize::medium; }},
        {"recordingMicrophone", "", [](const RecordingSettings& s) { return s.microphone == QString(); }},
        {"recordingComputerAudio", true, [](const RecordingSettings& s) { return s.computerAudio; }},
    };
    for (const Case& c : cases) {
        // A store of its own for each case, so an earlier value cannot decide a later answer.
        auto d = Defaults::inMemory();
        d->set(QString::fromLatin1(c.key), c.stored);
        EXPECT_TRUE(c.reads(RecordingSettings(*d))) << c.key;
    }
}

TEST(RecordingSettings, SavingWritesEveryKeyAndRemovesAnAbsentMicrophone) {
    auto d = Defaults::inMemory();
    RecordingSettings s;
    // The values set here differ from the defaults; a key that was not written would read back as
    // its default and fail the comparison.
    s.framesPerSecond = 60;
    s.showsPointer = false;
    s.keystrokes = KeystrokeMode::shortcuts;
    s.keystrokeSize = KeystrokeSize::large;
    s.microphone = QStringLiteral("tw_mic");
    s.camera = QStringLiteral("cam-1");
    s.cameraShape = CameraBubbleShape::roundedSquare;
    s.doNotDisturb = true;
    s.save(*d);
    EXPECT_EQ(RecordingSettings(*d), s);
    // Reads the stored form directly. Saving and loading could agree with each other on a changed
    // name or type and still no longer understand what is already stored.
    EXPECT_EQ(d->stringValue(QStringLiteral("recordingKeystrokes")), QStringLiteral("shortcuts"));
    EXPECT_EQ(d->intValue(QStringLiteral("recordingFramesPerSecond")), 60);
    EXPECT_EQ(d->boolValue(QStringLiteral("recordingShowsPointer")), false);

    // The store still holds both ids from the first save. Saving has to remove the keys, or the
    // old devices would come back at the next read.
    s.microphone.reset();
    s.camera.reset();
    s.save(*d);
    EXPECT_FALSE(d->contains(QStringLiteral("recordingMicrophone")));
    EXPECT_FALSE(d->contains(QStringLiteral("recordingCamera")));
    EXPECT_EQ(RecordingSettings(*d), s);
}

TEST(RecordingSettings, TheOptionsOfATake) {
    auto d = Defaults::inMemory();
    RecordingSettings s;
    s.framesPerSecond = 60;
    s.showsPointer = false;
    s.showsClicks = true;
    s.computerAudio = true;
    s.microphone = QStringLiteral("tw_mic");
    // options() reads the store and not this object, so each change to s needs a save before it
    // counts.
    s.save(*d);

    // The first argument says whether the take becomes a GIF; false asks for a movie.
    const RecordingOptions movie = RecordingSettings::options(false, *d, systemWith(true, {QStringLiteral("tw_mic")}));
    EXPECT_EQ(movie.framesPerSecond, 60);
    EXPECT_FALSE(movie.showsCursor);
    EXPECT_TRUE(movie.showsClicks);
    EXPECT_TRUE(movie.capturesSystemAudio);
    EXPECT_TRUE(movie.capturesMicrophone);
    EXPECT_EQ(movie.microphoneDeviceID, QStringLiteral("tw_mic"));

    // A GIF: 15 frames a second and no sound, the pointer and clicks kept.
    const RecordingOptions gif = RecordingSettings::options(true, *d, systemWith(true, {QStringLiteral("tw_mic")}));
    EXPECT_EQ(gif.framesPerSecond, 15);
    EXPECT_FALSE(gif.capturesSystemAudio || gif.capturesMicrophone);
    EXPECT_FALSE(gif.microphoneDeviceID.has_value());
    EXPECT_FALSE(gif.showsCursor);
    EXPECT_TRUE(gif.showsClicks);

    // An unplugged microphone: still the microphone, the system's default one.
    const RecordingOptions unplugged = RecordingSettings::options(false, *d, systemWith(true, {}));
    // The stored id is not among the devices present, so the id is dropped but the wish for a
    // microphone is kept.
    EXPECT_TRUE(unplugged.capturesMicrophone);
    EXPECT_FALSE(unplugged.microphoneDeviceID.has_value());

    // Not allowed: no microphone at all; system sound follows its setting.
    const RecordingOptions denied = RecordingSettings::options(false, *d, systemWith(false, {QStringLiteral("tw_mic")}));
    // The device is present here, so the missing permission alone switches the microphone off.
    EXPECT_FALSE(denied.capturesMicrophone);
    EXPECT_FALSE(denied.microphoneDeviceID.has_value());
    EXPECT_TRUE(denied.capturesSystemAudio);

    // An empty id counts as chosen and leaves the device to the system.
    s.microphone = QString();
    s.save(*d);
    // The list contains the empty id, so the device check would pass; the id must be left out
    // because it is empty.
    const RecordingOptions empty = RecordingSettings::options(false, *d, systemWith(true, {QString()}));
    EXPECT_TRUE(empty.capturesMicrophone);
    EXPECT_FALSE(empty.microphoneDeviceID.has_value());

    s.microphone.reset();
    s.save(*d);
    // Permission is given, so the microphone is off only because none is chosen.
    EXPECT_FALSE(RecordingSettings::options(false, *d, systemWith(true, {})).capturesMicrophone);
}

// These are the rates a stored number may have: 24 and 120, which read as 30 above, are not among
// them. A GIF's 15 is not offered either, as it is set by the kind of take.
TEST(RecordingSettings, FrameRatesOffered) {
    EXPECT_EQ(RecordingSettings::frameRates.size(), 2u);
    EXPECT_EQ(RecordingSettings::frameRates[0], 30);
    EXPECT_EQ(RecordingSettings::frameRates[1], 60);
}
