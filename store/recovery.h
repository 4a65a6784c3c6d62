// What an opener found in a page file's journal and did with it, for the user to be told.
#pragma once

#include <QString>

namespace tallimor {

struct Recovery {
    enum class Kind {
        Nothing,            // nothing to tell: no journal, or one played or retired
        KeptAside,          // made for other bytes; renamed to `keptAs`
        CouldNotKeepAside,  // made for other bytes, and could not be renamed (`error`)
        PlantedKeptAside,   // a file someone who may not change the page file made; renamed to `keptAs`
        Unreadable,         // a journal the user may not read: made by `maker`, who may finish it
    } kind = Kind::Nothing;
    QString journalName;
    QString journalFolder;
    QString keptAs;
    int error = 0;
    QString maker;  // the journal's owner, by name where the host knows one
};

}  // namespace tallimor
