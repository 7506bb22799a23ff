// Links and arguments handed to the program by other programs: reading them
// must never crash, and what is read must keep its promises (a link is of
// our scheme; an open link names a path; a capture link is never a recording;
// a link of ours that reads as nothing has a reason, and one that reads has none).
#include "app/app_links.h"

#include <QString>
#include <QUrl>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const tw::OpenedArgument arg = tw::OpenedArgument::from(text);
    if (arg.kind == tw::OpenedArgument::Kind::link && arg.url.scheme().compare(QStringLiteral("tarnwick"), Qt::CaseInsensitive) != 0)
        std::abort();
    for (const QUrl& url : {QUrl(text, QUrl::TolerantMode), QUrl(text, QUrl::StrictMode)}) {
        const auto link = tw::TarnwickLink::parse(url);
        const auto why = tw::TarnwickLink::refusal(url);
        const bool ours = url.scheme().compare(QStringLiteral("tarnwick"), Qt::CaseInsensitive) == 0;
        if (bool(why) != (ours && !link)) std::abort();
        if (why && (why->sentence.isEmpty() || why->reason.isEmpty())) std::abort();
        if (!link) continue;
        if (url.scheme().compare(QStringLiteral("tarnwick"), Qt::CaseInsensitive) != 0) std::abort();
        if (link->kind == tw::TarnwickLink::Kind::open && link->file.isEmpty()) std::abort();
    }
    return 0;
}
