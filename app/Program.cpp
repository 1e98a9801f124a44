#include "app/Program.h"

#include "app/CommandLine.h"
#include "app/Module.h"
#include "decoding/DecoderClient.h"
#include "forms/Application.h"
#include "pictures/PictureLoader.h"
#include "system/Paths.h"
#include "system/Seams.h"

#include <cstdio>

namespace vantile {

namespace {

// The arguments after the program's name, with their bytes kept: a path in a
// legacy encoding still names its file.
QStringList Arguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << system::PathFromBytes(QByteArray(argv[i]));
    return arguments;
}

void Report(const QStringList& problems)
{
    for (const QString& p : problems)
        std::fprintf(stderr, "vantile: %s\n", p.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

int RunProgram(int argc, char** argv, const StartStep& step)
{
    const auto reached = [&step](const char* name) {
        if (step)
            step(name);
    };
    // What the launcher handed over (its folder, the template it started),
    // before any thread.
    system::TakeLauncherFolder();
    decoding::AdoptStartedTemplate();
    // What the launcher handed over (its folder, the template it started),
    // before any thread.
    system::TakeLauncherFolder();
    decoding::AdoptStartedTemplate();
    // Help and version print and end before any window system is asked for,
    // so they work without a display (a terminal over ssh, a build script).
    const StartRequest early = ReadExitOptions(Arguments(argc, argv));
    if (early.exitNow) {
        // The version also names the walls the decoder workers put up here.
        const QString text =
            early.version ? early.output + decoding::ProtectionsText() + QLatin1Char('\n') : early.output;
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // On threads of their own while Qt connects to the window system: the
    // decoder workers' template and the viewer's worker, started by reading
    // the header of a picture given on the command line (read here before
    // Qt takes its own options: a guess that DecodeAhead confirms), else
    // ahead of the first picture; and the font configuration that the main
    // window's first layout needs.
    pictures::InitPictureLoader();
    const StartRequest guess = ReadCommandLine(Arguments(argc, argv));
    if (guess.file.isEmpty())
        decoding::StartWorkersAhead();
    else
        ReadAhead(guess);
    forms::PrepareFonts();

    forms::Application app(argc, argv);
    forms::StartPaintThreads();
    reached("application");
    // The arguments that Qt has not taken.
    const StartRequest request = ReadCommandLine(Arguments(argc, argv));
    // A picture to open is decoded while the main window is made.
    DecodeAhead(request);
    Module::InitApplication(app);
    reached("init");
    Report(request.problems);
    Report(Start(request));
    // The prepared picture's worker, and the viewer's for the next picture.
    decoding::StartWorkersAhead();
    reached("started");
    const int code = QApplication::exec();
    Module::Reset();
    return code;
}

} // namespace vantile
