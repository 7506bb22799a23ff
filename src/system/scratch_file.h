#pragma once
// A file with no name, for this process alone: bytes kept out of memory
// that are read back seldom (the picture of the editor closed last, kept
// for Reopen Last Editor). It lies in the user's cache folder, on disk, and
// goes with the process however that ends, a kill too; nothing else can
// open it.
#include "system/result.h"

#include <QByteArray>
#include <QString>

namespace tw::files {

class ScratchFile {
public:
    // Where bytes were appended.
    struct Span {
        qint64 offset = 0;
        qint64 size = 0;
    };

    // One in `folder` (made, private, when missing); in the user's cache
    // folder ($XDG_CACHE_HOME/tarnwick) when empty.
    [[nodiscard]] static Result<ScratchFile> open(const QString& folder = {});
    ScratchFile(ScratchFile&& other) noexcept;
    ScratchFile& operator=(ScratchFile&& other) noexcept;
    ~ScratchFile();

    // Appends the bytes (one writer at a time); a full disk fails with noSpace.
    [[nodiscard]] Result<Span> append(const QByteArray& bytes);
    // The bytes at `span`; any thread.
    [[nodiscard]] Result<QByteArray> read(Span span) const;

private:
    explicit ScratchFile(int fd) : fd_(fd) {}
    int fd_ = -1;
    qint64 end_ = 0;
};

} // namespace tw::files
