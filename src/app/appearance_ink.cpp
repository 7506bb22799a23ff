#include "app/appearance_ink.h"

#include "platform/appearance.h"

#include <QSysInfo>
#include <array>
#include <cstdio>

namespace tw {

namespace {

constexpr std::array<ColorRole, 8> kProbed{ColorRole::Label,
                                           ColorRole::SecondaryLabel,
                                           ColorRole::Separator,
                                           ColorRole::WindowBackground,
                                           ColorRole::SelectedContentBackground,
                                           ColorRole::ControlAccent,
                                           ColorRole::SystemBlue,
                                           ColorRole::SystemRed};
constexpr std::array<Look, 2> kLooks{Look::Light, Look::Dark};

// A role's colour resolved while `look` is the drawing look, as a painter
// would see it.
QColor under(Look look, ColorRole role, std::optional<double> alpha = std::nullopt) {
    QColor c;
    Appearance::performAsCurrentDrawingLook(look, [&] {
        c = Appearance::color(role);
        if (alpha) c.setAlphaF(float(*alpha));
    });
    return c;
}

} // namespace

QString AppearanceInk::components(const QColor& color) {
    if (!color.isValid()) return QStringLiteral("?");
    const QColor c = color.toRgb();
    return QString::asprintf("%.3f %.3f %.3f a%.2f", c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

QStringList AppearanceInk::probeLines() {
    QStringList lines;
    lines << QStringLiteral("Linux %1 (%2)").arg(QSysInfo::kernelVersion(), QSysInfo::prettyProductName());
    lines << QStringLiteral("system appearance: ") + Appearance::name(Appearance::current());
    for (ColorRole role : kProbed) {
        const QString name = Appearance::name(role);
        lines << QStringLiteral("%1: plain aqua[%2] dark[%3]")
                     .arg(name, components(under(Look::Light, role)), components(under(Look::Dark, role)));
        for (Look made : kLooks) {
            // The report keeps its long-standing words: "aqua" is the light
            // look and "cgColor" the fixed colour taken while `made` is
            // current. Our roles stay dynamic when faded: the fade is
            // resolved again under each look.
            QColor frozen;
            Appearance::performAsCurrentDrawingLook(made, [&] {
                frozen = Appearance::color(role);
                frozen.setAlphaF(0.65f);
            });
            lines << QStringLiteral("  alpha made under %1: aqua[%2] dark[%3]; cgColor made under %1: [%4]")
                         .arg(made == Look::Dark ? QStringLiteral("dark") : QStringLiteral("aqua"), components(under(Look::Light, role, 0.65)),
                              components(under(Look::Dark, role, 0.65)), components(frozen));
        }
    }
    return lines;
}

int32_t AppearanceInk::probe() {
    for (const QString& line : probeLines()) std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    return 0;
}

} // namespace tw
