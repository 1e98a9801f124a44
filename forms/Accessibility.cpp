/*
 * Describes the program's widgets and menus to screen readers through Qt's accessibility
 * framework. InstallAccessibleInterfaces registers one factory, which Qt calls with an object and
 * a class name; it answers with a matching interface, or null to let Qt look further. The
 * interfaces keep no copy of the tree: children are worked out from the live widgets and actions
 * at every call, so an index holds only until something is shown or hidden. Menu entries are
 * actions, not widgets, so the factory refuses them and the menu's interface creates theirs on
 * demand.
 */
#include "forms/Accessibility.h"

#include "forms/Form.h"
#include "forms/Lists.h"
#include "forms/PictureBox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QAction>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace vantile::forms {

namespace {

// The child widgets that a reader is shown: those that are shown with their
// parent. A hidden control, and a popup or window of its own, is left out.
QList<QWidget*> shownChildren(const QWidget* parent)
{
    QList<QWidget*> shown;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        // isVisibleTo judges the widget relative to its parent, so a form that is not on screen
        // yet lists the same children as later; isVisible would leave its list empty.
        if (w && !w->isWindow() && w->isVisibleTo(parent))
            shown << w;
    }
    return shown;
}

// A widget whose tree lists its shown children only.
class ShownChildrenInterface : public QAccessibleWidget {
public:
    ShownChildrenInterface(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    // childCount, child and indexOfChild must all count over shownChildren, or a reader would be
    // given indexes that lead to other widgets.
    int childCount() const override { return int(shownChildren(widget()).size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> shown = shownChildren(widget());
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        // An interface whose object is no widget casts to null, which the list never holds, so the
        // answer is -1.
        return int(shownChildren(widget()).indexOf(qobject_cast<QWidget*>(child->object())));
    }
};

// A picture box: a picture, or a panel when it holds controls.
class PictureBoxInterface : public ShownChildrenInterface {
public:
    explicit PictureBoxInterface(QWidget* box) : ShownChildrenInterface(box, QAccessible::Graphic) {}

    QAccessible::Role role() const override
    {
        // Decided at each call, since controls may be added after the interface is made. Hidden
        // children count here, unlike in childCount, so a box whose controls are all hidden is
        // still a pane.
        return widget()->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly) ? QAccessible::Pane
                                                                                     : QAccessible::Graphic;
    }
};

// A progress box: a progress bar whose value is the percent done.
class ProgressBoxInterface : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressBoxInterface(ProgressBox* box) : QAccessibleWidget(box, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast to the exact base is needed: with two bases the value part lies at its own
        // address in the object, and a void pointer carries no type to correct it later.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        // The same number as currentValue, as readers may ask for either: 42 percent gives "42%"
        // here and 42 there.
        if (t == QAccessible::Value)
            return QString::number(box()->percent()) + QLatin1Char('%');
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Goes with the empty setCurrentValue: a reader is told beforehand that the value cannot
        // be set.
        s.readOnly = true;
        return s;
    }

    QVariant currentValue() const override { return box()->percent(); }
    // The run alone moves it.
    void setCurrentValue(const QVariant& /*value*/) override {}
    // The range belongs to the percent in currentValue; another unit there would need both bounds
    // and the text above changed too.
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 0; }

private:
    // The cast holds because the constructor accepts nothing but a ProgressBox.
    ProgressBox* box() const { return static_cast<ProgressBox*>(widget()); }
};

// The drive list: named for what it is, its value the drive selected. (Qt's
// own combo box on Linux takes the value for its name, and a label beside it
// for what it is; the main window has no label there.)
class DriveListInterface : public QAccessibleWidget {
public:
    explicit DriveListInterface(DriveListBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        // The popup's item view is the single child, at index 0; indexOfChild below gives the
        // matching answer.
        return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == list()->view() ? 0 : -1;
    }
    QString text(QAccessible::Text t) const override
    {
        // Only the value and the key are answered here; the name and the other texts come from the
        // base class.
        if (t == QAccessible::Value)
            return list()->currentText();
        if (t == QAccessible::Accelerator)
            return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        return QAccessibleWidget::text(t);
    }
    // Both names lead to the same toggle in doAction, so a reader that knows only one of them can
    // still open the list.
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& actionName) override
    {
        if (actionName == showMenuAction() || actionName == pressAction()) {
            QComboBox* box = list(); // the list's own popup, through the public call
            // A second call closes the popup again, whichever of the two names it uses.
            if (box->view()->isVisible())
                box->hidePopup();
            else
                box->showPopup();
        }
    }
    QStringList keyBindingsForAction(const QString& /*actionName*/) const override { return {}; }

private:
    DriveListBox* list() const { return static_cast<DriveListBox*>(widget()); }
};

// A menu entry's text without its access-key marks ("&&" is a plain "&").
QString withoutAccessMarks(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the mark and copies the character after it, even if that is another "&": "&Save &&
        // Close" becomes "Save & Close". A lone "&" at the very end has nothing to mark and is
        // kept.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

// The access key of a menu entry's text, "" when it has none.
QString accessKey(const QString& text)
{
    // Stops one short of the end, since a final "&" marks nothing and text[i + 1] must exist.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] != QLatin1Char('&'))
            return QString(text[i + 1]).toUpper();
        // Steps over the second "&" of a pair, so that it is not taken for a mark: "Save && E&xit"
        // gives "X", not a blank.
        ++i;
    }
    return QString();
}

// One entry of a menu.
class MenuItemInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    MenuItemInterface(QWidget* owner, QAction* action) : m_owner(owner), m_action(action) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // No base class to fall back on here, so interface types other than the action one get
        // null.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    bool isValid() const override { return m_owner && m_action; }
    // The action identifies the entry: the menu's indexOfChild and parent compare this object, not
    // the interface pointers.
    QObject* object() const override { return m_action; }
    QWindow* window() const override { return m_owner ? m_owner->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_owner); }
    // A submenu is the entry's only child; child and indexOfChild rely on this count for their
    // null checks of the action and its menu.
    int childCount() const override { return m_action && m_action->menu() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && childCount() == 1 ? QAccessible::queryAccessibleInterface(m_action->menu()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && childCount() == 1 && child->object() == m_action->menu() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Tests the submenu's rectangle, not the entry's own; without a submenu there is nothing
        // to hit.
        QAccessibleInterface* sub = child(0);
        return sub && sub->rect().contains(x, y) ? sub : nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        // The cases below dereference the action, which may have been deleted while a reader still
        // holds this entry.
        if (!isValid())
            return QString();
        switch (t) {
        case QAccessible::Name:
            return withoutAccessMarks(m_action->text());
        case QAccessible::Description: {
            // A tooltip that says more than the entry (a path cut to fit).
            const QString tip = m_action->toolTip();
            // An action without a tooltip of its own answers with one made from its text, so a
            // tooltip equal to the name is dropped to avoid having it read twice.
            return tip != withoutAccessMarks(m_action->text()) ? tip : QString();
        }
        case QAccessible::Accelerator:
            // A shortcut wins over the access key: "&Save" with Ctrl+S reports the shortcut, and
            // without it "S".
            return m_action->shortcut().isEmpty() ? accessKey(m_action->text())
                                                   : m_action->shortcut().toString(QKeySequence::NativeText);
        default:
            return QString();
        }
    }
    void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}
    QRect rect() const override
    {
        QRect r;
        if (!m_action)
            return r;
        // Action geometry is relative to the bar or menu, while readers expect screen coordinates:
        // an entry at (10, 0) in a bar at (200, 150) is reported at (210, 150). For another kind
        // of owner the rectangle stays empty.
        if (auto* bar = qobject_cast<QMenuBar*>(m_owner.data()))
            r = bar->actionGeometry(m_action).translated(bar->mapToGlobal(QPoint(0, 0)));
        else if (auto* menu = qobject_cast<QMenu*>(m_owner.data()))
            r = menu->actionGeometry(m_action).translated(menu->mapToGlobal(QPoint(0, 0)));
        return r;
    }
    QAccessible::Role role() const override
    {
        return m_action && m_action->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        // Must come first, as everything after it uses both pointers unchecked.
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        if (!m_owner->isVisible())
            s.invisible = true;
        // Entries never hold keyboard focus themselves; the one highlighted in its menu or bar is
        // reported as focused, so that a reader follows the arrow keys.
        if (auto* menu = qobject_cast<QMenu*>(m_owner.data()); menu && menu->activeAction() == m_action)
            s.focused = true;
        if (auto* bar = qobject_cast<QMenuBar*>(m_owner.data()); bar && bar->activeAction() == m_action)
            s.focused = true;
        s.focusable = !m_action->isSeparator();
        // A separator counts as disabled even if its action is enabled, in step with actionNames,
        // which offers nothing for it.
        s.disabled = m_action->isSeparator() || !m_action->isEnabled();
        s.checkable = m_action->isCheckable();
        s.checked = m_action->isChecked();
        s.hasPopup = m_action->menu() != nullptr;
        return s;
    }

    QStringList actionNames() const override
    {
        if (!isValid() || m_action->isSeparator())
            return {};
        // An entry with a submenu offers to show it, any other offers to be pressed.
        return {m_action->menu() ? showMenuAction() : pressAction()};
    }
    void doAction(const QString& actionName) override
    {
        // Covers a deleted owner or action as well as a disabled entry; the request is then
        // dropped silently.
        if (!isValid() || !m_action->isEnabled())
            return;
        if (actionName == pressAction())
            m_action->trigger();
        else if (actionName == showMenuAction()) {
            // Showing goes through the owner, because the bar or menu keeps track of its active
            // entry. The two classes share no common base with this call, hence the two casts.
            if (auto* bar = qobject_cast<QMenuBar*>(m_owner.data()))
                bar->setActiveAction(m_action);
            else if (auto* menu = qobject_cast<QMenu*>(m_owner.data()))
                menu->setActiveAction(m_action);
        }
    }
    QStringList keyBindingsForAction(const QString& /*actionName*/) const override { return {}; }

private:
    // Both pointers turn null when their object is deleted, which isValid detects; plain pointers
    // would dangle, since a reader can keep the interface longer.
    QPointer<QWidget> m_owner;
    QPointer<QAction> m_action;
};

// The interface of `action` in `owner`: the one registered for it (a menu
// bar's own), else a new entry of ours.
QAccessibleInterface* entryInterface(QWidget* owner, QAction* action)
{
    // For an action not yet registered this gives null, because the factory below accepts widgets
    // only.
    QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(action);
    if (!entry) {
        entry = new MenuItemInterface(owner, action);
        // Registering hands the entry to Qt's cache, which then owns it and returns it for the
        // next query, so repeated calls do not pile up new entries.
        QAccessible::registerAccessibleInterface(entry);
    }
    return entry;
}

QList<QAction*> visibleEntries(const QWidget* menu)
{
    // Separators stay in and hidden entries drop out: of A, hidden B and C, entry C has index 1.
    // The menu's child methods all count over this list.
    QList<QAction*> visible;
    for (QAction* a : menu->actions())
        if (a->isVisible())
            visible << a;
    return visible;
}

// A popup menu that lists its visible entries only.
class MenuInterface : public QAccessibleWidget {
public:
    explicit MenuInterface(QMenu* menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}

    int childCount() const override { return int(visibleEntries(widget()).size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QAction*> visible = visibleEntries(widget());
        return index >= 0 && index < visible.size() ? entryInterface(widget(), visible[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        return int(visibleEntries(widget()).indexOf(qobject_cast<QAction*>(child->object())));
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        auto* m = static_cast<QMenu*>(widget());
        // The point comes in screen coordinates and actionAt wants the menu's own. Separators are
        // not hit, though child does list them.
        QAction* a = m->actionAt(m->mapFromGlobal(QPoint(x, y)));
        return a && !a->isSeparator() && a->isVisible() ? entryInterface(m, a) : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        const QString own = QAccessibleWidget::text(t);
        // An accessible name set on the menu goes first; the title only fills in for a missing
        // one.
        if (own.isEmpty() && t == QAccessible::Name)
            return withoutAccessMarks(static_cast<QMenu*>(widget())->title());
        return own;
    }
    // The entry that opens it, in the menu bar or menu that holds that entry.
    QAccessibleInterface* parent() const override
    {
        auto* m = static_cast<QMenu*>(widget());
        // The search runs from the menu's own action to the widgets that hold it, so the answer is
        // the entry a reader came through, rather than the menu's parent widget.
        if (QAction* opener = m->menuAction()) {
            for (QObject* o : opener->associatedObjects()) {
                auto* holder = qobject_cast<QWidget*>(o);
                // Skips the menu itself and holders that are neither bar nor menu, including
                // objects that are no widgets, as those cast to null.
                if (holder == m || !(qobject_cast<QMenuBar*>(holder) || qobject_cast<QMenu*>(holder)))
                    continue;
                if (QAccessibleInterface* h = QAccessible::queryAccessibleInterface(holder)) {
                    // The entry is looked up among the holder's children and matched by its
                    // action, which works for Qt's menu bar interface as well as for ours.
                    for (int i = 0; i < h->childCount(); ++i) {
                        QAccessibleInterface* c = h->child(i);
                        if (c && c->object() == opener)
                            return c;
                    }
                }
            }
        }
        // Reached by a menu that no bar or menu lists, such as a context menu.
        return QAccessibleWidget::parent();
    }
};

QAccessibleInterface* FormLayerInterfaces(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    // Refusing what is no widget also matters to entryInterface, which takes null for an action as
    // the sign to create an entry.
    if (!widget)
        return nullptr;
    // Qt tries an object's own class name first and then those of its base classes, so this also
    // catches classes derived from Form. A form created with Qt::Dialog, such as frmAddDelete,
    // becomes a dialog.
    if (className == QLatin1String(Form::staticMetaObject.className()))
        return new ShownChildrenInterface(widget, widget->windowType() == Qt::Dialog ? QAccessible::Dialog
                                                                                     : QAccessible::Window);
    if (className == QLatin1String(ProgressBox::staticMetaObject.className()))
        return new ProgressBoxInterface(static_cast<ProgressBox*>(widget));
    if (className == QLatin1String(PictureBox::staticMetaObject.className()))
        return new PictureBoxInterface(widget);
    if (className == QLatin1String(DriveListBox::staticMetaObject.className()))
        return new DriveListInterface(static_cast<DriveListBox*>(widget));
    if (className == QLatin1String(QMenu::staticMetaObject.className()))
        return new MenuInterface(static_cast<QMenu*>(widget));
    // A plain frame: a line is a separator, a frame that draws nothing only
    // holds controls (a reader would take Qt's role for it for a window).
    if (className == QLatin1String(QFrame::staticMetaObject.className()) &&
        widget->metaObject() == &QFrame::staticMetaObject) {
        // The metaobject test above admits exact QFrames only. Without it, a derived class that
        // nothing claimed under its own name would get here as a QFrame and lose its real role.
        const QFrame::Shape shape = static_cast<QFrame*>(widget)->frameShape();
        if (shape == QFrame::HLine || shape == QFrame::VLine)
            return new ShownChildrenInterface(widget, QAccessible::Separator);
        if (shape == QFrame::NoFrame)
            return new ShownChildrenInterface(widget, QAccessible::Client);
        // A frame with a visible box or panel shape is left to Qt.
        return nullptr;
    }
    // A plain widget that only holds controls (a window's inner area).
    if (className == QLatin1String(QWidget::staticMetaObject.className()) &&
        widget->metaObject() == &QWidget::staticMetaObject)
        return new ShownChildrenInterface(widget, QAccessible::Client);
    // Null is no error: Qt goes on with other factories and the next base class.
    return nullptr;
}

} // namespace

void InstallAccessibleInterfaces()
{
    // The static's initializer runs once, so repeated calls do not install the factory twice.
    static const bool installed = [] {
        QAccessible::installFactory(FormLayerInterfaces);
        return true;
    }();
    (void)installed;
}

} // namespace vantile::forms
