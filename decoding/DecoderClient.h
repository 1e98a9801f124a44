// Pictures decoded in sandboxed worker processes (vantile-decoder). The
// window process opens the file, hands the worker its descriptor and maps
// the sealed pixels it answers with; it trusts nothing in the answer, waits
// on a worker at most PictureTimeLimitMs, and turns a worker that ends,
// hangs or lies into the picture's failure. Every function may be called
// from any thread.
#pragma once

#include "pictures/CacheEntry.h"
#include "pictures/PictureLoader.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

namespace vantile::decoding {

// Who decodes: the thumbnail run has a worker for each of its threads, the
// viewer one and the picture prepared ahead one.
enum class Role { Viewer, Prepared, Thumbnails };

// The longest a picture may take in a worker before it is killed.
constexpr int PictureTimeLimitMs = 10'000;
// Another limit from now on (tests); 0: PictureTimeLimitMs.
void SetPictureTimeLimit(int ms);

// As pictures::ReadPictureCovering, decoded by a worker; but `cover` is
// asked only for a JPEG, a TIFF with reduced pages, a HEIC or an AVIF (whose
// decode it changes), and a hold of at most HoldAskedAbove bytes is told once
// the worker has answered.
pictures::PictureRead ReadPictureCovering(Role role, const QString& path, const pictures::CoverFor& cover,
                                          const pictures::HoldFor& hold = {});
// As ReadPictureCovering with a cover of the natural size fitted into a
// square of `side` and one of `otherSide` (pictures::FitInSquare), the
// larger: the worker works it out itself, without asking.
pictures::PictureRead ReadPictureFitting(Role role, const QString& path, int side, int otherSide,
                                         const pictures::HoldFor& hold = {});
// Picture files of at most this size are decoded in batches by
// ReadPicturesFitting: one request to a worker carries several.
constexpr qint64 BatchedFileBytes = qint64(256) << 10;
// Called with a picture's place in the list and its read; false: stop.
using EachRead = std::function<bool(int, pictures::PictureRead&)>;
// Told a picture's place and what its decode will hold (as HoldFor).
using HoldAt = std::function<void(int, qint64)>;
// ReadPictureFitting for each of `paths`, handing each read to `each` in
// list order as it arrives; runs of files of at most BatchedFileBytes go to
// a worker together (up to MaxBatchPictures in one request). A worker that
// fails on one picture costs that picture alone (its usual failure); the
// pictures after it go to a new worker. Returns once every picture is
// handed over or `each` said stop.
void ReadPicturesFitting(Role role, const QStringList& paths, int side, int otherSide, const EachRead& each,
                         const HoldAt& hold = {});
// As pictures::ReadPicture, decoded by a worker.
pictures::PictureRead ReadPicture(Role role, const QString& path);
// As pictures::LoadPicture (throws system::Error naming the file), decoded by a worker.
QImage LoadPicture(Role role, const QString& path = QString());

// A large JPEG file for the viewer, decoded by a worker in bands as
// pictures::DecodeJpegInBands does, into pixels the worker writes in place
// (a memfd the window maps read-only). With `firstRows` positive and less
// than the picture's height, only rows [0, firstRows) are decoded and the
// rest are black: the picture keeps the file open for DecodeJpegRows, which
// fails once the file changed (fstat: its size, times or identity). Null when the file is no JPEG the bands take, on any
// warning or error, or a worker's fault (the usual decode gives the reason).
QImage DecodeJpegInBands(Role role, const QString& path, int firstRows = -1);
// The bands DecodeJpegInBands takes for the first rows: each band also
// reads the rows above it, so they pay only while more than half the
// processors stand idle, and take only the idle ones beyond that half (at
// least one, at most pictures::JpegBandThreads()).
int FirstRowsBandThreads();
// Rows [first, end) of `picture`, which DecodeJpegInBands made with rows to
// come, decoded by a worker from its file, touching no other row; a
// wait for rows that turn `unwanted` stops them. False on any warning or
// error, a worker's fault, a stop, a changed file, or a picture without rows
// to come.
bool DecodeJpegRows(Role role, const QImage& picture, int first, int end,
                    const std::function<bool()>& unwanted = {});
// Whether `picture` keeps its file for rows to come.
bool HasJpegRowsToCome(const QImage& picture);
// Closes the file that `picture` kept for its rows.
void ForgetJpegFile(const QImage& picture);

// Waits until the pixels of every picture let go so far are back with the
// system: a worker's pixels are unmapped, and their memfd closed, on a
// thread of their own.
void WaitForReleasedPixels();

// As pictures::ReadCacheEntry, by a worker from the entry file open at `fd`,
// of which it reads no more than `bytes`. The text and pixels are checked
// against the limits of an entry (at most EntryTexts keys of at most
// MaxEntryKeyBytes, values of at most EntryTextBytes, sides of at most
// `maxSide`); a worker that fails or answers outside them reads nothing.
pictures::CacheEntryRead ReadCacheEntry(Role role, int fd, qint64 bytes, int maxSide, bool wantPixels);

// As pictures::PlanPictureFile (without a cover), judged by a worker; an
// invalid size when the file cannot be read, the worker fails, or its answer
// is no plan.
pictures::DecodePlan PlanPictureFile(Role role, const QString& path);

// "画像の読み込み中にデコーダが異常終了しました。"
QString DecoderEndedProblem();
// "画像の読み込みに時間がかかりすぎたため中止しました。"
QString DecoderTimedOutProblem();
// "デコーダの応答が不正です。"
QString DecoderMalformedProblem();

// The worker program: <program folder>/vantile-decoder beside the window's
// program (libexec/vantile/), else <program folder>/../libexec/vantile/
// vantile-decoder, else the one of the build tree.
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

// Takes the template that the launcher started and named in the
// environment (StartedTemplateVariable, then removed from it): a Unix packet
// socket and a running child of this process, of the worker program. Anything
// else is not adopted, and a template is started when first needed. Call it
// first in main, before any thread.
void AdoptStartedTemplate();

// Starts the template and the viewer's and prepared picture's workers in the
// background, so that the first picture opened waits on no start.
void StartWorkersAhead();

} // namespace vantile::decoding
