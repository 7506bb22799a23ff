#include "core/key_layout.h"

#include "core/shortcut.h"

#include <QList>

namespace tw {
namespace {

KeyLayout::Names& store() {
    static KeyLayout::Names names;
    return names;
}

} // namespace

const KeyLayout::Names& KeyLayout::names() {
    return store();
}

void KeyLayout::reset() {
    store().clear();
}

std::optional<QString> KeyLayout::character(uint32_t keyCode, const keys::KeyboardSource& on) {
    return on.character(keyCode);
}

KeyLayout::Names KeyLayout::table(const std::function<std::optional<QString>(uint32_t)>& translate) {
    Names out;
    for (const auto& [keyCode, us] : Shortcut::keyCharacters()) {
        if (us.size() == 1 && us.at(0).isDigit())
            continue;  // digit keys always keep "0" to "9"
        const std::optional<QString> t = translate(keyCode);
        if (!t)
            continue;
        const QList<uint> scalars = t->toUcs4();
        // One printable character of Latin up to Extended-B; anything else
        // (dead keys, blanks, control characters, other scripts) keeps the US name.
        if (scalars.size() != 1 || scalars[0] < 33 || scalars[0] > 591 || scalars[0] == 127)
            continue;
        const QString upper = t->toUpper();
        out[keyCode] = upper.toUcs4().size() == 1 ? upper : *t;
    }
    return out;
}

bool KeyLayout::refresh() {
    return refresh(keys::KeyboardSource::current());
}

bool KeyLayout::refresh(const std::optional<keys::KeyboardSource>& source) {
    if (!source)
        return false;
    Names fresh = table([&](uint32_t k) { return source->character(k); });
    if (fresh == store())
        return false;
    store() = std::move(fresh);
    return true;
}

std::optional<uint32_t> KeyLayout::keyCode(const QString& typing) {
    for (const auto& [k, name] : store())  // ordered: the lowest code first
        if (name == typing)
            return k;
    return std::nullopt;
}

} // namespace tw
