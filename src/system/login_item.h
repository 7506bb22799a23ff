#pragma once
// Starting the program when the user logs in: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<app id>.desktop, written atomically to turn it
// on and removed to turn it off (or, when the system's autostart folders
// hold an entry of the same name, overridden with "Hidden=true").
//
// Only an installed program may start at login: one that an installed
// desktop entry of ours starts, applications/<app id>.desktop in
// $XDG_DATA_HOME or $XDG_DATA_DIRS (the first one found, as the desktop
// takes it, whose Exec program is this one, looked up on PATH when it is a
// bare name). A program run from a build tree is "no-bundle" and never
// touches the entry.
//
// The entry's Exec line carries the program's path quoted as the Desktop
// Entry Specification says, so spaces, quotes, "$", "`", "\" and "%" in
// it stay part of the path and never change the command.
//
// Every call reads the files afresh; nothing is cached. The program
// defaults to the running executable; tests name another.
#include "system/result.h"

#include <QString>
#include <QStringList>

namespace tw::LoginItem {

// The name the entry is filed under.
inline constexpr const char* kAppID = "com.brassfinches.screenshot";

// The running executable's absolute path.
QString runningProgram();
// Whether `program` is an installed program (see above).
bool isInstalled(const QString& program);
// Where the user's entry lives.
QString entryPath();
// Where installed desktop entries of ours may live, most important first.
QStringList installedEntryPaths();

// One word for the self-test report and the launch log:
// "no-bundle"       the program is not an installed one;
// "not-registered"  no entry, or one the desktop is told to skip
//                   ("Hidden=true", "X-GNOME-Autostart-enabled=false");
// "enabled"         an entry that starts this program;
// "not-found"       an entry that starts some other program;
// "unknown"         an entry that cannot be read.
QString statusWord(const QString& program = runningProgram());
// The program starts at login: installed, and the word is "enabled".
bool isOn(const QString& program = runningProgram());
// Turns the entry on or off. Fails, leaving the entry as it was, when the
// program is not an installed one or the entry cannot be written or removed;
// the error is a sentence for the user.
[[nodiscard]] Result<void> set(bool on, const QString& program = runningProgram());

// The entry written for a program; fails for a path a desktop entry cannot
// carry (control characters).
[[nodiscard]] Result<QByteArray> entryText(const QString& program);
// The program an entry's "Exec" line starts (its first argument, unquoted
// and unescaped); empty when there is none.
QString execProgram(const QString& execValue);

} // namespace tw::LoginItem
