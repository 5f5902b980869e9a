#pragma once
// Middle-elided static texts (the path-ellipsis statics of the templates):
// the label shows as much of both ends as fits its width, always as plain
// text, and keeps the whole text in its "hvFullText" property.
#include <QString>

class QLabel;

namespace HVShare {

void SetElidedText(QLabel* label, const QString& text);
// The whole text given to SetElidedText (the label's text otherwise).
QString FullTextOf(const QLabel* label);

}  // namespace HVShare
