#include "forms/Lists.h"

#include "system/Error.h"
#include "forms/Events.h"
#include "system/Paths.h"
#include "forms/Text.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStringListModel>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <functional>

namespace vantile::forms {

namespace {
// The order of the folder and file lists: by name regardless of letter case,
// names that differ only in case in code order.
bool NameBefore(const QString& a, const QString& b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}
} // namespace

// ---------------------------------------------------------------- drive list

namespace {
// Every drive a drive list has offered, so that the folder list can tell a
// drive value whose volume has gone from a folder path.
QList<system::DriveInfo>& offeredDrives()
{
    static QList<system::DriveInfo> offered;
    return offered;
}

void offer(const QList<system::DriveInfo>& drives)
{
    for (const system::DriveInfo& d : drives)
        if (!offeredDrives().contains(d))
            offeredDrives().append(d);
}
} // namespace

DriveListBox::DriveListBox(QWidget* parent) : QComboBox(parent)
{
    refreshDrives();
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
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
    throw system::Error(QStringLiteral("ドライブ %1 が見つかりません。").arg(value));
}

void DriveListBox::refreshDrives()
{
    const QString selected = drive();
    m_filling = true;
    fillItems(system::seams().drives());
    offer(m_drives);
    int keep = -1;
    if (!selected.isEmpty()) {
        for (int i = 0; i < m_drives.size(); ++i)
            if (m_drives[i].value() == selected)
                keep = i;
    } else {
        // Start on the drive that holds the current folder.
        const system::DriveInfo* current = system::DriveHolding(m_drives, system::NearestListableFolder(system::CurrentFolder()));
        keep = current ? int(current - m_drives.constData()) : 0;
    }
    setCurrentIndex(keep >= 0 ? keep : 0);
    m_filling = false;
}

void DriveListBox::fillItems(const QList<system::DriveInfo>& drives)
{
    m_drives = drives;
    clear();
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    for (const system::DriveInfo& d : m_drives)
        addItem(icon, d.value());
}

void DriveListBox::showPopup()
{
    // Volumes come and go while the program runs: list the present ones.
    // A drive that vanished stays selected until the user picks another.
    const system::DriveInfo keep = currentIndex() >= 0 ? m_drives.value(currentIndex()) : system::DriveInfo{};
    m_filling = true;
    QList<system::DriveInfo> now = system::seams().drives();
    offer(now);
    if (!keep.root.isEmpty() && !now.contains(keep))
        now.append(keep);
    if (now != m_drives) {
        fillItems(now);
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

// `text` cut at the end with "..." so that it fits `room` pixels.
QString elideToWidth(const QString& text, const QFontMetrics& fm, int room)
{
    if (fm.horizontalAdvance(text) <= room)
        return text;
    const QString dots = QStringLiteral("...");
    int keep = int(text.size());
    while (keep > 0 && fm.horizontalAdvance(text.left(keep) + dots) > room)
        --keep;
    // Never cut a surrogate pair in two.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + dots;
}

// Keeps every entry within the list's width: a name too long for it ends in
// "...". The folder list indents each entry by its level, as a classic
// folder list does; the file list does not indent.
class FitDelegate : public QStyledItemDelegate {
public:
    FitDelegate(QAbstractItemView* list, std::function<int(const QModelIndex&)> indent)
        : QStyledItemDelegate(list), m_list(list), m_indent(std::move(indent))
    {
    }

    // The option to draw the entry with, its text as drawn.
    QStyleOptionViewItem entryOption(const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        QStyleOptionViewItem o = option;
        if (m_indent)
            o.rect.setLeft(o.rect.left() + m_indent(index));
        o.rect.setRight(std::min(o.rect.right(), m_list->viewport()->width() - 1));
        initStyleOption(&o, index);
        const QStyle* style = m_list->style();
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &o, m_list);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_list) + 1;
        o.text = elideToWidth(o.text, o.fontMetrics, textRect.width() - 2 * margin);
        o.textElideMode = Qt::ElideNone;
        return o;
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QStyleOptionViewItem o = entryOption(option, index);
        m_list->style()->drawControl(QStyle::CE_ItemViewItem, &o, painter, m_list);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // As wide as the list: nothing ever scrolls sideways.
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setWidth(std::max(1, m_list->viewport()->width()));
        return s;
    }

private:
    QAbstractItemView* m_list;
    std::function<int(const QModelIndex&)> m_indent;
};

QString folderProblem(const QString& folder)
{
    switch (system::KindOfPath(folder)) {
    case system::PathKind::Missing:
        return QStringLiteral("フォルダ %1 が見つかりません。").arg(system::DisplayPath(folder));
    case system::PathKind::Folder:
        break;
    default:
        return QStringLiteral("%1 はフォルダではありません。").arg(system::DisplayPath(folder));
    }
    if (!system::CanListFolder(folder))
        return QStringLiteral("フォルダ %1 を読み取れません (アクセスが拒否されました)。").arg(system::DisplayPath(folder));
    return QString();
}

// Names sorted by the text shown, without regard to case, ties broken by
// the exact name.
void sortNames(QStringList& names)
{
    QList<std::pair<QString, QString>> keyed; // shown, held
    keyed.reserve(names.size());
    for (const QString& n : names)
        keyed.append({system::DisplayPath(n), n});
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? NameBefore(a.first, b.first) : a.second < b.second;
    });
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i] = keyed[i].second;
}
} // namespace

DirListBox::DirListBox(QWidget* parent) : QListWidget(parent)
{
    setItemDelegate(new FitDelegate(this, [this](const QModelIndex& index) {
        return indentOf(index.data(LevelRole).toInt());
    }));
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { openEntry(row(item)); });
}

QString DirListBox::entryPath(int r) const
{
    const QListWidgetItem* it = item(r);
    return it ? it->data(PathRole).toString() : QString();
}

void DirListBox::setPath(const QString& pathOrDrive)
{
    const QList<system::DriveInfo> drives = system::seams().drives();
    for (const system::DriveInfo& d : drives) {
        if (d.value() != pathOrDrive)
            continue;
        const QString problem = system::seams().driveProblem(d);
        if (!problem.isEmpty())
            throw system::Error(problem);
        QString target = m_currentByDrive.value(d.root);
        if (target.isEmpty()) {
            // The drive that holds the process's current folder starts on it
            // (or on its nearest parent that can be listed).
            const QString cwd = system::CurrentFolder();
            const system::DriveInfo* holder = system::DriveHolding(drives, cwd);
            target = holder && holder->root == d.root ? cwd : d.root;
        }
        // A remembered folder that has vanished gives way to its nearest
        // parent that can be listed.
        showFolder(system::NearestListableFolder(target, d.root), drives);
        return;
    }
    // A drive the drive list offered whose volume is no longer there.
    for (const system::DriveInfo& d : offeredDrives()) {
        if (d.value() != pathOrDrive)
            continue;
        const QString problem = system::seams().driveProblem(d);
        throw system::Error(problem.isEmpty() ? QStringLiteral("ドライブ %1 はマウントされていません。").arg(d.value()) : problem);
    }
    if (!QDir::isAbsolutePath(pathOrDrive))
        throw system::Error(QStringLiteral("パス %1 が見つかりません。").arg(system::DisplayPath(pathOrDrive)));
    showFolder(QDir::cleanPath(pathOrDrive), drives);
}

void DirListBox::setFolder(const QString& folder)
{
    if (!QDir::isAbsolutePath(folder))
        throw system::Error(QStringLiteral("パス %1 が見つかりません。").arg(system::DisplayPath(folder)));
    showFolder(QDir::cleanPath(folder), system::seams().drives());
}

void DirListBox::showFolder(const QString& target, const QList<system::DriveInfo>& drives)
{
    const system::DriveInfo* holder = system::DriveHolding(drives, target);
    if (holder) {
        const QString problem = system::seams().driveProblem(*holder);
        if (!problem.isEmpty())
            throw system::Error(problem);
    }
    const QString problem = folderProblem(target);
    if (!problem.isEmpty())
        throw system::Error(problem);
    if (target == m_path)
        return;

    QStringList subfolders;
    for (const system::FolderEntry& e : system::ReadFolder(target))
        if (e.folder)
            subfolders.append(e.name);
    sortNames(subfolders);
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
    for (QString p = folder;; p = QFileInfo(p).path()) {
        chain.prepend(p);
        if (p == root || QFileInfo(p).path() == p || QDir(p).isRoot())
            break;
    }
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    int level = 0;
    for (const QString& p : chain) {
        const QString name = p == chain.first() ? p : QFileInfo(p).fileName();
        auto* it = new QListWidgetItem(open, system::DisplayPath(name), this);
        it->setData(LevelRole, level++);
        it->setData(PathRole, p);
        it->setToolTip(PlainToolTip(system::DisplayPath(p)));
    }
    setCurrentRow(count() - 1);
    for (const QString& s : subfolders) {
        auto* it = new QListWidgetItem(closed, system::DisplayPath(s), this);
        it->setData(LevelRole, level);
        it->setData(PathRole, system::JoinPath(folder, s));
        it->setToolTip(PlainToolTip(system::DisplayPath(system::JoinPath(folder, s))));
    }
    // Lay the entries out now, so that the scroll lands where they are: the
    // current folder at the top, its first subfolders below it.
    executeDelayedItemsLayout();
    scrollToItem(item(int(chain.size()) - 1), QAbstractItemView::PositionAtTop);
}

int DirListBox::currentFolderRow() const
{
    for (int r = 0; r < count(); ++r)
        if (item(r)->data(PathRole).toString() == m_path)
            return r;
    return -1;
}

int DirListBox::indentOf(int level) const
{
    // A step per level, narrowed for deep folders so that the indent never
    // takes more than a fifth of the list's width from the names.
    const int most = viewport()->width() / 5;
    const int deepest = count() > 0 ? item(count() - 1)->data(LevelRole).toInt() : 0;
    const int step = deepest * IndentStep <= most ? IndentStep : std::max(2, most / std::max(1, deepest));
    return std::min(level * step, most);
}

QString DirListBox::shownText(int r) const
{
    const QListWidgetItem* it = item(r);
    if (!it)
        return QString();
    QStyleOptionViewItem o;
    initViewItemOption(&o);
    const QModelIndex index = indexFromItem(it);
    o.rect = visualRect(index);
    return static_cast<const FitDelegate*>(itemDelegate())->entryOption(o, index).text;
}

void DirListBox::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    // Entries are as wide as the list.
    scheduleDelayedItemsLayout();
}

void DirListBox::openEntry(int r)
{
    const QString p = entryPath(r);
    if (p.isEmpty())
        return;
    try {
        setFolder(p);
    } catch (const system::Error& e) {
        ShowErrorMessage(e.description());
        // The highlight goes back to the folder the lists show.
        highlightCurrentFolder();
    }
    // The release of the double-click that opened it must not move the
    // highlight to whatever entry now lies under the pointer.
    m_highlightAfterRelease = true;
}

void DirListBox::highlightCurrentFolder()
{
    const int here = currentFolderRow();
    if (here >= 0)
        setCurrentRow(here, QItemSelectionModel::ClearAndSelect);
}

void DirListBox::mousePressEvent(QMouseEvent* event)
{
    m_highlightAfterRelease = false;
    QListWidget::mousePressEvent(event);
}

void DirListBox::mouseReleaseEvent(QMouseEvent* event)
{
    QListWidget::mouseReleaseEvent(event);
    if (m_highlightAfterRelease) {
        m_highlightAfterRelease = false;
        highlightCurrentFolder();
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

namespace {
// File names as held (exact bytes); shown decoded.
class FileNameModel : public QStringListModel {
public:
    using QStringListModel::QStringListModel;
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole)
            return system::DisplayPath(QStringListModel::data(index, Qt::EditRole).toString());
        if (role == Qt::ToolTipRole) // the whole name, also when the entry is elided
            return PlainToolTip(system::DisplayPath(QStringListModel::data(index, Qt::EditRole).toString()));
        return QStringListModel::data(index, role);
    }
};
} // namespace

FileListBox::FileListBox(QWidget* parent) : QListView(parent), m_model(new FileNameModel(this))
{
    setModel(m_model);
    setItemDelegate(new FitDelegate(this, nullptr));
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setPattern(QStringLiteral("*.bmp;*.gif;*.jpeg;*.jpg;*.ico;*.cur;*.png;*.webp;*.tif;*.tiff;*.avif;*.heic;*.heif;*.jxl"));
    // A move by the keyboard (arrow keys, Page keys, Home, End, typing a
    // name) selects before it reports the new current entry: report a click
    // for each move. A mouse press moves the current entry before it selects,
    // so mouse clicks are reported on release instead, and a current entry
    // that is not selected (the first entry when the list takes the focus by
    // Tab) is no pick at all.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (!m_settingByCode && !m_mouseDown && current.isValid() && current.row() == listIndex())
            emit Click();
    });
}

void FileListBox::mousePressEvent(QMouseEvent* event)
{
    m_mouseDown = true;
    QListView::mousePressEvent(event);
}

void FileListBox::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    const bool pressedHere = m_mouseDown;
    m_mouseDown = false;
    if (!pressedHere || event->button() != Qt::LeftButton)
        return;
    // A click on any entry, the selected one included, reports a click once
    // the entry is selected; a drag with the button held reports the entry
    // where it ends.
    const QModelIndex at = indexAt(event->position().toPoint());
    if (at.isValid() && at.row() == listIndex())
        emit Click();
}

void FileListBox::setPattern(const QString& pattern)
{
    m_pattern = pattern;
    m_suffixes.clear();
    m_others.clear();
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
    const QString problem = folderProblem(folder);
    if (!problem.isEmpty())
        throw system::Error(problem);
    QStringList names;
    for (const system::FolderEntry& e : system::ReadFolder(folder))
        if (!e.folder && list.matches(e.name))
            names.append(e.name);
    sortNames(names);
    return names;
}

void FileListBox::setPath(const QString& folder)
{
    m_settingByCode = true;
    QStringList names;
    try {
        names = ReadMatchingFiles(folder, *this);
    } catch (...) {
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

QString FileListBox::shownText(int index) const
{
    QStyleOptionViewItem o;
    initViewItemOption(&o);
    const QModelIndex mi = m_model->index(index);
    if (!mi.isValid())
        return QString();
    o.rect = visualRect(mi);
    return static_cast<const FitDelegate*>(itemDelegate())->entryOption(o, mi).text;
}

void FileListBox::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // Entries are as wide as the list: lay them out again for the new width.
    scheduleDelayedItemsLayout();
}

QString FileListBox::list(int index) const
{
    return m_model->data(m_model->index(index), Qt::EditRole).toString();
}

int FileListBox::listIndex() const
{
    const QModelIndex i = selectionModel()->currentIndex();
    return i.isValid() && selectionModel()->isSelected(i) ? i.row() : -1;
}

void FileListBox::setListIndex(int index)
{
    if (index < 0 || index >= listCount()) {
        if (index != -1)
            throw system::Error(QStringLiteral("リストの番号 %1 は範囲外です。").arg(index));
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

} // namespace vantile::forms
