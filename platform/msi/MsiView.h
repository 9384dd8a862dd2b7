#pragma once

#include "msi/MsiTypes.h"

#include <QString>

// Statements of the installer's query language on an open database. Values
// never go into the statement text: they are "?" markers bound from the
// parameter record at execute (see MsiSql for statements with checked names).
class MsiView {
public:
    // Prepares sql on db. BadQuerySyntax when it does not parse or names an
    // unknown table or column; InvalidHandle for a bad db.
    static uint32_t open(MsiHandle db, const QString& sql, MsiHandle& view);
    // Runs the view with the values of params (0 for none) for its "?" markers.
    // A statement that changes a read-only database fails (FunctionFailed).
    static uint32_t execute(MsiHandle view, MsiHandle params);
    // The next row of an executed SELECT; NoMoreItems after the last one,
    // FunctionFailed for a view that is not an executed SELECT.
    static uint32_t fetch(MsiHandle view, MsiHandle& record);
    // Closes the view's handle (the installer's MsiViewClose + MsiCloseHandle).
    static uint32_t close(MsiHandle view);
};
