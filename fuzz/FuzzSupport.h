// Shared set-up of the fuzz targets: an offscreen QApplication, seams that
// keep message boxes silent and put the application folder in a temporary
// folder, and writing generated seeds into an empty corpus folder.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace vantile::fuzz {

// Starts the application once (offscreen) with quiet seams.
void InitOnce(int* argc, char*** argv);
// Ends what InitOnce started: the windows, the seams, the application and
// the work folder, so that a run that ends by itself (ReplayMain.cpp) leaves
// nothing behind for the leak check. libFuzzer ends the process without it.
void Finish();
// A temporary folder that lives for the whole run.
QString WorkFolder();
// Writes the seeds into the corpus folder named on the command line when
// that folder is empty.
void WriteSeedsIfEmpty(int argc, char** argv, const QList<QByteArray>& seeds);

} // namespace vantile::fuzz
