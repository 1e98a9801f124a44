/*
 * Fills three pickers: a combo box of drives, an indented list of folders and a list of files
 * filtered by patterns. A drive's value given to DirListBox::setPath reopens the folder last shown
 * on that drive; a folder given to FileListBox::setPath has its matching files read. The drive and
 * file lists hold a flag while they refill, so that Qt's index signals are not reported as a
 * choice. A folder that cannot be read is raised as an Error.
 */
#include "platform/Lists.h"

#include "platform/Error.h"
#include "platform/Events.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStringListModel>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

namespace vantile::platform {

// ---------------------------------------------------------------- drive list

DriveListBox::DriveListBox(QWidget* parent) : QComboBox(parent)
{
    refreshDrives();
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        // clear() and addItem() move the current index too; m_filling keeps those moves from being
        // raised as Change.
        if (!m_filling)
            emit Change();
    });
}

QString DriveListBox::drive() const
{
    const int i = currentIndex();
    return i >= 0 && i < m_drives.size() ? m_drives[i].value() : QString();
}

void DriveListBox::setDrive(const QString& value)
{
    for (int i = 0; i < m_drives.size(); ++i) {
        if (m_drives[i].value() == value || m_drives[i].root == value) {
            setCurrentIndex(i); // raises Change when the index moves
            return;
        }
    }
    throw Error(QStringLiteral("ドライブ %1 が見つかりません。").arg(value));
}

void DriveListBox::refreshDrives()
{
    // Read before m_drives is replaced, since drive() looks the index up in it. No Change is
    // raised here, even when the selection falls back to the first entry.
    const QString selected = drive();
    m_filling = true;
    m_drives = seams().drives();
    clear();
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    for (const DriveInfo& d : m_drives)
        addItem(icon, d.value());
    int keep = -1;
    if (!selected.isEmpty()) {
        for (int i = 0; i < m_drives.size(); ++i)
            if (m_drives[i].value() == selected)
                keep = i;
    } else {
        // Start on the drive that holds the current folder.
        const DriveInfo* current = DriveHolding(m_drives, QDir::currentPath());
        // DriveHolding returns a pointer into the list it was given, so the distance from the
        // list's start is the row.
        keep = current ? int(current - m_drives.constData()) : 0;
    }
    setCurrentIndex(keep >= 0 ? keep : 0);
    m_filling = false;
}

void DriveListBox::showPopup()
{
    // Volumes come and go while the program runs: list the present ones.
    // A drive that vanished stays selected until the user picks another.
    const DriveInfo keep = currentIndex() >= 0 ? m_drives.value(currentIndex()) : DriveInfo{};
    m_filling = true;
    QList<DriveInfo> now = seams().drives();
    // A selected drive that has gone is appended, so that indexOf finds it below. The selection
    // stays on the same drive, which is why no Change is due.
    if (!keep.root.isEmpty() && !now.contains(keep))
        now.append(keep);
    if (now != m_drives) {
        m_drives = now;
        clear();
        const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
        for (const DriveInfo& d : m_drives)
            addItem(icon, d.value());
        setCurrentIndex(int(m_drives.indexOf(keep)));
    }
    m_filling = false;
    QComboBox::showPopup();
}

// --------------------------------------------------------------- folder list

namespace {
constexpr int LevelRole = Qt::UserRole + 1;
constexpr int PathRole = Qt::UserRole + 2;
constexpr int IndentStep = 10;

// Indents each entry by its level, as a classic folder list does.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem o = option;
        // An entry at level 3 starts 30 pixels further right; sizeHint() must add the same amount.
        o.rect.setLeft(o.rect.left() + index.data(LevelRole).toInt() * IndentStep);
        QStyledItemDelegate::paint(painter, o, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.rwidth() += index.data(LevelRole).toInt() * IndentStep;
        return s;
    }
};

// Gives the reason a folder cannot be listed, or an empty string when it can. Execute permission
// counts because on Unix a folder cannot be entered without it.
QString folderProblem(const QString& folder)
{
    const QFileInfo fi(folder);
    if (!fi.exists())
        return QStringLiteral("フォルダ %1 が見つかりません。").arg(QDir::toNativeSeparators(folder));
    if (!fi.isDir())
        return QStringLiteral("%1 はフォルダではありません。").arg(QDir::toNativeSeparators(folder));
    if (!fi.isReadable() || !fi.isExecutable())
        return QStringLiteral("フォルダ %1 を読み取れません (アクセスが拒否されました)。").arg(QDir::toNativeSeparators(folder));
    return QString();
}
} // namespace

DirListBox::DirListBox(QWidget* parent) : QListWidget(parent)
{
    setItemDelegate(new IndentDelegate(this));
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { openEntry(row(item)); });
}

QString DirListBox::entryPath(int r) const
{
    const QListWidgetItem* it = item(r);
    return it ? it->data(PathRole).toString() : QString();
}

// Takes a drive's value or an absolute path. For a drive the target is the folder last shown on
// it, else the program's current folder when that lies on the drive, else the drive's root.
void DirListBox::setPath(const QString& pathOrDrive)
{
    const QList<DriveInfo> drives = seams().drives();
    for (const DriveInfo& d : drives) {
        if (d.value() != pathOrDrive)
            continue;
        const QString problem = seams().driveProblem(d);
        if (!problem.isEmpty())
            throw Error(problem);
        // With "/media/usb/a/b" remembered and "a" deleted, the loop below climbs to "/media/usb".
        // It does not leave the drive's root; a problem with the root itself is raised by
        // showFolder.
        QString target = m_currentByDrive.value(d.root);
        if (target.isEmpty()) {
            const QString cwd = QDir::currentPath();
            const DriveInfo* holder = DriveHolding(drives, cwd);
            target = holder && holder->root == d.root ? cwd : d.root;
        } else {
            // A remembered folder that has vanished gives way to its nearest
            // existing parent.
            while (!folderProblem(target).isEmpty() && target != d.root)
                target = QFileInfo(target).path();
        }
        showFolder(target, drives);
        return;
    }
    if (!QDir::isAbsolutePath(pathOrDrive))
        throw Error(QStringLiteral("パス %1 が見つかりません。").arg(pathOrDrive));
    showFolder(QDir::cleanPath(pathOrDrive), drives);
}

void DirListBox::setFolder(const QString& folder)
{
    if (!QDir::isAbsolutePath(folder))
        throw Error(QStringLiteral("パス %1 が見つかりません。").arg(folder));
    showFolder(QDir::cleanPath(folder), seams().drives());
}

// The checks and the reading come before the list is touched, so a refused folder leaves the
// entries, m_path and the remembered folders as they were.
void DirListBox::showFolder(const QString& target, const QList<DriveInfo>& drives)
{
    const DriveInfo* holder = DriveHolding(drives, target);
    if (holder) {
        const QString problem = seams().driveProblem(*holder);
        if (!problem.isEmpty())
            throw Error(problem);
    }
    const QString problem = folderProblem(target);
    if (!problem.isEmpty())
        throw Error(problem);
    // Comes after the checks, so a shown folder that has since vanished still raises its Error.
    // Otherwise it is neither read again nor reported.
    if (target == m_path)
        return;

    QStringList subfolders;
    QDirIterator it(target, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        subfolders.append(it.fileName());
    }
    // The iterator promises no sorted order. Names equal but for case, such as "Docs" and "docs",
    // are settled by the exact comparison, so their order is the same each time.
    std::sort(subfolders.begin(), subfolders.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    fill(target, subfolders, holder ? holder->root : QDir::rootPath());
    m_path = target;
    if (holder)
        m_currentByDrive.insert(holder->root, target);
    emit Change();
}

void DirListBox::fill(const QString& folder, const QStringList& subfolders, const QString& driveRoot)
{
    clear();
    // The chain of folders from the drive's root down to `folder`.
    const QString root = QDir::cleanPath(driveRoot);
    QStringList chain;
    // With root "/media/usb" and folder "/media/usb/a/b" the chain is "/media/usb",
    // "/media/usb/a", "/media/usb/a/b". The other two tests end the loop at the file system's root
    // when the drive's root is not met on the way up.
    for (QString p = folder;; p = QFileInfo(p).path()) {
        chain.prepend(p);
        if (p == root || QFileInfo(p).path() == p || QDir(p).isRoot())
            break;
    }
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    int level = 0;
    for (const QString& p : chain) {
        const QString name = p == chain.first() ? QDir::toNativeSeparators(p) : QFileInfo(p).fileName();
        auto* it = new QListWidgetItem(open, name, this);
        it->setData(LevelRole, level++);
        it->setData(PathRole, p);
        it->setToolTip(PlainToolTip(QDir::toNativeSeparators(p)));
    }
    // The list holds just the chain so far, so the last row is the opened folder; its subfolders
    // follow one level deeper.
    setCurrentRow(count() - 1);
    for (const QString& s : subfolders) {
        auto* it = new QListWidgetItem(closed, s, this);
        it->setData(LevelRole, level);
        it->setData(PathRole, JoinPath(folder, s));
    }
    scrollToItem(item(int(chain.size()) - 1), QAbstractItemView::PositionAtTop);
}

void DirListBox::openEntry(int r)
{
    // A copy of the path, since fill() deletes the item it came from. It is empty for row -1, when
    // there is no current entry.
    const QString p = entryPath(r);
    if (p.isEmpty())
        return;
    // Runs from Qt's event handling, which an exception must not pass through, so the reason is
    // shown instead.
    try {
        setFolder(p);
    } catch (const Error& e) {
        ShowErrorMessage(e.description());
    }
}

void DirListBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openEntry(currentRow());
        return;
    }
    QListWidget::keyPressEvent(event);
}

// ----------------------------------------------------------------- file list

FileListBox::FileListBox(QWidget* parent) : QListView(parent), m_model(new QStringListModel(this))
{
    setModel(m_model);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setPattern(QStringLiteral("*.bmp;*.gif;*.jpeg;*.jpg;*.ico;*.cur"));
    // Connected after setModel, which gives the view a new selection model; a connection to an
    // earlier one would not see its changes.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (!m_settingByCode && current.isValid())
            emit Click();
    });
    // A click on the entry that is already selected reports a click too.
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        // On a new row currentChanged has raised Click already: pressing row 5 with row 3 selected
        // leaves m_rowAtPress at 3, so the click on 5 is not reported twice.
        if (index.isValid() && index.row() == m_rowAtPress)
            emit Click();
    });
}

void FileListBox::mousePressEvent(QMouseEvent* event)
{
    // Must be read before the base class moves the selection.
    m_rowAtPress = listIndex();
    QListView::mousePressEvent(event);
}

void FileListBox::setPattern(const QString& pattern)
{
    m_pattern = pattern;
    m_suffixes.clear();
    m_others.clear();
    // "*.JPG" is kept as the suffix ".jpg" for a plain comparison; "photo?.bmp" holds another
    // wildcard and becomes a regular expression. The files already listed stay until the next
    // setPath.
    static const QRegularExpression simpleSuffix(QStringLiteral("^\\*\\.[^*?\\[\\]]+$"));
    for (const QString& p : pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (simpleSuffix.match(p).hasMatch())
            m_suffixes.append(p.mid(1).toLower());
        else
            m_others.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(p),
                                               QRegularExpression::CaseInsensitiveOption));
    }
}

bool FileListBox::matches(const QString& name) const
{
    for (const QString& s : m_suffixes)
        if (name.size() > s.size() && name.endsWith(s, Qt::CaseInsensitive))
            return true;
    for (const QRegularExpression& re : m_others)
        if (re.match(name).hasMatch())
            return true;
    return false;
}

QStringList ReadMatchingFiles(const QString& folder, const FileListBox& list)
{
    const QFileInfo fi(folder);
    // folderProblem looks at the disk again and may find the folder readable by then; the general
    // message covers its empty answer.
    if (!fi.isDir() || !fi.isReadable() || !fi.isExecutable())
        throw Error(folderProblem(folder).isEmpty()
                        ? QStringLiteral("フォルダ %1 を読み取れません。").arg(QDir::toNativeSeparators(folder))
                        : folderProblem(folder));
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (list.matches(name))
            names.append(name);
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

void FileListBox::setPath(const QString& folder)
{
    m_settingByCode = true;
    QStringList names;
    try {
        names = ReadMatchingFiles(folder, *this);
    } catch (...) {
        // A failed read empties the list but still takes the new folder as m_path. The flag must
        // drop before the rethrow, or later moves of the current row would raise no Click.
        m_model->setStringList({});
        m_path = folder;
        m_settingByCode = false;
        throw;
    }
    m_model->setStringList(names);
    m_path = folder;
    selectionModel()->clear();
    m_settingByCode = false;
}

int FileListBox::listCount() const { return m_model->rowCount(); }

QString FileListBox::list(int index) const
{
    return m_model->data(m_model->index(index), Qt::DisplayRole).toString();
}

int FileListBox::listIndex() const
{
    const QModelIndex i = selectionModel()->currentIndex();
    // The current row can be unselected, so both are tested; a row that is merely current gives
    // -1.
    return i.isValid() && selectionModel()->isSelected(i) ? i.row() : -1;
}

// -1 clears the selection without a Click. Another valid row raises one Click, emitted at the end
// because the flag holds back the one from currentChanged. Setting the present index does nothing.
void FileListBox::setListIndex(int index)
{
    if (index == listIndex())
        return;
    if (index < 0 || index >= listCount()) {
        if (index != -1)
            throw Error(QStringLiteral("リストの番号 %1 は範囲外です。").arg(index));
        m_settingByCode = true;
        selectionModel()->clear();
        m_settingByCode = false;
        return;
    }
    m_settingByCode = true;
    const QModelIndex mi = m_model->index(index);
    selectionModel()->setCurrentIndex(mi, QItemSelectionModel::ClearAndSelect);
    scrollTo(mi);
    m_settingByCode = false;
    emit Click();
}

} // namespace vantile::platform
