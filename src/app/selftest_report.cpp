/*
 * Runs the program's real components one after another, prints report lines for them and ends with
 * one overall verdict. run() drives it all: it names a throw-away folder for the history check,
 * prints the settings and shortcuts in force, calls the stamp, text and picture checks, and
 * removes the folder last. The checks make their own input, by drawing() or pixel by pixel, so
 * none of them needs a screen grab. A failed check does not end the run; the later ones still
 * report. The icon, Pikora, shortcut and file-name lines only inform and have no say in the
 * verdict.
 */
#include "app/selftest_report.h"

#include "app/hotkey_center.h"
#include "app/pikora_takeover.h"
#include "core/app_mark.h"
#include "core/app_settings.h"
#include "core/distribution.h"
#include "core/image_writer.h"
#include "core/naming.h"
#include "core/naming_context.h"
#include "core/save_format.h"
#include "core/stamp.h"
#include "core/stamp_renderer.h"
#include "diagnostics/probe_report.h"
#include "history/history_store.h"
#include "platform/access.h"
#include "system/defaults.h"
#include "system/login_item.h"
#include "text/ocr_engine.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDateTime>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QUuid>

namespace tw::SelftestReport {

namespace {

QString word(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Black text on opaque white, its baseline origin at (40, 236 / 3) counted
// from the bottom.
std::optional<QImage> drawing(int w, int h, const QString& text) {
    // A picture that cannot be allocated is null; both callers turn the empty result into a failed
    // check.
    QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (img.isNull()) return std::nullopt;
    img.fill(Qt::white);
    QPainter p(&img);
    // A gothic face that has both Hangul and Latin letters, so the whole
    // line is drawn in one face; the default face stands in without it.
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    // Set in pixels, not points, so the size of the letters does not follow the screen's DPI.
    font.setPixelSize(64);
    p.setFont(font);
    p.setPen(Qt::black);
    // drawText() takes the baseline from the top, so the distance from the bottom is turned round:
    // at h = 200 the baseline is at 200 - 78.67 = 121.33.
    p.drawText(QPointF(40, h - 236.0 / 3.0), text);
    // The painter has to let go of the picture before it is handed out as the return value.
    p.end();
    return img;
}

// The history check: a row written to a fresh store and found again.
bool historyCheck(const QString& folder) {
    // The folder name is new for each run, so the store starts without rows and the hit counts
    // below can be compared with exactly 1.
    auto store = HistoryStore::open(folder + QStringLiteral("/history.sqlite"));
    if (!store) {
        printLine(QStringLiteral("selftest history FAILED: ") + store.error().description);
        return false;
    }
    // Seconds since the epoch with the milliseconds kept as the fraction: 1500 ms becomes 1.5.
    const double ts = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const auto id = (*store)->insert(QStringLiteral("ocr"), QStringLiteral("안녕하세요 tarnwick hello"), std::nullopt,
                                     QStringLiteral("0,0 100x50"), QStringLiteral("test"), std::nullopt, std::nullopt,
                                     std::nullopt, ts);
    if (!id) {
        printLine(QStringLiteral("selftest history FAILED: ") + id.error().description);
        return false;
    }
    // Only the first two of the greeting's five syllables, so the row must be found by part of a
    // Korean word; the second search asks for a whole Latin one.
    const auto ko = (*store)->search(QStringLiteral("안녕"), 50);
    const auto en = (*store)->search(QStringLiteral("tarnwick"), 50);
    const auto recent = (*store)->listRecent(50);
    printLine(QStringLiteral("selftest rows ko=%1 en=%2 recent=%3")
                  .arg(ko.size())
                  .arg(en.size())
                  .arg(recent ? qint64(recent->size()) : qint64(-1)));
    // One row was written, so 0 means it was not found and 2 that it came back twice. The recent
    // count is only printed, with -1 for a list that could not be read, and does not decide the
    // result.
    return ko.size() == 1 && en.size() == 1;
}

// The words printed in the shortcuts line. The switch has no default, so a compiler that warns
// about unhandled enum values can point out a new action; until it gets a case it prints as "?".
QString actionName(HotkeyCenter::Action a) {
    switch (a) {
    case HotkeyCenter::Action::copyArea: return QStringLiteral("copyArea");
    case HotkeyCenter::Action::copyScreen: return QStringLiteral("copyScreen");
    case HotkeyCenter::Action::ocr: return QStringLiteral("ocr");
    case HotkeyCenter::Action::pinImage: return QStringLiteral("pinImage");
    case HotkeyCenter::Action::stitch: return QStringLiteral("stitch");
    case HotkeyCenter::Action::captureWindow: return QStringLiteral("captureWindow");
    case HotkeyCenter::Action::repeatArea: return QStringLiteral("repeatArea");
    case HotkeyCenter::Action::recordArea: return QStringLiteral("recordArea");
    case HotkeyCenter::Action::recordGIF: return QStringLiteral("recordGIF");
    case HotkeyCenter::Action::escape: return QStringLiteral("escape");
    }
    return QStringLiteral("?");
}

} // namespace

PikoraFacts pikoraFacts() {
    // One host object answers all three questions. Only the number of readable keys is kept, not
    // their contents.
    const PikoraHost host;
    return {int(host.readPikora().size()), host.isInstalled(), !host.running().isEmpty()};
}

// Tries 4 styles x 3 sizes = 12 stamps for each position and stops at the first bad one. The
// report therefore says only that some combination failed, not which.
bool stampCheck() {
    const auto picture = drawing(400, 200, QStringLiteral("stamp"));
    if (!picture) return false;
    for (const StampPosition pos : kAllStampPositions)
        for (const StampStyle style : {StampStyle::Dark, StampStyle::Light, StampStyle::PlainWhite, StampStyle::PlainBlack})
            for (const StampSize size : {StampSize::Small, StampSize::Medium, StampSize::Large}) {
                // The text mixes digits, a Chinese character and Latin letters, so the renderer
                // has to cope with more than one script in a single stamp.
                const auto out = StampRenderer::burn(*picture, QStringLiteral("20261006火pm0020kst-07"), pos, style, 2, size,
                                                     StampInk::Auto, StampPadding::Normal);
                if (!out || out->width() != picture->width()) return false;
                const bool caption = pos == StampPosition::CaptionBelow || pos == StampPosition::CaptionAbove;
                // A caption adds a strip and must make the picture taller than its 200 pixels; any
                // other position draws inside it and must leave the height at exactly 200.
                if (caption ? out->height() <= picture->height() : out->height() != picture->height()) return false;
            }
    return true;
}

// Passes when three fragments are found, not the whole line, so a misread of the remaining
// characters is tolerated. The detail is the text as read, or the reason there is none.
Check koreanTextCheck() {
    const auto picture = drawing(1400, 200, QStringLiteral("안녕하세요 Tarnwick 2026년 9월"));
    if (!picture) return {false, QStringLiteral("render failed")};
    const OCREngine engine;
    const auto read = engine.recognizeObservationsSync(*picture);
    if (!read) return {false, QStringLiteral("error ") + read.error().description};
    QString text = read->first;
    // Line breaks become spaces so that the text fits the report's single line.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const bool ok = text.contains(QStringLiteral("안녕하세요")) && text.contains(QStringLiteral("Tarnwick")) &&
                    text.contains(QStringLiteral("2026"));
    return {ok, text};
}

Check sdrCheck() {
    // Linear extended sRGB in half floats, with values well above white.
    QImage input(64, 64, QImage::Format_RGBA16FPx4);
    // The format must be available as floating point; otherwise the check would prove nothing
    // about values above white.
    if (input.isNull()) return {false, QStringLiteral("synthetic image failed")};
    input.setColorSpace(QColorSpace(QColorSpace::SRgbLinear));
    // Red climbs from 0 at x = 0 to 2.5 at x = 63 and passes 1.0 from column 26 on (2.5 * 26 / 63
    // = 1.03); green is above white everywhere and blue below it.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) input.setPixelColor(x, y, QColor::fromRgbF(2.5f * x / 63.0f, 1.8f, 0.4f, 1.0f));
    const bool inputExtended = input.pixelFormat().typeInterpretation() == QPixelFormat::FloatingPoint;
    const auto png = ImageWriter::pngData(input);
    if (!png) return {false, QStringLiteral("encode or decode failed")};
    QBuffer buffer;
    // setData() works only while the buffer is closed; the reader opens it by itself.
    buffer.setData(*png);
    QImageReader reader(&buffer, "png");
    const QImage decoded = reader.read();
    if (decoded.isNull()) return {false, QStringLiteral("encode or decode failed")};
    const bool outputExtended = decoded.pixelFormat().typeInterpretation() == QPixelFormat::FloatingPoint;
    // Qt knows no PQ or HLG transfer: a decoded PNG never carries one.
    const bool pqHlg = false;
    // Bits per pixel shared out over the channels: 32 bits in 4 channels give 8, 64 bits give 16
    // and fail the check. The max() keeps a format that reports no channels from dividing by zero.
    const int bpc = decoded.depth() / std::max(1, int(decoded.pixelFormat().channelCount()));
    const QColorSpace cs = decoded.colorSpace();
    // A picture without a valid or named colour space is reported as "icc"; the name is not part
    // of the verdict.
    const QString space = cs.isValid() && !cs.description().isEmpty() ? cs.description() : QStringLiteral("icc");
    const bool ok = inputExtended && !outputExtended && !pqHlg && bpc == 8;
    return {ok, QStringLiteral("input_extended=%1 output_extended=%2 output_pq_hlg=%3 bpc=%4 space=%5")
                    .arg(word(inputExtended), word(outputExtended), word(pqHlg))
                    .arg(bpc)
                    .arg(space)};
}

QString iconLine(const QIcon& icon) {
    // actualSize() may answer with less than the 18 x 18 asked for, but not more, so the line
    // shows what the icon can really fill.
    const QSize size = icon.actualSize(QSize(18, 18));
    return QStringLiteral("selftest icon=%1x%2 template=%3")
        .arg(QString::number(size.width(), 'f', 1), QString::number(size.height(), 'f', 1), word(icon.isMask()));
}

bool run() {
    Defaults& defaults = Defaults::standard();
    printLine(QStringLiteral("tarnwick selftest begin version=") + AppSettings::version());
    // The UUID keeps two self-tests running at the same time out of each other's store.
    const QString folder = QDir::tempPath() + QStringLiteral("/tarnwick-selftest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool history = historyCheck(folder);

    // A Wayland session refuses every grab, whatever the X server answers.
    const std::optional<QString> refused = access::sessionRefusal();
    // The refusal is tested first, so the access question is not even asked in a session that
    // refuses grabs.
    printLine(QStringLiteral("selftest preflight_screen_capture=") + word(!refused && access::screenCaptureGranted()));
    if (refused) printLine(QStringLiteral("selftest screen_capture refused: ") + *refused);
    printLine(iconLine(AppMark::statusIcon()));
    const PikoraFacts pikora = pikoraFacts();
    printLine(QStringLiteral("selftest login_item=%1 pikora_installed=%2 pikora_running=%3 takeover_state=%4 distribution=%5")
                  .arg(LoginItem::statusWord(), word(pikora.installed), word(pikora.running),
                       PikoraTakeover::rawValue(PikoraTakeover::state(defaults)), rawValue(currentDistribution())));
    QStringList items;
    for (const HotkeyCenter::Action a : HotkeyCenter::bindable()) {
        const auto s = HotkeyCenter::shortcut(a, defaults);
        items << actionName(a) + QLatin1Char('=') + (s ? s->display() : QStringLiteral("off"));
    }
    printLine(QStringLiteral("selftest shortcuts ") + items.join(QLatin1Char(' ')));

    // A made-up window grab with the current time: the settings' own pattern is applied to it, so
    // the printed name changes from run to run.
    NamingContext ctx;
    ctx.date = QDateTime::currentDateTime();
    ctx.method = CaptureMethod::Area;
    ctx.appName = QStringLiteral("Firefox");
    ctx.pixelSize = Size(1280, 720);
    const QString fileName = Naming::fileStem(AppSettings::fileNamePattern(defaults), ctx) + QStringLiteral(".png");
    // A stored word that is not a known format leaves this empty, and the line then shows Auto.
    // The .png ending above is fixed and does not follow it.
    const auto format = saveFormatFromRaw(defaults.stringValue(QStringLiteral("saveFormat")).value_or(QString()));
    printLine(QStringLiteral("selftest file_name=\"%1\" folder=%2 format=%3 save_every_grab=%4")
                  .arg(fileName, AppSettings::saveFolder(defaults), rawValue(format.value_or(SaveFormat::Auto)),
                       word(defaults.boolValue(QStringLiteral("saveEveryGrab")).value_or(false))));
    const bool stamp = stampCheck();
    printLine(QStringLiteral("selftest stamp ok=") + word(stamp));
    const Check korean = koreanTextCheck();
    // All values go into one arg() call, which fills the places in a single pass; a percent sign
    // in the recognized text cannot be taken for a place marker.
    printLine(QStringLiteral("selftest korean_text ok=%1 languages=%2 correction=%3 read=\"%4\"")
                  .arg(word(korean.ok), OCREngine::defaultLanguages().join(QLatin1Char(',')),
                       word(defaults.boolValue(QStringLiteral("ocrLanguageCorrection")).value_or(false)), korean.detail));
    const Check sdr = sdrCheck();
    printLine(QStringLiteral("selftest sdr ok=%1 %2").arg(word(sdr.ok), sdr.detail));
    // Missing screen access alone does not fail the report, only a session that refuses grabs
    // altogether.
    const bool ok = history && stamp && korean.ok && sdr.ok && !refused;
    printLine(QStringLiteral("tarnwick selftest end ok=") + word(ok));
    // historyCheck() has returned long before this, so its store object is gone when the folder is
    // deleted. The outcome of the removal does not change the verdict.
    QDir(folder).removeRecursively();
    return ok;
}

} // namespace tw::SelftestReport
