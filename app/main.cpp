#include "app/CommandLine.h"
#include "app/Module.h"
#include "forms/Application.h"
#include "decoding/DecoderClient.h"
#include "system/Paths.h"

#include <cstdio>

namespace {

// The arguments after the program's name, with their bytes kept: a path in a
// legacy encoding still names its file.
QStringList Arguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << vantile::system::PathFromBytes(QByteArray(argv[i]));
    return arguments;
}

} // namespace

int main(int argc, char** argv)
{
    // Help and version print and end before any window system is asked for,
    // so they work without a display (a terminal over ssh, a build script).
    const vantile::StartRequest early = vantile::ReadExitOptions(Arguments(argc, argv));
    if (early.exitNow) {
        // The version also names the walls the decoder workers put up here.
        const QString text =
            early.version ? early.output + vantile::decoding::ProtectionsText() + QLatin1Char('\n') : early.output;
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    vantile::forms::Application app(argc, argv);
    vantile::Module::InitApplication(app);
    // The arguments that Qt has not taken.
    const vantile::StartRequest request = vantile::ReadCommandLine(Arguments(argc, argv));
    const auto report = [](const QStringList& problems) {
        for (const QString& p : problems)
            std::fprintf(stderr, "vantile: %s\n", p.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    report(request.problems);
    report(vantile::Start(request));
    // The decoder workers start while the window comes up, not on the first picture.
    vantile::decoding::StartWorkersAhead();
    const int code = QApplication::exec();
    vantile::Module::Reset();
    return code;
}
