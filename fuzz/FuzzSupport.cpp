/*
 * Keeps one application, one set of seams and one temporary folder for the whole process. InitOnce
 * creates them and Finish tears them down; both do nothing when g_app shows there is no work.
 * WorkFolder dereferences g_work, so it may be called only between the two.
 */
#include "FuzzSupport.h"

#include "app/Module.h"
#include "forms/FormSeams.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace vantile::fuzz {

namespace {

class QuietSeams : public system::Seams, public forms::FormSeams {
public:
    void messageBox(const QString&, forms::MsgIcon) override {}
    void beep() override {}
    QString appFolder() override { return WorkFolder(); }
    bool openUrl(const QUrl&) override { return false; }
};

QTemporaryDir* g_work = nullptr;
QApplication* g_app = nullptr;
QuietSeams g_seams;

} // namespace

QString WorkFolder() { return g_work->path(); }

void InitOnce(int* argc, char*** argv)
{
    if (g_app)
        return;
    // QApplication picks its platform plugin while being constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_work = new QTemporaryDir;
    g_app = new QApplication(*argc, *argv);
    Module::InitApplication(*g_app);
    forms::InstallSeams(&g_seams);
}

void Finish()
{
    if (!g_app)
        return;
    Module::Reset();
    forms::RestoreDefaultSeams();
    delete g_app;
    g_app = nullptr;
    // Goes last, since the quiet seams name this folder as the application folder.
    delete g_work;
    g_work = nullptr;
}

void WriteSeedsIfEmpty(int argc, char** argv, const QList<QByteArray>& seeds)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        QDir dir(QString::fromLocal8Bit(argv[i]));
        // Only the first non-option argument is considered, so an existing corpus stays untouched.
        if (!dir.exists() || !dir.isEmpty())
            return;
        for (int s = 0; s < seeds.size(); ++s) {
            QFile f(dir.filePath(QStringLiteral("seed%1").arg(s)));
            if (f.open(QIODevice::WriteOnly))
                f.write(seeds[s]);
        }
        return;
    }
}

} // namespace vantile::fuzz
