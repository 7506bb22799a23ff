#pragma once
// A History row the store refused is said to the user the same way whatever
// road wrote it (a grab, Copy Text, Pin, a recording), and so is a change to
// a row (a card's text, a trim): once, in a banner that
// waits for the one on screen, with the reason in words. The log line is the
// writer's own.
#include <QString>
#include <functional>

namespace tw {

struct Error;
struct HistoryError;
struct HistoryRecovery;

namespace HistoryNotice {

// Why the store refused a row: "the disk is full".
QString reason(const HistoryError& error);
// Why a row's picture copy could not be written, in the same words.
QString reason(const Error& error);
// "This grab could not be added to the History: the disk is full."; `what`
// names the thing ("grab", "recording", "GIF").
QString sentence(const QString& what, const QString& reason);
// A row that waits because another program holds the History, and is
// made once it lets go: "This grab is not in the History yet: another
// program is using it. It is added once the History is free."
QString later(const QString& what);
// Shows the sentence in the History banner. GUI thread.
void show(const QString& sentence);
// What a row writer calls when the store refuses the row of a `what`: the
// banner above, on the GUI thread.
std::function<void(const HistoryError&)> refused(const QString& what);
// The same for a take's row: a "recording", or a "GIF".
std::function<void(const HistoryError&)> refusedTake(bool gif);

// A change to a row the store refused is said the same way: the text that
// Copy Text read from a card's grab ("The text of this grab could not be
// added to the History: the disk is full."), and a take's trim ("The trim of
// this recording could not be added to the History: ...").
std::function<void(const HistoryError&)> refusedText();
std::function<void(const HistoryError&)> refusedTrim(bool gif);

// The History's own file, said once in a banner: found damaged and set
// aside for a new one ("History could not be opened" at start, "History was
// damaged" when a write found it), or not opened at all. GUI thread.
void showRecovered(const HistoryRecovery& recovery);
void showUnavailable(const HistoryError& error);

} // namespace HistoryNotice
} // namespace tw
