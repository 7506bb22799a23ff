/*
 * Pins down the values that recording options and errors carry, without making a recording. The
 * options are checked for their defaults, their short constructor and their equality; the errors
 * for the sentence each one shows and for staying distinct when their texts agree. Each test
 * builds its own values, so they share no state and can run in any order.
 */
#include "recording/recording_options.h"

#include <gtest/gtest.h>

using tw::RecordingError;
using tw::RecordingOptions;

TEST(RecordingOptions, DefaultsAndTheShortMaker) {
    const RecordingOptions d;
    EXPECT_EQ(d.framesPerSecond, 30);
    EXPECT_TRUE(d.showsCursor);
    // Joined with "or", so a single one of the three being on by default fails the check.
    EXPECT_FALSE(d.showsClicks || d.capturesSystemAudio || d.capturesMicrophone);
    EXPECT_FALSE(d.microphoneDeviceID.has_value());

    // Each argument is the opposite of its default, so one that was ignored would show. The
    // microphone is not among them and has to stay off.
    const RecordingOptions o(60, false, true, true);
    EXPECT_EQ(o.framesPerSecond, 60);
    EXPECT_FALSE(o.showsCursor);
    EXPECT_TRUE(o.showsClicks);
    EXPECT_TRUE(o.capturesSystemAudio);
    EXPECT_FALSE(o.capturesMicrophone);
    EXPECT_FALSE(o.microphoneDeviceID.has_value());
}

TEST(RecordingOptions, EqualityComparesEveryFieldAndDeviceIdsAsText) {
    RecordingOptions a, b;
    EXPECT_EQ(a, b);  // both without a microphone id
    a.microphoneDeviceID = QStringLiteral("alsa_input.usb-Mic");
    b.microphoneDeviceID = QStringLiteral("alsa_input.usb-mic");
    EXPECT_NE(a, b);  // letter case counts
    b.microphoneDeviceID = a.microphoneDeviceID;
    EXPECT_EQ(a, b);
    // An absent id must differ from a present one, not only two ids from each other.
    b.microphoneDeviceID.reset();
    EXPECT_NE(a, b);

    // Starts from two equal defaults and changes one field of the second, so a field left out of
    // the comparison makes this return false. A new option needs a line of its own below.
    const auto differ = [](auto change) {
        RecordingOptions x, y;
        change(y);
        return !(x == y);
    };
    EXPECT_TRUE(differ([](RecordingOptions& o) { o.framesPerSecond = 60; }));
    EXPECT_TRUE(differ([](RecordingOptions& o) { o.showsCursor = false; }));
    EXPECT_TRUE(differ([](RecordingOptions& o) { o.showsClicks = true; }));
    EXPECT_TRUE(differ([](RecordingOptions& o) { o.capturesSystemAudio = true; }));
    EXPECT_TRUE(differ([](RecordingOptions& o) { o.capturesMicrophone = true; }));
}

TEST(RecordingError, EachCaseShowsItsSentence) {
    struct Case {
        RecordingError error;
        const char* text;
    } cases[] = {
        {RecordingError::invalidOptions(QStringLiteral("Choose a valid area, frame rate and output file.")),
         "Choose a valid area, frame rate and output file."},
        {RecordingError::captureFailed(QStringLiteral("The display went away.")), "The display went away."},
        {RecordingError::writingFailed(QStringLiteral("The encoder stopped writing.")), "The encoder stopped writing."},
        {RecordingError::exportFailed(QStringLiteral("The movie's sound could not be mixed.")), "The movie's sound could not be mixed."},
        {RecordingError::alreadyRecording(), "A recording is already in progress."},
        {RecordingError::notRecording(), "No recording is in progress."},
        {RecordingError::noDisplay(), "No display matches the selected area."},
        {RecordingError::noFrames(), "No video frames were recorded."},
        {RecordingError::cancelled(), "The recording was cancelled."},
        {RecordingError::outputExists(), "A file already exists at the output location."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.description(), QString::fromUtf8(c.text));
    // The carried text is the whole sentence, nothing added.
    EXPECT_EQ(RecordingError::writingFailed(QStringLiteral("The encoder stopped writing.")).payload(),
              QStringLiteral("The encoder stopped writing."));
    // The same text under two kinds of error must not compare as equal: the kind counts as well as
    // the sentence.
    EXPECT_NE(RecordingError::writingFailed(QStringLiteral("x")), RecordingError::exportFailed(QStringLiteral("x")));
}
