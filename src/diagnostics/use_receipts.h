#pragma once
// Local receipts of recordings, trims and editor windows: lists of records
// kept as compact JSON text in the settings, newest 20, read by no one but
// the appender. Main thread only.
#include "diagnostics/receipt_json.h"
#include "system/defaults.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tw {

struct RecordingUseRecord {
    double at = 0;
    std::optional<QString> build;
    bool gif = false;
    int64_t fps = 30;
    std::optional<bool> computerAudio;
    std::optional<bool> microphone;
    std::optional<QString> keystrokes;
    std::optional<QString> camera;
    std::optional<QString> doNotDisturb;
    std::optional<int64_t> startMs;
    std::optional<double> seconds;
    std::optional<int64_t> frames;
    std::optional<int64_t> saveMs;
    std::optional<int64_t> fileBytes;
    QString outcome = QStringLiteral("startFailed");
    std::optional<QString> error;
    std::optional<bool> endedEarly;  // written only as true

    template <typename V> void visit(V& v) {
        v("at", at), v("build", build), v("gif", gif), v("fps", fps), v("computerAudio", computerAudio),
            v("microphone", microphone), v("keystrokes", keystrokes), v("camera", camera),
            v("doNotDisturb", doNotDisturb), v("startMs", startMs), v("seconds", seconds), v("frames", frames),
            v("saveMs", saveMs), v("fileBytes", fileBytes), v("outcome", outcome), v("error", error),
            v("endedEarly", endedEarly);
    }
    friend bool operator==(const RecordingUseRecord&, const RecordingUseRecord&) = default;
};

struct EditorUseRecord {
    double at = 0;
    std::optional<QString> build;
    std::optional<int64_t> openMs;
    int64_t marks = 0;
    int64_t handedMarks = 0;
    int64_t copies = 0;
    int64_t saves = 0;
    int64_t pins = 0;
    std::optional<double> seconds;  // one decimal, halves away from zero
    QString outcome = QStringLiteral("closed");

    // "copied", "saved" and "pinned" count and become the outcome; other words do nothing.
    void did(const QString& word);
    // Sets `seconds` from a duration, rounded to one decimal.
    void setSeconds(double s);

    template <typename V> void visit(V& v) {
        v("at", at), v("build", build), v("openMs", openMs), v("marks", marks), v("handedMarks", handedMarks),
            v("copies", copies), v("saves", saves), v("pins", pins), v("seconds", seconds), v("outcome", outcome);
    }
    friend bool operator==(const EditorUseRecord&, const EditorUseRecord&) = default;
};

struct UseReceipts {
    static constexpr int kKeep = 20;

    // The build string put into every receipt; absent when the program has none.
    static std::optional<QString> build();
    static void setBuildForTesting(std::optional<std::optional<QString>> b);

    // Seconds since 1970 now, and whole milliseconds between two clock readings.
    static double nowSince1970();
    static int64_t msBetween(double fromSeconds, double toSeconds);

    template <typename R> static std::vector<R> records(const QString& key, Defaults& defaults) {
        std::vector<R> out;
        const auto text = defaults.stringValue(key);
        if (!text) return out;
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isArray()) return out;
        for (const QJsonValue& v : doc.array()) {
            if (!v.isObject()) return {};
            auto r = receipts::fromJson<R>(v.toObject());
            if (!r) return {};
            out.push_back(*r);
        }
        return out;
    }

    template <typename R> static void store(const std::vector<R>& list, const QString& key, Defaults& defaults) {
        QJsonArray a;
        for (const R& r : list) a.append(receipts::toJson(r));
        const QByteArray bytes = QJsonDocument(a).toJson(QJsonDocument::Compact);
        defaults.set(key, PlistValue(QString::fromUtf8(bytes)));
    }

    // The list with the record added at the end, holding the newest `keep`.
    template <typename R> static std::vector<R> appending(const R& r, std::vector<R> list, int keep) {
        list.push_back(r);
        if (keep < 0) keep = 0;
        if (list.size() > static_cast<size_t>(keep)) list.erase(list.begin(), list.end() - keep);
        return list;
    }

    template <typename R> static void append(const R& r, const QString& key, Defaults& defaults) {
        store(appending(r, records<R>(key, defaults), kKeep), key, defaults);
    }
};

} // namespace tw
