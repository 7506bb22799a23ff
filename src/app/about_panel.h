#pragma once
// The About panel: the program's icon, name and version, and one line per
// global shortcut ("Copy Area   Ctrl+Shift+2"), so the keys are one click
// away. A small window of its own, brought forward on every request and
// drawn in the desktop's light or dark look. GUI thread only.
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLabel;

namespace tw {

struct AboutOptions {
    QString name;                  // the product's name
    QString version;               // the running version ("dev" when unknown)
    QImage icon;                   // shown at 80 x 80 points
    std::optional<QString> build;  // shown after the version when there is one
    QStringList credits;           // the shortcut lines, in order

    friend bool operator==(const AboutOptions&, const AboutOptions&) = default;
};

class AboutCredits;

class AboutPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSide = 80;
    static constexpr int kWidth = 300;

    explicit AboutPanel(QWidget* parent = nullptr);
    ~AboutPanel() override;

    void setOptions(const AboutOptions& options);
    const AboutOptions& options() const { return options_; }
    // The text under the name: "Version 1.2", or "Version 1.2 (34)" with a build.
    static QString versionLine(const AboutOptions& options);

private:
    AboutOptions options_;
    QLabel* icon_;
    QLabel* name_;
    QLabel* version_;
    AboutCredits* credits_;
};

} // namespace tw
