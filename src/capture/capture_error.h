/*
 * Carries a failure from any capture path as a kind plus a text. Errors are made through the named
 * factories, since the constructor is private, which ties each kind to the right payload.
 */
#pragma once
// The error of every capture path, with its fixed description.
#include <QString>

namespace tw {

class CaptureError {
public:
    enum class Kind { sckFailed, cgFallbackFailed, permissionDenied, noDisplay };

    static CaptureError sckFailed(const QString& text) { return {Kind::sckFailed, text}; }
    static CaptureError cgFallbackFailed(const QString& text) { return {Kind::cgFallbackFailed, text}; }
    // The payload stays empty for this kind and noDisplay; description() supplies their wording.
    static CaptureError permissionDenied() { return {Kind::permissionDenied, {}}; }
    static CaptureError noDisplay() { return {Kind::noDisplay, {}}; }

    Kind kind() const { return kind_; }
    QString payload() const { return payload_; }
    // What a banner, alert or log line shows.
    QString description() const {
        switch (kind_) {
        case Kind::sckFailed:
        case Kind::cgFallbackFailed: return payload_;
        case Kind::permissionDenied: return QStringLiteral("Screen Recording permission is required.");
        case Kind::noDisplay: return QStringLiteral("No display matches the selected area.");
        }
        // Reached only if kind_ holds a value outside the enum.
        return payload_;
    }
    // Compares the text as well, so two sckFailed errors with different messages are unequal.
    friend bool operator==(const CaptureError&, const CaptureError&) = default;

private:
    CaptureError(Kind k, QString p) : kind_(k), payload_(std::move(p)) {}
    Kind kind_;
    QString payload_;
};

} // namespace tw
