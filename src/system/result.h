#pragma once
// The one result type of the program: a value, or an Error that says what
// went wrong in the sentence a user reads, what lay behind it for the log,
// and a code that callers decide by. Callers never decide by the words.
// Subsystems with errors of their own (capture, recording, text
// recognition, history) keep them and make them from an Error where one
// comes up from here.
//
// A function returning a Result is marked [[nodiscard]], so a failure
// cannot be dropped by accident.
#include <QString>
#include <tl/expected.hpp>

namespace tw {

struct Error {
    enum class Code {
        failed,   // nothing more specific
        exists,   // the name is taken
        notFound, // nothing there: no file, no item, no such window
        denied,   // not allowed: permissions, another user's file, a refused peer
        invalid,  // not what it must be: a damaged file, a malformed answer, a bad argument
        tooLarge, // over a size limit
        noSpace,  // the disk or the quota is full
        timedOut,
        cancelled,
        unsupported, // this system cannot: no engine, no language, no codec
        network,     // the transport failed before an answer
        tls,         // the peer's certificate or the secure channel failed
    };

    Code code = Code::failed;
    QString text;   // the sentence a user reads
    QString detail; // what lay behind it, for the log (a library's words, an errno text); may be empty
    int native = 0; // the errno or the library's own error number; 0 when there is none

    Error() = default;
    // A sentence without a code of its own.
    Error(QString sentence) : text(std::move(sentence)) {}
    Error(Code c, QString sentence, QString detailText = {}, int nativeCode = 0)
        : code(c),
          text(std::move(sentence)),
          detail(std::move(detailText)),
          native(nativeCode) {}

    // An error from an errno value: its code follows the errno, `detail` is
    // its text.
    static Error fromErrno(int err, QString sentence);
    // The code an errno value means.
    static Code codeOfErrno(int err);

    bool is(Code c) const { return code == c; }
    // The sentence with the detail after it, for a log line.
    QString describe() const;
};

template <class T>
using Result = tl::expected<T, Error>;

// The failure of a Result, for `return fail(...)`.
inline tl::unexpected<Error> fail(Error e) {
    return tl::unexpected<Error>(std::move(e));
}

} // namespace tw
