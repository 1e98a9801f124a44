#include "app/CommandLine.h"
#include "app/Module.h"
#include "platform/Application.h"

#include <cstdio>

int main(int argc, char** argv)
{
    vantile::platform::Application app(argc, argv);
    vantile::Module::InitApplication(app);
    const vantile::StartRequest request = vantile::ReadCommandLine(app.arguments().mid(1));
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
    const int code = app.exec();
    vantile::Module::Reset();
    return code;
}
