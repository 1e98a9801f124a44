#include "app/CommandLine.h"
#include "app/Module.h"
#include "platform/Application.h"
#include "platform/Paths.h"

#include <cstdio>

int main(int argc, char** argv)
{
    vantile::platform::Application app(argc, argv);
    vantile::Module::InitApplication(app);
    // The arguments that Qt has not taken, with their bytes kept: a path in a
    // legacy encoding still names its file.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << vantile::platform::PathFromBytes(QByteArray(argv[i]));
    const vantile::StartRequest request = vantile::ReadCommandLine(arguments);
    std::fputs(request.output.toLocal8Bit().constData(), stdout);
    if (request.exitNow)
        return 0;
    const auto report = [](const QStringList& problems) {
        for (const QString& p : problems)
            std::fprintf(stderr, "vantile: %s\n", p.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    report(request.problems);
    report(vantile::Start(request));
    const int code = QApplication::exec();
    vantile::Module::Reset();
    return code;
}
