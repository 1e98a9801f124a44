// The system layer: joining paths, the drive of a path, paths as bytes and
// their display.
#include "fixture/Fixture.h"

#include "system/Paths.h"

#include <fcntl.h>
#include <unistd.h>

using namespace vantile;
using namespace vantile::test;
using system::DriveInfo;

class TstSystem : public QObject {
    Q_OBJECT
private slots:
    void joinPath_data();
    void joinPath();
    void driveOfPath_data();
    void driveOfPath();
    void pathBytesRoundTrip_data();
    void pathBytesRoundTrip();
    void displayPath_data();
    void displayPath();
};

void TstSystem::joinPath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("joined");
    QTest::newRow("folder") << "/home/user/pics" << "/home/user/pics/a.jpg";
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
    QTest::newRow("on a mounted volume") << "/media/usb/photos" << "/media/usb [USB]";
    QTest::newRow("longest root wins") << "/media/usb/inner/x" << "/media/usb/inner";
    QTest::newRow("name prefix is no folder prefix") << "/media/usbstick" << "/";
    QTest::newRow("relative path") << "photos/2024" << "";
    QTest::newRow("empty") << "" << "";
}

void TstSystem::driveOfPath()
{
    QFETCH(QString, path);
    QFETCH(QString, drive);
    FakeSeams seams;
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
    QTest::newRow("overlong slash") << QByteArray("/a\xc0\xaf" "b") << false;
    QTest::newRow("UTF-8 surrogate") << QByteArray("/\xed\xa0\x80") << false;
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
    QVERIFY(::close(::open(full.constData(), O_WRONLY | O_CREAT, 0644)) == 0);
    const QString heldFull = system::JoinPath(box.path(), system::PathFromBytes(name));
    QCOMPARE(system::KindOfPath(heldFull), system::PathKind::File);
    const QList<system::FolderEntry> entries = system::ReadFolder(box.path());
    QCOMPARE(entries.size(), 1);
    QCOMPARE(system::PathBytes(entries[0].name), name);
}

void TstSystem::displayPath_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("UTF-8 as it is") << QStringLiteral("/写真/a.jpg").toUtf8() << QStringLiteral("/写真/a.jpg");
    QTest::newRow("CP932") << QByteArray("/\x8e\xca\x90\x5e/\x96\x6b\x8a\x43\x93\xb9.bmp")
                           << QStringLiteral("/写真/北海道.bmp");
    QTest::newRow("each part on its own") << (QStringLiteral("/写真/").toUtf8() + "\x93\x8c\x8b\x9e.jpg")
                                          << QStringLiteral("/写真/東京.jpg");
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
