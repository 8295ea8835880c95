// What one change of the open document touched, as announced by
// MainWindow::documentChanged. Each open tool window refreshes the parts it
// shows from the document itself; the flags only say which parts to look at.
#pragma once

#include <QFlags>

enum class DocumentChange : unsigned {
    Units = 1u << 0,      // the percent display of fraction values
    Params = 1u << 1,     // the parameter record as a whole
    Solution = 1u << 2,   // the plate solution of the image
    Stars = 1u << 3,      // the detected stars or their depths
    Erasures = 1u << 4,   // the sprite erasures (their list and history)
    Image = 1u << 5,      // a new document or image replaced the old one
};
Q_DECLARE_FLAGS(DocumentChanges, DocumentChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(DocumentChanges)
