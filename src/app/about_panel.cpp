/*
 * Builds a fixed-size window that stacks an icon, a name, a version line and a block of centred
 * credit lines. The constructor lays out empty labels, and setOptions fills them and then fits the
 * window to the result. The credit lines are painted by a small widget of their own, which reports
 * its size to the layout, so its measuring and its painting must agree on font and line spacing.
 */
#include "app/about_panel.h"

#include "platform/appearance.h"
#include "platform/appearance_widgets.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

namespace tw {

namespace {
constexpr int kCreditsPixelSize = 11;
constexpr int kCreditsLineSpacing = 2;
} // namespace

// The shortcut lines: small, centred, in the secondary text colour, two
// points apart.
class AboutCredits : public QWidget {
public:
    explicit AboutCredits(QWidget* parent) : QWidget(parent) {
        QFont f = font();
        f.setPixelSize(kCreditsPixelSize);
        setFont(f);
    }
    void setLines(const QStringList& lines) {
        lines_ = lines;
        setAccessibleName(QStringLiteral("Shortcuts"));
        setAccessibleDescription(lines.join(QLatin1Char('\n')));
        // With no lines the widget is hidden and the layout gives it no room. Otherwise
        // updateGeometry makes the layout ask for sizeHint again, which setOptions relies on when
        // it sizes the window straight afterwards.
        setVisible(!lines.isEmpty());
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        int width = 0;
        for (const QString& line : lines_) width = std::max(width, fm.horizontalAdvance(line));
        const int n = int(lines_.size());
        // Gaps lie only between lines: three lines of height 13 need 3 * 13 + 2 * 2 = 43.
        // paintEvent steps down by the same height and spacing, so change both together.
        return QSize(width, n == 0 ? 0 : n * fm.height() + (n - 1) * kCreditsLineSpacing);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(Appearance::color(ColorRole::SecondaryLabel, Appearance::effectiveLook(this)));
        const QFontMetrics fm(font());
        int y = 0;
        for (const QString& line : lines_) {
            p.drawText(QRect(0, y, width(), fm.height()), Qt::AlignHCenter | Qt::AlignVCenter, line);
            y += fm.height() + kCreditsLineSpacing;
        }
    }

private:
    QStringList lines_;
};

AboutPanel::AboutPanel(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    // Closing only hides the panel, so the same object can be filled and shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(0);

    icon_ = new QLabel(this);
    icon_->setFixedSize(kIconSide, kIconSide);
    icon_->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon_, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    name_ = new QLabel(this);
    QFont nameFont = name_->font();
    nameFont.setPixelSize(14);
    nameFont.setBold(true);
    name_->setFont(nameFont);
    name_->setAlignment(Qt::AlignCenter);
    layout->addWidget(name_);
    layout->addSpacing(4);

    version_ = new QLabel(this);
    QFont versionFont = version_->font();
    versionFont.setPixelSize(11);
    version_->setFont(versionFont);
    version_->setAlignment(Qt::AlignCenter);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(version_);
    layout->addSpacing(14);

    credits_ = new AboutCredits(this);
    layout->addWidget(credits_);

    paintsWithAppearance(this, [](QWidget* v) { v->setPalette(Appearance::palette(Appearance::effectiveLook(v))); });
}

AboutPanel::~AboutPanel() = default;

QString AboutPanel::versionLine(const AboutOptions& options) {
    QString line = QStringLiteral("Version ") + options.version;
    // An empty build counts as none, which avoids a bare "()" after the version.
    if (options.build && !options.build->isEmpty()) line += QStringLiteral(" (") + *options.build + QLatin1Char(')');
    return line;
}

void AboutPanel::setOptions(const AboutOptions& options) {
    options_ = options;
    setWindowTitle(QStringLiteral("About ") + options.name);
    // Scaled in device pixels, then marked with the ratio: at ratio 2 a square icon becomes 160 x
    // 160 pixels but still fills the 80-point label sharply.
    QPixmap icon = QPixmap::fromImage(options.icon.scaled(QSize(kIconSide, kIconSide) * devicePixelRatioF(),
                                                          Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon.setDevicePixelRatio(devicePixelRatioF());
    icon_->setPixmap(icon);
    icon_->setAccessibleName(options.name);
    name_->setText(options.name);
    version_->setText(versionLine(options));
    credits_->setLines(options.credits);
    // Must follow every text change above, since the hint depends on them. Long credit lines widen
    // the window beyond kWidth; short ones leave it at 300.
    setFixedWidth(std::max(kWidth, layout()->sizeHint().width()));
    setFixedHeight(layout()->sizeHint().height());
}

} // namespace tw
