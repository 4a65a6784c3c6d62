// A note a screen reader speaks as it comes, wherever the focus is: an object of the window that
// only a screen reader is shown, a notification that is shown each time it has a new text.
#pragma once

#include <QString>
#include <QWidget>

namespace tallimor {

class SpokenNote : public QWidget {
    Q_OBJECT

public:
    explicit SpokenNote(QWidget *window);
    // Has a screen reader speak `text` now; the focus does not move.
    void Tell(const QString &text);
};

}  // namespace tallimor
