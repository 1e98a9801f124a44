// Arbitrary bytes as a picture file under each picture extension, drawn as a
// thumbnail the way the run's workers draw it: never faults, and the
// thumbnail keeps its square size.
#include "FuzzSupport.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "forms/PictureBox.h"
#include "thumbs/Thumbnails.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>

#include <cstdlib>

using namespace vantile;

namespace {

const char* const Extensions[] = {"bmp", "gif", "jpg", "ico", "cur"};

QByteArray encoded(const char* format, int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(QColor(10, 120, 200, 180));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, format).write(img);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::InitOnce(argc, argv);
    Module::frmMain();
    // The first byte picks the extension, the rest is the file.
    QList<QByteArray> seeds;
    for (int i = 0; i < 5; ++i) {
        const char* format = i == 2 ? "jpg" : Extensions[i];
        if (i == 1) // Qt writes no GIF: a minimal one by hand
            seeds.append(QByteArray(1, char(i)) +
                         QByteArray::fromHex("474946383961020002008000000000ffffff2c00000000020002000002028451003b"));
        else
            seeds.append(QByteArray(1, char(i)) + encoded(format, 3 + i, 2 + i));
    }
    fuzz::WriteSeedsIfEmpty(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    frmMain& m = Module::frmMain();
    const QString path =
        QDir(fuzz::WorkFolder()).filePath(QStringLiteral("input.%1").arg(QLatin1String(Extensions[data[0] % 5])));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    const int side = m.Picture3->scaleWidth();
    ThumbnailSource source;
    LoadThumbnailSource(path, side, source);
    const QImage thumb = RenderThumbnail(source, side, m.Picture3->backColor(), m.Picture2->backColor());
    if (thumb.size() != QSize(74, 74))
        std::abort();
    m.ImageList1.Clear();
    m.ImageList1.Add(thumb);
    return 0;
}
