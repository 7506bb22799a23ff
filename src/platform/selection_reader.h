#pragma once
// Reading what another program holds on the X clipboard (the CLIPBOARD
// selection), the text selected last (the PRIMARY selection, which a middle
// click pastes), or what it dropped on us (the XdndSelection), on a connection
// and a window of its own, never Qt's: any thread may wait for the owner
// however large or slow its answer is (the incremental transfers of
// pictures of hundreds of megabytes included), while the GUI thread keeps
// answering hot keys and serving our own clipboard.
#include "system/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace tw::x11 {

struct SelectionRead {
    QStringList targets;                                  // what the owner offers, by name
    std::vector<std::pair<QString, QByteArray>> data;     // what was asked of it, in order
};

// How long a whole read of the clipboard may take: 2 GB from a program that
// answers at once take a few seconds.
inline constexpr int kWholeReadMs = 60000;

// Chooses, among the targets offered, those whose bytes are read.
using PickTargets = std::function<QStringList(const QStringList& offered)>;

// The clipboard's targets, then the bytes of those `pick` chooses (a target
// the owner refuses is left out). Nothing offered when no program owns the
// clipboard. Fails with a sentence when no display answers, when the owner
// stays silent for `idleMs`, when the whole read takes longer than
// `wholeMs` (an owner that sends a little now and then), or when the
// answers together would pass `maxBytes`: one said to be larger (as an
// incremental transfer says its size first) is refused before any of it is
// sent, one that grows past it as it comes is dropped then, and no more than
// `maxBytes` is ever held.
[[nodiscard]] Result<SelectionRead> readClipboard(const PickTargets& pick, int idleMs = 5000,
                                                  qint64 maxBytes = qint64(2) << 30, int wholeMs = kWholeReadMs);

// The same for the text selected last in any program (the PRIMARY
// selection), said in its words ("The selected text holds more than ...").
[[nodiscard]] Result<SelectionRead> readPrimary(const PickTargets& pick, int idleMs = 5000,
                                                qint64 maxBytes = qint64(2) << 30, int wholeMs = kWholeReadMs);

// The bytes of the `targets` of a drop from another program's drag (the
// XdndSelection), asked with the drop's `time` as the drag protocol wants,
// each as readClipboard reads one: bounded by the same idle time, whole
// time and size, each said in the words of a drop.
[[nodiscard]] Result<SelectionRead> readDropped(const QStringList& targets, uint32_t time, int idleMs = 5000,
                                                qint64 maxBytes = qint64(2) << 30, int wholeMs = kWholeReadMs);

} // namespace tw::x11
