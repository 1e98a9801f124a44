// The command line: `vantile [FOLDER | FILE]`. A folder is the folder to start
// on; a picture file starts on its folder and opens it full screen, the way a
// file manager's "open with" passes it. Without an argument the program starts
// on the current folder.
#pragma once

#include "viewer/PicturePrefetch.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vantile {

struct StartRequest {
    QString folder;   // the folder to start on; empty: the current folder
    QString file;     // the file to open in the viewer; empty: none
    QStringList problems; // what was wrong with the arguments, one line each
    QString output;   // text for standard output (help, version)
    bool exitNow = false; // help or version asked for: print `output` and end
    bool version = false; // the version was asked for
};

// What the arguments ask to print at once and end with (help or version),
// decided by the options alone: no file or window system is touched, so it
// runs before the application object exists. `exitNow` is false otherwise.
StartRequest ReadExitOptions(const QStringList& arguments);

// Reads the arguments that follow the program's name, each held as a path
// is (system::PathFromBytes of its bytes). Relative paths are taken from
// the current folder. A bad argument is reported in `problems`
// and left out, so that the program starts as without it.
StartRequest ReadCommandLine(const QStringList& arguments);

// Starts the program as `request` says: the main window loaded on the
// request's folder and shown, then the request's file opened in the viewer.
// Returns what went wrong on the way (the file is not one of the folder's
// pictures), one line each.
QStringList Start(const StartRequest& request);

// Begins preparing the request's file for the viewer on a thread of its
// own, before the application object exists: its header is read by the
// viewer's decoder worker (which starts the workers' template and that
// worker), then the thread waits for DecodeAhead to say how many rows to
// decode. Nothing without a file.
void ReadAhead(const StartRequest& request);
// Has the request's file decoded for the viewer on that thread (begun here
// when ReadAhead did not begin it for this file), as the viewer's first open
// on the tallest monitor decodes it (a large JPEG's first screenful), so
// that the decode overlaps the making of the main window. Needs the
// application object. The viewer's first open of that file takes it
// (TakeDecodedAhead); Start() lets go of it once the viewer has opened or
// will not.
void DecodeAhead(const StartRequest& request);
// The decode that DecodeAhead asked for, waiting for its end, when it is of `path`,
// holds at least `firstRows` rows and the file has not changed since it
// began (same identity, size and times); nothing otherwise. Taken once.
std::optional<PreparedPicture> TakeDecodedAhead(const QString& path, int firstRows);
// Waits until the decode that DecodeAhead asked for has ended (tests).
void FinishDecodeAhead();

} // namespace vantile
