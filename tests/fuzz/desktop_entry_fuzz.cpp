// Another program's desktop entry, read to find the program to ask to quit
// and to start again: the Exec words never carry what only a shell reads
// outside quotes, and reading ends whatever the bytes.
#include "system/workspace.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto exec = tw::workspace::desktopEntryValue(bytes, QStringLiteral("Exec"));
    const QString text = exec ? *exec : QString::fromUtf8(bytes);
    if (const auto words = tw::workspace::execWords(text)) {
        if (words->isEmpty()) std::abort();
        // Without a quote in the line, no word holds a character a shell would act on.
        if (!text.contains(u'"'))
            for (const QString& w : *words)
                for (QChar c : w)
                    if (QStringView(u"\t\n'\\><~|&;$*?#()`").contains(c)) std::abort();
    }
    return 0;
}
