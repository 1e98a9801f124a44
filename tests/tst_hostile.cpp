// Hostile and foreign surroundings: a picture that became a FIFO, a socket,
// a device node or a link to one after its folder was listed; entries of the
// shared thumbnail cache that are special files, links, oversized or huge;
// and names whose bytes are not UTF-8, which must keep every fast path.
//
// A step that would wait forever on a FIFO is guarded: after a while the
// guard opens the FIFO for writing and closes it again, which ends any read
// waiting on it, and the row fails with a message of its own instead of
// stalling the suite.
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"
#include "fixture/ViewerFixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "system/Paths.h"
#include "thumbs/ThumbnailCache.h"
#include "viewer/PicturePrefetch.h"
#include "viewer/frmFullScreen.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImageWriter>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vantile;
using namespace vantile::test;

namespace {

const QString NotRegular = QStringLiteral("通常のファイルではありません");

// Turns a step stuck on a FIFO into a failure: once `ms` have passed without
// dismiss(), it records that it fired and keeps opening each FIFO for
// writing and closing it, so that a reader waiting in its open or read gets
// an end of file and the program goes on.
class FifoGuard {
public:
    FifoGuard(QStringList fifos, int ms) : m_fifos(std::move(fifos)), m_thread([this, ms] { run(ms); }) {}
    ~FifoGuard()
    {
        dismiss();
        m_thread.join();
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;
    void dismiss()
    {
        {
            std::lock_guard lock(m_mutex);
            m_dismissed = true;
        }
        m_wake.notify_all();
    }
    bool fired() const { return m_fired.load(); }

private:
    void run(int ms)
    {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_dismissed; }))
            return;
        m_fired = true;
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return m_dismissed; })) {
            for (const QString& f : m_fifos) {
                const int fd = ::open(system::PathBytes(f).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    }

    const QStringList m_fifos;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_dismissed = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread; // last: started once the members above exist
};

// Long enough for any step on a loaded machine under a sanitizer; a step
// that needs it waits on a FIFO.
constexpr int GuardMs = 10000;

// A socket bound at a path, open for the scope.
class BoundSocket {
public:
    explicit BoundSocket(const QString& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray bytes = system::PathBytes(path);
        if (m_fd < 0 || size_t(bytes.size()) >= sizeof addr.sun_path)
            return;
        std::memcpy(addr.sun_path, bytes.constData(), size_t(bytes.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~BoundSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    bool bound() const { return m_bound; }

private:
    int m_fd = -1;
    bool m_bound = false;
};

// Makes a special file of `kind` ("fifo", "socket", "device") at `path`;
// empty on success, else why not (a skip reason).
QString MakeSpecial(const QString& kind, const QString& path, std::unique_ptr<BoundSocket>& socket)
{
    const QByteArray bytes = system::PathBytes(path);
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(bytes.constData(), 0600) == 0 ? QString() : QStringLiteral("mkfifo failed");
    if (kind == QLatin1String("socket")) {
        socket = std::make_unique<BoundSocket>(path);
        return socket->bound() ? QString() : QStringLiteral("cannot bind a socket in the sandbox");
    }
    // A private node of the zero device inside the sandbox: a read of it
    // never ends, so a program that reads it whole never comes back.
    if (::geteuid() != 0)
        return QStringLiteral("making a device node needs the superuser");
    if (::mknod(bytes.constData(), S_IFCHR | 0600, makedev(1, 5)) != 0)
        return QStringLiteral("this system does not let the test make a device node");
    return QString();
}

struct Surroundings {
    QString picture; // the listed file that changes
    QString fifo;    // the FIFO behind it, if any
    QString skip;    // why the row cannot run here
};

// Replaces the listed file `path` by `kind`: a special file, a link to one
// ("link-fifo", ...), or a link to a picture of 50 x 40 ("link-picture").
Surroundings Replace(const Sandbox& sb, const QString& kind, const QString& path,
                     std::unique_ptr<BoundSocket>& socket)
{
    Surroundings s{path, QString(), QString()};
    if (!QFile::remove(path)) {
        s.skip = QStringLiteral("cannot remove ") + path;
        return s;
    }
    const bool link = kind.startsWith(QLatin1String("link-"));
    const QString special = link ? kind.mid(5) : kind;
    QString target = path;
    if (link) {
        target = special == QLatin1String("picture") ? sb.picture(QStringLiteral("targets/pic.bmp"), 50, 40, Qt::blue)
                                                     : sb.mkdir(QStringLiteral("targets")) + QStringLiteral("/") + special;
        if (::symlink(system::PathBytes(target).constData(), system::PathBytes(path).constData()) != 0)
            s.skip = QStringLiteral("symlink failed");
    }
    if (special != QLatin1String("picture") && s.skip.isEmpty())
        s.skip = MakeSpecial(special, target, socket);
    if (special == QLatin1String("fifo"))
        s.fifo = target;
    return s;
}

bool IsButtonFace(const QImage& thumb)
{
    const QRgb face = QApplication::palette().color(QPalette::Button).rgb();
    for (int y = 0; y < thumb.height(); ++y)
        for (int x = 0; x < thumb.width(); ++x)
            if ((thumb.pixel(x, y) | 0xff000000u) != face)
                return false;
    return true;
}

// A colour inside the picture's bottom-right quarter on its thumbnail,
// whatever the picture's shape; away from the pattern's darker quarter.
QColor Sample(const QImage& thumb) { return thumb.pixelColor(thumb.width() / 2 + 10, thumb.height() / 2 + 10); }
bool IsGreen(const QColor& c) { return c.green() > 200 && c.red() < 60 && c.blue() < 60; }
bool IsRed(const QColor& c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }
bool IsBlue(const QColor& c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; }

// A file whose name is raw bytes, written through a UTF-8 name and renamed
// to its bytes, since Qt's file classes can neither make nor remove it (nor
// can the sandbox's own clean-up): removed again with the scope.
class ByteNamed {
public:
    ByteNamed(const QString& made, const QByteArray& folderBytes, const QByteArray& nameBytes)
        : m_bytes(folderBytes + '/' + nameBytes)
    {
        if (::rename(QFile::encodeName(made).constData(), m_bytes.constData()) != 0)
            qFatal("cannot rename %s", qPrintable(made));
    }
    ~ByteNamed() { ::unlink(m_bytes.constData()); }
    ByteNamed(const ByteNamed&) = delete;
    ByteNamed& operator=(const ByteNamed&) = delete;
    QString path() const { return system::PathFromBytes(m_bytes); }

private:
    QByteArray m_bytes;
};

quint32 Crc32(const QByteArray& bytes)
{
    quint32 c = 0xffffffffu;
    for (const char ch : bytes) {
        c ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

QByteArray BigEndian(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

// A PNG chunk with its length and checksum.
QByteArray Chunk(const QByteArray& type, const QByteArray& data)
{
    return BigEndian(quint32(data.size())) + type + data + BigEndian(Crc32(type + data));
}

// A cache entry as another program writes it: `pixels` of green with the
// keys of `picture`.
QByteArray EntryBytes(const QSize& pixels, const QString& picture)
{
    QImage green(pixels, QImage::Format_RGB32);
    green.fill(Qt::green);
    struct stat st;
    if (::stat(QFile::encodeName(picture).constData(), &st) != 0)
        qFatal("cannot stat %s", qPrintable(picture));
    // The URI as the desktop writes it, by hand: the sandbox path is ASCII.
    green.setText(QStringLiteral("Thumb::URI"), QStringLiteral("file://") + picture);
    green.setText(QStringLiteral("Thumb::MTime"), QString::number(qint64(st.st_mtime)));
    green.setText(QStringLiteral("Thumb::Size"), QString::number(qint64(st.st_size)));
    green.setText(QStringLiteral("Thumb::Image::Width"), QStringLiteral("400"));
    green.setText(QStringLiteral("Thumb::Image::Height"), QStringLiteral("300"));
    green.setText(QStringLiteral("Software"), QStringLiteral("another viewer"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "png").write(green))
        qFatal("cannot write a PNG");
    return png;
}

QString EntryName(const QByteArray& uri)
{
    return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".png");
}

bool IsRegular(const QString& path, bool followLinks = false)
{
    struct stat st;
    const QByteArray b = system::PathBytes(path);
    return (followLinks ? ::stat(b.constData(), &st) : ::lstat(b.constData(), &st)) == 0 && S_ISREG(st.st_mode);
}

bool IsFifo(const QString& path)
{
    struct stat st;
    return ::lstat(system::PathBytes(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

void AddLegacyNames()
{
    QTest::addColumn<QByteArray>("stem");    // the name's bytes before the suffix
    QTest::addColumn<QByteArray>("encoded"); // the same in a file URI
    QTest::newRow("Latin-1") << QByteArray("caf\xe9") << QByteArray("caf%E9");
    QTest::newRow("CP932") << QByteArray("\x93\xfa\x96\x7b") << QByteArray("%93%FA%96%7B"); // 日本 in Shift_JIS
}

} // namespace

class TstHostile : public QObject {
    Q_OBJECT
private slots:
    void specialFile_data();
    void specialFile();
    void cacheEntry_data();
    void cacheEntry();
    void cacheReadAsksForItsMemory();
    void legacyNamePreparedPictureReused_data() { AddLegacyNames(); }
    void legacyNamePreparedPictureReused();
    void legacyNameBandedDecode_data() { AddLegacyNames(); }
    void legacyNameBandedDecode();
    void legacyNamePrepareCap_data() { AddLegacyNames(); }
    void legacyNamePrepareCap();
    void legacyNameSharedCache_data() { AddLegacyNames(); }
    void legacyNameSharedCache();
};

void TstHostile::specialFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("step");
    const QStringList kinds{"fifo", "socket", "device", "link-fifo", "link-socket", "link-device", "link-picture"};
    // click: a click on its name; right: Right onto it at once; prepared:
    // Right once it was prepared ahead; run: Alt+V; exit: the main window
    // closed while it is being prepared ahead.
    const QStringList steps{"click", "right", "prepared", "run", "exit"};
    for (const QString& k : kinds)
        for (const QString& s : steps)
            QTest::newRow(qPrintable(k + QLatin1String(", ") + s)) << k << s;
}

void TstHostile::specialFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, step);
    Sandbox sb;
    sb.picture(QStringLiteral("a.bmp"), 30, 20, Qt::green);
    const QString b = sb.picture(QStringLiteral("b.bmp"), 60, 45, Qt::green);
    sb.picture(QStringLiteral("c.bmp"), 20, 30, Qt::green);
    FakeSeams seams;
    std::unique_ptr<BoundSocket> socket;
    // The guard outlives the session, whose end may wait on the FIFO too.
    std::unique_ptr<FifoGuard> guard;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_ACTIVE(&m);
    ShowFolder(m, sb.path());
    QCOMPARE(m.File->listCount(), 3);
    // Listed as a picture; then it changes.
    const Surroundings s = Replace(sb, kind, b, socket);
    if (!s.skip.isEmpty())
        QSKIP(qPrintable(s.skip));
    guard = std::make_unique<FifoGuard>(s.fifo.isEmpty() ? QStringList() : QStringList{s.fifo}, GuardMs);
    const bool works = kind == QLatin1String("link-picture");
    frmFullScreen& v = Module::frmFullScreen();

    if (step == QLatin1String("run")) {
        QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
        QVERIFY2(!guard->fired(), "the run waited on the FIFO");
        QCOMPARE(m.ImageList1.Count(), 3);
        QVERIFY(seams.messages.isEmpty());
        for (int n : {1, 3})
            QVERIFY(IsGreen(Sample(m.ImageList1.ListImage(n))));
        const QImage thumb = m.ImageList1.ListImage(2);
        if (works)
            QVERIFY(IsBlue(Sample(thumb)));
        else
            QVERIFY2(IsButtonFace(thumb), "no blank thumbnail");
        return;
    }
    if (step == QLatin1String("exit")) {
        ClickFileName(m, 0);
        QVERIFY(v.isVisible());
        QCOMPARE(v.prefetch().preparedPath(), b);
        QTest::mouseClick(v.Picture1, Qt::LeftButton);
        QVERIFY(!v.isVisible());
        QVERIFY(RequestClose(&m));
        QVERIFY2(WaitFor([] { return !Module::frmMain.IsLoaded(); }), "the main window did not close");
        QVERIFY2(!guard->fired(), "the shut-down waited on the FIFO");
        QVERIFY(!Module::frmFullScreen.IsLoaded());
        QVERIFY(seams.messages.isEmpty());
        return;
    }
    if (step == QLatin1String("click")) {
        ClickFileName(m, 1);
    } else {
        ClickFileName(m, 0);
        QVERIFY(v.isVisible());
        QCOMPARE(v.prefetch().preparedPath(), b);
        if (step == QLatin1String("prepared"))
            QVERIFY2(WaitFor([&] { return v.prefetch().ready() || guard->fired(); }, GuardMs + 5000) &&
                         !guard->fired(),
                     "the picture prepared ahead waited on the FIFO");
        QTest::keyClick(v.Picture1, Qt::Key_Right);
    }
    QVERIFY2(!guard->fired(), "the viewer waited on the FIFO");
    QCOMPARE(m.File->listIndex(), 1);
    if (works) {
        QVERIFY(seams.messages.isEmpty());
        QVERIFY(v.isVisible());
        QCOMPARE(v.Picture1->picture().size(), QSize(50, 40));
        return;
    }
    QCOMPARE(seams.messages.size(), 1);
    const QString text = seams.messages.first().text;
    QVERIFY2(text.startsWith(QStringLiteral("エラー\r\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("b.bmp")) && text.contains(NotRegular), qPrintable(text));
    QVERIFY(!v.isVisible());
    QVERIFY(v.Picture1->picture().isNull());
    // The program goes on: the next picture opens.
    ClickFileName(m, 2);
    QVERIFY(v.isVisible());
    QCOMPARE(v.Picture1->picture().size(), QSize(20, 30));
}

void TstHostile::cacheEntry_data()
{
    QTest::addColumn<QString>("folder"); // under the thumbnails folder; "fail": this version's failures
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("used");
    QTest::newRow("FIFO in normal/") << "normal" << "fifo" << false;
    QTest::newRow("FIFO in large/") << "large" << "fifo" << false;
    QTest::newRow("FIFO in fail/") << "fail" << "fifo" << false;
    QTest::newRow("link to a FIFO in normal/") << "normal" << "link-fifo" << false;
    QTest::newRow("link to a valid entry in normal/") << "normal" << "link-entry" << false;
    QTest::newRow("129 px in normal/") << "normal" << "129" << false;
    QTest::newRow("257 px in large/") << "large" << "257" << false;
    QTest::newRow("256 px in large/") << "large" << "256" << true;
    QTest::newRow("2000 x 2000 in normal/") << "normal" << "2000" << false;
    QTest::newRow("16000 x 16000 claimed in large/") << "large" << "claim" << false;
    QTest::newRow("5 MB entry in normal/") << "normal" << "huge" << false;
    QTest::newRow("text chunk claiming 1.5 GB in normal/") << "normal" << "text-claim" << false;
}

void TstHostile::cacheEntry()
{
    QFETCH(QString, folder);
    QFETCH(QString, entry);
    QFETCH(bool, used);
    Sandbox sb;
    const EnvGuard env("XDG_CACHE_HOME", system::PathBytes(sb.file(QStringLiteral("cache"))));
    const QString root = sb.file(QStringLiteral("cache/thumbnails"));
    const QString picture = sb.picture(QStringLiteral("f/p.bmp"), 400, 300, Qt::red);
    const QString name = EntryName("file://" + system::PathBytes(picture));
    const QString dir = root + QLatin1Char('/') + (folder == QLatin1String("fail") ? ThumbnailCache::FailFolderName() : folder);
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name;
    QString fifo, target;
    QByteArray targetBytes;
    if (entry == QLatin1String("fifo") || entry == QLatin1String("link-fifo")) {
        fifo = entry == QLatin1String("fifo") ? file : sb.file(QStringLiteral("elsewhere.fifo"));
        QCOMPARE(::mkfifo(system::PathBytes(fifo).constData(), 0600), 0);
        if (fifo != file)
            QCOMPARE(::symlink(system::PathBytes(fifo).constData(), system::PathBytes(file).constData()), 0);
    } else if (entry == QLatin1String("link-entry")) {
        targetBytes = EntryBytes({128, 96}, picture);
        target = sb.touch(QStringLiteral("elsewhere.png"), targetBytes);
        QCOMPARE(::symlink(system::PathBytes(target).constData(), system::PathBytes(file).constData()), 0);
    } else if (entry == QLatin1String("claim")) {
        // A valid 256 x 192 entry whose header claims 16000 x 16000.
        QByteArray png = EntryBytes({256, 192}, picture);
        QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
        QByteArray ihdr = png.mid(16, 13);
        ihdr.replace(0, 8, BigEndian(16000) + BigEndian(16000));
        png.replace(8, 25, Chunk("IHDR", ihdr));
        sb.touch(QDir(sb.path()).relativeFilePath(file), png);
    } else if (entry == QLatin1String("text-claim")) {
        // A valid entry, then a text chunk whose length says 1.5 GB and a
        // few bytes of it: the file ends there.
        QByteArray png = EntryBytes({128, 96}, picture);
        png.insert(33, BigEndian(1578565759) + QByteArrayLiteral("tEXtThumb::Note") + '\0' + "abc");
        sb.touch(QDir(sb.path()).relativeFilePath(file), png);
    } else if (entry == QLatin1String("huge")) {
        // A valid entry with a private chunk that makes it 5 MB.
        QByteArray png = EntryBytes({128, 96}, picture);
        png.insert(33, Chunk("vaNt", QByteArray(5 << 20, 'x')));
        sb.touch(QDir(sb.path()).relativeFilePath(file), png);
    } else {
        const int side = entry.toInt();
        const QSize pixels = side == 2000 ? QSize(2000, 2000) : QSize(side, side * 3 / 4);
        sb.touch(QDir(sb.path()).relativeFilePath(file), EntryBytes(pixels, picture));
    }
    FakeSeams seams;
    std::unique_ptr<FifoGuard> guard =
        std::make_unique<FifoGuard>(fifo.isEmpty() ? QStringList() : QStringList{fifo}, GuardMs);
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_ACTIVE(&m);
    ShowFolder(m, sb.file(QStringLiteral("f")));
    QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
    QVERIFY2(!guard->fired(), "the run waited on the FIFO");
    QCOMPARE(m.ImageList1.Count(), 1);
    QVERIFY(seams.messages.isEmpty());
    const QColor drawn = Sample(m.ImageList1.ListImage(1));
    if (used) {
        QVERIFY(IsGreen(drawn));
        return;
    }
    // Drawn from the picture itself; normal/ now holds a valid entry of
    // ours, a regular file in place of whatever was there.
    QVERIFY(IsRed(drawn));
    const QString normal = root + QStringLiteral("/normal/") + name;
    QVERIFY(IsRegular(normal));
    const QImage ours(normal, "png");
    QCOMPARE(ours.text(QStringLiteral("Software")), QStringLiteral("Vantile"));
    QCOMPARE(ours.text(QStringLiteral("Thumb::URI")), QStringLiteral("file://") + picture);
    // What a link pointed to is left as it was.
    if (!fifo.isEmpty() && fifo != file)
        QVERIFY(IsFifo(fifo));
    if (!target.isEmpty()) {
        QFile t(target);
        QVERIFY(t.open(QIODevice::ReadOnly));
        QVERIFY(t.readAll() == targetBytes);
    }
}

void TstHostile::cacheReadAsksForItsMemory()
{
    // The run's workers reserve what a cache read will hold before it
    // reads: at least the entry's bytes.
    Sandbox sb;
    const QString root = sb.file(QStringLiteral("thumbnails"));
    const QString picture = sb.picture(QStringLiteral("f/p.bmp"), 400, 300, Qt::red);
    const ThumbnailCache cache(root);
    const system::FileStatus status = system::StatusOfPath(picture);
    QList<qint64> asked;
    ThumbnailSource source;
    QCOMPARE(cache.find(picture, status, source, [&](qint64 bytes) { asked << bytes; }), ThumbnailCache::Found::None);
    QVERIFY(asked.isEmpty()); // nothing there, nothing read

    QByteArray png = EntryBytes({128, 96}, picture);
    png.insert(33, Chunk("vaNt", QByteArray(3 << 20, 'x')));
    sb.touch(QStringLiteral("thumbnails/normal/") + EntryName("file://" + system::PathBytes(picture)), png);
    QCOMPARE(cache.find(picture, status, source, [&](qint64 bytes) { asked << bytes; }),
             ThumbnailCache::Found::Thumbnail);
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked.first() >= png.size() + qint64(128) * 96 * 4, qPrintable(QString::number(asked.first())));
    QCOMPARE(source.pixels.size(), QSize(128, 96));
    QCOMPARE(source.natural, QSize(400, 300));
}

void TstHostile::legacyNamePreparedPictureReused()
{
    QFETCH(QByteArray, stem);
    Sandbox sb;
    PositionPicture(sb, QStringLiteral("a.bmp"), 40, 30);
    const ByteNamed named(PositionPicture(sb, QStringLiteral("made.bmp"), 90, 70), system::PathBytes(sb.path()),
                          stem + ".bmp");
    const QString next = named.path();
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_ACTIVE(&m);
    ShowFolder(m, sb.path());
    QCOMPARE(m.File->listCount(), 2);
    ClickFileName(m, 0);
    frmFullScreen& v = Module::frmFullScreen();
    QCOMPARE(v.prefetch().preparedPath(), next);
    QVERIFY(WaitFor([&] { return v.prefetch().ready(); }));
    QCOMPARE(v.prefetch().counts().decoded, 1);
    QTest::keyClick(v.Picture1, Qt::Key_Right);
    QCOMPARE(m.File->listIndex(), 1);
    QCOMPARE(v.prefetch().counts().handedOver, 1);
    QCOMPARE(v.Picture1->picture().convertToFormat(QImage::Format_RGB32), PositionImage(90, 70));
    QVERIFY(seams.messages.isEmpty());
}

void TstHostile::legacyNameBandedDecode()
{
    QFETCH(QByteArray, stem);
    Sandbox sb;
    QImage img(2000, 1200, QImage::Format_RGB32);
    img.fill(QColor(200, 40, 40));
    const QString made = sb.file(QStringLiteral("made.jpg"));
    QVERIFY(QImageWriter(made, "jpg").write(img));
    const ByteNamed named(made, system::PathBytes(sb.path()), stem + ".jpg");
    const QString path = named.path();
    // Only the first rows are decoded, in bands: the rest is left to the
    // caller, which the usual decode never does.
    const PreparedPicture top = DecodeForViewer(path, 100);
    QVERIFY2(top.problem.isEmpty(), qPrintable(top.problem));
    QCOMPARE(top.restFrom, 100);
    QCOMPARE(top.picture.size(), QSize(2000, 1200));
    QVERIFY(decoding::HasJpegRowsToCome(top.picture));
}

void TstHostile::legacyNamePrepareCap()
{
    QFETCH(QByteArray, stem);
    Sandbox sb;
    PositionPicture(sb, QStringLiteral("a.bmp"), 40, 30);
    // A JPEG whose frame header claims 9000 x 9000 (324 MB of pixels), beyond
    // what is prepared ahead with 400 MB available.
    QByteArray jpeg;
    {
        QImage small(16, 16, QImage::Format_RGB32);
        small.fill(Qt::gray);
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(QImageWriter(&buffer, "jpg").write(small));
    }
    const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    QVERIFY(sof > 0);
    jpeg.replace(sof + 5, 4, QByteArray("\x23\x28\x23\x28", 4)); // height, width
    const ByteNamed named(sb.touch(QStringLiteral("made.jpg"), jpeg), system::PathBytes(sb.path()), stem + ".jpg");
    const QString next = named.path();
    FakeSeams seams;
    seams.memInfoFile = sb.touch(QStringLiteral("meminfo"), "MemAvailable: 409600 kB\n");
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_ACTIVE(&m);
    ShowFolder(m, sb.path());
    ClickFileName(m, 0);
    frmFullScreen& v = Module::frmFullScreen();
    QCOMPARE(v.prefetch().preparedPath(), next);
    QVERIFY(WaitFor([&] { return v.prefetch().ready(); }));
    QCOMPARE(v.prefetch().counts().declined, 1);
    QCOMPARE(v.prefetch().counts().decoded, 0);
}

void TstHostile::legacyNameSharedCache()
{
    QFETCH(QByteArray, stem);
    Sandbox sb;
    const EnvGuard env("XDG_CACHE_HOME", system::PathBytes(sb.file(QStringLiteral("cache"))));
    const QString folder = sb.mkdir(QStringLiteral("f"));
    const ByteNamed named(sb.picture(QStringLiteral("f/made.bmp"), 400, 300, Qt::red), system::PathBytes(folder),
                          stem + ".bmp");
    const QString picture = named.path();
    QFETCH(QByteArray, encoded);
    // The URI percent-encodes the name's own bytes.
    const QByteArray uri = "file://" + system::PathBytes(folder) + '/' + encoded + ".bmp";
    const QString entry = sb.file(QStringLiteral("cache/thumbnails/normal/")) + EntryName(uri);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_ACTIVE(&m);
    ShowFolder(m, folder);
    QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
    QCOMPARE(m.ImageList1.Count(), 1);
    QVERIFY(IsRed(Sample(m.ImageList1.ListImage(1))));
    // Written for the next visit...
    QVERIFY2(IsRegular(entry), qPrintable(entry));
    QImage written(entry, "png");
    QCOMPARE(written.text(QStringLiteral("Thumb::URI")).toLatin1(), uri);
    // ...and read on it: the entry's pixels, not the picture's, are drawn.
    written.fill(Qt::green);
    QVERIFY(written.save(entry, "png"));
    QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
    QCOMPARE(m.ImageList1.Count(), 1);
    QVERIFY(IsGreen(Sample(m.ImageList1.ListImage(1))));
    QVERIFY(seams.messages.isEmpty());
    QVERIFY(IsRegular(picture, true));
}

VANTILE_TEST_MAIN(TstHostile)
#include "tst_hostile.moc"
