// The frame a window manager draws round a window, asked of it before the window is shown, so
// that the window can be placed by its outer size from the start.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <chrono>
#include <optional>

class QWidget;

namespace tallimor {

// The widths of the frame the window manager will put round `window` (a window whose native
// window exists and is not shown yet), in the window's own pixels, once the manager has told
// them; nothing when the desktop is not X11, no manager that answers such a question runs, or
// none answers within `wait`.
std::optional<QMargins> AskFrameExtents(QWidget &window, std::chrono::milliseconds wait);

// Where the outer top-left corner of a window goes so that its outer rectangle, the client area
// of `client` with `frame` round it, is centred on `screen`.
QPoint CentredFramePosition(const QRect &screen, const QSize &client, const QMargins &frame);

}  // namespace tallimor
