// What the user is told of a page file's journal found at an open.
#pragma once

#include "store/journal.h"

#include <QString>

namespace tallimor {

// The box's text for what an open did with a journal; empty when there is nothing to tell.
QString RecoveryNotice(const Recovery &recovery, const QString &pageName);

}  // namespace tallimor
