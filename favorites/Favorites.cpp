#include "favorites/Favorites.h"

#include "system/Error.h"
#include "forms/Events.h"
#include "forms/KeyedCollection.h"
#include "forms/MenuArray.h"
#include "system/Paths.h"
#include "forms/FormSeams.h"
#include "forms/Text.h"
#include "system/TextFile.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStandardPaths>

#include <algorithm>
#include <utility>

namespace vantile {

forms::KeyedCollection colFavorites;

namespace {

const QString FileBaseName = QStringLiteral("favorites.fav");

// The per-user application data folder; empty when the system has none.
QString userFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

QString decideFolder()
{
    const QString app = system::seams().appFolder();
    if (system::seams().folderWritable(app))
        return app;
    // Without a per-user folder the save fails there and says so.
    const QString data = userFolder();
    return data.isEmpty() ? app : data;
}

// The favorites files that may hold the list, the one written last first:
// the application folder's, and the per-user one that stands in for it while
// that folder cannot be written. On a tie the application folder's comes first.
QStringList filesToRead()
{
    QList<QFileInfo> found;
    QStringList seen; // the same file reached by both folders is read once
    for (const QString& folder : {system::seams().appFolder(), userFolder()}) {
        if (folder.isEmpty())
            continue;
        // A link that leads nowhere is there too, and its failure is reported.
        const QFileInfo f(system::JoinPath(folder, FileBaseName));
        const QString key = f.exists() ? f.canonicalFilePath() : f.absoluteFilePath();
        if ((f.exists() || f.isSymLink()) && !seen.contains(key)) {
            seen << key;
            found.append(f);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    QStringList files;
    for (const QFileInfo& f : found)
        files << f.filePath();
    return files;
}

// A menu caption shows "&" as a mnemonic mark.
QString doubleAmpersands(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

// The widest a favorite's entry may be: the screen's width, less the menu's
// frame, margins and check column.
int widestEntry(const QMenu& menu)
{
    const QScreen* screen = menu.screen() ? menu.screen() : QGuiApplication::primaryScreen();
    return screen ? std::max(200, screen->availableGeometry().width() - 120) : 800;
}

void addEntry(forms::MenuArray& entries, int i, const QString& path)
{
    QAction* a = entries.Load(i);
    const QMenu& menu = *entries.menu();
    const QString whole = system::DisplayPath(path);
    const QString shown = QFontMetrics(menu.font()).elidedText(whole, Qt::ElideMiddle, widestEntry(menu));
    a->setText(doubleAmpersands(shown));
    a->setData(path); // the path as held, for the jump
    // The whole path, also where the entry shows it cut.
    a->setStatusTip(whole);
    a->setToolTip(shown == whole ? QString() : forms::PlainToolTip(whole));
    a->setVisible(true);
}

} // namespace

QString FavoritesFile::FileName()
{
    if (m_folder.isEmpty())
        m_folder = decideFolder();
    return system::JoinPath(m_folder, FileBaseName);
}

QString FavoriteCaption(const QString& path) { return doubleAmpersands(system::DisplayPath(path)); }

QString FavoritePath(const QAction& entry) { return entry.data().toString(); }

void FavoritesFile::Load(forms::KeyedCollection& list, forms::MenuArray* entries)
{
    m_folder = decideFolder();
    QString problem;
    for (const QString& file : filesToRead()) {
        bool opened = false;
        try {
            system::TextReader in(file);
            opened = true;
            int n = 0;
            while (!in.AtEnd()) {
                const QString p = in.ReadLine();
                // Lines of blanks hold no folder; a line that repeats a
                // favorite is skipped so that the favorites after it are kept.
                if (p.trimmed().isEmpty() || list.Contains(p))
                    continue;
                list.Add(p, p);
                ++n;
                if (entries)
                    addEntry(*entries, n, p);
            }
        } catch (const system::Error& e) {
            // Keep what was read, and say once that a file there could not
            // be read. (A folder of that name is reported by the save, which
            // cannot replace it.)
            const QFileInfo info(file);
            if (problem.isEmpty() && !info.isDir())
                problem = e.description();
        }
        // A file that cannot be opened gives way to the one written before it.
        if (opened)
            break;
    }
    if (!problem.isEmpty())
        forms::MsgBox(QStringLiteral("お気に入りを読み込めませんでした。\r\n%1").arg(problem),
                         forms::MsgIcon::Warning);
}

void FavoritesFile::Save(const forms::KeyedCollection& list)
{
    const QString file = FileName();
    try {
        // The per-user folder does not exist before the first save there.
        if (!QDir().mkpath(m_folder))
            throw system::Error(QStringLiteral("%1 を書き込めません: フォルダ %2 を作成できません。")
                                      .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(m_folder)));
        system::TextWriter out(file);
        for (const QString& p : list)
            out.WriteLine(p);
        out.Close();
    } catch (const system::Error& e) {
        forms::MsgBox(QStringLiteral("お気に入りを保存できませんでした。\r\n%1").arg(e.description()),
                         forms::MsgIcon::Warning);
    }
}

void FillFavoritesMenu(forms::MenuArray& entries, const forms::KeyedCollection& list)
{
    const int k = entries.UBound();
    for (int i = 1; i <= k; ++i)
        if (entries[i])
            entries.Unload(i);
    int i = 0;
    for (const QString& p : list)
        addEntry(entries, ++i, p);
}

namespace {

FavoritesFile favoritesFile;
std::function<forms::MenuArray*()> favoritesMenu;

forms::MenuArray* favoriteEntries() { return favoritesMenu ? favoritesMenu() : nullptr; }

} // namespace

void SetFavoritesMenu(std::function<forms::MenuArray*()> entries) { favoritesMenu = std::move(entries); }

void LoadFavorites() { favoritesFile.Load(colFavorites, favoriteEntries()); }

void SaveFavorites() { favoritesFile.Save(colFavorites); }

void RebuildFavoritesMenu()
{
    if (forms::MenuArray* entries = favoriteEntries())
        FillFavoritesMenu(*entries, colFavorites);
}

QString FavoritesFileName() { return favoritesFile.FileName(); }

bool AddFavorite(const QString& path)
{
    for (const QString& f : colFavorites)
        if (f == path)
            return false;
    try {
        colFavorites.Add(path, path);
    } catch (const system::Error&) {
        return false; // a favorite that differs only in letter case holds the key
    }
    return true;
}

void ResetFavorites()
{
    colFavorites.Clear();
    favoritesFile.Reset();
}

} // namespace vantile
