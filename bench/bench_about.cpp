// The launcher's command-line split: the worst case is a line of many words
// of which no leading part names a file, so every blank costs one lookup in
// the current folder, the application folder and each folder of PATH.
#include "system/Shell.h"

#include <QCoreApplication>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

void BM_SplitCommandLine_NothingFound(benchmark::State& state)
{
    QStringList words;
    for (int i = 0; i < state.range(0); ++i)
        words << QStringLiteral("vantile-bench-word%1").arg(i);
    const QString line = words.join(QLatin1Char(' '));
    for (auto _ : state) {
        const vantile::system::CommandSplit split = vantile::system::SplitCommandLine(line);
        benchmark::DoNotOptimize(split.file.size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SplitCommandLine_NothingFound)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Complexity();

// The usual case: a program on PATH and its arguments, split at the first blank.
void BM_SplitCommandLine_ProgramOnPath(benchmark::State& state)
{
    const QString line = QStringLiteral("sh -c true and some further arguments");
    for (auto _ : state) {
        const vantile::system::CommandSplit split = vantile::system::SplitCommandLine(line);
        benchmark::DoNotOptimize(split.parameters.size());
    }
}
BENCHMARK(BM_SplitCommandLine_ProgramOnPath);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the application folder is part of the search
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
