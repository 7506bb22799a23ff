// The canvas's key map: the fixed keys by key code first, then everything
// else by the text the key types, in three groups (Ctrl held, else Alt held,
// else plain). A key no row takes is left to the window. Also the small
// commands the map drives: Escape's step back, the arrow keys, deleting,
// duplicating and selecting the whole picture.
#include "editor/canvas/canvas_controller.h"

#include <Qt>
#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

namespace tw {

namespace {

// The letter that picks each palette tool.
constexpr std::pair<AnnotationTool, char16_t> kToolKeys[] = {
    {AnnotationTool::crop, u'v'},        {AnnotationTool::arrow, u'a'},     {AnnotationTool::line, u'l'},
    {AnnotationTool::rect, u'r'},        {AnnotationTool::ellipse, u'o'},   {AnnotationTool::pen, u'p'},
    {AnnotationTool::highlighter, u'h'}, {AnnotationTool::text, u't'},      {AnnotationTool::step, u'n'},
    {AnnotationTool::spotlight, u's'},   {AnnotationTool::magnifier, u'g'}, {AnnotationTool::erase, u'e'},
    {AnnotationTool::blur, u'b'},        {AnnotationTool::mosaic, u'm'},    {AnnotationTool::measure, u'u'},
};

bool isZKey(const KeyEvent& e) {
    return e.key == Qt::Key_Z;
}

} // namespace

// The rows of the text table and the key-code rows, with access to the
// canvas's state.
struct CanvasKeys {
    enum class Group { command, option, plain };

    // What one key event is, worked out once.
    struct Reading {
        Modifiers mask;  // Shift, Control, Option, Command only
        QString text;    // lower-cased
        double step = 1; // 10 with Shift
        Group group = Group::plain;
        uint32_t scanCode = 0;
    };

    struct TextRow {
        Group group;
        std::vector<std::u16string_view> texts; // empty: `matches` decides
        std::function<bool(QStringView)> matches;
        std::function<bool(const CanvasController&, const Reading&)> when; // none: always
        std::function<void(CanvasController&, const Reading&)> act;
    };

    static Reading read(const KeyEvent& e) {
        Reading r;
        r.mask = e.modifiers;
        r.text = e.text.toLower();
        r.step = e.modifiers.has(Modifiers::shift) ? 10 : 1;
        r.scanCode = e.scanCode;
        r.group = e.modifiers.has(Modifiers::command)  ? Group::command
                  : e.modifiers.has(Modifiers::option) ? Group::option
                                                       : Group::plain;
        return r;
    }

    static bool hasRegion(const CanvasController& c, const Reading&) { return c.regionSelection_.has_value(); }
    static bool onlyShift(const CanvasController&, const Reading& r) { return r.mask.only(Modifiers::shift); }
    // The keys that only ask the window for a command are the canvas's
    // where a window listens (the editor); elsewhere (a card's quick edit)
    // they go on to the window, so Tab moves the focus there.
    static bool hasCommands(const CanvasController& c, const Reading&) { return bool(c.onCommand); }

    static double zoomBase(const CanvasController& c) { return c.zoomScale_.value_or(c.fitScale()); }

    // The 40 x 40 square centred on a corner of the region.
    static void zoomToCorner(CanvasController& c, bool topLeft) {
        const Rect r = *c.regionSelection_;
        const Point p = topLeft ? Point(r.minX(), r.maxY()) : Point(r.maxX(), r.minY());
        c.zoomToImageRect(Rect(p.x - 20, p.y - 20, 40, 40));
    }

    static void measureAxis(CanvasController& c, GuideAxis axis) {
        c.guideAxis_ = axis;
        c.setTool(AnnotationTool::measure);
    }

    static const std::vector<TextRow>& textTable() {
        static const std::vector<TextRow> rows = [] {
            using G = Group;
            using C = CanvasController;
            std::vector<TextRow> t;
            auto add = [&t](G g, std::vector<std::u16string_view> texts,
                            std::function<bool(const C&, const Reading&)> when,
                            std::function<void(C&, const Reading&)> act) {
                t.push_back(TextRow{g, std::move(texts), {}, std::move(when), std::move(act)});
            };
            // Ctrl held (any other modifiers too).
            add(G::command, {u"0"}, {}, [](C& c, const Reading&) { c.actualPixels(); });
            add(G::command, {u"1"}, {}, [](C& c, const Reading&) { c.fit(); });
            add(G::command, {u"2"}, {}, [](C& c, const Reading&) {
                if (c.regionSelection_)
                    c.zoomToImageRect(*c.regionSelection_);
                else if (const std::optional<Annotation> m = c.selectedMark())
                    c.zoomToImageRect(Annotation::bounds(*m));
            });
            add(G::command, {u"=", u"+"}, {}, [](C& c, const Reading&) { c.setZoom(zoomBase(c) * 1.25); });
            add(G::command, {u"-"}, {}, [](C& c, const Reading&) { c.setZoom(zoomBase(c) * 0.8); });
            add(G::command, {u"d"}, {}, [](C& c, const Reading&) { c.duplicateSelected(); });
            add(G::command, {u"a"}, {}, [](C& c, const Reading&) { c.selectWholePicture(); });
            add(G::command, {u"v"}, {}, [](C& c, const Reading&) { c.pasteFromPasteboard(); });
            // Alt held, no Ctrl: the measure tool with its guide locked.
            add(G::option, {u"s", u"\u00DF"}, {}, [](C& c, const Reading&) { measureAxis(c, GuideAxis::vertical); });
            add(G::option, {u"d", u"\u2202"}, {}, [](C& c, const Reading&) { measureAxis(c, GuideAxis::horizontal); });
            // Neither: Shift and Super may be held.
            add(G::plain, {u"=", u"+"}, onlyShift, [](C& c, const Reading&) { c.setZoom(zoomBase(c) * 1.25); });
            add(G::plain, {u"-", u"_"}, onlyShift, [](C& c, const Reading&) { c.setZoom(zoomBase(c) * 0.8); });
            add(G::plain, {u"?", u"/"}, hasCommands, [](C& c, const Reading&) {
                if (c.onCommand) c.onCommand(EditorCommand::showKeys);
            });
            add(G::plain, {u"z"}, {}, [](C& c, const Reading& r) {
                // The key that typed "z" is the one whose release ends the
                // mode, whatever it types by then.
                c.zHeld_ = true;
                c.zScan_ = r.scanCode;
            });
            add(G::plain, {u"c"}, hasCommands, [](C& c, const Reading&) {
                if (c.onCommand) c.onCommand(EditorCommand::copyAverageColor);
            });
            add(G::plain, {u"[", u"{"}, {}, [](C& c, const Reading& r) { c.growOrShrink(-r.step); });
            add(G::plain, {u"]", u"}"}, {}, [](C& c, const Reading& r) { c.growOrShrink(r.step); });
            add(G::plain, {u"q"}, hasRegion, [](C& c, const Reading&) { zoomToCorner(c, true); });
            add(G::plain, {u"w"}, hasRegion, [](C& c, const Reading&) { zoomToCorner(c, false); });
            t.push_back(TextRow{G::plain,
                                {},
                                [](QStringView s) { return s.size() == 1 && s[0] >= u'1' && s[0] <= u'9'; },
                                {},
                                [](C& c, const Reading& r) {
                                    c.setQuickValue(r.text.at(0).unicode() - u'0');
                                    c.memory_->noteKeyUsed(QStringLiteral("digits"));
                                }});
            add(G::plain, {u"a"}, hasRegion, [](C& c, const Reading&) { c.fitSelectionToContent(); });
            add(G::plain, {u"b"}, hasRegion, [](C& c, const Reading&) {
                c.memory_->noteKeyUsed(QStringLiteral("b"));
                c.applyToSelection(AnnotationTool::blur);
            });
            add(G::plain, {u"m"}, hasRegion, [](C& c, const Reading&) {
                c.memory_->noteKeyUsed(QStringLiteral("m"));
                c.applyToSelection(AnnotationTool::mosaic);
            });
            add(G::plain, {u"e"}, hasRegion, [](C& c, const Reading&) {
                c.memory_->noteKeyUsed(QStringLiteral("delete"));
                c.applyToSelection(AnnotationTool::erase);
            });
            for (const auto& [tool, letter] : kToolKeys) {
                const AnnotationTool chosen = tool;
                t.push_back(
                    TextRow{G::plain, {std::u16string_view(&letter, 1)}, {}, {}, [chosen](C& c, const Reading&) {
                                c.guideAxis_.reset();
                                c.setTool(chosen);
                            }});
            }
            return t;
        }();
        return rows;
    }

    static const TextRow* textRow(const CanvasController& c, const Reading& r) {
        for (const TextRow& row : textTable()) {
            if (row.group != r.group) continue;
            const bool textMatches = row.matches
                                         ? row.matches(r.text)
                                         : std::any_of(row.texts.begin(), row.texts.end(), [&](std::u16string_view s) {
                                               return QStringView(s.data(), qsizetype(s.size())) == QStringView(r.text);
                                           });
            if (textMatches && (!row.when || row.when(c, r))) return &row;
        }
        return nullptr;
    }

    // Return crops to a region and, with Ctrl alone, turns the marker's
    // ends or the pen's width over; otherwise it is left to the window
    // (a default button such as a card's Done).
    static bool usesReturn(const CanvasController& c, const Reading& r) {
        if (c.regionSelection_) return true;
        if (!r.mask.only(Modifiers::command)) return false;
        const auto stroke = [](AnnotationTool t) { return t == AnnotationTool::highlighter || t == AnnotationTool::pen; };
        const std::optional<Annotation> mark = c.selectedMark();
        return (mark && stroke(mark->tool)) || stroke(c.currentTool_);
    }

    // Keys examined by their code before any text; every one of them is
    // taken, Return and Tab only when they do something.
    static bool fixedKey(const CanvasController& c, const KeyEvent& e, const Reading& r) {
        switch (e.key) {
        case Qt::Key_Z:
            return r.mask.only(Modifiers::command) || r.mask == Modifiers(Modifiers::command | Modifiers::shift);
        case Qt::Key_Return:
        case Qt::Key_Enter: return usesReturn(c, r);
        case Qt::Key_Tab: return bool(c.onCommand);
        case Qt::Key_Space:
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
        case Qt::Key_Escape:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down: return true;
        default: return false;
        }
    }

    static void runFixedKey(CanvasController& c, const KeyEvent& e, const Reading& r) {
        const double S = r.step;
        switch (e.key) {
        case Qt::Key_Z:
            if (r.mask.only(Modifiers::command))
                c.performUndo();
            else
                c.performRedo();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (r.mask.only(Modifiers::command) && (c.toggleMarkerEnds() || c.togglePenWidth())) return;
            if (!c.regionSelection_) return;
            c.memory_->noteKeyUsed(QStringLiteral("return"));
            c.commitSelectionAsCrop();
            return;
        case Qt::Key_Tab:
            if (c.onCommand)
                c.onCommand(e.modifiers.has(Modifiers::shift) ? EditorCommand::holdTextColor
                                                              : EditorCommand::copyPixelColor);
            return;
        case Qt::Key_Space:
            c.spaceHeld_ = true;
            c.spaceScan_ = e.scanCode;
            return;
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            if (c.regionSelection_) {
                c.memory_->noteKeyUsed(QStringLiteral("delete"));
                c.applyToSelection(AnnotationTool::erase);
                return;
            }
            if (c.selectedID_) c.memory_->noteKeyUsed(QStringLiteral("delete"));
            c.deleteSelected();
            return;
        case Qt::Key_Escape:
            if (!c.stepBackOnEscape() && c.onEscape) c.onEscape();
            return;
        case Qt::Key_Left: c.arrowKey(-S, 0, r.mask); return;
        case Qt::Key_Right: c.arrowKey(S, 0, r.mask); return;
        case Qt::Key_Up:
            if (r.mask.only(Modifiers::option) && c.changePenSmoothing(+1)) return;
            c.arrowKey(0, S, r.mask);
            return;
        case Qt::Key_Down:
            if (r.mask.only(Modifiers::option) && c.changePenSmoothing(-1)) return;
            c.arrowKey(0, -S, r.mask);
            return;
        default: return;
        }
    }
};

bool CanvasController::takesKey(const KeyEvent& key) const {
    const CanvasKeys::Reading r = CanvasKeys::read(key);
    return CanvasKeys::fixedKey(*this, key, r) || CanvasKeys::textRow(*this, r) != nullptr;
}

bool CanvasController::keyDown(const KeyEvent& key) {
    const CanvasKeys::Reading r = CanvasKeys::read(key);
    if (CanvasKeys::fixedKey(*this, key, r)) {
        CanvasKeys::runFixedKey(*this, key, r);
        return true;
    }
    const CanvasKeys::TextRow* row = CanvasKeys::textRow(*this, r);
    if (!row) return false;
    row->act(*this, r);
    return true;
}

bool CanvasController::keyUp(const KeyEvent& key) {
    // The Z key by its code, or the key that set the mode even when it now
    // types something else (the layout changed while it was held).
    const bool zKeyUp =
        isZKey(key) || (zScan_ != 0 && key.scanCode == zScan_) || (zHeld_ && key.text.toLower() == QLatin1String("z"));
    if (zKeyUp) {
        // A repeat's release is not the key coming up.
        if (!key.autoRepeat) {
            zHeld_ = false;
            zScan_ = 0;
        }
        return true;
    }
    if (key.key == Qt::Key_Space || (spaceScan_ != 0 && key.scanCode == spaceScan_)) {
        if (!key.autoRepeat) {
            spaceHeld_ = false;
            spaceScan_ = 0;
        }
        return true;
    }
    return false;
}

void CanvasController::focusLost() {
    spaceHeld_ = false;
    zHeld_ = false;
    spaceScan_ = 0;
    zScan_ = 0;
}

// --- The commands of the key map ------------------------------------------------

bool CanvasController::stepBackOnEscape() {
    if (cancelActiveGesture()) return true;
    if (regionSelection_) {
        regionSelection_.reset();
        viewRefresh();
        return true;
    }
    if (!selectedID_) return false;
    // Deselecting a mark that was only selected because it was just drawn
    // lets the same Escape reach the owner too.
    const bool picked = !(drawnSelectionID_ && *drawnSelectionID_ == *selectedID_);
    selectedID_.reset();
    viewRefresh();
    return picked;
}

void CanvasController::arrowKey(double dx, double dy, Modifiers flags) {
    memory_->noteKeyUsed(QStringLiteral("arrows"));
    if (currentTool_ == AnnotationTool::measure && !selectedID_) {
        measureTolerance_ = std::clamp(measureTolerance_ + (std::max(dx, dy) > 0 ? 2 : -2), 0, 80);
        needsDisplay();
        return;
    }
    if (!regionSelection_) {
        nudgeSelected(dx, dy);
        return;
    }
    const Rect r = *regionSelection_;
    if (flags.has(Modifiers::command))
        regionSelection_ = Rect(r.origin, Size(std::max(r.size.width + dx, 1.0), std::max(r.size.height + dy, 1.0)));
    else
        regionSelection_ = clamped(r.offsetBy(dx, dy));
    viewRefresh();
}

void CanvasController::deleteSelected() {
    if (!selectedID_) return;
    std::vector<Annotation> next = annotations_;
    const auto it = std::find_if(next.begin(), next.end(), [&](const Annotation& m) { return m.id == *selectedID_; });
    if (it == next.end()) return;
    next.erase(it);
    finishStyleEdit();
    applyChange(annotations_, next, QStringLiteral("delete"));
}

void CanvasController::deleteById(std::optional<QUuid> id) {
    if (!id) return;
    selectedID_ = id;
    deleteSelected();
}

void CanvasController::duplicateSelected() {
    const std::optional<Annotation> m = selectedMark();
    if (!m) return;
    // 16 view points right and down at the present zoom.
    const double d = 16 / std::max(scale(), 0.0001);
    Annotation copy = Annotation::moved(*m, Point(d, -d));
    copy.id = QUuid::createUuid();
    finishStyleEdit();
    std::vector<Annotation> next = annotations_;
    next.push_back(copy);
    applyChange(annotations_, next, QStringLiteral("duplicate"));
    selectedID_ = copy.id;
    refreshRegionBar();
    stateChanged();
}

void CanvasController::selectWholePicture() {
    const std::optional<Rect> bounds = visibleImageBounds();
    if (!bounds) return;
    setTool(AnnotationTool::crop);
    regionSelection_ = bounds;
    viewRefresh();
}

} // namespace tw
