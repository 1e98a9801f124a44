// Pictures decoded in sandboxed worker processes (vantile-decoder). The
// window process opens the file, hands the worker its descriptor and maps
// the sealed pixels it answers with; it trusts nothing in the answer, waits
// on a worker at most PictureTimeLimitMs, and turns a worker that ends,
// hangs or lies into the picture's failure. Every function may be called
// from any thread.
#pragma once

#include "pictures/PictureLoader.h"

#include <QImage>
#include <QString>

namespace vantile::decoding {

// Who decodes: the thumbnail run has a worker for each of its threads, the
// viewer one and the picture prepared ahead one.
enum class Role { Viewer, Prepared, Thumbnails };

// The longest a picture may take in a worker before it is killed.
constexpr int PictureTimeLimitMs = 10'000;
// Another limit from now on (tests); 0: PictureTimeLimitMs.
void SetPictureTimeLimit(int ms);

// As pictures::ReadPictureCovering, decoded by a worker; but `cover` is
// asked only for a JPEG (whose decode it changes), and a hold of at most
// HoldAskedAbove bytes is told once the worker has answered.
pictures::PictureRead ReadPictureCovering(Role role, const QString& path, const pictures::CoverFor& cover,
                                          const pictures::HoldFor& hold = {});
// As ReadPictureCovering with a cover of the natural size fitted into a
// square of `side` and one of `otherSide` (pictures::FitInSquare), the
// larger: the worker works it out itself, without asking.
pictures::PictureRead ReadPictureFitting(Role role, const QString& path, int side, int otherSide,
                                         const pictures::HoldFor& hold = {});
// As pictures::ReadPicture, decoded by a worker.
pictures::PictureRead ReadPicture(Role role, const QString& path);
// As pictures::LoadPicture (throws system::Error naming the file), decoded by a worker.
QImage LoadPicture(Role role, const QString& path = QString());

// "画像の読み込み中にデコーダが異常終了しました。"
QString DecoderEndedProblem();
// "画像の読み込みに時間がかかりすぎたため中止しました。"
QString DecoderTimedOutProblem();
// "デコーダの応答が不正です。"
QString DecoderMalformedProblem();

// The worker program: <program folder>/../libexec/vantile/vantile-decoder
// when installed, else the one of the build tree.
QString WorkerProgram();
// Uses another worker program from now on (tests); empty: the usual one.
// Workers already running stay until they end or a worker of the other
// program is started (which replaces the template, and its workers end).
void SetWorkerProgram(const QString& path);

// One line naming the protections a worker puts up on this system, for
// `vantile --version`; starts a worker to ask it.
QString ProtectionsText();

// The ids of the workers running now (tests, diagnostics).
QList<qint64> WorkerIds();

// The id of the template process the workers are forked from, -1 when none
// runs (tests, diagnostics). Workers end with it.
qint64 TemplateId();

// Starts the template and the viewer's and prepared picture's workers in the
// background, so that the first picture opened waits on no start.
void StartWorkersAhead();

} // namespace vantile::decoding
