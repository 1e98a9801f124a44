#include "favorites/Favorites.h"

#include "platform/Error.h"
#include "platform/Events.h"
#include "platform/KeyedCollection.h"
#include "platform/MenuArray.h"
#include "platform/Paths.h"
#include "platform/Seams.h"
#include "platform/TextFile.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace vantile {

namespace {

QString decideFolder()
{
    const QString app = platform::seams().appFolder();
    if (FolderWritable(app))
        return app;
    // Without a per-user folder the save fails there and says so.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return data.isEmpty() ? app : data;
}

void addEntry(platform::MenuArray& entries, int i, const QString& path)
{
    QAction* a = entries.Load(i);
    a->setText(FavoriteCaption(path));
    a->setData(path); // the path as held, for the jump
    a->setVisible(true);
}

} // namespace

bool FolderWritable(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    QTemporaryFile probe(platform::JoinPath(folder, QStringLiteral(".vantile-XXXXXX")));
    return probe.open(); // the probe is removed again when it goes out of scope
}

QString FavoritesFile::FileName()
{
    if (m_folder.isEmpty())
        m_folder = decideFolder();
    return platform::JoinPath(m_folder, QStringLiteral("favorites.fav"));
}

QString FavoriteCaption(const QString& path)
{
    QString c = platform::DisplayPath(path);
    return c.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString PathOfCaption(const QString& caption)
{
    QString p = caption;
    return p.replace(QLatin1String("&&"), QLatin1String("&"));
}

void FavoritesFile::Load(platform::KeyedCollection& list, platform::MenuArray* entries)
{
    m_folder = decideFolder();
    const QString file = FileName();
    try {
        platform::TextReader in(file);
        int n = 0;
        while (!in.AtEnd()) {
            const QString p = in.ReadLine();
            // Blank lines hold no folder; a line that repeats a favorite is
            // skipped so that the favorites after it are kept.
            if (p.isEmpty() || list.Contains(p))
                continue;
            list.Add(p, p);
            ++n;
            if (entries)
                addEntry(*entries, n, p);
        }
    } catch (const platform::Error& e) {
        // Keep what was read. No file yet is the first run; a file that is
        // there but cannot be read is reported. (A folder of that name is
        // reported by the save, which cannot replace it.)
        const QFileInfo info(file);
        if ((info.exists() || info.isSymLink()) && !info.isDir())
            platform::MsgBox(QStringLiteral("お気に入りを読み込めませんでした。\r\n%1").arg(e.description()),
                             platform::MsgIcon::Warning);
    }
}

void FavoritesFile::Save(const platform::KeyedCollection& list)
{
    const QString file = FileName();
    try {
        // The per-user folder does not exist before the first save there.
        if (!QDir().mkpath(m_folder))
            throw platform::Error(QStringLiteral("%1 を書き込めません: フォルダ %2 を作成できません。")
                                      .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(m_folder)));
        platform::TextWriter out(file);
        for (const QString& p : list)
            out.WriteLine(p);
        out.Close();
    } catch (const platform::Error& e) {
        platform::MsgBox(QStringLiteral("お気に入りを保存できませんでした。\r\n%1").arg(e.description()),
                         platform::MsgIcon::Warning);
    }
}

void FillFavoritesMenu(platform::MenuArray& entries, const platform::KeyedCollection& list)
{
    const int k = entries.UBound();
    for (int i = 1; i <= k; ++i)
        if (entries[i])
            entries.Unload(i);
    int i = 0;
    for (const QString& p : list)
        addEntry(entries, ++i, p);
}

} // namespace vantile
