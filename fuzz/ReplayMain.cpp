// The main of a fuzz target built without libFuzzer: runs the target's set-up
// (which may write its seeds into an empty corpus folder given on the command
// line), then every input once, as libFuzzer does when given files: each
// file argument, and each file inside a folder argument, in name order.
// Options (arguments starting with "-") are passed to the set-up and
// otherwise ignored. Ends with status 0 once every input returned, after the
// set-up's own end (fuzz::Finish); a target that finds a fault aborts.
#include "FuzzSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool RunFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(path), qPrintable(f.errorString()));
        return false;
    }
    const QByteArray bytes = f.readAll();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        const QString arg = QString::fromLocal8Bit(argv[i]);
        QStringList files;
        if (QFileInfo(arg).isDir()) {
            const QDir dir(arg);
            for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
                files << dir.filePath(name);
        } else {
            files << arg;
        }
        for (const QString& file : files) {
            if (!RunFile(file)) {
                vantile::fuzz::Finish();
                return 1;
            }
            ++inputs;
        }
    }
    vantile::fuzz::Finish();
    std::printf("%d inputs run\n", inputs);
    return inputs > 0 ? 0 : 1;
}
