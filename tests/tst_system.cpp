// The system layer: joining paths, the drive of a path, paths as bytes and
// their display.
#include "fixture/Fixture.h"

#include "system/Load.h"
#include "system/Memory.h"
#include "system/Paths.h"

#include <fcntl.h>
#include <unistd.h>

using namespace vantile;
using namespace vantile::test;
using system::DriveInfo;

// Feeds tables of sample input to the system layer's parsers and path functions and compares what
// comes back. Each slot ending in _data builds the table for the slot of the same name, which Qt
// Test then calls once per row, so QFETCH names and types must match the columns. The parser tests
// need no set-up. driveOfPath runs against a made-up drive list installed through the seams, and
// pathBytesRoundTrip creates a real file in a sandbox to check that the held text still leads to
// it.
class TstSystem : public QObject {
    Q_OBJECT
private slots:
    void joinPath_data();
    void joinPath();
    void runnable_data();
    void runnable();
    void idleCores_data();
    void idleCores();
    void memAvailable_data();
    void memAvailable();
    void driveOfPath_data();
    void driveOfPath();
    void pathBytesRoundTrip_data();
    void pathBytesRoundTrip();
    void displayPath_data();
    void displayPath();
};

void TstSystem::memAvailable_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("bytes"); // -1: none
    // Two lines with other keys come first, so the parser has to get past them before it finds its
    // own.
    const QByteArray head("MemTotal:       32768000 kB\nMemFree:         1000000 kB\n");
    QTest::newRow("the kernel's layout") << head + "MemAvailable:   20833468 kB\nBuffers: 1 kB\n"
                                         << qint64(20833468) * 1024;
    QTest::newRow("last line, no line end") << head + "MemAvailable: 8 kB" << qint64(8192);
    QTest::newRow("zero") << QByteArray("MemAvailable: 0 kB\n") << qint64(0);
    QTest::newRow("no such line (before Linux 3.14)") << head << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
    // A plain search for the key would find it here from the second character on. The key counts
    // only at the start of a line.
    QTest::newRow("key inside a line") << QByteArray("XMemAvailable: 5 kB\n") << qint64(-1);
    QTest::newRow("negative") << QByteArray("MemAvailable: -5 kB\n") << qint64(-1);
    QTest::newRow("not digits") << QByteArray("MemAvailable: 12x4 kB\n") << qint64(-1);
    QTest::newRow("no number") << QByteArray("MemAvailable: kB\n") << qint64(-1);
    QTest::newRow("another unit") << QByteArray("MemAvailable: 5 MB\n") << qint64(-1);
    QTest::newRow("no unit") << QByteArray("MemAvailable: 5\n") << qint64(-1);
    QTest::newRow("more after the unit") << QByteArray("MemAvailable: 5 kB 7\n") << qint64(-1);
    // Twenty nines are about 1e20, above even the unsigned 64-bit limit of about 1.8e19, so the
    // number has to be refused and not wrapped.
    QTest::newRow("beyond 64 bits") << QByteArray("MemAvailable: 99999999999999999999 kB\n") << qint64(-1);
    // Fifteen nines times 1024 is about 1.02e18, well below the qint64 limit of about 9.2e18, so
    // turning kilobytes into bytes cannot overflow at this length.
    QTest::newRow("largest taken: 15 digits") << QByteArray("MemAvailable: 999999999999999 kB\n")
                                              << qint64(999999999999999) * 1024;
    // The explicit length of 20 keeps the bytes after the NUL. Without it the array would end at
    // the 5 and repeat the case of a missing unit.
    QTest::newRow("NUL bytes") << QByteArray("MemAvailable: 5\0 kB\n", 20) << qint64(-1);
}

void TstSystem::memAvailable()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, bytes);
    const std::optional<qint64> got = system::ParseMemAvailable(text);
    // No accepted size is negative, so -1 is free to mean "none". The "zero" row keeps a real 0
    // apart from it.
    QCOMPARE(got.value_or(-1), bytes);
}

void TstSystem::runnable_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("count"); // -1: none
    const QByteArray head("cpu  1 2 3 4\ncpu0 1 2 3 4\nintr 5 6\nctxt 77\nprocesses 900\n");
    QTest::newRow("as the kernel writes it") << head + "procs_running 3\nprocs_blocked 0\n" << 3;
    QTest::newRow("the last line, no newline") << head + "procs_running 12" << 12;
    QTest::newRow("first line") << QByteArray("procs_running 1\n") << 1;
    QTest::newRow("no such line") << head << -1;
    // The key must match as a whole word; a longer key that merely begins with it is a different
    // line.
    QTest::newRow("only a longer key") << head + "procs_running_x 3\n" << -1;
    QTest::newRow("not a count") << head + "procs_running 3a\n" << -1;
    QTest::newRow("negative") << head + "procs_running -3\n" << -1;
    QTest::newRow("empty count") << head + "procs_running \n" << -1;
    // Eleven digits, and 12345678901 is also more than an int can hold (2147483647).
    QTest::newRow("too many digits") << head + "procs_running 12345678901\n" << -1;
}

void TstSystem::runnable()
{
    QFETCH(QByteArray, text);
    QFETCH(int, count);
    QCOMPARE(system::ParseRunnable(text).value_or(-1), count);
}

// The rows fit cores - (runnable - 1), held between 1 and cores: the caller is itself one of the
// runnable tasks and does not count as load. With 15 cores and 6 runnable that is 15 - 5 = 10;
// with 40 runnable it would be -24 and becomes 1; with 4 cores and 0 runnable it would be 5 and
// becomes 4.
void TstSystem::idleCores_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("runnable");
    QTest::addColumn<int>("idle");
    QTest::newRow("only the caller runs") << 15 << 1 << 15;
    QTest::newRow("some busy") << 15 << 6 << 10;
    QTest::newRow("every core busy") << 15 << 15 << 1;
    QTest::newRow("more runnable than cores") << 15 << 40 << 1;
    QTest::newRow("a count of none") << 4 << 0 << 4;
    QTest::newRow("one core") << 1 << 1 << 1;
    // The lower bound wins over the core count, so a caller always gets at least 1, even when no
    // core was counted.
    QTest::newRow("no core counted") << 0 << 3 << 1;
}

void TstSystem::idleCores()
{
    QFETCH(int, cores);
    QFETCH(int, runnable);
    QFETCH(int, idle);
    QCOMPARE(system::IdleCores(cores, runnable), idle);
}

void TstSystem::joinPath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("joined");
    QTest::newRow("folder") << "/home/user/pics" << "/home/user/pics/a.jpg";
    // The root already ends in a separator, so a second one must not be added: "/a.jpg", not
    // "//a.jpg".
    QTest::newRow("root") << "/" << "/a.jpg";
    QTest::newRow("trailing separator") << "/media/usb/" << "/media/usb/a.jpg";
}

void TstSystem::joinPath()
{
    QFETCH(QString, folder);
    QFETCH(QString, joined);
    QCOMPARE(system::JoinPath(folder, QStringLiteral("a.jpg")), joined);
}

void TstSystem::driveOfPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("drive");
    QTest::newRow("on the root volume") << "/home/user" << "/";
    QTest::newRow("the root itself") << "/" << "/";
    // A drive with a label is shown as its root followed by the label in brackets; one with an
    // empty label is shown as the root alone.
    QTest::newRow("on a mounted volume") << "/media/usb/photos" << "/media/usb [USB]";
    QTest::newRow("longest root wins") << "/media/usb/inner/x" << "/media/usb/inner";
    // The text starts with "/media/usb", but the match has to end at a separator, so the path
    // falls back to the root volume.
    QTest::newRow("name prefix is no folder prefix") << "/media/usbstick" << "/";
    QTest::newRow("relative path") << "photos/2024" << "";
    QTest::newRow("empty") << "" << "";
}

void TstSystem::driveOfPath()
{
    QFETCH(QString, path);
    QFETCH(QString, drive);
    FakeSeams seams;
    // "/" stands first and contains every absolute path, so taking the first match would fail the
    // mounted rows.
    seams.driveList = {DriveInfo{"/", ""}, DriveInfo{"/media/usb", "USB"}, DriveInfo{"/media/usb/inner", ""}};
    const forms::ScopedSeams installed(seams);
    const QString got = system::DriveOfPath(path);
    QCOMPARE(got, drive);
}

void TstSystem::pathBytesRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readsAsUtf8"); // the held text is the UTF-8 decoding
    QTest::newRow("ASCII") << QByteArray("/home/user/a.jpg") << true;
    QTest::newRow("UTF-8") << QStringLiteral("/写真/北海道.jpg").toUtf8() << true;
    QTest::newRow("beyond the BMP") << QStringLiteral("/\U0001F4F7.jpg").toUtf8() << true;
    QTest::newRow("CP932") << QByteArray("/\x8e\xca\x90\x5e/\x96\x6b.bmp") << false;
    QTest::newRow("Latin-1") << QByteArray("/caf\xe9.jpg") << false;
    QTest::newRow("cut UTF-8 sequence") << QByteArray("/a\xe5\x86") << false;
    // C0 AF is a two-byte spelling of "/". A decoder that took it would add a separator, which the
    // count of separators in the test would catch. The literal is split because "b" is a hex digit
    // and would otherwise join the escape before it.
    QTest::newRow("overlong slash") << QByteArray("/a\xc0\xaf" "b") << false;
    QTest::newRow("UTF-8 surrogate") << QByteArray("/\xed\xa0\x80") << false;
    // These bytes are well-formed UTF-8 for U+EF80, yet the held text must not be the plain
    // decoding: that character would look the same as one standing for a raw byte, and the way
    // back would be ambiguous.
    QTest::newRow("UTF-8 of a stand-in character") << QByteArray("/\xee\xbe\x80") << false;
    QTest::newRow("every high byte") << [] {
        QByteArray b("/");
        for (int c = 0x80; c <= 0xff; ++c)
            b += char(c);
        return b;
    }() << false;
}

void TstSystem::pathBytesRoundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readsAsUtf8);
    const QString held = system::PathFromBytes(bytes);
    QCOMPARE(system::PathBytes(held), bytes);
    QCOMPARE(held == QString::fromUtf8(bytes), readsAsUtf8);
    // The separators stay separators, so joining and splitting work on it.
    QCOMPARE(held.count(QLatin1Char('/')), bytes.count('/'));
    // And the system finds the file by it.
    Sandbox box;
    const QByteArray name = bytes.mid(bytes.lastIndexOf('/') + 1);
    const QByteArray full = system::PathBytes(box.path()) + '/' + name;
    // Opens by the raw bytes, without Qt's own name encoding. A failed open gives -1, on which
    // close fails too, so one check covers both calls.
    QVERIFY(::close(::open(full.constData(), O_WRONLY | O_CREAT, 0644)) == 0);
    const QString heldFull = system::JoinPath(box.path(), system::PathFromBytes(name));
    QCOMPARE(system::KindOfPath(heldFull), system::PathKind::File);
    const QList<system::FolderEntry> entries = system::ReadFolder(box.path());
    QCOMPARE(entries.size(), 1);
    // The name read from the folder must give the same bytes as the one used to create the file,
    // whatever its encoding.
    QCOMPARE(system::PathBytes(entries[0].name), name);
}

void TstSystem::displayPath_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("UTF-8 as it is") << QStringLiteral("/写真/a.jpg").toUtf8() << QStringLiteral("/写真/a.jpg");
    QTest::newRow("CP932") << QByteArray("/\x8e\xca\x90\x5e/\x96\x6b\x8a\x43\x93\xb9.bmp")
                           << QStringLiteral("/写真/北海道.bmp");
    // The first part is UTF-8 and the second CP932, so no single decoding of the whole path could
    // give this text.
    QTest::newRow("each part on its own") << (QStringLiteral("/写真/").toUtf8() + "\x93\x8c\x8b\x9e.jpg")
                                          << QStringLiteral("/写真/東京.jpg");
    // E9 opens a two-byte character in CP932, but "." cannot be its second byte. Neither encoding
    // fits, so the byte becomes U+FFFD and the dot stays.
    QTest::newRow("Latin-1: replacement") << QByteArray("/caf\xe9.jpg") << QStringLiteral("/caf\uFFFD.jpg");
}

void TstSystem::displayPath()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(system::DisplayPath(system::PathFromBytes(bytes)), shown);
}

VANTILE_LIBRARY_TEST_MAIN(TstSystem)
#include "tst_system.moc"
