// The decoders' template that the launcher starts before the window's
// program and names in the environment: taken only when it is a Unix packet
// socket to a running child of this process, of the worker program; anything
// else is left alone or let go, and the first decode starts a template of its
// own.
#include "decoding/DecoderClient.h"
#include "decoding/TemplateStart.h"
#include "fixture/Fixture.h"

#include <QTest>

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantile;
using namespace vantile::test;

namespace {

void Name(int fd, int pid, const QString& program)
{
    const QByteArray value = QByteArray::number(fd) + ':' + QByteArray::number(pid) + ':' + program.toLocal8Bit();
    qputenv(decoding::StartedTemplateVariable, value);
}

bool Open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Whether `pid` is no child of this process any more (reaped, or never one).
bool Reaped(int pid) { return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

} // namespace

class TstLauncher : public QObject {
    Q_OBJECT
private slots:
    void refusesWhatIsNotItsTemplate_data();
    void refusesWhatIsNotItsTemplate();
    void adoptsTheLaunchersTemplate();
};

void TstLauncher::refusesWhatIsNotItsTemplate_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("malformed") << "malformed";
    QTest::newRow("a pipe") << "pipe";
    QTest::newRow("a stream socket") << "stream";
    QTest::newRow("not a child") << "stranger";
    QTest::newRow("a child that ended") << "ended";
    QTest::newRow("another program") << "other";
}

void TstLauncher::refusesWhatIsNotItsTemplate()
{
    QFETCH(QString, kind);
    const QString program = decoding::WorkerProgram();
    const QString other = QCoreApplication::applicationDirPath() + QStringLiteral("/vantile-decoder-test");
    const decoding::StartedTemplate t =
        decoding::SpawnTemplate(QFile::encodeName(kind == "other" ? other : program).constData());
    QVERIFY(t.pid > 0);
    int fds[2] = {-1, -1};
    if (kind == "malformed") {
        qputenv(decoding::StartedTemplateVariable, QByteArray::number(t.socket) + ":x");
    } else if (kind == "pipe") {
        QCOMPARE(pipe2(fds, O_CLOEXEC), 0);
        Name(fds[0], t.pid, program);
    } else if (kind == "stream") {
        QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        Name(fds[0], t.pid, program);
    } else if (kind == "stranger") {
        Name(t.socket, 1, program);
    } else if (kind == "ended") {
        kill(t.pid, SIGKILL);
        siginfo_t info{};
        QCOMPARE(waitid(P_PID, id_t(t.pid), &info, WEXITED | WNOWAIT), 0);
        Name(t.socket, t.pid, program);
    } else {
        Name(t.socket, t.pid, other);
    }

    decoding::AdoptStartedTemplate();
    QVERIFY(!qEnvironmentVariableIsSet(decoding::StartedTemplateVariable));
    QCOMPARE(decoding::TemplateId(), qint64(-1));
    if (kind == "pipe" || kind == "stream") {
        QVERIFY(Open(fds[0]));
        QVERIFY(Open(t.socket));
    } else if (kind == "malformed") {
        QVERIFY(Open(t.socket));
    } else {
        // A socket that was checked and refused is closed.
        QVERIFY(!Open(t.socket));
    }
    if (kind == "ended" || kind == "other")
        QVERIFY(Reaped(t.pid)); // let go, and reaped
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    if (Open(t.socket) && (kind == "pipe" || kind == "stream" || kind == "malformed"))
        close(t.socket);
    if (!Reaped(t.pid)) {
        kill(t.pid, SIGKILL);
        waitpid(t.pid, nullptr, 0);
    }
}

void TstLauncher::adoptsTheLaunchersTemplate()
{
    const decoding::StartedTemplate t = decoding::SpawnTemplate(QFile::encodeName(decoding::WorkerProgram()).constData());
    QVERIFY(t.pid > 0);
    QCOMPARE(fcntl(t.socket, F_SETFD, 0), 0); // as the launcher hands it over
    Name(t.socket, t.pid, decoding::WorkerProgram());
    decoding::AdoptStartedTemplate();
    QVERIFY(!qEnvironmentVariableIsSet(decoding::StartedTemplateVariable));
    QVERIFY(fcntl(t.socket, F_GETFD) & FD_CLOEXEC);
    QCOMPARE(decoding::TemplateId(), qint64(t.pid));

    // The first decode forks its worker from that template.
    Sandbox box;
    const QString file = box.picture(QStringLiteral("a.png"), 9, 7);
    const pictures::PictureRead read = decoding::ReadPicture(decoding::Role::Viewer, file);
    QCOMPARE(read.image.size(), QSize(9, 7));
    QCOMPARE(decoding::TemplateId(), qint64(t.pid));
    const QList<qint64> workers = decoding::WorkerIds();
    QVERIFY(!workers.isEmpty());
    for (qint64 w : workers)
        QCOMPARE(ProcessParent(w), qint64(t.pid));
}

QTEST_GUILESS_MAIN(TstLauncher)
#include "tst_launcher.moc"
