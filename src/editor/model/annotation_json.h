#pragma once
// The JSON form of one mark, as carried by the mark clipboard and the
// editor's session files. Reading is strict: a missing required key, a value
// of the wrong type, a malformed id or an unknown case name makes the mark
// unreadable. Writing refuses what reading would refuse: a number that is
// not finite, or text holding an unpaired surrogate.
#include "editor/model/annotation.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <tl/expected.hpp>
#include <vector>

namespace tw {

// One mark.
tl::expected<QJsonObject, QString> markToJson(const Annotation& mark);
tl::expected<Annotation, QString> markFromJson(const QJsonValue& value);
// The same as compact UTF-8 JSON text.
tl::expected<QByteArray, QString> encodeMark(const Annotation& mark);
tl::expected<Annotation, QString> decodeMark(const QByteArray& json);

// A list of marks is a JSON array of mark objects. A failure names the mark.
struct MarkListError {
    qsizetype index = -1;  // the mark that failed, -1 when the list itself did
    QString message;
};
tl::expected<QJsonArray, MarkListError> marksToJson(const std::vector<Annotation>& marks);
tl::expected<std::vector<Annotation>, MarkListError> marksFromJson(const QJsonValue& value);
tl::expected<QByteArray, MarkListError> encodeMarks(const std::vector<Annotation>& marks);
tl::expected<std::vector<Annotation>, MarkListError> decodeMarks(const QByteArray& json);

} // namespace tw
